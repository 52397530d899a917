// File I/O on Windows: paths are UTF-8 text opened through the wide-character
// calls, files are always opened in binary mode and never inherited by child
// processes. Links get no special treatment: a whole-file output replaces
// the directory entry, whatever it is. Permission bits do not apply, except
// that a new file for a secret is made its creator's alone.
#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <climits>
#include <fcntl.h>
#include <io.h>
#include <random>
#include <sys/stat.h>
#include <utility>

#include "platform/error.hpp"
#include "platform/fileio.hpp"
#include "platform/paths.hpp"
#include "platform/system_windows.hpp"

namespace kit {

namespace {

// The most one _read or _write call moves.
constexpr size_t MAX_CALL_BYTES = size_t{1} << 30;

bool is_directory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Opens `path` with _wopen; a directory, which Windows refuses with EACCES,
// is reported as EISDIR as on Linux.
int open_fd(const std::wstring& path, int flags, int mode = 0) {
    int fd = _wopen(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, mode);
    if (fd < 0 && errno == EACCES && is_directory(path)) errno = EISDIR;
    return fd;
}

// Reads from `fd` up to the end or `most` bytes, whichever comes first,
// into a buffer of `expected` bytes (what the file's size says) that grows
// in pieces for whatever else the file holds.
std::vector<uint8_t> read_at_most(int fd, const std::string& path, size_t expected, size_t most) {
    std::vector<uint8_t> bytes(std::min(expected, most));
    size_t done = 0;
    while (done < most) {
        if (done == bytes.size()) bytes.resize(std::min(most, bytes.size() + (size_t{1} << 16)));
        const auto want = static_cast<unsigned>(std::min(bytes.size() - done, MAX_CALL_BYTES));
        const int got = _read(fd, bytes.data() + done, want);
        if (got < 0) fail_file("read", path, errno);
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

// The whole of what `fd` holds; more than `limit` bytes fail.
std::vector<uint8_t> read_fd(int fd, const std::string& path, size_t limit) {
    struct _stat64 info {};
    size_t expected = 0;
    if (_fstat64(fd, &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG && info.st_size > 0)
        expected = static_cast<size_t>(info.st_size);
    if (expected > limit) fail_too_large(path, limit);
    // One spare byte: a read that fills it means more follows.
    std::vector<uint8_t> bytes = read_at_most(fd, path, expected + 1, limit == SIZE_MAX ? limit : limit + 1);
    if (bytes.size() > limit) fail_too_large(path, limit);
    return bytes;
}

bool write_all(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const auto want = static_cast<unsigned>(std::min(bytes.size() - done, MAX_CALL_BYTES));
        const int put = _write(fd, bytes.data() + done, want);
        if (put < 0) return false;
        if (put == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

// Whether `path` names something that is not a file on a disk: a device such
// as NUL or CON, or a named pipe. Those are written directly.
bool is_special(const std::wstring& path) {
    HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const DWORD type = GetFileType(handle);
    CloseHandle(handle);
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

// Writes what `produce` makes to `fd`; false with errno set on a failed
// write. A producer that throws leaves `fd` open for the caller to close.
bool write_all(int fd, const Producer& produce) {
    return detail::write_produced(produce, [fd](std::span<const uint8_t> bytes) { return write_all(fd, bytes); });
}

void write_in_place(const std::string& path, const std::wstring& wide, const Producer& produce) {
    int fd = open_fd(wide, _O_WRONLY | _O_CREAT | _O_TRUNC, _S_IREAD | _S_IWRITE);
    if (fd < 0) fail_file("create", path, errno);
    bool written = false;
    try {
        written = write_all(fd, produce);
    } catch (...) {
        _close(fd);
        throw;
    }
    if (!written) {
        int saved = errno;
        _close(fd);
        fail_file("write", path, saved);
    }
    if (_close(fd) != 0) fail_file("write", path, errno);
}

// The files being written that Ctrl-C or a closed console removes: fixed
// slots, changed only under pending_lock, which the console handler takes
// before it removes them and ends the process. The files are opened with
// FILE_SHARE_DELETE so that they can be removed while still open (they go
// when the process ends). A path too long for a slot, or a run out of slots,
// just goes without the clean-up.
struct PendingFile {
    wchar_t path[1024];
    bool in_use;
};
PendingFile pending_files[4];
SRWLOCK pending_lock = SRWLOCK_INIT;

// Holds pending_lock while it lives.
class PendingHeld {
public:
    PendingHeld() { AcquireSRWLockExclusive(&pending_lock); }
    ~PendingHeld() { ReleaseSRWLockExclusive(&pending_lock); }
    PendingHeld(const PendingHeld&) = delete;
    PendingHeld& operator=(const PendingHeld&) = delete;
};

// The slot that now holds `path`, or -1. Called with pending_lock held.
int remember_pending(const std::wstring& path) {
    if (path.size() >= std::size(PendingFile{}.path)) return -1;
    for (int i = 0; i < static_cast<int>(std::size(pending_files)); ++i) {
        PendingFile& file = pending_files[i];
        if (file.in_use) continue;
        std::copy(path.c_str(), path.c_str() + path.size() + 1, file.path);
        file.in_use = true;
        return i;
    }
    return -1;
}

// Called with pending_lock held.
void forget_pending(int slot) {
    if (slot >= 0) pending_files[slot].in_use = false;
}

// Runs on a thread of its own when the console sends Ctrl-C or Ctrl-Break
// or is closed: the files being written are removed under the lock, so that
// none is created, renamed or forgotten meanwhile, and the process ends as
// Ctrl-C ends it without a handler.
BOOL WINAPI remove_pending_and_end(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    AcquireSRWLockExclusive(&pending_lock);
    for (const PendingFile& file : pending_files)
        if (file.in_use) DeleteFileW(file.path);
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

// Opens a new file for writing, one that may be removed while it is open;
// -1 with errno set when it cannot be created. `security` as for CreateFileW.
int create_removable(const std::wstring& path, SECURITY_ATTRIBUTES* security, DWORD flags) {
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, security, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // As open_fd reports a directory.
        errno = error == ERROR_ACCESS_DENIED && is_directory(path) ? EISDIR : errno_from_system_error(error);
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        DeleteFileW(path.c_str());
        errno = EMFILE;
    }
    return fd;
}

// Creates a new temporary file beside `target`, named after it and starting
// with a dot; an existing entry of the same name makes another name be tried.
int create_temporary(const std::filesystem::path& target, std::wstring& temporary) {
    static const wchar_t letters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937_64 generator(std::random_device{}());
    const std::wstring name = target.filename().wstring().substr(0, 200);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring temporary_name = L"." + name + L".";
        for (int i = 0; i < 6; ++i) temporary_name += letters[generator() % (sizeof letters / sizeof *letters - 1)];
        temporary = (target.parent_path() / temporary_name).wstring();
        int fd = create_removable(temporary, nullptr, 0);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

std::vector<uint8_t> read_file(const std::string& path, size_t limit) {
    int fd = open_fd(path_from_utf8(path).wstring(), _O_RDONLY);
    if (fd < 0) fail_file(errno == EISDIR ? "read" : "open", path, errno);
    try {
        auto bytes = read_fd(fd, path, limit);
        _close(fd);
        return bytes;
    } catch (...) {
        _close(fd);
        throw;
    }
}

// Opening never waits on Windows (a named pipe without a free instance
// fails at once); what was opened must be a file on a disk, not a device
// such as NUL or CON nor a pipe.
std::vector<uint8_t> read_regular_file_start(const std::string& path, size_t limit) {
    int fd = open_fd(path_from_utf8(path).wstring(), _O_RDONLY);
    if (fd < 0) fail_file(errno == EISDIR ? "read" : "open", path, errno);
    struct _stat64 info {};
    const bool regular = _fstat64(fd, &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG &&
                         GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) == FILE_TYPE_DISK;
    if (!regular) {
        _close(fd);
        throw Error("cannot read '" + path + "': not a regular file");
    }
    try {
        auto bytes = read_at_most(fd, path, static_cast<size_t>(std::max<__int64>(info.st_size, 0)) + 1, limit);
        _close(fd);
        return bytes;
    } catch (...) {
        _close(fd);
        throw;
    }
}

// No mapping on Windows: every input is held as read_file reads it.
void InputBytes::release() {
    mapping_ = nullptr;
    mapped_ = 0;
    data_ = nullptr;
    size_ = 0;
}

// An open file cannot be replaced on Windows: the bytes are read at once.
PreviousBytes::PreviousBytes(const std::string& path) : path_(path), held_(read_file(path)) {}

PreviousBytes::~PreviousBytes() = default;

std::vector<uint8_t> PreviousBytes::read() const { return held_; }

InputBytes read_input(const std::string& path, size_t limit) {
    InputBytes input;
    input.held_ = read_file(path, limit);
    input.data_ = input.held_.data();
    input.size_ = input.held_.size();
    return input;
}

std::FILE* open_stream(const std::string& path, const char* mode) {
    const std::wstring wide = path_from_utf8(path).wstring();
    std::FILE* stream = _wfopen(wide.c_str(), widen(mode).c_str());
    if (!stream && errno == EACCES && is_directory(wide)) errno = EISDIR;
    return stream;
}

// Links are not told apart on Windows: replacing an entry replaces what is
// there, which is the file the entry names.
bool same_file_as_entry(const std::string& entry, const std::string& path) {
    std::error_code error;
    const bool same = std::filesystem::equivalent(path_from_utf8(entry), path_from_utf8(path), error);
    return !error && same;
}

FileHandle::FileHandle(const std::string& path, bool writable) : path_(path) {
    fd_ = open_fd(path_from_utf8(path).wstring(), writable ? _O_RDWR : _O_RDONLY);
    if (fd_ < 0) fail_file(errno == EISDIR ? "read" : "open", path, errno);
    struct _stat64 info {};
    const bool known = _fstat64(fd_, &info) == 0;
    if (!known || (info.st_mode & _S_IFMT) != _S_IFREG) {
        // errno is only the reason when _fstat64 itself failed.
        const int reason = !known ? errno : (info.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : EINVAL;
        _close(fd_);
        fd_ = -1;
        fail_file("read", path, reason);
    }
    size_ = static_cast<uint64_t>(info.st_size);
}

FileHandle::~FileHandle() {
    if (fd_ >= 0) _close(fd_);
}

void FileHandle::close() {
    int fd = fd_;
    fd_ = -1;
    if (_close(fd) != 0) fail_file("write", path_, errno);
}

void FileHandle::read_at(uint64_t offset, uint8_t* out, size_t count) const {
    if (offset > static_cast<uint64_t>(LLONG_MAX) || _lseeki64(fd_, static_cast<long long>(offset), SEEK_SET) < 0)
        fail_file("read", path_, errno ? errno : EINVAL);
    size_t done = 0;
    while (done < count) {
        const int got = _read(fd_, out + done, static_cast<unsigned>(std::min(count - done, MAX_CALL_BYTES)));
        if (got < 0) fail_file("read", path_, errno);
        if (got == 0) throw Error("cannot read '" + path_ + "': the file shrank while it was read");
        done += static_cast<size_t>(got);
    }
}

void FileHandle::write_at(uint64_t offset, const uint8_t* in, size_t count) {
    if (offset > static_cast<uint64_t>(LLONG_MAX) || _lseeki64(fd_, static_cast<long long>(offset), SEEK_SET) < 0)
        fail_file("write", path_, errno ? errno : EINVAL);
    if (!write_all(fd_, {in, count})) fail_file("write", path_, errno);
}

namespace {

HANDLE as_handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// An OVERLAPPED that makes ReadFile and WriteFile on a handle opened for
// ordinary (synchronous) use start at `offset`: a positional read or write.
OVERLAPPED at_offset(uint64_t offset) {
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(offset);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return overlapped;
}

// A file on a disk with one link, not read-only.
bool patchable(const BY_HANDLE_FILE_INFORMATION& info) {
    return info.nNumberOfLinks == 1 && !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
}

int64_t as_number(const FILETIME& time) {
    return static_cast<int64_t>(uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime);
}

}  // namespace

std::optional<InPlaceFile> InPlaceFile::open(const std::string& path, size_t limit) {
    if (path.empty()) return std::nullopt;
    const std::wstring wide = path_from_utf8(path).wstring();
    // A device (NUL, CON) or a pipe is never opened for writing here.
    if (is_directory(wide) || is_special(wide)) return std::nullopt;
    // Others may read the file meanwhile, but not write it: no change can
    // come between the read and the write in place.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<InPlaceFile> file(InPlaceFile{});
    file->path_ = path;
    file->handle_ = reinterpret_cast<intptr_t>(handle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) || !patchable(info))
        return std::nullopt;  // the destructor closes it
    file->size_ = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
    file->modified_ = as_number(info.ftLastWriteTime);
    if (file->size_ > limit) fail_too_large(path, limit);
    // One spare byte: a read that fills it means the file grew.
    std::vector<uint8_t>& bytes = file->input_.held_;
    bytes.resize(static_cast<size_t>(file->size_) + 1);
    size_t done = 0;
    while (done < bytes.size()) {
        const auto want = static_cast<DWORD>(std::min(bytes.size() - done, MAX_CALL_BYTES));
        DWORD got = 0;
        if (!ReadFile(handle, bytes.data() + done, want, &got, nullptr))
            fail_file("read", path, errno_from_system_error(GetLastError()));
        if (got == 0) break;
        done += got;
    }
    if (done > limit) fail_too_large(path, limit);
    bytes.resize(done);
    file->input_.data_ = bytes.data();
    file->input_.size_ = bytes.size();
    return file;
}

void InPlaceFile::close_quietly() {
    if (handle_ != -1) CloseHandle(as_handle(std::exchange(handle_, -1)));
}

bool InPlaceFile::write_in_sector(uint64_t offset, std::span<const uint8_t> was, std::span<const uint8_t> now) {
    const intptr_t raw = std::exchange(handle_, -1);
    if (raw == -1) return false;
    HANDLE handle = as_handle(raw);
    // Closed whatever comes: a whole-file write that follows must be able to
    // replace it.
    auto give_up = [handle] {
        CloseHandle(handle);
        return false;
    };
    if (was.size() != now.size() || now.empty() || offset / SECTOR != (offset + now.size() - 1) / SECTOR)
        return give_up();
    // No one could write the file since it was read (the share mode); its
    // size, time and bytes are looked at all the same.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info) ||
        (uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow) != size_ || input_.size() != size_ ||
        as_number(info.ftLastWriteTime) != modified_ || offset + now.size() > size_)
        return give_up();
    uint8_t held[SECTOR];
    OVERLAPPED readAt = at_offset(offset);
    DWORD got = 0;
    if (!ReadFile(handle, held, static_cast<DWORD>(now.size()), &got, &readAt) || got != now.size() ||
        !std::equal(was.begin(), was.end(), held))
        return give_up();
    OVERLAPPED writeAt = at_offset(offset);
    DWORD put = 0;
    if (!WriteFile(handle, now.data(), static_cast<DWORD>(now.size()), &put, &writeAt)) {
        if (put == 0) return give_up();  // nothing written: the file is as it was
    }
    if (put != now.size()) {
        CloseHandle(handle);
        throw Error("cannot write '" + path_ + "': only " + std::to_string(put) + " of the " +
                    std::to_string(now.size()) + " bytes changed in place were written");
    }
    if (!CloseHandle(handle)) fail_file("write", path_, errno_from_system_error(GetLastError()));
    return true;
}

void write_file(const std::string& path, const Producer& produce, Links, std::optional<mode_t>) {
    if (path.empty()) fail_file("create", path, ENOENT);
    const std::filesystem::path target = path_from_utf8(path);
    const std::wstring wide = target.wstring();
    if (is_directory(wide)) fail_file("create", path, EISDIR);
    if (is_special(wide)) return write_in_place(path, wide, produce);
    // A read-only file is refused as an open would refuse it, although its
    // directory would let it be replaced.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        fail_file("create", path, EACCES);

    std::wstring temporary;
    int fd = -1;
    int slot = -1;
    {
        PendingHeld held;
        fd = create_temporary(target, temporary);
        if (fd >= 0) slot = remember_pending(temporary);
    }
    if (fd < 0) fail_file("create", path, errno);
    auto abandon = [&](const char* what, int error_number) {
        {
            PendingHeld held;
            _wunlink(temporary.c_str());
            forget_pending(slot);
        }
        fail_file(what, path, error_number);
    };
    bool written = false;
    try {
        written = write_all(fd, produce);
    } catch (...) {
        _close(fd);
        PendingHeld held;
        _wunlink(temporary.c_str());
        forget_pending(slot);
        throw;
    }
    if (!written) {
        int saved = errno;
        _close(fd);
        abandon("write", saved);
    }
    if (_close(fd) != 0) abandon("write", errno);
    bool moved = false;
    DWORD error = 0;
    {
        PendingHeld held;
        moved = MoveFileExW(temporary.c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING);
        if (moved)
            forget_pending(slot);
        else
            error = GetLastError();
    }
    if (!moved) abandon("create", errno_from_system_error(error));
}

namespace {

// The security descriptor of a file only its creator may use: a protected
// DACL (the folder's entries are not inherited) with one entry, full access
// for the user the program runs as. What mode 0600 is on POSIX systems.
class OwnerOnly {
public:
    OwnerOnly() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user_.resize(size);
        const bool got = size > 0 && GetTokenInformation(token, TokenUser, user_.data(), size, &size);
        CloseHandle(token);
        if (!got) return;
        PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
        auto* acl = reinterpret_cast<ACL*>(acl_.data());
        ready_ = InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) &&
                 AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) &&
                 InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
                 SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
                 SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
        if (!ready_) error_ = GetLastError();
    }
    // Null, with GetLastError() set, when the descriptor could not be made.
    SECURITY_ATTRIBUTES* attributes() {
        if (!ready_) {
            SetLastError(error_ ? error_ : ERROR_ACCESS_DENIED);
            return nullptr;
        }
        attributes_ = {sizeof attributes_, &descriptor_, FALSE};
        return &attributes_;
    }

private:
    std::vector<uint8_t> user_;
    std::vector<uint8_t> acl_;  // byte storage that the ACL is built in, aligned as new[] aligns
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
    bool ready_ = false;
    DWORD error_ = 0;
};

}  // namespace

// A new name only, as on POSIX systems: an existing entry, a link even when
// it points nowhere, is "File exists". Permission bits map to one choice:
// a mode that gives group and others nothing (a secret's 0600) makes the file
// its creator's alone; any other mode gives the file what its folder gives
// new files. A failed write leaves nothing behind.
void create_new_file(const std::string& path, std::span<const uint8_t> bytes, mode_t mode) {
    const std::wstring wide = path_from_utf8(path).wstring();
    SECURITY_ATTRIBUTES* security = nullptr;
    OwnerOnly owner_only;
    if ((mode & 077) == 0) {
        security = owner_only.attributes();
        if (!security) fail_file("create", path, errno_from_system_error(GetLastError()));
    }
    int fd = -1;
    int slot = -1;
    {
        PendingHeld held;
        fd = create_removable(wide, security, FILE_FLAG_OPEN_REPARSE_POINT);
        if (fd >= 0) slot = remember_pending(wide);
    }
    if (fd < 0) fail_file("create", path, errno);
    auto abandon = [&](const char* what, int error_number) {
        {
            PendingHeld held;
            _wunlink(wide.c_str());
            forget_pending(slot);
        }
        fail_file(what, path, error_number);
    };
    if (!write_all(fd, bytes)) {
        int saved = errno;
        _close(fd);
        abandon("write", saved);
    }
    if (_close(fd) != 0) abandon("write", errno);
    PendingHeld held;
    forget_pending(slot);
}

// Links get no special treatment on Windows (see above), so `links` does not
// matter here. An existing file is told by its volume and file index; a name
// that does not exist yet by its full path, in lower case, as the file
// systems of Windows compare names.
std::optional<FileIdentity> file_identity(const std::string& path, Links) {
    const std::wstring wide = path_from_utf8(path).wstring();
    HANDLE handle = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info{};
        const bool file = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
                          !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
        CloseHandle(handle);
        if (!file) return std::nullopt;
        return FileIdentity{
            true, info.dwVolumeSerialNumber, uint64_t{info.nFileIndexHigh} << 32 | uint64_t{info.nFileIndexLow}, {}};
    }
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return std::nullopt;
    std::error_code error;
    std::wstring name = std::filesystem::weakly_canonical(path_from_utf8(path), error).wstring();
    if (error || name.empty()) return std::nullopt;
    CharLowerBuffW(name.data(), static_cast<DWORD>(name.size()));
    return FileIdentity{false, 0, 0, narrow(name)};
}

// Windows has no file-size signal; the console's events are what end a run.
void clean_up_outputs_on_interrupt() { SetConsoleCtrlHandler(remove_pending_and_end, TRUE); }

// Windows offers large pages only to privileged processes; no advice.
void advise_huge_pages(void*, size_t) {}

}  // namespace kit
