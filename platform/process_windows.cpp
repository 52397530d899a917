// Child processes on Windows: CreateProcessW with a quoted command line, the
// child sharing this process's standard handles. Windows has no signals: a
// child that ends for any reason, a crash included, gives an exit code.
#include <cstdio>

#include "platform/fileio.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/system_windows.hpp"

namespace kit {

namespace {

ProcessResult not_started(DWORD error) {
    ProcessResult result;
    result.ending = ProcessResult::Ending::NotStarted;
    result.reason = system_reason(errno_from_system_error(error));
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

PipedResult run_process_piped(const std::string&, const std::vector<std::string>&, std::span<const uint8_t>, size_t) {
    PipedResult piped;
    piped.process.reason = "a program fed through pipes is not supported by the Windows programs yet";
    return piped;
}

std::string signal_name(int) { return ""; }

}  // namespace kit
