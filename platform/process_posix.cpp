// Child processes on POSIX systems: posix_spawn and waitpid.
#include "platform/process.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/fileio.hpp"
#include "platform/interrupt_posix.hpp"

extern char** environ;

namespace kit {

namespace {

using Clock = std::chrono::steady_clock;

// How long the output of a child that has exited is still read: a process
// it left behind that holds the output (a background child) does not hold
// the run longer.
constexpr auto EXITED_OUTPUT_GRACE = std::chrono::seconds(1);

// How long a child whose output was closed for being too long may take to
// end by itself (its next write fails) before its group is ended.
constexpr auto CUT_OFF_GRACE = std::chrono::seconds(1);

// How often a running child is looked at while its pipes are quiet.
constexpr int LOOK_INTERVAL_MS = 10;

// How ending a group waits: SIGTERM, then SIGKILL this long after.
constexpr long TERM_TO_KILL_MS = 1000;

void record(int wait_status, ProcessResult& result) {
    if (WIFSIGNALED(wait_status)) {
        result.ending = ProcessResult::Ending::Killed;
        result.signal = WTERMSIG(wait_status);
    } else {
        result.ending = ProcessResult::Ending::Exited;
        result.exit_status = WEXITSTATUS(wait_status);
    }
}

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
    record(wait_status, result);
}

// Whether the child has exited, seen without waiting for it: it stays a
// zombie, its pid and process group taken, until it is waited for. A child
// that cannot be looked at counts as exited, so that nothing waits on it.
bool has_exited(pid_t pid) {
    siginfo_t info{};
    for (;;) {
        info.si_pid = 0;
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == pid;
        if (errno != EINTR) return true;
    }
}

long milliseconds_since(const timespec& start) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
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

// SIGPIPE ignored while it lives: a child that ends without reading its
// input makes the write fail with EPIPE instead of ending this process.
class PipeSignalIgnored {
public:
    PipeSignalIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, &previous_);
    }
    ~PipeSignalIgnored() { ::sigaction(SIGPIPE, &previous_, nullptr); }
    PipeSignalIgnored(const PipeSignalIgnored&) = delete;
    PipeSignalIgnored& operator=(const PipeSignalIgnored&) = delete;

private:
    struct sigaction previous_ {};
};

bool set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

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

    wait_for(pid, result);
    return result;
}

void end_process_group(pid_t leader, GroupEnding& ending) {
    // The leader is signalled on its own as well, should it have left its
    // group.
    ::kill(-leader, SIGTERM);
    if (!ending.reaped) ::kill(leader, SIGTERM);
    auto reap = [&](pid_t which) {
        for (;;) {
            int wait_status = 0;
            const pid_t waited = ::waitpid(which, &wait_status, WNOHANG);
            if (waited <= 0) return;
            if (waited == leader) {
                ending.reaped = true;
                ending.wait_status = wait_status;
            }
        }
    };
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (!ending.reaped) reap(leader);
        // The members whose parent has gone came to this process (it is
        // their subreaper), so that they do not stay zombies in the group.
        reap(-leader);
        if (ending.reaped && ::kill(-leader, 0) != 0) return;
        if (milliseconds_since(start) >= TERM_TO_KILL_MS) break;
        ::poll(nullptr, 0, LOOK_INTERVAL_MS);
    }
    ::kill(-leader, SIGKILL);
    if (!ending.reaped) ::kill(leader, SIGKILL);
    while (!ending.reaped) {
        int wait_status = 0;
        const pid_t waited = ::waitpid(leader, &wait_status, 0);
        if (waited == leader) {
            ending.reaped = true;
            ending.wait_status = wait_status;
        } else if (errno != EINTR) {
            return;
        }
    }
    reap(-leader);
}

PipedResult run_process_piped(const std::string& program, const std::vector<std::string>& args,
                              std::span<const uint8_t> input, size_t max_output, std::chrono::milliseconds timeout) {
    PipedResult piped;
    ProcessResult& result = piped.process;
    std::fflush(stdout);
    std::fflush(stderr);

    // Standard input is a pipe, as a shell's would be, so that a child can
    // open /dev/stdin. This process's ends do not block: the run is one
    // loop over both pipes that also keeps the time.
    int in_pipe[2];
    int out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
        result.reason = system_reason(errno);
        return piped;
    }
    Fd in_child{in_pipe[0]}, in_parent{in_pipe[1]};
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        result.reason = system_reason(errno);
        return piped;
    }
    Fd out_parent{out_pipe[0]}, out_child{out_pipe[1]};
    if (!set_nonblocking(in_parent.fd) || !set_nonblocking(out_parent.fd)) {
        result.reason = system_reason(errno);
        return piped;
    }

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
    // does with it: a child whose output is cut off then ends at once. It
    // leads a process group of its own, so that it and whatever it starts
    // can be ended together (the terminal's Ctrl-C then reaches this
    // process alone, whose handler ends the group).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
    posix_spawnattr_setpgroup(&attributes, 0);
#ifdef __linux__
    // What the child leaves behind when it exits comes to this process
    // rather than to init, so that ending its group can also wait for those
    // members, and none stays in the group as a zombie.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
    pid_t pid = 0;
    int spawn_error = 0;
    {
        // Started and entered for the signals' handler in one step; the
        // child gets the signal mask from before.
        EndingSignalsHeld held;
        posix_spawnattr_setsigmask(&attributes, &held.previous());
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
        const bool search = program.find('/') == std::string::npos;
        spawn_error = search ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ)
                             : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
        if (spawn_error == 0) end_group_on_interrupt(pid);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    in_child.close_now();
    out_child.close_now();
    if (spawn_error != 0) {
        result.reason = system_reason(spawn_error);
        return piped;
    }

    // The exchange: the input written (a child that does not read it is not
    // waited for), the output read up to its end or the limit, until the
    // child has exited and its output ended, the time is up, a child that
    // exited leaves its output held past the grace period, or a child cut
    // off goes on past its grace period.
    const auto started = Clock::now();
    const bool limited = timeout.count() > 0;
    std::optional<Clock::time_point> exited_at;
    std::optional<Clock::time_point> cut_at;
    bool output_ended = false;
    size_t sent = 0;
    if (input.empty()) in_parent.close_now();
    {
        PipeSignalIgnored ignored;
        uint8_t buffer[4096];
        int idle_ms = 1;
        for (;;) {
            const auto now = Clock::now();
            if (!exited_at && has_exited(pid)) exited_at = now;
            if (exited_at && output_ended) break;
            if (exited_at && now - *exited_at >= EXITED_OUTPUT_GRACE) break;
            if (!exited_at && cut_at && now - *cut_at >= CUT_OFF_GRACE) break;
            // In milliseconds, as given: the longest time (some 68 years of
            // seconds) would overflow the clock's own unit.
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - started);
            if (!exited_at && !cut_at && limited && elapsed >= timeout) {
                piped.timed_out = true;
                break;
            }
            pollfd watched[2];
            nfds_t count = 0;
            const nfds_t output = out_parent.fd >= 0 ? count++ : 2;
            const nfds_t feed = in_parent.fd >= 0 ? count++ : 2;
            if (output < 2) watched[output] = {out_parent.fd, POLLIN, 0};
            if (feed < 2) watched[feed] = {in_parent.fd, POLLOUT, 0};
            // With nothing left to watch, the child is about to exit (its
            // output ended) or hangs: looked at soon, then less often.
            const int wait_ms = count > 0 ? LOOK_INTERVAL_MS : idle_ms;
            if (count == 0) idle_ms = std::min(idle_ms * 2, LOOK_INTERVAL_MS);
            if (::poll(watched, count, wait_ms) <= 0) continue;
            if (feed < 2 && watched[feed].revents != 0) {
                const ssize_t n = ::write(in_parent.fd, input.data() + sent, input.size() - sent);
                if (n > 0) sent += static_cast<size_t>(n);
                const bool again = n < 0 && (errno == EAGAIN || errno == EINTR);
                if (sent == input.size() || (n <= 0 && !again)) in_parent.close_now();
            }
            if (output < 2 && watched[output].revents != 0) {
                const ssize_t n = ::read(out_parent.fd, buffer, sizeof buffer);
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                if (n > 0 && piped.output.size() + static_cast<size_t>(n) <= max_output) {
                    piped.output.insert(piped.output.end(), buffer, buffer + n);
                    continue;
                }
                // The end of the output, a failed read, or more than the
                // limit: the child's next write fails.
                if (n > 0) {
                    piped.output_cut = true;
                    cut_at = Clock::now();
                }
                out_parent.close_now();
                output_ended = true;
            }
        }
    }
    in_parent.close_now();
    out_parent.close_now();

    // A child that exited and left no one holding its output is waited for;
    // otherwise its group is ended, with whatever it left behind.
    EndingSignalsHeld held;
    GroupEnding ending;
    if (!exited_at || !output_ended) end_process_group(pid, ending);
    end_group_on_interrupt(0);
    if (ending.reaped)
        record(ending.wait_status, result);
    else
        wait_for(pid, result);
    return piped;
}

std::string signal_name(int signal) {
    const char* name = strsignal(signal);
    return name ? name : "";
}

}  // namespace kit
