#include "platform/fileio.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/error.hpp"
#include "platform/testing/run_program.hpp"
#include "platform/testing/error_text.hpp"

namespace {

namespace fs = std::filesystem;
using kit::testing::error_text;
using kit::testing::TempDir;

// Uses lstat, so a symbolic link reports itself and not its target. The result holds both the file
// type and the permission bits: callers mask with 07777 or apply an S_IS macro. If lstat fails,
// the zeroed struct gives 0, which matches no file type.
mode_t mode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

// The names in `dir`, sorted: no temporary file may be left behind.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    // The iterator leaves out just "." and "..", so a temporary file whose name starts with a dot
    // would still show up here.
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so lists can be compared only once sorted.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(FileIo, WriteThenReadBack) {
    TempDir dir;
    kit::write_file(dir.file("a.bin"), std::string("\x01\x02\x03", 3));
    EXPECT_EQ(kit::read_file(dir.file("a.bin")), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(FileIo, FailuresNameThePathAndTheReason) {
    TempDir dir;
    try {
        kit::read_file(dir.file("missing"));
        // FAIL returns from the test at once, and it does not throw, so the handler below sees
        // nothing but errors from the call.
        FAIL();
    } catch (const kit::Error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot open '" + dir.file("missing") + "': No such file or directory");
    }
    try {
        // Linux lets a directory be opened for reading and refuses the read itself, so the verb
        // expected here is "read" and not "open".
        kit::read_file(dir.path());
        FAIL();
    } catch (const kit::Error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read '" + dir.path() + "': Is a directory");
    }
    try {
        // Opening /dev/full succeeds and each write to it fails with ENOSPC, which reaches the
        // write error without filling a disk.
        kit::write_file("/dev/full", std::string("x"));
        FAIL();
    } catch (const kit::Error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write '/dev/full': No space left on device");
    }
    // These paths fail before a byte can be written, so each message says "create". The empty path
    // is reported as a missing file, with empty quotes.
    const std::pair<std::string, std::string> refusals[] = {
        {dir.file("no/such/dir"), "No such file or directory"},
        {dir.path(), "Is a directory"},
        {"", "No such file or directory"},
    };
    for (const auto& [path, reason] : refusals) {
        try {
            kit::write_file(path, std::string("x"));
            // Unlike FAIL, this records the failure and lets the remaining refusals run.
            ADD_FAILURE() << path;
        } catch (const kit::Error& e) {
            EXPECT_EQ(std::string(e.what()), "cannot create '" + path + "': " + reason);
        }
    }
}

TEST(FileIo, ReplacesTheFileWholeAndKeepsItsPermissionBits) {
    TempDir dir;
    const std::string out = dir.file("out.bin");
    kit::testing::write_text(out, "old content");
    // 0751 has execute bits, which a new file's usual 0666 less a umask can never have, so finding
    // it afterwards proves that the old file's mode was carried over.
    ASSERT_EQ(::chmod(out.c_str(), 0751), 0);
    kit::write_file(out, std::string("new"));
    EXPECT_EQ(kit::testing::read_text(out), "new");
    EXPECT_EQ(mode_of(out) & 07777, 0751u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.bin"});

    // An explicit mode wins over the file's, and a new file takes it too.
    kit::write_file(out, std::string("x"), kit::Links::Follow, 0640);
    EXPECT_EQ(mode_of(out) & 07777, 0640u);
    kit::write_file(dir.file("new.bin"), std::string("x"), kit::Links::Follow, 0755);
    EXPECT_EQ(mode_of(dir.file("new.bin")) & 07777, 0755u);
}

TEST(FileIo, ANewFileGetsTheUsualModeLessTheUmask) {
    TempDir dir;
    // The mask takes bits away from the usual 0666: 0666 & ~027 = 0640, so the group loses write
    // and others lose everything.
    const mode_t saved = ::umask(027);
    kit::write_file(dir.file("new.bin"), std::string("x"));
    ::umask(saved);
    EXPECT_EQ(mode_of(dir.file("new.bin")) & 07777, 0640u);
}

// Runs `body` under a file-size limit of `limit` bytes with SIGXFSZ
// ignored, so that a write past it fails part-way as on a full disk.
template <typename Body>
void with_file_size_limit(rlim_t limit, Body&& body) {
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = limit;
    if (::setrlimit(RLIMIT_FSIZE, &limited) == 0)
        body();
    else
        ADD_FAILURE() << "setrlimit failed";
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous_handler);
}

TEST(FileIo, AFailedWriteLeavesTheTargetAsItWas) {
    TempDir dir;
    const std::string out = dir.file("out.bin");
    kit::testing::write_text(out, "the good output");
    // A file-size limit makes the write fail part-way, as a full disk would.
    std::string message;
    with_file_size_limit(4096, [&] {
        try {
            kit::write_file(out, std::string(10000, 'x'));
        } catch (const kit::Error& e) {
            message = e.what();
        }
    });
    EXPECT_EQ(message, "cannot write '" + out + "': File too large");
    EXPECT_EQ(kit::testing::read_text(out), "the good output");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.bin"});
}

TEST(FileIo, LinksAreFollowedForGivenNamesAndReplacedForChosenOnes) {
    TempDir dir;
    fs::create_directory(dir.file("real"));
    kit::testing::write_text(dir.file("real/target"), "target");
    // Gives the target a mode of its own, so that the check after the write can tell whether the
    // mode was taken through the link.
    ASSERT_EQ(::chmod(dir.file("real/target").c_str(), 0600), 0);

    // A given name: the file the link points at is replaced, the link stays,
    // and the temporary file went beside the file, not beside the link.
    fs::create_symlink("real/target", dir.file("given"));
    kit::write_file(dir.file("given"), std::string("through"));
    EXPECT_TRUE(S_ISLNK(mode_of(dir.file("given"))));
    EXPECT_EQ(kit::testing::read_text(dir.file("real/target")), "through");
    EXPECT_EQ(mode_of(dir.file("real/target")) & 07777, 0600u);
    EXPECT_EQ(names_in(dir.file("real")), std::vector<std::string>{"target"});

    // A link whose file does not exist yet: the file is created, through a
    // chain of links.
    fs::create_symlink("real/later", dir.file("dangling"));
    // Relative link texts are resolved from the directory that holds the link, so this goes chain,
    // then dangling, then real/later, which does not exist until the write.
    fs::create_symlink("dangling", dir.file("chain"));
    kit::write_file(dir.file("chain"), std::string("created"));
    EXPECT_EQ(kit::testing::read_text(dir.file("real/later")), "created");
    EXPECT_TRUE(S_ISLNK(mode_of(dir.file("chain"))));

    // A chosen name: the link itself is replaced by a regular file.
    fs::create_symlink("real/target", dir.file("chosen"));
    kit::write_file(dir.file("chosen"), std::string("own"), kit::Links::Replace);
    EXPECT_TRUE(S_ISREG(mode_of(dir.file("chosen"))));
    EXPECT_EQ(kit::testing::read_text(dir.file("chosen")), "own");
    // Still the text from the first write, so replacing the link did not reach the file behind it.
    EXPECT_EQ(kit::testing::read_text(dir.file("real/target")), "through");
    fs::create_symlink("nowhere", dir.file("chosen-dangling"));
    kit::write_file(dir.file("chosen-dangling"), std::string("own"), kit::Links::Replace);
    EXPECT_TRUE(S_ISREG(mode_of(dir.file("chosen-dangling"))));
    // A plain creating open would have followed the link and made this file.
    EXPECT_FALSE(kit::testing::exists(dir.file("nowhere")));
}

TEST(FileIo, SpecialFilesAreWrittenDirectly) {
    kit::write_file("/dev/null", std::string("x"));
    // Writing a temporary file and renaming it over the device would leave a regular file here, so
    // the type check shows that the device was written in place.
    EXPECT_TRUE(S_ISCHR(mode_of("/dev/null")));
    // Links::Replace concerns links; a device is still written directly.
    kit::write_file("/dev/null", std::string("x"), kit::Links::Replace);
    EXPECT_TRUE(S_ISCHR(mode_of("/dev/null")));

    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Opening one end of a FIFO normally blocks until the other end is opened, so the reader needs
    // its own thread, started before the write. It reaches end of file when write_file closes its
    // end.
    std::thread reader([&] { received = kit::testing::read_text(fifo); });
    kit::write_file(fifo, std::string("through the fifo"));
    // The join must come before `received` is read, since the other thread fills it.
    reader.join();
    EXPECT_EQ(received, "through the fifo");
    EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));
}

TEST(FileIo, AFileThatMayNotBeWrittenIsRefused) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
    TempDir dir;
    const std::string out = dir.file("locked");
    kit::testing::write_text(out, "keep");
    // The directory stays writable, so a rename over the file would succeed; the refusal has to
    // come from the file's own permission bits.
    ASSERT_EQ(::chmod(out.c_str(), 0444), 0);
    try {
        kit::write_file(out, std::string("x"));
        FAIL();
    } catch (const kit::Error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot create '" + out + "': Permission denied");
    }
    EXPECT_EQ(kit::testing::read_text(out), "keep");
}

// read_input gives the bytes read_file gives, small or large (held in a
// mapping of their own), with the same errors; the bytes move with it.
TEST(FileIo, InputsReadForLookingAt) {
    TempDir dir;
    // A fixed seed gives the same bytes on each run, so a mismatch can be reproduced.
    std::mt19937 generator(3);
    // 3 MiB + 5 is 3145733 bytes, which is no multiple of the page size, so the last page of a
    // mapping would be only partly filled.
    std::vector<uint8_t> large((size_t{3} << 20) + 5);
    for (auto& byte : large) byte = static_cast<uint8_t>(generator());
    kit::write_file(dir.file("large"), large);
    kit::write_file(dir.file("small"), std::string("small input"));
    kit::write_file(dir.file("empty"), std::string());
    for (const char* name : {"large", "small", "empty"}) {
        SCOPED_TRACE(name);
        const kit::InputBytes input = kit::read_input(dir.file(name));
        const std::vector<uint8_t> expected = kit::read_file(dir.file(name));
        EXPECT_EQ(std::vector<uint8_t>(input.bytes().begin(), input.bytes().end()), expected);
    }
    kit::InputBytes moved = kit::read_input(dir.file("large"));
    // The target already holds an input of its own, so the assignment below has to give that up as
    // well as take over the large one.
    kit::InputBytes target = kit::read_input(dir.file("small"));
    target = std::move(moved);
    EXPECT_EQ(target.size(), large.size());
    EXPECT_TRUE(std::equal(large.begin(), large.end(), target.bytes().begin()));
    const kit::InputBytes constructed(std::move(target));
    // Reading the last byte after a second move shows that the bytes are still reachable through
    // the new owner.
    EXPECT_EQ(constructed.bytes().back(), large.back());

    EXPECT_EQ(error_text([&] { kit::read_input(dir.file("missing")); }),
              "cannot open '" + dir.file("missing") + "': No such file or directory");
    EXPECT_EQ(error_text([&] { kit::read_input(dir.path()); }), "cannot read '" + dir.path() + "': Is a directory");
    // The file is 5 bytes over 3 MiB and the limit is 2 MiB; the message gives the limit, not the
    // file's size.
    EXPECT_EQ(error_text([&] { kit::read_input(dir.file("large"), size_t{2} << 20); }),
              "cannot read '" + dir.file("large") + "': it holds more than 2 MiB");
    // A device reports no useful size, so the limit must be noticed while reading.
    EXPECT_EQ(error_text([&] { kit::read_input("/dev/zero", size_t{1} << 20); }),
              "cannot read '/dev/zero': it holds more than 1 MiB");
}

TEST(FileIo, EndlessInputsStopAtTheLimit) {
    const size_t limit = size_t{4} << 20;
    try {
        kit::read_file("/dev/zero", limit);
        FAIL();
    } catch (const kit::Error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read '/dev/zero': it holds more than 4 MiB");
    }
    std::FILE* zero = std::fopen("/dev/zero", "rb");
    ASSERT_NE(zero, nullptr);
    // The stream stays the caller's even when the read throws, so it is closed here afterwards.
    EXPECT_THROW(kit::read_stream(zero, "-", limit), kit::Error);
    std::fclose(zero);

    TempDir dir;
    // The limit is inclusive: 4194305 bytes are refused, while 4194304 are read in full.
    kit::write_file(dir.file("big"), std::string(limit + 1, 'x'));
    EXPECT_THROW(kit::read_file(dir.file("big"), limit), kit::Error);
    kit::write_file(dir.file("fits"), std::string(limit, 'x'));
    EXPECT_EQ(kit::read_file(dir.file("fits"), limit).size(), limit);
}

// The start of a regular file, and nothing that is no regular file: a FIFO
// without a writer is refused at once instead of blocking the open, and a
// /proc file, which calls itself regular and empty, is read only up to the
// limit.
TEST(FileIo, TheStartOfRegularFilesOnly) {
    TempDir dir;
    kit::write_file(dir.file("ten"), std::string("0123456789"));
    kit::write_file(dir.file("empty"), std::string());
    kit::write_file(dir.file("big"), std::string(200000, 'b'));
    const auto start = [](const std::string& path, size_t limit) {
        const auto bytes = kit::read_regular_file_start(path, limit);
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(start(dir.file("ten"), 4), "0123");
    EXPECT_EQ(start(dir.file("ten"), 10), "0123456789");
    EXPECT_EQ(start(dir.file("ten"), 11), "0123456789");
    EXPECT_EQ(start(dir.file("ten"), 0), "");
    EXPECT_EQ(start(dir.file("empty"), 8), "");
    EXPECT_EQ(start(dir.file("big"), 150000), std::string(150000, 'b'));
    EXPECT_EQ(start(dir.file("big"), 300000), std::string(200000, 'b'));
    EXPECT_EQ(start("/proc/self/status", 5), "Name:");

    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const struct {
        std::string path, error;
    } refused[] = {
        {dir.file("fifo"), "cannot read '" + dir.file("fifo") + "': not a regular file"},
        {"/dev/zero", "cannot read '/dev/zero': not a regular file"},
        {dir.path(), "cannot read '" + dir.path() + "': Is a directory"},
        {dir.file("none"), "cannot open '" + dir.file("none") + "': No such file or directory"},
    };
    for (const auto& c : refused) EXPECT_EQ(error_text([&] { kit::read_regular_file_start(c.path, 8); }), c.error);
}

}  // namespace

// A secret's file: exactly the mode asked for whatever the umask, never an
// existing entry or a link, and no part-written file after a failed write.
TEST(FileIo, ANewFileForASecretIsCreatedExclusively) {
    TempDir dir;
    const std::string key = dir.file("key.pem");
    // With no umask, nothing but the requested mode can keep group and others out; a file made
    // with 0666 would show up as such.
    const mode_t saved = ::umask(0);
    // The length 6 leaves out the literal's terminating NUL.
    kit::create_new_file(key, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("secret"), 6), 0600);
    ::umask(saved);
    EXPECT_EQ(mode_of(key) & 07777, 0600u);
    EXPECT_EQ(kit::testing::read_text(key), "secret");

    const std::string target = dir.file("target");
    kit::testing::write_text(target, "kept");
    ASSERT_EQ(::symlink(target.c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
    const std::vector<uint8_t> other = {'n', 'e', 'w'};
    // Covers a regular file, a link to one and a link to nothing. All must give "File exists",
    // because exclusive creation refuses the name itself and does not follow a link.
    for (const char* name : {"key.pem", "target", "link", "dangling"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        EXPECT_EQ(error_text([&] { kit::create_new_file(path, other, 0600); }),
                  "cannot create '" + path + "': File exists");
    }
    EXPECT_EQ(kit::testing::read_text(key), "secret");
    EXPECT_EQ(kit::testing::read_text(target), "kept");
    EXPECT_FALSE(fs::exists(dir.file("nowhere")));
}

TEST(FileIo, AFailedWriteOfANewFileRemovesIt) {
    TempDir dir;
    const std::string key = dir.file("key.pem");
    std::string message;
    with_file_size_limit(4096, [&] {
        message = error_text([&] { kit::create_new_file(key, std::vector<uint8_t>(10000, 'x'), 0600); });
    });
    EXPECT_EQ(message, "cannot write '" + key + "': File too large");
    EXPECT_TRUE(names_in(dir.path()).empty());
}

ino_t inode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

std::vector<uint8_t> bytes_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A file opened in place is read whole (large ones through their mapping) and
// takes a change of bytes within one sector in one write, in the same file;
// it stays open until then.
TEST(InPlaceFile, ChangesBytesWithinOneSectorInTheFileItself) {
    TempDir dir;
    std::mt19937 generator(5);
    std::vector<uint8_t> large((size_t{2} << 20) + 3);
    for (auto& byte : large) byte = static_cast<uint8_t>(generator());
    kit::write_file(dir.file("large"), large);
    ASSERT_EQ(::chmod(dir.file("large").c_str(), 0640), 0);
    const ino_t inode = inode_of(dir.file("large"));

    std::optional<kit::InPlaceFile> file = kit::InPlaceFile::open(dir.file("large"));
    ASSERT_TRUE(file);
    ASSERT_EQ(file->input().size(), large.size());
    EXPECT_TRUE(std::equal(large.begin(), large.end(), file->input().bytes().begin()));
    // The last bytes of the second sector.
    const std::vector<uint8_t> was(large.begin() + 1000, large.begin() + 1024);
    const std::vector<uint8_t> now(24, 0xA5);
    EXPECT_TRUE(file->write_in_sector(1000, was, now));
    std::copy(now.begin(), now.end(), large.begin() + 1000);
    EXPECT_EQ(kit::read_file(dir.file("large")), large);
    EXPECT_EQ(inode_of(dir.file("large")), inode);
    EXPECT_EQ(mode_of(dir.file("large")) & 07777, 0640u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"large"});
    // Done: the file was closed with the write.
    EXPECT_FALSE(file->write_in_sector(1000, now, was));
}

// What write_in_sector declines, writing nothing and closing the file: a
// span that crosses a sector boundary, bytes that are not what the file
// holds there, a file changed since it was read (bytes, size), and a write
// that fails.
TEST(InPlaceFile, DeclinesAnythingButOneSectorOfAnUnchangedFile) {
    TempDir dir;
    const std::string path = dir.file("image.bin");
    const std::string original(1500, 'o');
    struct Case {
        std::string name;
        uint64_t offset;
        size_t count;
        std::function<void()> meanwhile;
        std::string was;  // empty: what the file holds
    };
    const Case cases[] = {
        {"across a boundary", 500, 20, nullptr, ""},
        {"past the end", 1490, 20, nullptr, std::string(20, 'o')},
        {"nothing", 10, 0, nullptr, ""},
        {"other bytes there", 10, 5, nullptr, "other"},
        {"bytes elsewhere changed", 10, 5, [&] { kit::testing::write_text(path, "changed" + original.substr(7)); }, ""},
        {"the file grew", 10, 5, [&] { kit::testing::write_text(path, original + "more"); }, ""},
        // Replaced by another file of the same bytes: the write would land in
        // the file that no name leads to any more.
        {"replaced", 10, 5, [&] { kit::write_file(path, original); }, ""},
        {"linked", 10, 5, [&] { ASSERT_EQ(::link(path.c_str(), dir.file("second").c_str()), 0); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kit::testing::write_text(path, original);
        std::optional<kit::InPlaceFile> file = kit::InPlaceFile::open(path);
        ASSERT_TRUE(file);
        fs::remove(dir.file("second"));
        // Another program writing the file meanwhile, after the clock that
        // stamps files has moved on (it may step only every few
        // milliseconds), is seen by the file's times.
        if (c.meanwhile) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            c.meanwhile();
        }
        const std::string kept = kit::testing::read_text(path);
        const std::string was = c.was.empty() ? original.substr(std::min<size_t>(c.offset, 1500), c.count) : c.was;
        EXPECT_FALSE(file->write_in_sector(c.offset, bytes_of(was), std::vector<uint8_t>(was.size(), 'n')));
        EXPECT_EQ(kit::testing::read_text(path), kept);
    }

    // A write that fails writes nothing: the file-size limit below the span.
    fs::remove(dir.file("second"));
    kit::testing::write_text(path, original);
    std::optional<kit::InPlaceFile> file = kit::InPlaceFile::open(path);
    ASSERT_TRUE(file);
    bool written = false;
    with_file_size_limit(4, [&] { written = file->write_in_sector(8, bytes_of("oooo"), bytes_of("nnnn")); });
    EXPECT_FALSE(written);
    EXPECT_EQ(kit::testing::read_text(path), original);
}

// Only a writable regular file with one link is opened in place; a missing
// file, a directory, a device, a FIFO (not waited on), a file with a second
// link and a read-only file are left to read_input and write_file. A read
// that fails after the open is read_input's error.
TEST(InPlaceFile, OnlyAWritableRegularFileWithOneLink) {
    TempDir dir;
    kit::testing::write_text(dir.file("linked"), "two names");
    ASSERT_EQ(::link(dir.file("linked").c_str(), dir.file("other name").c_str()), 0);
    kit::testing::write_text(dir.file("read-only"), "locked");
    ASSERT_EQ(::chmod(dir.file("read-only").c_str(), 0444), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    kit::testing::write_text(dir.file("target"), "through a link");
    ASSERT_EQ(::symlink("target", dir.file("symlink").c_str()), 0);
    for (const std::string& path : {dir.file("missing"), dir.path(), std::string("/dev/null"), dir.file("fifo"),
                                    dir.file("linked"), dir.file("read-only"), std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(kit::InPlaceFile::open(path));
    }
    // A symbolic link leads to its file, which is changed where it is.
    std::optional<kit::InPlaceFile> linked = kit::InPlaceFile::open(dir.file("symlink"));
    ASSERT_TRUE(linked);
    EXPECT_TRUE(linked->write_in_sector(0, bytes_of("through"), bytes_of("THROUGH")));
    EXPECT_EQ(kit::testing::read_text(dir.file("target")), "THROUGH a link");
    EXPECT_TRUE(S_ISLNK(mode_of(dir.file("symlink"))));

    std::vector<uint8_t> big((size_t{3} << 20), 1);
    kit::write_file(dir.file("big"), big);
    EXPECT_EQ(error_text([&] { kit::InPlaceFile::open(dir.file("big"), size_t{2} << 20); }),
              "cannot read '" + dir.file("big") + "': it holds more than 2 MiB");
}

namespace {

TEST(FileIo, AnOutputThatIsAnInputOrAnotherOutputIsRefused) {
    TempDir dir;
    const std::string in = dir.file("in.bin"), other = dir.file("other.bin");
    kit::testing::write_text(in, "input");
    kit::testing::write_text(other, "other");
    fs::create_directory(dir.file("sub"));
    fs::create_symlink("in.bin", dir.file("link.bin"));
    fs::create_symlink("missing.bin", dir.file("dangling.bin"));
    fs::create_symlink(dir.path(), dir.file("dirlink"));
    fs::create_hard_link(in, dir.file("hard.bin"));
    const kit::NamedFile input{in, "IN"};
    // One call to the check: the outputs it is given, each with the label shown in parentheses,
    // and the message expected.
    struct Case {
        const char* name;
        std::vector<kit::NamedFile> outputs;
        std::string error;  // "" when the run may go on
    };
    // The message from the closing quote of the output's path onwards; each case puts a quote and
    // its own spelling of the path in front.
    const std::string clash = "' (OUT) is the same file as '" + in + "' (IN); nothing was written";
    // A clash is reported for the later output against the earlier file. For example,
    // sub/../new.bin (B) and new.bin (A) do not exist yet but lead to one place, so B is named
    // first as the same file as A. A replaced link passes because writing it leaves in.bin alone,
    // and devices, "-" and "" may be repeated since they name no file that could be overwritten.
    const Case cases[] = {
        {"same spelling", {{in, "OUT"}}, "'" + in + clash},
        {"other spelling", {{dir.file("sub/../in.bin"), "OUT"}}, "'" + dir.file("sub/../in.bin") + clash},
        {"symbolic link", {{dir.file("link.bin"), "OUT"}}, "'" + dir.file("link.bin") + clash},
        {"hard link", {{dir.file("hard.bin"), "OUT"}}, "'" + dir.file("hard.bin") + clash},
        {"through a linked directory", {{dir.file("dirlink/in.bin"), "OUT"}}, "'" + dir.file("dirlink/in.bin") + clash},
        {"two new names for one file",
         {{dir.file("new.bin"), "A"}, {dir.file("sub/../new.bin"), "B"}},
         "'" + dir.file("sub/../new.bin") + "' (B) is the same file as '" + dir.file("new.bin") +
             "' (A); nothing was written"},
        {"a dangling link and its target",
         {{dir.file("dangling.bin"), "A"}, {dir.file("missing.bin"), "B"}},
         "'" + dir.file("missing.bin") + "' (B) is the same file as '" + dir.file("dangling.bin") +
             "' (A); nothing was written"},
        {"a link that is replaced is not its target", {{dir.file("link.bin"), "OUT", kit::Links::Replace}}, ""},
        {"other files", {{other, "A"}, {dir.file("new.bin"), "B"}, {dir.file("sub/new.bin"), "C"}}, ""},
        {"devices and standard streams", {{"/dev/null", "A"}, {"/dev/null", "B"}, {"-", "C"}, {"", "D"}}, ""},
    };
    for (const Case& c : cases) {
        const std::string error = error_text([&] { kit::require_distinct_outputs({input}, c.outputs, 7); });
        // error_text returns "(no error)" when nothing is thrown, so an empty expectation is
        // translated to that.
        EXPECT_EQ(error, c.error.empty() ? "(no error)" : c.error) << c.name;
    }
    try {
        kit::require_distinct_outputs({input}, {{in, "OUT"}}, 7);
    } catch (const kit::Error& e) {
        // The last argument of the check comes back as the status of the error it throws.
        EXPECT_EQ(e.status(), 7);
    }
    EXPECT_EQ(kit::testing::read_text(in), "input");
}

kit::OutputFile output(const std::string& path, const std::string& text, kit::Links links = kit::Links::Follow) {
    return {path, std::vector<uint8_t>(text.begin(), text.end()), links};
}

TEST(WriteFiles, WritesEveryFileAndTheLaterOfTwoEntriesForOnePath) {
    TempDir dir;
    kit::testing::write_text(dir.file("old.bin"), "old");
    kit::write_files({output(dir.file("a.bin"), "first"), output(dir.file("old.bin"), "replaced"),
                      output(dir.file("a.bin"), "second")});
    EXPECT_EQ(kit::testing::read_text(dir.file("a.bin")), "second");
    EXPECT_EQ(kit::testing::read_text(dir.file("old.bin")), "replaced");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.bin", "old.bin"}));
}

// A write that fails takes back every file written before it: previous
// bytes and permission bits, a replaced link, a new file removed.
TEST(WriteFiles, AFailedWriteTakesBackTheFilesWrittenBeforeIt) {
    TempDir dir;
    kit::testing::write_text(dir.file("stood.bin"), "previous bytes");
    ::chmod(dir.file("stood.bin").c_str(), 0640);
    kit::testing::write_text(dir.file("target"), "the link's target");
    fs::create_symlink("target", dir.file("through.bin"));  // written through, then put back
    fs::create_symlink("target", dir.file("sign.bin"));     // replaced, then made again
    const std::vector<std::string> before = names_in(dir.path());

    const std::string error = error_text([&] {
        kit::write_files({output(dir.file("stood.bin"), "new bytes"), output(dir.file("new.bin"), "new file"),
                          output(dir.file("through.bin"), "through"),
                          output(dir.file("sign.bin"), "signature", kit::Links::Replace),
                          output(dir.file("missing/last.bin"), "cannot be written")});
    });
    EXPECT_NE(error.find("'" + dir.file("missing/last.bin") + "'"), std::string::npos) << error;
    EXPECT_EQ(names_in(dir.path()), before);
    EXPECT_EQ(kit::testing::read_text(dir.file("stood.bin")), "previous bytes");
    EXPECT_EQ(mode_of(dir.file("stood.bin")) & 07777, 0640u);
    EXPECT_EQ(kit::testing::read_text(dir.file("target")), "the link's target");
    EXPECT_TRUE(fs::is_symlink(dir.file("through.bin")));
    EXPECT_TRUE(fs::is_symlink(dir.file("sign.bin")));
    EXPECT_EQ(fs::read_symlink(dir.file("sign.bin")), "target");
}

// A produced output is written as its pieces come, small ones gathered,
// large ones as they are; a producer that throws, and a write that fails
// part-way through its pieces, leave the target as it was and no temporary
// file behind.
TEST(WriteFiles, ProducedOutputs) {
    TempDir dir;
    std::string expected;
    const kit::Producer produce = [&](const kit::ByteSink& put) {
        for (size_t size : {size_t{1}, size_t{3}, size_t{70000}, size_t{5}, size_t{65536}, size_t{2}}) {
            const std::string piece(size, static_cast<char>('a' + size % 26));
            put(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()));
        }
    };
    produce([&](std::span<const uint8_t> piece) { expected.append(piece.begin(), piece.end()); });
    kit::write_files({{dir.file("made.bin"), produce, kit::Links::Follow}, output(dir.file("plain.bin"), "plain")});
    EXPECT_EQ(kit::testing::read_text(dir.file("made.bin")), expected);
    EXPECT_EQ(kit::OutputFile({"x", produce, kit::Links::Follow}).bytes(),
              std::vector<uint8_t>(expected.begin(), expected.end()));

    kit::testing::write_text(dir.file("stood.bin"), "previous bytes");
    const kit::Producer throws = [](const kit::ByteSink& put) {
        put(std::vector<uint8_t>(100000, 1));
        throw kit::Error("the producer failed");
    };
    EXPECT_EQ(error_text([&] { kit::write_file(dir.file("stood.bin"), throws); }), "the producer failed");
    EXPECT_EQ(kit::testing::read_text(dir.file("stood.bin")), "previous bytes");

    std::string message;
    with_file_size_limit(100000,
                         [&] { message = error_text([&] { kit::write_file(dir.file("stood.bin"), produce); }); });
    EXPECT_EQ(message, "cannot write '" + dir.file("stood.bin") + "': File too large");
    EXPECT_EQ(kit::testing::read_text(dir.file("stood.bin")), "previous bytes");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"made.bin", "plain.bin", "stood.bin"}));
}

TEST(WriteFiles, AFailedFirstWriteChangesNothing) {
    TempDir dir;
    kit::testing::write_text(dir.file("later.bin"), "untouched");
    EXPECT_NE(error_text([&] {
                  kit::write_files({output(dir.file("missing/first.bin"), "x"), output(dir.file("later.bin"), "y")});
              }),
              "(no error)");
    EXPECT_EQ(kit::testing::read_text(dir.file("later.bin")), "untouched");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"later.bin"}));
}

}  // namespace
