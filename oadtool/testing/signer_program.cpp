// A signer program for the Windows tests of `oadtool sign --signer`, where
// no shell script can stand in for a key service. Its first argument says
// what it does:
//   sign KEYFILE   reads the 32-byte digest and prints its signature, 64
//                  bytes r||s, made with the PEM private key KEYFILE
//   fail           reads the digest, says "kms: access denied" on standard
//                  error and exits with status 7
//   silent         reads the digest and prints nothing
//   unread         exits at once, reading nothing
//   garbage        reads the digest and prints "hello"
//   endless        prints without end, ignoring failed writes
//   sleep          sleeps for ever, reading nothing
//   leave KEYFILE  signs as `sign` does, after starting a copy of itself
//                  that sleeps for ever holding its standard output
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "oadimage/ecdsa.hpp"
#include "platform/entry.hpp"

namespace {

std::vector<uint8_t> standardInput() {
    std::vector<uint8_t> bytes;
    uint8_t buffer[256];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + got);
    return bytes;
}

// Starts this program again in the `sleep` mode, with this process's
// standard handles, and does not wait for it.
bool startSleeper() {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length == MAX_PATH) return false;
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

}  // namespace

int kit::program_main(const std::vector<std::string>& args) {
    const std::string mode = args.empty() ? "" : args[0];
    if (mode == "unread") return 0;
    if (mode == "sleep") {
        for (;;) Sleep(INFINITE);
    }
    if (mode == "leave" && !startSleeper()) return 4;
    if (mode == "endless") {
        const std::string line(1024, 'y');
        for (;;) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
            std::clearerr(stdout);
        }
    }
    const std::vector<uint8_t> input = standardInput();
    if ((mode == "sign" || mode == "leave") && args.size() == 2) {
        oad::Digest digest{};
        if (input.size() != digest.size()) return 3;
        std::copy(input.begin(), input.end(), digest.begin());
        const oad::Signature signature = oad::signDigest(oad::loadPrivateKey(args[1]).get(), digest);
        return std::fwrite(signature.data(), 1, signature.size(), stdout) == signature.size() ? 0 : 1;
    }
    if (mode == "fail") {
        std::fputs("kms: access denied\n", stderr);
        return 7;
    }
    if (mode == "silent") return 0;
    if (mode == "garbage") return std::fputs("hello", stdout) >= 0 ? 0 : 1;
    return 2;
}
