#include "platform/fileio.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error.hpp"

namespace kit {

std::string system_reason(int error_number) { return std::strerror(error_number); }

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int error_number) {
    throw Error("cannot " + what + " '" + path + "': " + system_reason(error_number));
}

[[noreturn]] void too_large(const std::string& path, size_t limit) {
    throw Error("cannot read '" + path + "': it holds more than " + std::to_string(limit >> 20) + " MiB");
}

// Reads straight into a buffer of the file's size when the size is known,
// then on in pieces for whatever else the file holds (it may grow, or be a
// pipe or device whose size says nothing).
std::vector<uint8_t> read_fd(int fd, const std::string& path, size_t limit) {
    std::vector<uint8_t> bytes;
    struct stat info {};
    size_t expected = 0;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        expected = static_cast<size_t>(info.st_size);
    if (expected > limit) too_large(path, limit);
    bytes.resize(expected + 1);  // one spare byte: a read that fills it means more follows
    size_t done = 0;
    for (;;) {
        if (done > limit) too_large(path, limit);
        if (done == bytes.size()) bytes.resize(bytes.size() + (size_t{1} << 16));
        ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail("read", path, errno);
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

}  // namespace

std::vector<uint8_t> read_file(const std::string& path, size_t limit) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("open", path, errno);
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        fail("read", path, EISDIR);
    }
    try {
        auto bytes = read_fd(fd, path, limit);
        ::close(fd);
        return bytes;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

std::string read_text_file(const std::string& path) {
    auto bytes = read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> read_stream(std::FILE* stream, const std::string& name, size_t limit) {
    std::vector<uint8_t> bytes;
    uint8_t buffer[1 << 16];
    for (;;) {
        if (bytes.size() > limit) too_large(name, limit);
        size_t got = std::fread(buffer, 1, sizeof buffer, stream);
        bytes.insert(bytes.end(), buffer, buffer + got);
        if (got < sizeof buffer) {
            if (std::ferror(stream)) fail("read", name, errno ? errno : EIO);
            break;
        }
    }
    return bytes;
}

void write_file(const std::string& path, std::span<const uint8_t> bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) fail("create", path, errno);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            int saved = errno;
            ::close(fd);
            fail("write", path, saved);
        }
        done += static_cast<size_t>(put);
    }
    if (::close(fd) != 0) fail("write", path, errno);
}

void write_file(const std::string& path, const std::string& text) {
    write_file(path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace kit
