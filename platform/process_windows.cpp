// Child processes on Windows: CreateProcessW with a quoted command line, the
// child sharing this process's standard handles, or its input and output
// going through anonymous pipes. Windows has no signals: a child that ends
// for any reason, a crash included, gives an exit code.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "platform/environment.hpp"
#include "platform/fileio.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/system_windows.hpp"

namespace kit {

namespace {

ProcessResult not_started(DWORD error) {
    ProcessResult result;
    result.ending = ProcessResult::Ending::NotStarted;
    result.reason = system_error_reason(error);
    return result;
}

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args) {
    // The child writes straight to the shared handles; whatever this process
    // has buffered must reach them before it does.
    std::fflush(stdout);
    std::fflush(stderr);

    // The program is named by its path alone (no search, no ".exe" added);
    // the command line is what the child splits into its arguments.
    const std::wstring application = path_from_utf8(program).wstring();
    std::wstring command_line = widen(windows_command_line(program, args));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process))
        return not_started(GetLastError());
    CloseHandle(process.hThread);

    DWORD exit_code = 0;
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &exit_code)) {
        const DWORD error = GetLastError();
        CloseHandle(process.hProcess);
        return not_started(error);
    }
    CloseHandle(process.hProcess);
    ProcessResult result;
    result.ending = ProcessResult::Ending::Exited;
    result.exit_status = static_cast<int>(exit_code);
    return result;
}

namespace {

// A handle closed when it goes away.
struct Handle {
    HANDLE handle = nullptr;
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { close_now(); }
    void close_now() {
        if (handle) CloseHandle(handle);
        handle = nullptr;
    }
};

// An anonymous pipe of which only the child's end is inherited. The buffer
// holds a digest many times over, so the input is written whole before the
// child reads it.
bool make_pipe(Handle& read_end, Handle& write_end, bool child_reads) {
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(&read_end.handle, &write_end.handle, &inherited, 4096)) return false;
    return SetHandleInformation(child_reads ? write_end.handle : read_end.handle, HANDLE_FLAG_INHERIT, 0) != 0;
}

bool ends_with_ignoring_case(const std::wstring& text, const std::wstring& end) {
    if (text.size() < end.size()) return false;
    return CompareStringOrdinal(text.c_str() + (text.size() - end.size()), static_cast<int>(end.size()), end.c_str(),
                                static_cast<int>(end.size()), TRUE) == CSTR_EQUAL;
}

// The file a program name starts: a name with a directory (or a drive) as
// it is; a bare name is looked for in the folders of PATH alone (never the
// current folder first, as CreateProcess's own search would), ".exe" added
// when it has no extension. Empty when no folder has it.
std::wstring program_file(const std::string& program) {
    const bool bare = program.find_first_of("/\\:") == std::string::npos;
    if (!bare) return path_from_utf8(program).wstring();
    const std::optional<std::string> path = environment_variable("PATH");
    if (!path || path->empty()) return {};
    const std::wstring folders = widen(*path), name = widen(program);
    std::wstring found(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = SearchPathW(folders.c_str(), name.c_str(), L".exe", static_cast<DWORD>(found.size()),
                                         found.data(), nullptr);
        if (length == 0) return {};
        if (length < found.size()) {
            found.resize(length);
            return found;
        }
        found.resize(length);  // too small: `length` counts the terminating zero
    }
}

// What a child that is cut off gets, as SIGPIPE ends one on POSIX systems:
// the status value of a write to a pipe whose reader has gone.
constexpr UINT PIPE_BROKEN_EXIT_CODE = 0xC000014B;

// What a child that runs out of time gets: ERROR_TIMEOUT.
constexpr UINT TIMED_OUT_EXIT_CODE = 1460;

// How long a child that is cut off may take to end by itself (its next
// write fails) before it is ended.
constexpr ULONGLONG CUT_OFF_GRACE_MS = 1000;

// How long the output of a child that has exited is still read: a process
// it left behind that holds the output does not hold the run longer.
constexpr ULONGLONG EXITED_OUTPUT_GRACE_MS = 1000;

// How often a running child is looked at while its output is quiet.
constexpr DWORD LOOK_INTERVAL_MS = 10;

// A job object that ends every process in it when its last handle closes:
// when this process ends, however it ends, the child and whatever it
// started end with it. Null where the system gives none (the child then
// runs alone, and only it can be ended).
HANDLE make_job() {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        CloseHandle(job);
        return nullptr;
    }
    return job;
}

}  // namespace

PipedResult run_process_piped(const std::string& program, const std::vector<std::string>& args,
                              std::span<const uint8_t> input, size_t max_output, std::chrono::milliseconds timeout) {
    PipedResult piped;
    ProcessResult& result = piped.process;
    std::fflush(stdout);
    std::fflush(stderr);

    const std::wstring application = program_file(program);
    if (application.empty()) {
        result.reason = system_reason(ENOENT);
        return piped;
    }
    // A batch file would run in cmd.exe, which reads the command line by
    // rules of its own: no command interpreter is ever started here.
    if (ends_with_ignoring_case(application, L".bat") || ends_with_ignoring_case(application, L".cmd")) {
        result.reason = "a batch file (.bat, .cmd) runs only in the command interpreter, which is not started";
        return piped;
    }

    Handle in_child, in_parent, out_parent, out_child;
    if (!make_pipe(in_child, in_parent, true) || !make_pipe(out_parent, out_child, false)) {
        result.reason = system_error_reason(GetLastError());
        return piped;
    }
    std::wstring command_line = widen(windows_command_line(program, args));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_child.handle;
    startup.hStdOutput = out_child.handle;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    Handle job;
    job.handle = make_job();
    // Started suspended, so that it is in the job before it can start
    // anything of its own.
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr,
                        nullptr, &startup, &process)) {
        result.reason = system_error_reason(GetLastError());
        return piped;
    }
    Handle child;
    child.handle = process.hProcess;
    if (job.handle && !AssignProcessToJobObject(job.handle, child.handle)) job.close_now();
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    // Only the child holds its ends now: its output ends when it does.
    in_child.close_now();
    out_child.close_now();

    // A child that does not read its input makes the write fail; that is
    // not waited for either. The input fits the pipe's buffer.
    size_t sent = 0;
    while (sent < input.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(input.size() - sent, 1u << 16));
        if (!WriteFile(in_parent.handle, input.data() + sent, chunk, &written, nullptr) || written == 0) break;
        sent += written;
    }
    in_parent.close_now();

    // The output is read as it comes (an anonymous pipe has no waiting with
    // a time limit: what it holds is looked at first), until the child has
    // exited and its output ended, the time is up, a child that exited
    // leaves its output held past the grace period, or a child cut off goes
    // on past its grace period.
    const ULONGLONG started = GetTickCount64();
    const ULONGLONG limit = static_cast<ULONGLONG>(timeout.count());
    std::optional<ULONGLONG> exited_at, cut_at;
    bool output_ended = false;
    uint8_t buffer[4096];
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (!exited_at && WaitForSingleObject(child.handle, 0) == WAIT_OBJECT_0) exited_at = now;
        if (exited_at && output_ended) break;
        if (exited_at && now - *exited_at >= EXITED_OUTPUT_GRACE_MS) break;
        if (!exited_at && cut_at && now - *cut_at >= CUT_OFF_GRACE_MS) break;
        if (!exited_at && !cut_at && limit > 0 && now - started >= limit) {
            piped.timed_out = true;
            break;
        }
        if (!output_ended) {
            DWORD available = 0;
            if (!PeekNamedPipe(out_parent.handle, nullptr, 0, nullptr, &available, nullptr)) {
                output_ended = true;  // every writer has closed it
                out_parent.close_now();
                continue;
            }
            if (available > 0) {
                DWORD got = 0;
                const DWORD wanted = std::min<DWORD>(available, sizeof buffer);
                const bool read = ReadFile(out_parent.handle, buffer, wanted, &got, nullptr) && got > 0;
                if (read && piped.output.size() + got <= max_output) {
                    piped.output.insert(piped.output.end(), buffer, buffer + got);
                    continue;
                }
                // More than the limit: the child's next write fails.
                if (read) {
                    piped.output_cut = true;
                    cut_at = GetTickCount64();
                }
                output_ended = true;
                out_parent.close_now();
                continue;
            }
        }
        if (exited_at)
            Sleep(LOOK_INTERVAL_MS);
        else
            WaitForSingleObject(child.handle, LOOK_INTERVAL_MS);
    }
    out_parent.close_now();

    // A child that exited and left no one holding its output is done, and
    // what it started and left may go on, as on POSIX systems; otherwise it
    // is ended with everything in its job.
    if (!exited_at || !output_ended) {
        const UINT code = piped.output_cut ? PIPE_BROKEN_EXIT_CODE : TIMED_OUT_EXIT_CODE;
        if (job.handle) TerminateJobObject(job.handle, code);
        if (!exited_at) TerminateProcess(child.handle, code);
    } else if (job.handle) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        SetInformationJobObject(job.handle, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }

    DWORD exit_code = 0;
    if (WaitForSingleObject(child.handle, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(child.handle, &exit_code)) {
        result.reason = system_error_reason(GetLastError());
        return piped;
    }
    result.ending = ProcessResult::Ending::Exited;
    result.exit_status = static_cast<int>(exit_code);
    return piped;
}

std::string signal_name(int) { return ""; }

}  // namespace kit
