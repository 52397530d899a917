// Starting a child process directly (no command interpreter) and waiting for
// it to end.
#pragma once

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

// What a child run through a pipe wrote to its standard output.
struct PipedResult {
    ProcessResult process;
    std::vector<uint8_t> output;
    bool output_cut = false;  // it wrote more than the limit; the rest was refused
};

// Starts `program` with `args` as run_process does, except that a program
// named without a '/' (on Windows, without '/', '\\' or a drive) is looked
// for in the folders of PATH (on Windows, ".exe" added when the name has no
// extension), gives it `input` on its standard input (then end of file),
// and collects its standard output, at most `max_output` bytes: a child
// writing more has its output closed, and then ends by SIGPIPE or a failed
// write; on Windows one still running a second later is ended with exit
// code 0xC000014B (a broken pipe's status). Its standard error is this
// process's. `input` must fit a pipe's buffer (4 KiB). No command
// interpreter is involved: on Windows a batch file (.bat, .cmd) is refused
// as not started.
PipedResult run_process_piped(const std::string& program, const std::vector<std::string>& args,
                              std::span<const uint8_t> input, size_t max_output);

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
