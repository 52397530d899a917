// Runs a built program of the kit for an end-to-end test.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kit::testing {

struct RunResult {
    int status = -1;  // exit status, or -1 when killed by a signal
    int signal = 0;   // the signal that ended it, 0 if none
    bool timed_out = false;
    std::string out;  // standard output, whole
    std::string err;  // standard error, whole
};

// One change to the environment of a run: the variable set to `value`, or
// removed when there is no value.
struct EnvSetting {
    std::string name;
    std::optional<std::string> value;
};

struct RunOptions {
    std::string cwd;           // working directory; empty = the test's own
    std::string stdin_text;    // fed on standard input
    int timeout_seconds = 60;  // killed after this long
    // Changes to the test's environment for the run, in order. Every run
    // starts without SOURCE_DATE_EPOCH, whatever the test's environment
    // holds, unless it is set here.
    std::vector<EnvSetting> env{};
};

// Path of a kit program in the build's bin directory (KIT_BIN_DIR, which
// CTest sets; falls back to the directory of the running test). When
// KIT_WINE_BIN_DIR is set, the programs under test are the Windows programs
// in that folder instead: "<name>.exe", which run() starts through wine.
std::string program_path(const std::string& name);

// Whether the programs under test are Windows programs run under wine
// (KIT_WINE_BIN_DIR is set). Tests of what only a POSIX system has (signals,
// permission bits, FIFOs, links, /dev files) skip themselves then, and the
// few texts that differ on Windows are expected in their Windows form.
bool windows_programs();

// How a program under test shows an absolute path that it made itself: as
// it is on Linux; under wine on drive Z: (wine's view of the Linux root),
// with '\\' between the steps ("Z:\\tmp\\kit-test-ab12\\app.bin").
std::string shown_absolute(const std::string& path);

// What a program under test puts between the parts of a path it joins: "/",
// or "\\" for a Windows program.
std::string joining_separator();

// The command that starts `program` with `args`: the program itself, or a
// Windows program ("*.exe") under wine (KIT_WINE names another wine), for a
// test that starts it its own way (execvp of the first word).
std::vector<std::string> program_command(const std::string& program, const std::vector<std::string>& args);

// Starts `program` with `args` (no shell) and waits for it. A Windows
// program ("*.exe") is started as `wine <program> <args>` (KIT_WINE names
// another wine).
RunResult run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});

// A fresh empty directory under the system's temporary directory, removed
// when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Small file helpers for fixtures.
void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes);
void write_text(const std::string& path, const std::string& text);
std::vector<unsigned char> read_bytes(const std::string& path);
std::string read_text(const std::string& path);
bool exists(const std::string& path);

// Whether the process whose id `pid_file` holds (as a shell's `echo $$`
// writes it) has ended, waiting up to two seconds for it to: a SIGKILL sent
// to a process group lands when each member next runs, which on a loaded
// machine may be a moment after the sender has returned. A zombie that no
// one has waited for yet counts as ended.
bool process_ended(const std::string& pid_file);

}  // namespace kit::testing
