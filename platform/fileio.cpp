// The parts of file I/O that are the same on every system; the system's own
// calls are in fileio_posix.cpp and fileio_windows.cpp.
#include "platform/fileio.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <utility>

#include "platform/error.hpp"

namespace kit {

std::string system_reason(int error_number) { return std::strerror(error_number); }

// A full count means only that stdio took the bytes; a failure that shows at the flush is left to
// run_main.
void write_standard_output(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) throw Error("cannot write to standard output");
}

// The error number is passed in, not read from errno here, because a close or unlink on the way
// could overwrite it.
void fail_file(const std::string& what, const std::string& path, int error_number) {
    throw Error("cannot " + what + " '" + path + "': " + system_reason(error_number));
}

// The shift gives whole MiB: the default limit of 268435456 bytes is shown as 256.
void fail_too_large(const std::string& path, size_t limit) {
    throw Error("cannot read '" + path + "': it holds more than " + std::to_string(limit >> 20) + " MiB");
}

// The members start from their default initialisers, so the release() inside the assignment finds
// no mapping to free.
InputBytes::InputBytes(InputBytes&& other) noexcept { *this = std::move(other); }

InputBytes& InputBytes::operator=(InputBytes&& other) noexcept {
    // Without this test a self-move would release the very bytes it is about to take.
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapping_ = std::exchange(other.mapping_, nullptr);
        mapped_ = std::exchange(other.mapped_, 0);
        held_ = std::move(other.held_);  // the held bytes move with their buffer
        other.held_.clear();
    }
    return *this;
}

InputBytes::~InputBytes() { release(); }

std::string read_text_file(const std::string& path) {
    auto bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Reads from wherever the stream stands and leaves it open for the caller.
std::vector<uint8_t> read_stream(std::FILE* stream, const std::string& name, size_t limit) {
    std::vector<uint8_t> bytes;
    // A regular file's size is known: room for all of it at once, rather than
    // a buffer that doubles as it fills and may end up twice the file.
    struct stat info {};
    // Pipes and devices skip this and grow as they go; the cap at `limit` bounds what is reserved
    // up front.
    if (fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        bytes.reserve(std::min(static_cast<size_t>(info.st_size), limit) + 1);
    uint8_t buffer[1 << 16];
    for (;;) {
        if (bytes.size() > limit) fail_too_large(name, limit);
        size_t got = std::fread(buffer, 1, sizeof buffer, stream);
        bytes.insert(bytes.end(), buffer, buffer + got);
        // A short count means the end or an error, and ferror tells which; EIO stands in when
        // errno is zero.
        if (got < sizeof buffer) {
            if (std::ferror(stream)) fail_file("read", name, errno ? errno : EIO);
            break;
        }
    }
    return bytes;
}

// Inputs are not compared with each other, so one file may be read under two names. With outputs
// "b" and "./b", the first is added to `known` and the second then matches it and throws, even
// when neither exists yet.
void require_distinct_outputs(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs, int status) {
    const auto identity = [](const NamedFile& file) -> std::optional<FileIdentity> {
        if (file.path.empty() || file.path == "-") return std::nullopt;
        return file_identity(file.path, file.links);
    };
    // Holds pointers into the caller's vectors, which stay unchanged during the call.
    std::vector<std::pair<const NamedFile*, FileIdentity>> known;  // inputs, then the outputs checked so far
    for (const NamedFile& input : inputs)
        if (auto id = identity(input)) known.emplace_back(&input, std::move(*id));
    for (const NamedFile& output : outputs) {
        auto id = identity(output);
        if (!id) continue;
        for (const auto& [other, other_id] : known)
            if (other_id == *id)
                throw Error("'" + output.path + "' (" + output.role + ") is the same file as '" + other->path + "' (" +
                                other->role + "); nothing was written",
                            status);
        // Added only after the comparison, or the output would match itself.
        known.emplace_back(&output, std::move(*id));
    }
}

// Views the text as bytes without copying it, so both overloads share one way of writing.
void write_file(const std::string& path, const std::string& text, Links links, std::optional<mode_t> mode) {
    write_file(path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), links, mode);
}

}  // namespace kit
