// The parts of child processes that are the same on every system; starting
// and waiting are in process_posix.cpp and process_windows.cpp.
#include "platform/process.hpp"

#include <cstdint>
#include <cstdio>

namespace kit {

std::string describe(const ProcessResult& result) {
    switch (result.ending) {
    case ProcessResult::Ending::Exited: {
        // Windows exit codes outside a byte are status values such as
        // 0xC0000005 (an access violation), read best in hexadecimal.
        if (result.exit_status >= 0 && result.exit_status <= 255)
            return "exit status " + std::to_string(result.exit_status);
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(static_cast<uint32_t>(result.exit_status)));
        return std::string("exit status ") + code;
    }
    case ProcessResult::Ending::Killed: {
        const std::string name = signal_name(result.signal);
        return "killed by signal " + std::to_string(result.signal) + (name.empty() ? "" : " (" + name + ")");
    }
    case ProcessResult::Ending::NotStarted:
        break;
    }
    return "could not be started: " + result.reason;
}

namespace {

// One argument as the C runtime's split reads it back: backslashes are plain
// characters except in a run that ends at a quote, where each pair gives one
// backslash; so such runs are doubled, and a quote inside gets one more.
std::string quote_argument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

}  // namespace

std::string windows_command_line(const std::string& program, const std::vector<std::string>& args) {
    // The program name is split on its own rule: up to the closing quote,
    // backslashes taken as they are.
    std::string line =
        program.find_first_of(" \t") == std::string::npos && !program.empty() ? program : "\"" + program + "\"";
    for (const auto& arg : args) {
        line += ' ';
        line += quote_argument(arg);
    }
    return line;
}

}  // namespace kit
