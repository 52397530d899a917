// Whole-file reads and checked writes. Every failure is a kit::Error whose
// message names the path and carries the system's reason.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace kit {

// The most any input of the kit may hold. Firmware images, dumps and their
// text forms are far smaller; the limit keeps an endless input (a device
// such as /dev/zero, a pipe that never closes its end) from taking all
// memory.
inline constexpr size_t MAX_INPUT_BYTES = size_t{256} << 20;

// Reads the whole file. A directory, an unreadable file or one larger than
// `limit` bytes is an error.
std::vector<uint8_t> read_file(const std::string& path, size_t limit = MAX_INPUT_BYTES);
std::string read_text_file(const std::string& path);

// A whole input held in memory, for a program that reads a large file once
// and only looks at it (oadtool's images). A file of a megabyte or more is
// read into an anonymous mapping aligned to 2 MB and offered transparent
// huge pages, and is not zero-filled first: the kernel then hands out its
// memory 2 MB at a time instead of one page fault per 4 KB, which for a
// multi-megabyte image costs more than reading it. Smaller files, and inputs
// whose size is not known in advance, are held as read_file reads them, and
// so is every input on Windows.
class InputBytes {
public:
    InputBytes() = default;
    InputBytes(InputBytes&& other) noexcept;
    InputBytes& operator=(InputBytes&& other) noexcept;
    InputBytes(const InputBytes&) = delete;
    InputBytes& operator=(const InputBytes&) = delete;
    ~InputBytes();

    std::span<const uint8_t> bytes() const { return {data_, size_}; }
    // The same bytes, to change in memory before they are written elsewhere
    // or back (the buffer is this object's own, never the file's).
    std::span<uint8_t> writable_bytes() { return {const_cast<uint8_t*>(data_), size_}; }
    size_t size() const { return size_; }

private:
    friend InputBytes read_input(const std::string& path, size_t limit);
    friend class InPlaceFile;
    // read_input's reading, from a descriptor open on the file (POSIX
    // systems); the descriptor stays open.
    static InputBytes read_open(int fd, const std::string& path, size_t limit);
    void release();

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    void* mapping_ = nullptr;  // the anonymous mapping, when one holds the bytes
    size_t mapped_ = 0;
    std::vector<uint8_t> held_;  // the bytes otherwise
};

// Reads the whole file as read_file does: the same limit, the same errors.
InputBytes read_input(const std::string& path, size_t limit = MAX_INPUT_BYTES);

// The first `limit` bytes of a regular file (all of it when it is shorter),
// for a program that reads many files whose names it found in folders. The
// open never waits: on POSIX systems it is made with O_NONBLOCK, so that a
// FIFO put where a file was listed is not waited on, and what was opened is
// then checked to be a regular file ("cannot read '<path>': not a regular
// file"; a directory: "Is a directory"). The reads stop at `limit` bytes
// whatever the file's size says, so that a file that calls itself regular
// and never ends (some /proc files) is cut off there. Other failures are the
// errors of read_file ("cannot open", "cannot read").
std::vector<uint8_t> read_regular_file_start(const std::string& path, size_t limit);

// Advises the system to back the 2 MB-aligned stretches of [data, data +
// size) with transparent huge pages, before they are first touched: a large
// buffer then costs a page fault per 2 MB instead of one per 4 KB. Advice
// only; a no-op where the system offers none (Windows).
void advise_huge_pages(void* data, size_t size);

// Opens a file by its path for the C library's streams as fopen does, always
// in binary mode (`mode` is "rb" or "r+b"), so that the bytes read are the
// file's bytes on every system. Returns nullptr with errno set on failure; a
// directory, where the system cannot open one (Windows), fails with EISDIR.
std::FILE* open_stream(const std::string& path, const char* mode);

// Reads a stream that is already open (standard input included) to its end,
// at most `limit` bytes.
std::vector<uint8_t> read_stream(std::FILE* stream, const std::string& name, size_t limit = MAX_INPUT_BYTES);

// What write_file does with a symbolic link at the output path.
enum class Links {
    // A name the user gave (or one derived from it): the file the link points
    // at is replaced and the link stays, as when writing through the link.
    Follow,
    // A name the program chose itself: the directory entry is replaced,
    // whatever it is, so a planted link never redirects the output.
    Replace,
};

// Writes a whole-file output so that it is either complete or untouched.
// The bytes go to a new temporary file beside the target (".<name>.XXXXXX"),
// every write and the close are checked, and the file is then renamed over
// the target; on any failure the temporary file is removed and the target
// is left as it was. A target that exists and is not a regular file (a
// device such as /dev/stdout or /dev/null, a FIFO) is written directly.
// `mode` gives the permission bits of the file written; without it the file
// keeps those of the file it replaces, and a new file gets 0666 less the
// umask. Errors name `path` and carry the system's reason.
void write_file(const std::string& path, std::span<const uint8_t> bytes, Links links = Links::Follow,
                std::optional<mode_t> mode = std::nullopt);
void write_file(const std::string& path, const std::string& text, Links links = Links::Follow,
                std::optional<mode_t> mode = std::nullopt);

// Content made as it is written: a producer calls `put` with the content's
// bytes in order, in pieces of any size (small ones are gathered before they
// are written). An output derived from data the run holds anyway (the HEX
// text of an image in memory, a raw image of a memory map's bytes) is then
// never held whole. A producer that throws leaves the target untouched, as
// a failed write does.
using ByteSink = std::function<void(std::span<const uint8_t>)>;
using Producer = std::function<void(const ByteSink& put)>;
void write_file(const std::string& path, const Producer& produce, Links links = Links::Follow,
                std::optional<mode_t> mode = std::nullopt);

namespace detail {
// Runs `produce`, gathering its pieces into writes of up to 64 KiB (a piece
// that large goes out as it is) through `write`, which answers false
// with errno set when a write fails; answers false, errno kept, after the
// first failed write, whose later pieces are dropped.
bool write_produced(const Producer& produce, const std::function<bool(std::span<const uint8_t>)>& write);
}  // namespace detail

// The bytes a regular file holds now, kept so that they can be put back
// after the file is replaced. On POSIX systems the file is held open: its
// bytes stay readable after a rename replaces its name, and are read only
// when they are wanted. On Windows, where an open file cannot be replaced,
// they are read at once. Errors are read_file's.
class PreviousBytes {
public:
    explicit PreviousBytes(const std::string& path);
    PreviousBytes(PreviousBytes&& other) noexcept;
    PreviousBytes& operator=(PreviousBytes&& other) noexcept;
    PreviousBytes(const PreviousBytes&) = delete;
    PreviousBytes& operator=(const PreviousBytes&) = delete;
    ~PreviousBytes();

    std::vector<uint8_t> read() const;

private:
    std::string path_;
    int fd_ = -1;
    std::vector<uint8_t> held_;
};

// One file of a run's outputs: where it goes, its content, and how
// write_file treats a link at its path.
struct OutputFile {
    std::string path;
    // The bytes; a text as it was built (its bytes are the text's), so that
    // a large text output is not copied into a byte vector first; or a
    // producer that makes them as the file is written. A producer reads data
    // held elsewhere, which must outlive the write.
    std::variant<std::vector<uint8_t>, std::string, Producer> content;
    Links links = Links::Follow;

    // Hands the content to `put`: the bytes or text at once, a producer's
    // in its pieces.
    void produce(const ByteSink& put) const;
    // The whole content, a producer's collected.
    std::vector<uint8_t> bytes() const;
};

// Writes a run's outputs all or nothing, in order, each as write_file writes
// it. When one fails, the files this call already wrote are taken back, last
// first: a file that stood before gets its previous bytes back (its
// permission bits were kept), a link that Links::Replace replaced is made
// again, a new file is removed; then the first error is thrown, so a failed
// run leaves the folders as they were. Only what a later write could undo is
// held: the previous bytes of every regular file but the last one's target
// (whose own write is whole or untouched), held as PreviousBytes holds them. A device or FIFO is written
// directly and cannot be taken back. Two entries with one path: the later
// counts alone, written where the earlier stood in the order.
void write_files(const std::vector<OutputFile>& files);

// A regular file held open to read and write a few bytes at given offsets,
// as the in-place changes to an image file do. Errors are kit::Errors
// naming the path: "cannot open" when it cannot be opened, "cannot read"
// when it is no regular file (a directory: "Is a directory") or a read
// fails or finds the file shorter than it was, "cannot write" when a write
// or the close fails.
class FileHandle {
public:
    FileHandle(const std::string& path, bool writable);
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // The file's size when it was opened.
    uint64_t size() const { return size_; }
    void read_at(uint64_t offset, uint8_t* out, size_t count) const;
    void write_at(uint64_t offset, const uint8_t* in, size_t count);
    // Closes the file, reporting a failed close (a write that did not land).
    void close();

private:
    std::string path_;
    int fd_ = -1;
    uint64_t size_ = 0;
};

// A file read whole through a descriptor that stays open for writing, so
// that a run which changes a few of its bytes (oadtool sign: the time stamp,
// signer info, signature and CRC near the start of an image) writes just
// those bytes back instead of the whole file anew. Only a file that a write
// in place treats as replacing it would is taken: a regular file with one
// link (another hard link keeps the old bytes when the file is replaced, and
// must go on doing so), whose permission bits let it be written (a
// read-only file is refused or replaced as write_file does it) and that
// opens for reading and writing. Every other file goes the ordinary way,
// read_input and then write_file.
class InPlaceFile {
public:
    // The file at `path` (links followed) opened and read whole, as
    // read_input reads it (the same limit; a failed read is read_input's
    // error), or nothing when it is no such file or does not open for
    // writing; the caller then reads it with read_input, whose errors say
    // what is wrong with it. A device or FIFO is never opened here.
    static std::optional<InPlaceFile> open(const std::string& path, size_t limit = MAX_INPUT_BYTES);

    InPlaceFile(InPlaceFile&& other) noexcept;
    InPlaceFile& operator=(InPlaceFile&&) = delete;
    InPlaceFile(const InPlaceFile&) = delete;
    InPlaceFile& operator=(const InPlaceFile&) = delete;
    ~InPlaceFile();

    // The bytes as they were read, to be changed in memory.
    InputBytes& input() { return input_; }

    // Puts `now` where the file held `was` at `offset`, with one positional
    // write, and closes the file. Only when the span lies within one
    // 512-byte-aligned sector of the file (a disk writes a sector whole or
    // not at all, so even a power loss leaves the file either as it was or
    // changed whole) and the file is still as it was read: its size and its
    // modification and change times, and `was` in that span. Answers false,
    // having written nothing, when the span crosses a sector boundary, the
    // file changed, or the write fails with nothing written; the caller then
    // writes the file whole with write_file, as a run without this would
    // have, which replaces whatever changed and reports a failure in its own
    // words. A write that lands only in part (which a regular file does not
    // do for a few bytes of one sector) and a failed close are kit::Errors:
    // "cannot write '<path>': ...".
    bool write_in_sector(uint64_t offset, std::span<const uint8_t> was, std::span<const uint8_t> now);

    // The size of a sector: the span a disk writes whole.
    static constexpr uint64_t SECTOR = 512;

private:
    InPlaceFile() = default;
    void close_quietly();

    std::string path_;
    intptr_t handle_ = -1;  // the descriptor (POSIX systems) or HANDLE (Windows)
    InputBytes input_;
    // What tells a changed file: its size and times when it was read.
    uint64_t size_ = 0;
    int64_t modified_ = 0;
    int64_t changed_ = 0;
};

// Whether `path` (links followed) is the very file that the directory entry
// `entry` is (a link there not followed): the file that replacing `entry`
// would replace. False when either is missing.
bool same_file_as_entry(const std::string& entry, const std::string& path);

// Creates a new file at `path` with the permission bits `mode` (whatever the
// umask) and writes `bytes` to it whole: for a secret such as a private key.
// An existing entry of that name is an error ("File exists"); a link, even
// one that points nowhere, is never followed. A write that fails removes the
// file again, so no cut-short file stays behind.
void create_new_file(const std::string& path, std::span<const uint8_t> bytes, mode_t mode);

// A file that a program reads or writes, with the words that say what it is
// to the program in a message ("IMAGE", "--message-out"), and, for an
// output, how write_file treats a link at its path.
struct NamedFile {
    std::string path;
    std::string role;
    Links links = Links::Follow;
};

// Refuses a run that would write over one of its own files: throws a
// kit::Error with `status` when an output is the same file as an input or
// as another output, naming both: "'<output>' (<role>) is the same file as
// '<input>' (<role>); nothing was written". The same file is the same
// regular file wherever links lead (symbolic links, hard links, directories
// on the way); an output that does not exist yet is the same as another name
// that does not exist when both lead to one name in one directory. Paths that
// are empty or "-", and whatever is no regular file (a device such as
// /dev/null or /dev/stdout, a FIFO, a directory), are left to the reads and
// writes to report. Called by each program before it writes anything.
void require_distinct_outputs(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs,
                              int status = 1);

// What tells one file from another for require_distinct_outputs: the
// device and file number of an existing regular file, or the full name that
// a file that does not exist yet would be created under (with Links::Replace,
// a link at `path` is such a name). Nothing for a path that names no regular
// file or cannot be looked at.
struct FileIdentity {
    bool exists = false;
    uint64_t device = 0;
    uint64_t index = 0;
    std::string name;
    bool operator==(const FileIdentity&) const = default;
};
std::optional<FileIdentity> file_identity(const std::string& path, Links links);

// Sets the program up so that a run ended by a signal leaves no temporary
// file of write_file behind, and so that a write past the file-size limit is
// an ordinary write error. On POSIX systems: SIGXFSZ is ignored (the write
// then fails with "File too large"), and SIGINT, SIGTERM and SIGHUP, unless
// they are ignored already (nohup, a background job), get a handler that
// removes the temporary file being written (and a new file of
// create_new_file cut short), ends the process group of a child that
// run_process_piped runs (process.hpp), and then ends the process by the
// same signal with its default action, so that the parent sees a death by
// that signal (the shell's status 128 + the signal's number). On Windows,
// Ctrl-C, Ctrl-Break and a closed console remove the file the same way and
// end the process with STATUS_CONTROL_C_EXIT, as Ctrl-C does without a
// handler (a piped child's job object ends with the process).
// Called once by the program entry, before program_main.
void clean_up_outputs_on_interrupt();

// Writes `text` to standard output whole, or throws "cannot write to
// standard output".
void write_standard_output(const std::string& text);

// The system's reason for the current errno, e.g. "No such file or directory".
std::string system_reason(int error_number);

// The errors of file I/O, shared by the parts of each system:
// "cannot <what> '<path>': <system reason>" and "cannot read '<path>': it
// holds more than <limit> MiB".
[[noreturn]] void fail_file(const std::string& what, const std::string& path, int error_number);
[[noreturn]] void fail_too_large(const std::string& path, size_t limit);

}  // namespace kit
