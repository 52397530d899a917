// What the child processes (process_posix.cpp) share with the handler of the
// signals that end a run (fileio_posix.cpp) on POSIX systems: a child started
// in a process group of its own does not get the terminal's Ctrl-C, so the
// handler ends that group itself before the run ends.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace kit {

// Holds back SIGINT, SIGTERM and SIGHUP while it lives; a signal that arrives
// meanwhile is handled when it ends. What the signals' handler reads is
// changed only while they are held.
class EndingSignalsHeld {
public:
    EndingSignalsHeld();
    ~EndingSignalsHeld();
    EndingSignalsHeld(const EndingSignalsHeld&) = delete;
    EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

    // The signal mask from before, which a child started meanwhile gets.
    const sigset_t& previous() const { return previous_; }

private:
    sigset_t previous_{};
};

// The process group (led by `leader`, a child of this process) that a signal
// ending the run ends as end_process_group does, before the run itself ends;
// 0 for none. Called with the ending signals held.
void end_group_on_interrupt(pid_t leader);

// How ending a group went for its leader: whether it was waited for, and
// its wait status then.
struct GroupEnding {
    bool reaped = false;
    int wait_status = 0;
};

// Ends the process group led by `leader`, a child of this process that may
// have exited already (`ending.reaped` says whether it was waited for):
// SIGTERM to the group, then SIGKILL a second later to whatever is left of
// it; the leader is waited for on the way. Only calls that are safe in a
// signal handler.
void end_process_group(pid_t leader, GroupEnding& ending);

}  // namespace kit
