// The parts of file I/O that are the same on every system; the system's own
// calls are in fileio_posix.cpp and fileio_windows.cpp.
#include "platform/fileio.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <utility>

#include "platform/error.hpp"
#include "platform/paths.hpp"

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

PreviousBytes::PreviousBytes(PreviousBytes&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), held_(std::move(other.held_)) {}

PreviousBytes& PreviousBytes::operator=(PreviousBytes&& other) noexcept {
    if (this != &other) {
        std::swap(path_, other.path_);
        std::swap(fd_, other.fd_);
        std::swap(held_, other.held_);
    }
    return *this;
}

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

void write_file(const std::string& path, std::span<const uint8_t> bytes, Links links, std::optional<mode_t> mode) {
    write_file(
        path, [&](const ByteSink& put) { put(bytes); }, links, mode);
}

namespace detail {

bool write_produced(const Producer& produce, const std::function<bool(std::span<const uint8_t>)>& write) {
    constexpr size_t GATHER = 64 << 10;
    std::vector<uint8_t> gathered;
    bool failed = false;
    int saved = 0;
    auto flush = [&](std::span<const uint8_t> bytes) {
        if (failed || bytes.empty()) return;
        if (!write(bytes)) {
            failed = true;
            saved = errno;
        }
    };
    produce([&](std::span<const uint8_t> piece) {
        if (piece.size() >= GATHER) {
            flush(gathered);
            gathered.clear();
            flush(piece);
            return;
        }
        if (gathered.size() + piece.size() > GATHER) {
            flush(gathered);
            gathered.clear();
        }
        if (gathered.capacity() == 0) gathered.reserve(GATHER);
        gathered.insert(gathered.end(), piece.begin(), piece.end());
    });
    flush(gathered);
    errno = saved;
    return !failed;
}

}  // namespace detail

namespace {

namespace fs = std::filesystem;

// What stood at an output's path before write_files wrote it, enough to put
// it back.
struct Previous {
    const OutputFile* file = nullptr;
    enum class Kind { Nothing, Bytes, Link, Special } kind = Kind::Nothing;
    std::optional<PreviousBytes> bytes;  // Bytes: the file's previous content
    fs::path target;                     // Link: where the replaced link pointed
};

Previous look_before(const OutputFile& file, bool keep_bytes) {
    Previous previous;
    previous.file = &file;
    const fs::path path = path_from_utf8(file.path);
    std::error_code error;
    const fs::file_status entry = fs::symlink_status(path, error);
    if (error || !fs::exists(entry)) return previous;  // a new file, removed to take it back
    if (fs::is_symlink(entry) && file.links == Links::Replace) {
        previous.kind = Previous::Kind::Link;
        previous.target = fs::read_symlink(path, error);
        return previous;
    }
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status)) return previous;  // a link to nowhere: write_file creates its target
    if (!fs::is_regular_file(status)) {
        previous.kind = Previous::Kind::Special;
        return previous;
    }
    previous.kind = Previous::Kind::Bytes;
    if (!keep_bytes) {
        previous.kind = Previous::Kind::Special;  // never needed: the last write is whole or untouched
        return previous;
    }
    try {
        previous.bytes.emplace(file.path);
    } catch (const Error&) {
        previous.kind = Previous::Kind::Special;  // writable but not readable: it cannot be put back
    }
    return previous;
}

// Puts one output back as it stood; best effort, as the run is failing
// already and its first error is the one to report.
void take_back(const Previous& previous) {
    const OutputFile& file = *previous.file;
    const fs::path path = path_from_utf8(file.path);
    std::error_code error;
    try {
        switch (previous.kind) {
        case Previous::Kind::Nothing:
            fs::remove(path, error);
            break;
        case Previous::Kind::Bytes:
            if (previous.bytes) write_file(file.path, previous.bytes->read(), file.links);
            break;
        case Previous::Kind::Link:
            fs::remove(path, error);
            fs::create_symlink(previous.target, path, error);
            break;
        case Previous::Kind::Special:
            break;
        }
    } catch (const Error&) {
    }
}

}  // namespace

InPlaceFile::InPlaceFile(InPlaceFile&& other) noexcept
    : path_(std::move(other.path_)),
      handle_(std::exchange(other.handle_, -1)),
      input_(std::move(other.input_)),
      size_(other.size_),
      modified_(other.modified_),
      changed_(other.changed_) {}

InPlaceFile::~InPlaceFile() { close_quietly(); }

void OutputFile::produce(const ByteSink& put) const {
    if (const auto* text = std::get_if<std::string>(&content))
        put({reinterpret_cast<const uint8_t*>(text->data()), text->size()});
    else if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&content))
        put(*bytes);
    else
        std::get<Producer>(content)(put);
}

std::vector<uint8_t> OutputFile::bytes() const {
    if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&content)) return *bytes;
    std::vector<uint8_t> collected;
    produce([&](std::span<const uint8_t> piece) { collected.insert(collected.end(), piece.begin(), piece.end()); });
    return collected;
}

void write_files(const std::vector<OutputFile>& files) {
    // The later of two entries with one path is the one written.
    std::vector<const OutputFile*> order;
    for (const OutputFile& file : files) {
        auto same =
            std::find_if(order.begin(), order.end(), [&](const OutputFile* other) { return other->path == file.path; });
        if (same != order.end())
            *same = &file;
        else
            order.push_back(&file);
    }
    std::vector<Previous> written;
    written.reserve(order.size());
    try {
        for (size_t i = 0; i < order.size(); ++i) {
            // The last write is whole or untouched by itself: nothing after
            // it can fail, so its previous bytes are never needed.
            Previous previous = look_before(*order[i], i + 1 < order.size());
            const OutputFile& file = *order[i];
            write_file(
                file.path, [&](const ByteSink& put) { file.produce(put); }, file.links);
            written.push_back(std::move(previous));
        }
    } catch (const Error&) {
        // The entry whose write failed left its file as it was.
        for (auto it = written.rbegin(); it != written.rend(); ++it) take_back(*it);
        throw;
    }
}

}  // namespace kit
