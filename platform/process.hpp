// Starting a child process directly (no command interpreter) and waiting for
// it to end.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kit {

// How a child process ended. Failures are values here, not exceptions: the
// caller decides whether a failed run ends its own run.
struct ProcessResult {
    enum class Ending {
        Exited,      // ran and exited; see exit_status
        Killed,      // ended by a signal; see signal
        NotStarted,  // could not be started; see reason
    };
    Ending ending = Ending::NotStarted;
    int exit_status = 0;
    int signal = 0;      // POSIX only: Windows reports every ending as an exit code
    std::string reason;  // the system's reason, e.g. "Permission denied"

    bool succeeded() const { return ending == Ending::Exited && exit_status == 0; }
};

// Starts `program` (a path, not searched for in PATH) with `args` as its
// arguments, each one argument exactly as given, and waits for it. The child
// shares this process's standard input, output and error; buffered standard
// output and error are flushed first so that the texts stay in order.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args);

// What a child run through a pipe wrote to its standard output, and how the
// run ended.
struct PipedResult {
    ProcessResult process;
    std::vector<uint8_t> output;
    bool output_cut = false;  // it wrote more than the limit; the rest was refused
    bool timed_out = false;   // it had not exited when the time was up, and was ended
};

// Starts `program` with `args` as run_process does, except that a program
// named without a '/' (on Windows, without '/', '\\' or a drive) is looked
// for in the folders of PATH (on Windows, ".exe" added when the name has no
// extension), gives it `input` on its standard input (a pipe; then end of
// file), and collects its standard output, at most `max_output` bytes. Its
// standard error is this process's. No command interpreter is involved: on
// Windows a batch file (.bat, .cmd) is refused as not started.
//
// The child runs with whatever it starts in a group of their own: a process
// group (POSIX) or a job object (Windows). The group is ended (POSIX: SIGTERM,
// then SIGKILL a second later; Windows: terminated) when
//   - the child has not exited `timeout` after it started (zero: no limit):
//     `timed_out` is set;
//   - it wrote more than `max_output` bytes: its output is closed, and it
//     ends by SIGPIPE or a failed write, or is ended a second later (on
//     Windows with exit code 0xC000014B, a broken pipe's status);
//   - it has exited but its output is still held open a second later, by a
//     process it left behind: what came by then is its output.
// A signal that ends this process (SIGINT, SIGTERM, SIGHUP; on Windows its
// end, whatever the cause) ends the group too. A child that does not read
// its input is not waited for; SIGPIPE is ignored while it is written.
PipedResult run_process_piped(const std::string& program, const std::vector<std::string>& args,
                              std::span<const uint8_t> input, size_t max_output, std::chrono::milliseconds timeout);

// A short text of how the run ended: "exit status 2", "killed by signal 9
// (Killed)", "could not be started: Permission denied".
std::string describe(const ProcessResult& result);

// The system's name of a signal ("Killed" for 9), or "" where it has none.
std::string signal_name(int signal);

// The command line that starts `program` with `args` on Windows, where a
// child receives one text and splits it into arguments itself. Each argument
// is quoted so that the usual split (that of the C runtime and of
// CommandLineToArgvW) gives it back unchanged: empty arguments, spaces, tabs,
// quotes and backslashes before a quote or at the end included. The program
// path, which cannot hold a quote, is quoted when it holds a space or a tab.
std::string windows_command_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace kit
