// Child processes on POSIX systems: posix_spawn and waitpid.
#include "platform/process.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include "platform/fileio.hpp"

extern char** environ;

namespace kit {

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args) {
    ProcessResult result;

    // The child writes straight to the shared descriptors; whatever this
    // process has buffered must reach them before it does.
    std::fflush(stdout);
    std::fflush(stderr);

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    // posix_spawn reports a failed exec (missing file, no execute permission,
    // unknown format) as its return value, so "could not be started" is told
    // apart from a program that ran and exited with 127.
    pid_t pid = 0;
    int spawn_error = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (spawn_error != 0) {
        result.ending = ProcessResult::Ending::NotStarted;
        result.reason = system_reason(spawn_error);
        return result;
    }

    int wait_status = 0;
    for (;;) {
        if (waitpid(pid, &wait_status, 0) == pid) break;
        if (errno == EINTR) continue;
        // The child cannot be waited for (should not happen for our own child).
        result.ending = ProcessResult::Ending::NotStarted;
        result.reason = system_reason(errno);
        return result;
    }
    if (WIFSIGNALED(wait_status)) {
        result.ending = ProcessResult::Ending::Killed;
        result.signal = WTERMSIG(wait_status);
    } else {
        result.ending = ProcessResult::Ending::Exited;
        result.exit_status = WEXITSTATUS(wait_status);
    }
    return result;
}

std::string signal_name(int signal) {
    const char* name = strsignal(signal);
    return name ? name : "";
}

}  // namespace kit
