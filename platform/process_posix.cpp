// Child processes on POSIX systems: posix_spawn and waitpid.
#include "platform/process.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace {

// Waits for the child and records how it ended.
void wait_for(pid_t pid, ProcessResult& result) {
    int wait_status = 0;
    for (;;) {
        if (waitpid(pid, &wait_status, 0) == pid) break;
        if (errno == EINTR) continue;
        result.ending = ProcessResult::Ending::NotStarted;
        result.reason = system_reason(errno);
        return;
    }
    if (WIFSIGNALED(wait_status)) {
        result.ending = ProcessResult::Ending::Killed;
        result.signal = WTERMSIG(wait_status);
    } else {
        result.ending = ProcessResult::Ending::Exited;
        result.exit_status = WEXITSTATUS(wait_status);
    }
}

// A descriptor closed when it goes away.
struct Fd {
    int fd = -1;
    ~Fd() { close_now(); }
    void close_now() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

}  // namespace

PipedResult run_process_piped(const std::string& program, const std::vector<std::string>& args,
                              std::span<const uint8_t> input, size_t max_output) {
    PipedResult piped;
    ProcessResult& result = piped.process;
    std::fflush(stdout);
    std::fflush(stderr);

    // Standard input is a socket: a child that ends without reading it makes
    // the write fail with EPIPE (MSG_NOSIGNAL), never raise SIGPIPE here.
    int in_pair[2];
    int out_pipe[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0) {
        result.reason = system_reason(errno);
        return piped;
    }
    Fd in_parent{in_pair[0]}, in_child{in_pair[1]};
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        result.reason = system_reason(errno);
        return piped;
    }
    Fd out_parent{out_pipe[0]}, out_child{out_pipe[1]};

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_child.fd, 0);
    posix_spawn_file_actions_adddup2(&actions, out_child.fd, 1);
    // The child starts with SIGPIPE's default action, whatever this process
    // does with it: a child whose output is cut off then ends at once.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const bool search = program.find('/') == std::string::npos;
    const int spawn_error = search ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ)
                                   : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    in_child.close_now();
    out_child.close_now();
    if (spawn_error != 0) {
        result.reason = system_reason(spawn_error);
        return piped;
    }

    // The input is small (a digest): it fits the socket's buffer, so it is
    // written whole before the output is read. A child that does not read it
    // is not waited for.
    size_t sent = 0;
    while (sent < input.size()) {
        const ssize_t n = ::send(in_parent.fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    in_parent.close_now();

    uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = ::read(out_parent.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (piped.output.size() + static_cast<size_t>(n) > max_output) {
            piped.output_cut = true;
            break;
        }
        piped.output.insert(piped.output.end(), buffer, buffer + n);
    }
    out_parent.close_now();
    wait_for(pid, result);
    return piped;
}

std::string signal_name(int signal) {
    const char* name = strsignal(signal);
    return name ? name : "";
}

}  // namespace kit
