// File I/O on POSIX systems.
#include "platform/fileio.hpp"

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <climits>
#include <csignal>
#include <random>
#include <utility>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/error.hpp"
#include "platform/interrupt_posix.hpp"

namespace kit {

namespace {

// Reads from `fd` up to the end or `most` bytes, whichever comes first,
// into a buffer of `expected` bytes (what the file's size says, when it
// says anything) that grows in pieces for whatever else the file holds (it
// may grow, or be a pipe or device whose size says nothing).
std::vector<uint8_t> read_at_most(int fd, const std::string& path, size_t expected, size_t most) {
    std::vector<uint8_t> bytes(std::min(expected, most));
    size_t done = 0;
    while (done < most) {
        if (done == bytes.size()) bytes.resize(std::min(most, bytes.size() + (size_t{1} << 16)));
        ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail_file("read", path, errno);
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

// The whole of what `fd` holds; more than `limit` bytes fail.
std::vector<uint8_t> read_fd(int fd, const std::string& path, size_t limit) {
    struct stat info {};
    size_t expected = 0;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        expected = static_cast<size_t>(info.st_size);
    if (expected > limit) fail_too_large(path, limit);
    // One spare byte: a read that fills it means more follows.
    std::vector<uint8_t> bytes = read_at_most(fd, path, expected + 1, limit == SIZE_MAX ? limit : limit + 1);
    if (bytes.size() > limit) fail_too_large(path, limit);
    return bytes;
}

// Opens `path` for reading; a directory is refused as read_file refuses it.
int open_input(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail_file("open", path, errno);
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        fail_file("read", path, EISDIR);
    }
    return fd;
}

}  // namespace

std::vector<uint8_t> read_file(const std::string& path, size_t limit) {
    int fd = open_input(path);
    try {
        auto bytes = read_fd(fd, path, limit);
        ::close(fd);
        return bytes;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

std::vector<uint8_t> read_regular_file_start(const std::string& path, size_t limit) {
    // O_NOCTTY: a terminal device in a folder never becomes the run's own.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) fail_file("open", path, errno);
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int reason = errno;
        ::close(fd);
        fail_file("read", path, reason);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        if (S_ISDIR(info.st_mode)) fail_file("read", path, EISDIR);
        throw Error("cannot read '" + path + "': not a regular file");
    }
    try {
        auto bytes = read_at_most(fd, path, static_cast<size_t>(std::max<off_t>(info.st_size, 0)) + 1, limit);
        ::close(fd);
        return bytes;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

namespace {

constexpr size_t HUGE_PAGE = size_t{2} << 20;
constexpr size_t LARGE_INPUT = size_t{1} << 20;

size_t round_up(size_t value, size_t step) { return (value + step - 1) / step * step; }

}  // namespace

void InputBytes::release() {
    if (mapping_) ::munmap(mapping_, mapped_);
    mapping_ = nullptr;
    mapped_ = 0;
    data_ = nullptr;
    size_ = 0;
}

void advise_huge_pages(void* data, size_t size) {
#ifdef MADV_HUGEPAGE
    const auto begin = round_up(reinterpret_cast<uintptr_t>(data), HUGE_PAGE);
    const auto end = (reinterpret_cast<uintptr_t>(data) + size) / HUGE_PAGE * HUGE_PAGE;
    if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // advice only
#else
    (void)data;
    (void)size;
#endif
}

InputBytes read_input(const std::string& path, size_t limit) {
    int fd = open_input(path);
    try {
        InputBytes input = InputBytes::read_open(fd, path, limit);
        ::close(fd);
        return input;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

InputBytes InputBytes::read_open(int fd, const std::string& path, size_t limit) {
    InputBytes input;
    struct stat info {};
    const bool large =
        fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<size_t>(info.st_size) >= LARGE_INPUT;
    if (large && static_cast<size_t>(info.st_size) > limit) fail_too_large(path, limit);
    if (large) {
        // Room for one spare byte: a read that fills it means the file
        // grew, and it is then read the ordinary way.
        const size_t capacity = static_cast<size_t>(info.st_size) + 1;
        const size_t length = round_up(capacity, HUGE_PAGE) + HUGE_PAGE;
        void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping != MAP_FAILED) {
            input.mapping_ = mapping;
            input.mapped_ = length;
            auto* start = reinterpret_cast<uint8_t*>(round_up(reinterpret_cast<uintptr_t>(mapping), HUGE_PAGE));
#ifdef MADV_HUGEPAGE
            // Only the huge pages the bytes fill whole: the tail of a file a
            // little over 2 MiB would otherwise take a second one.
            if (capacity >= HUGE_PAGE)
                (void)::madvise(start, capacity / HUGE_PAGE * HUGE_PAGE, MADV_HUGEPAGE);  // advice only
#endif
            size_t done = 0;
            while (done < capacity) {
                ssize_t got = ::read(fd, start + done, capacity - done);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) fail_file("read", path, errno);
                if (got == 0) break;
                done += static_cast<size_t>(got);
            }
            if (done < capacity) {
                input.data_ = start;
                input.size_ = done;
                return input;
            }
            input.release();
            if (::lseek(fd, 0, SEEK_SET) != 0) fail_file("read", path, errno);
        }
    }
    input.held_ = read_fd(fd, path, limit);
    input.data_ = input.held_.data();
    input.size_ = input.held_.size();
    return input;
}

PreviousBytes::PreviousBytes(const std::string& path) : path_(path), fd_(open_input(path)) {}

PreviousBytes::~PreviousBytes() {
    if (fd_ >= 0) ::close(fd_);
}

std::vector<uint8_t> PreviousBytes::read() const {
    if (fd_ < 0) return held_;
    if (::lseek(fd_, 0, SEEK_SET) != 0) fail_file("read", path_, errno);
    return read_fd(fd_, path_, MAX_INPUT_BYTES);
}

std::FILE* open_stream(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

bool same_file_as_entry(const std::string& entry, const std::string& path) {
    struct stat entry_info {
    }, file_info{};
    return ::lstat(entry.c_str(), &entry_info) == 0 && ::stat(path.c_str(), &file_info) == 0 &&
           entry_info.st_dev == file_info.st_dev && entry_info.st_ino == file_info.st_ino;
}

FileHandle::FileHandle(const std::string& path, bool writable) : path_(path) {
    fd_ = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd_ < 0) fail_file("open", path, errno);
    struct stat info {};
    const bool known = fstat(fd_, &info) == 0;
    if (!known || !S_ISREG(info.st_mode)) {
        // Not a regular file: a directory says so, anything else is invalid
        // here; errno is only the reason when fstat itself failed.
        const int reason = !known ? errno : S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd_);
        fail_file("read", path, reason);
    }
    size_ = static_cast<uint64_t>(info.st_size);
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

void FileHandle::close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail_file("write", path_, errno);
}

void FileHandle::read_at(uint64_t offset, uint8_t* out, size_t count) const {
    size_t done = 0;
    while (done < count) {
        ssize_t got = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail_file("read", path_, errno);
        if (got == 0) throw Error("cannot read '" + path_ + "': the file shrank while it was read");
        done += static_cast<size_t>(got);
    }
}

void FileHandle::write_at(uint64_t offset, const uint8_t* in, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t put = ::pwrite(fd_, in + done, count - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) fail_file("write", path_, errno);
        done += static_cast<size_t>(put);
    }
}

namespace {

int64_t nanoseconds(const struct timespec& time) { return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec; }

// A regular file with one link whose permission bits let someone write it.
bool patchable(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_nlink == 1 && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace

std::optional<InPlaceFile> InPlaceFile::open(const std::string& path, size_t limit) {
    // Looked at by name first, so that a device or FIFO is never opened for
    // writing (opening one can do something: a FIFO gets a writer).
    struct stat named {};
    if (path.empty() || ::stat(path.c_str(), &named) != 0 || !patchable(named)) return std::nullopt;
    // O_NONBLOCK and O_NOCTTY in case the name was changed to lead to a FIFO
    // or a terminal since: the open then neither waits nor takes it over,
    // and the check below lets it go.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<InPlaceFile> file(InPlaceFile{});
    file->path_ = path;
    file->handle_ = fd;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !patchable(info)) return std::nullopt;  // the destructor closes it
    file->size_ = static_cast<uint64_t>(info.st_size);
    file->modified_ = nanoseconds(info.st_mtim);
    file->changed_ = nanoseconds(info.st_ctim);
    file->input_ = InputBytes::read_open(fd, path, limit);
    return file;
}

void InPlaceFile::close_quietly() {
    if (handle_ >= 0) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

bool InPlaceFile::write_in_sector(uint64_t offset, std::span<const uint8_t> was, std::span<const uint8_t> now) {
    const int fd = static_cast<int>(std::exchange(handle_, -1));
    if (fd < 0) return false;
    // The file is closed whatever comes, so that a whole-file write that
    // follows finds it as any other program would.
    auto give_up = [fd] {
        ::close(fd);
        return false;
    };
    if (was.size() != now.size() || now.empty() || offset / SECTOR != (offset + now.size() - 1) / SECTOR)
        return give_up();
    // Still the file that was read: the same size and times (every write
    // sets the modification time, every change of any kind the change
    // time), and the bytes about to be replaced as they were. What could
    // still come between this look and the write below is what could come
    // between the read and the rename of a whole-file write: another
    // program's change to the file in those few microseconds. It is lost
    // there with the old file; here it stays beside the new bytes.
    // The name must still lead to this file, with no second name, or the
    // write would land in a file that another program has since replaced.
    struct stat info {
    }, named{};
    if (fstat(fd, &info) != 0 || !patchable(info) || static_cast<uint64_t>(info.st_size) != size_ ||
        input_.size() != size_ || nanoseconds(info.st_mtim) != modified_ || nanoseconds(info.st_ctim) != changed_ ||
        offset + now.size() > size_ || ::stat(path_.c_str(), &named) != 0 || named.st_dev != info.st_dev ||
        named.st_ino != info.st_ino)
        return give_up();
    uint8_t held[SECTOR];
    ssize_t got = -1;
    do got = ::pread(fd, held, now.size(), static_cast<off_t>(offset));
    while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(was.size()) || !std::equal(was.begin(), was.end(), held)) return give_up();
    ssize_t put = -1;
    do put = ::pwrite(fd, now.data(), now.size(), static_cast<off_t>(offset));
    while (put < 0 && errno == EINTR);
    if (put < 0) return give_up();  // nothing written: the file is as it was
    if (static_cast<size_t>(put) != now.size()) {
        ::close(fd);
        throw Error("cannot write '" + path_ + "': only " + std::to_string(put) + " of the " +
                    std::to_string(now.size()) + " bytes changed in place were written");
    }
    if (::close(fd) != 0) fail_file("write", path_, errno);
    return true;
}

namespace {

// Writes all of `bytes` to `fd`; false with errno set on a failed write.
bool write_all(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

// Writes what `produce` makes to `fd`; false with errno set on a failed
// write. A producer that throws leaves `fd` open for the caller to close.
bool write_all(int fd, const Producer& produce) {
    return detail::write_produced(produce, [fd](std::span<const uint8_t> bytes) { return write_all(fd, bytes); });
}

// Writes straight into what is at `path`: a device or a FIFO, which cannot
// be replaced, or a directory, which the open refuses.
void write_in_place(const std::string& path, const Producer& produce, Links links) {
    const int no_follow = links == Links::Replace ? O_NOFOLLOW : 0;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | no_follow, 0666);
    if (fd < 0) fail_file("create", path, errno);
    bool written = false;
    try {
        written = write_all(fd, produce);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (!written) {
        int saved = errno;
        ::close(fd);
        fail_file("write", path, saved);
    }
    if (::close(fd) != 0) fail_file("write", path, errno);
}

// Everything up to and including the last '/' of `path`, or "" for a name
// without a directory.
std::string directory_part(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string read_link(const std::string& path, const std::string& shown) {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t got = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (got < 0) fail_file("create", shown, errno);
        if (static_cast<size_t>(got) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(got));
        buffer.resize(buffer.size() * 2);
    }
}

// The name that writing through `path` would create: the end of a chain of
// links whose last one dangles. The kernel's limit on links in a row holds
// here too.
std::string dangling_link_target(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
        const std::string target = read_link(current, path);
        current = !target.empty() && target.front() == '/' ? target : directory_part(current) + target;
    }
    fail_file("create", path, ELOOP);
}

// The files being written that a signal ending the run removes: fixed slots,
// so that the handler reads nothing that may be half-changed. A slot's path
// is written while the signals are held back (SignalsHeld) and only then
// marked in use. The programs write one file at a time; a path too long for
// a slot, or a run out of slots, just goes without the clean-up.
struct PendingFile {
    char path[PATH_MAX];
    volatile sig_atomic_t in_use;
};
PendingFile pending_files[4];

const int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t ending_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : ENDING_SIGNALS) sigaddset(&set, signal_number);
    return set;
}

// The signals that end a run are held back while a file is created and
// entered in pending_files, and while it is renamed and left out again, so
// that the handler never misses one nor removes a finished output.
using SignalsHeld = EndingSignalsHeld;

// The process group of a child (its leader's pid) that the handler ends too;
// 0 for none.
volatile sig_atomic_t ended_group = 0;

// The slot that now holds `path`, or -1. Called with the signals held.
int remember_pending(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < static_cast<int>(std::size(pending_files)); ++i) {
        PendingFile& file = pending_files[i];
        if (file.in_use) continue;
        std::memcpy(file.path, path.c_str(), path.size() + 1);
        file.in_use = 1;
        return i;
    }
    return -1;
}

void forget_pending(int slot) {
    if (slot >= 0) pending_files[slot].in_use = 0;
}

// The handler of SIGINT, SIGTERM and SIGHUP: only calls that are safe in a
// signal handler. The files being written are removed, a child's process
// group is ended (it does not get the terminal's signals). The action was
// reset to the default on entry (SA_RESETHAND), so the signal raised again
// ends the process as the signal itself would have, at the latest when the
// handler returns.
extern "C" void remove_pending_and_end(int signal_number) {
    const int saved = errno;
    for (PendingFile& file : pending_files)
        if (file.in_use) ::unlink(file.path);
    if (ended_group > 0) {
        GroupEnding ending;
        end_process_group(static_cast<pid_t>(ended_group), ending);
    }
    ::raise(signal_number);
    errno = saved;
}

// The file that a write to `path` replaces, and what is there now.
struct Target {
    std::string path;
    bool exists = false;
    struct stat info {};
};

// Creates a new temporary file beside `target`, named after it and starting
// with a dot. The name is new: an existing entry of the same name, a link
// included, makes the open fail and another name is tried.
int create_temporary(const std::string& target, std::string& temporary) {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937_64 generator(std::random_device{}());
    const std::string dir = directory_part(target);
    // A name near the system's limit of 255 bytes leaves no room for the
    // dot and the suffix.
    const std::string name = target.substr(dir.size(), 200);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = dir + "." + name + ".";
        for (int i = 0; i < 6; ++i) temporary += letters[generator() % (sizeof letters - 1)];
        // Readable by the owner alone until the file gets its final mode, so
        // that no one opens it on the way.
        int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// The process's umask, which can only be read by setting it; the programs
// are single-threaded.
mode_t current_umask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

void replace_whole(const std::string& path, const Target& target, const Producer& produce, std::optional<mode_t> mode) {
    // A file that may not be written is refused as an open would refuse it,
    // although its directory would let it be replaced.
    if (target.exists && ::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0)
        fail_file("create", path, errno);
    std::string temporary;
    int fd = -1;
    int slot = -1;
    {
        SignalsHeld held;
        fd = create_temporary(target.path, temporary);
        if (fd >= 0) slot = remember_pending(temporary);
    }
    if (fd < 0) fail_file("create", path, errno);
    auto abandon = [&](const char* what, int error_number) {
        ::unlink(temporary.c_str());
        forget_pending(slot);
        fail_file(what, path, error_number);
    };
    if (!mode) mode = target.exists ? target.info.st_mode & 0777 : 0666 & ~current_umask();
    if (::fchmod(fd, *mode) != 0) {
        int saved = errno;
        ::close(fd);
        abandon("create", saved);
    }
    bool written = false;
    try {
        written = write_all(fd, produce);
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        forget_pending(slot);
        throw;
    }
    if (!written) {
        int saved = errno;
        ::close(fd);
        abandon("write", saved);
    }
    if (::close(fd) != 0) abandon("write", errno);
    SignalsHeld held;
    if (::rename(temporary.c_str(), target.path.c_str()) != 0) abandon("create", errno);
    forget_pending(slot);
}

}  // namespace

EndingSignalsHeld::EndingSignalsHeld() {
    const sigset_t set = ending_signals();
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
}

EndingSignalsHeld::~EndingSignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }

void end_group_on_interrupt(pid_t leader) { ended_group = static_cast<sig_atomic_t>(leader); }

void write_file(const std::string& path, const Producer& produce, Links links, std::optional<mode_t> mode) {
    if (path.empty()) fail_file("create", path, ENOENT);
    Target target;
    target.path = path;
    if (links == Links::Replace) {
        target.exists = ::lstat(path.c_str(), &target.info) == 0;
        if (target.exists && !S_ISREG(target.info.st_mode) && !S_ISLNK(target.info.st_mode))
            return write_in_place(path, produce, links);
        // A link is replaced, not written through: it counts as no file.
        if (target.exists && S_ISLNK(target.info.st_mode)) target.exists = false;
    } else {
        target.exists = ::stat(path.c_str(), &target.info) == 0;
        if (target.exists && !S_ISREG(target.info.st_mode)) return write_in_place(path, produce, links);
        if (target.exists) {
            // The file itself, wherever links (of the name or of directories
            // on the way) lead, is what gets replaced; the links stay.
            char* real = ::realpath(path.c_str(), nullptr);
            if (!real) fail_file("create", path, errno);
            target.path = real;
            std::free(real);
        } else if (errno == ENOENT) {
            target.path = dangling_link_target(path);
        } else {
            fail_file("create", path, errno);
        }
    }
    replace_whole(path, target, produce, mode);
}

void create_new_file(const std::string& path, std::span<const uint8_t> bytes, mode_t mode) {
    int fd = -1;
    int slot = -1;
    {
        SignalsHeld held;
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) slot = remember_pending(path);
    }
    if (fd < 0) fail_file("create", path, errno);
    auto abandon = [&](const char* what, int error_number) {
        ::unlink(path.c_str());
        forget_pending(slot);
        fail_file(what, path, error_number);
    };
    // The umask may have taken bits away; it never adds any.
    if (::fchmod(fd, mode) != 0) {
        int saved = errno;
        ::close(fd);
        abandon("create", saved);
    }
    if (!write_all(fd, bytes)) {
        int saved = errno;
        ::close(fd);
        abandon("write", saved);
    }
    if (::close(fd) != 0) abandon("write", errno);
    forget_pending(slot);
}

std::optional<FileIdentity> file_identity(const std::string& path, Links links) {
    struct stat info {};
    const bool replaced_link = links == Links::Replace && ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    if (!replaced_link && ::stat(path.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) return std::nullopt;
        return FileIdentity{true, static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), {}};
    }
    if (!replaced_link && errno != ENOENT) return std::nullopt;
    // Not there yet: the name it would be created under, as write_file
    // finds it (through a link that points nowhere), in its directory's
    // real name.
    std::string target = path;
    try {
        if (!replaced_link) target = dangling_link_target(path);
    } catch (const Error&) {
        return std::nullopt;
    }
    const std::string dir = directory_part(target);
    const std::string name = target.substr(dir.size());
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    char* real = ::realpath(dir.empty() ? "." : dir.c_str(), nullptr);
    if (!real) return std::nullopt;
    FileIdentity identity{false, 0, 0, std::string(real) + "/" + name};
    std::free(real);
    return identity;
}

void clean_up_outputs_on_interrupt() {
    ::signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = remove_pending_and_end;
    action.sa_mask = ending_signals();
    action.sa_flags = static_cast<int>(SA_RESETHAND);
    for (int signal_number : ENDING_SIGNALS) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            ::sigaction(signal_number, &action, nullptr);
    }
}

}  // namespace kit
