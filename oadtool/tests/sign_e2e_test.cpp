// oadtool sign (a key file, a signer program) and imagewright --sign-later
// through the real command lines: exit status, standard output and error,
// output bytes. The openssl command line makes the keys and stands in for a
// key service behind a signer program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "oadimage/testing/image_parts.hpp"
#include "oadtool/testing/finished_images.hpp"
#include "oadtool/testing/work_folder_suite.hpp"
#include "platform/testing/run_program.hpp"

namespace {

using namespace oad::testing;
using kit::testing::EnvSetting;
using kit::testing::read_bytes;
using kit::testing::read_text;
using kit::testing::RunResult;
using kit::testing::TempDir;
using kit::testing::write_bytes;
using kit::testing::write_text;
using oadtool::testing::SECURE_APP;
using oadtool::testing::SECURITY;
using oadtool::testing::SIGNATURE;

const std::vector<EnvSetting> EPOCH = {{"SOURCE_DATE_EPOCH", "1700000000"}};
// The time stamp, signer info and signature of the security segment.
constexpr size_t SIGNING_FIELDS = SECURITY + 9;
constexpr size_t SIGNING_FIELDS_END = SIGNATURE + 64;

Bytes slice(const Bytes& bytes, size_t from, size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

class Signing : public oadtool::testing::WorkFolderSuite<Signing> {
protected:
    static void SetUpTestSuite() {
        makeFolder();
        write_text(path("secure.hex"), hexText({{0, SECURE_APP}}));
        openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "key.pem"});
        openssl({"ec", "-in", "key.pem", "-pubout", "-out", "key.pub.pem"});
        openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "other.pem"});
    }
    static void TearDownTestSuite() { removeFolder(); }
    static RunResult imagewright(const std::vector<std::string>& extra, const std::string& output,
                                 const std::vector<EnvSetting>& env = {}) {
        std::vector<std::string> args = {"iar", dir_->path(), "1", "-hex1", "secure.hex", "-hex2", "secure.hex"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-o", output});
        return runIn(kit::testing::program_path("imagewright"), args, env);
    }
};

// --sign-later: every field of a signed build but the signing fields, which
// are zeros; no sign.bin; verify fails it; sign completes it into exactly the
// image imagewright signs, and signs a signed image again the same way.
TEST_F(Signing, SignLaterThenSignGivesTheImageImagewrightSigns) {
    ASSERT_EQ(imagewright({"-k", "key.pem"}, "direct", EPOCH).status, 0);
    const Bytes direct = read_bytes(path("direct.bin"));
    std::filesystem::remove(path("sign.bin"));

    expectRun(imagewright({"--sign-later"}, "later"), 0, "", "");
    EXPECT_FALSE(std::filesystem::exists(path("sign.bin")));
    const Bytes later = read_bytes(path("later.bin"));
    ASSERT_EQ(later.size(), direct.size());
    EXPECT_EQ(slice(later, 12, SIGNING_FIELDS), slice(direct, 12, SIGNING_FIELDS));
    EXPECT_EQ(slice(later, SIGNING_FIELDS, SIGNING_FIELDS_END), Bytes(SIGNING_FIELDS_END - SIGNING_FIELDS, 0));
    EXPECT_EQ(slice(later, SIGNING_FIELDS_END, later.size()), slice(direct, SIGNING_FIELDS_END, direct.size()));
    const RunResult pending = oadtool({"verify", "later.bin", "--key", "key.pub.pem"});
    EXPECT_EQ(pending.status, 1);
    EXPECT_NE(pending.out.find("\ncrc32: ok: "), std::string::npos) << pending.out;
    const std::string notSignedYet =
        "not signed yet: the time stamp, signer info and signature are zeros (sign it "
        "with oadtool sign, or prepare and attach)\n";
    EXPECT_NE(pending.out.find("\nsignInfo: FAILED: " + notSignedYet + "signature: FAILED: " + notSignedYet),
              std::string::npos)
        << pending.out;
    // Without a key the signature line says the same, and no warning of an
    // unchecked signature follows: there is none to check.
    const RunResult unkeyed = oadtool({"verify", "later.bin"});
    EXPECT_EQ(unkeyed.status, 0);
    EXPECT_NE(unkeyed.out.find("\nsignature: not checked: " + notSignedYet), std::string::npos) << unkeyed.out;
    EXPECT_EQ(unkeyed.err, "");

    expectRun(oadtool({"sign", "later.bin", "--key", "key.pem"}, EPOCH), 0, "", "");
    EXPECT_EQ(read_bytes(path("later.bin")), direct);
    EXPECT_FALSE(std::filesystem::exists(path("sign.bin")));

    // An image signed with another key, at another time, signed again.
    ASSERT_EQ(imagewright({"-k", "other.pem"}, "resigned").status, 0);
    expectRun(oadtool({"sign", "resigned.bin", "--key", "key.pem"}, EPOCH), 0, "", "");
    EXPECT_EQ(read_bytes(path("resigned.bin")), direct);
    EXPECT_EQ(oadtool({"verify", "resigned.bin", "--key", "key.pub.pem"}).status, 0);
}

// Without --sign-later a secure build without a key keeps its error, and
// --sign-later does not go with -k.
TEST_F(Signing, SignLaterRefusals) {
    expectRun(imagewright({}, "nokey"), 1, "", "Key file not specified for secure image!\n");
    expectRun(imagewright({"--sign-later", "-k", "key.pem"}, "both"), 1, "",
              "-k and --sign-later exclude each other: sign now with the key, or later without one\n");
    EXPECT_FALSE(std::filesystem::exists(path("nokey.bin")));
    EXPECT_FALSE(std::filesystem::exists(path("both.bin")));
}

// A signer program (the guide's wrapper script, and one given alone) signs
// the digest; the image verifies and holds the stamp and signer info of a
// key-file signature.
TEST_F(Signing, SignerProgramSigns) {
    if (kit::testing::windows_programs()) GTEST_SKIP() << "shell scripts: see WindowsSignerProgramSigns";
    const std::string wrapper = std::string(KIT_EXAMPLES_DIR) + "/oadtool/kms-sign.sh";
    script("alone.sh", "exec openssl pkeyutl -sign -inkey key.pem\n");
    script("recorder.sh", "printf '[%s]' \"$@\" > args.txt; sleep 0.2; exec openssl pkeyutl -sign -inkey key.pem\n");
    ASSERT_EQ(imagewright({"-k", "key.pem"}, "direct", EPOCH).status, 0);
    const Bytes direct = read_bytes(path("direct.bin"));
    const std::vector<std::vector<std::string>> signers = {
        {"--signer", wrapper, "--signer-arg", "key.pem"},
        {"--signer", "./alone.sh", "--signer-timeout", "2147483647"},
        // The digest read from /dev/stdin, which a pipe is and a socket is
        // not; the arguments that start with a dash are values.
        {"--signer", "openssl", "--signer-arg", "pkeyutl", "--signer-arg", "-sign", "--signer-arg", "-inkey",
         "--signer-arg", "key.pem", "--signer-arg", "-in", "--signer-arg", "/dev/stdin"},
        // Whatever follows --signer-arg is passed; no time limit lets a
        // slow signer finish.
        {"--signer", "./recorder.sh", "--signer-arg", "--digest=sha256", "--signer-arg", "--", "--signer-arg", "-",
         "--signer-arg", "--signer-timeout", "--signer-timeout", "0"},
    };
    for (const auto& signer : signers) {
        SCOPED_TRACE(signer[1]);
        ASSERT_EQ(imagewright({"--sign-later"}, "program").status, 0);
        std::vector<std::string> args = {"sign", "program.bin", "--key", "key.pub.pem"};
        args.insert(args.end(), signer.begin(), signer.end());
        expectRun(oadtool(args, EPOCH), 0, "", "");
        const Bytes signedImage = read_bytes(path("program.bin"));
        // OpenSSL draws its own nonce: all but the signature and CRC as the
        // deterministic signature has them.
        EXPECT_EQ(slice(signedImage, 12, SIGNATURE), slice(direct, 12, SIGNATURE));
        EXPECT_EQ(oadtool({"verify", "program.bin", "--key", "key.pub.pem"}).status, 0);
    }
    EXPECT_EQ(read_text(path("args.txt")), "[--digest=sha256][--][-][--signer-timeout]");
}

// A signer program that fails, prints nothing, prints no signature or a
// signature of another key: status 1 naming how it ended, its standard error
// passed through, the image untouched.
TEST_F(Signing, SignerProgramFailuresLeaveTheImageUntouched) {
    if (kit::testing::windows_programs()) GTEST_SKIP() << "shell scripts: see WindowsSignerProgramFailures";
    script("fails.sh", "cat >/dev/null; echo 'kms: access denied' >&2; exit 7\n");
    script("silent.sh", "cat >/dev/null\n");
    script("garbage.sh", "cat >/dev/null; printf 'hello'\n");
    script("otherkey.sh", "exec openssl pkeyutl -sign -inkey other.pem\n");
    script("killed.sh", "kill -9 $$\n");
    script("unread.sh", "exit 0\n");
    script("endless.sh", "exec yes\n");
    ASSERT_EQ(imagewright({"--sign-later"}, "target").status, 0);
    const Bytes before = read_bytes(path("target.bin"));
    struct Case {
        std::string program;
        std::string err;
    };
    const Case cases[] = {
        {"./fails.sh", "kms: access denied\noadtool: error: signer './fails.sh' failed (exit status 7)\n"},
        {"./silent.sh", "oadtool: error: signer './silent.sh' printed nothing (exit status 0)\n"},
        {"./unread.sh", "oadtool: error: signer './unread.sh' printed nothing (exit status 0)\n"},
        {"./garbage.sh",
         "oadtool: error: signer './garbage.sh' printed 5 bytes, neither a 64-byte raw r||s signature nor a DER "
         "ECDSA signature (exit status 0)\n"},
        {"./otherkey.sh",
         "oadtool: error: signer './otherkey.sh' printed a signature that does not verify against 'key.pub.pem' "
         "(exit status 0); 'target.bin' is untouched\n"},
        {"./endless.sh",
         "oadtool: error: signer './endless.sh' printed more than 65536 bytes, which is no signature (killed by "
         "signal 13 (Broken pipe))\n"},
        {"./killed.sh", "oadtool: error: signer './killed.sh' failed (killed by signal 9 (Killed))\n"},
        {"./missing.sh", "oadtool: error: signer './missing.sh' could not be started: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        expectRun(oadtool({"sign", "target.bin", "--key", "key.pub.pem", "--signer", c.program}), 1, "", c.err);
        EXPECT_EQ(read_bytes(path("target.bin")), before);
    }
}

// Signers that would hold the run for ever end it within their time, with
// what they started: one that never exits, one that closes its output and
// sleeps, one that floods its output ignoring SIGPIPE; the image is
// untouched. One that exits leaving a background child holding its output
// signs: its output is read for a short while after it exits.
TEST_F(Signing, SignersThatWouldHangAreEnded) {
    if (kit::testing::windows_programs()) GTEST_SKIP() << "shell scripts: see WindowsSignersThatWouldHangAreEnded";
    // Each records its own pid and that of a child it starts.
    const std::string pids = "echo $$ > signer.pid; sleep 1000 & echo $! > child.pid; ";
    script("hangs.sh", pids + "wait\n");
    script("closes.sh", "exec >&-; " + pids + "wait\n");
    script("floods.sh", "trap '' PIPE; " + pids + "while :; do echo yyyyyyyy 2>/dev/null; done\n");
    script("leaves.sh", pids + "exec openssl pkeyutl -sign -inkey key.pem\n");
    ASSERT_EQ(imagewright({"--sign-later"}, "target").status, 0);
    const Bytes before = read_bytes(path("target.bin"));
    const std::string timedOut = "' timed out: it had not finished after 1 second (--signer-timeout) and was ended\n";
    struct Case {
        std::string program;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"./hangs.sh", 1, "oadtool: error: signer './hangs.sh" + timedOut},
        {"./closes.sh", 1, "oadtool: error: signer './closes.sh" + timedOut},
        {"./floods.sh", 1,
         "oadtool: error: signer './floods.sh' printed more than 65536 bytes, which is no signature (killed by signal "
         "15 (Terminated))\n"},
        {"./leaves.sh", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        std::filesystem::copy_file(path("target.bin"), path("hang.bin"),
                                   std::filesystem::copy_options::overwrite_existing);
        expectRun(oadtool({"sign", "hang.bin", "--key", "key.pub.pem", "--signer", c.program, "--signer-timeout", "1"}),
                  c.status, "", c.err);
        if (c.status == 0)
            EXPECT_EQ(oadtool({"verify", "hang.bin", "--key", "key.pub.pem"}).status, 0);
        else
            EXPECT_EQ(read_bytes(path("hang.bin")), before);
        EXPECT_TRUE(kit::testing::process_ended(path("signer.pid")));
        EXPECT_TRUE(kit::testing::process_ended(path("child.pid")));
    }
}

// oadtool ended by SIGTERM or SIGHUP while its signer runs ends the signer
// and what it started (they do not get the signals sent to oadtool or to
// its terminal's group), and then itself by that signal; the image is
// untouched.
TEST_F(Signing, EndingOadtoolEndsItsSigner) {
    if (kit::testing::windows_programs()) GTEST_SKIP() << "POSIX signals";
    script("sleeps.sh",
           "echo $$ > sleeper.pid; sleep 1000 & echo $! > sleeper.tmp; mv sleeper.tmp sleeper.child; wait\n");
    ASSERT_EQ(imagewright({"--sign-later"}, "target").status, 0);
    const Bytes before = read_bytes(path("target.bin"));
    // The shell starts oadtool in the background, waits until the signer
    // has started its child, and sends oadtool the signal; oadtool's
    // standard error goes to a file, the shell's note of the death to
    // nowhere.
    const std::string driver =
        "rm -f sleeper.child; \"$0\" sign target.bin --key key.pub.pem --signer ./sleeps.sh --signer-timeout 0 "
        "2>tool.err & tool=$!; i=0; while [ ! -e sleeper.child ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done; "
        "exec 2>/dev/null; kill -$1 $tool; wait $tool; echo \"status $?\"";
    const std::pair<std::string, std::string> signals[] = {{"TERM", "status 143\n"}, {"HUP", "status 129\n"}};
    for (const auto& [name, status] : signals) {
        SCOPED_TRACE(name);
        const RunResult run = runIn("/bin/sh", {"-c", driver, kit::testing::program_path("oadtool"), name});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, status);
        EXPECT_EQ(read_text(path("tool.err")), "");
        EXPECT_TRUE(kit::testing::process_ended(path("sleeper.pid")));
        EXPECT_TRUE(kit::testing::process_ended(path("sleeper.child")));
        EXPECT_EQ(read_bytes(path("target.bin")), before);
    }
}

// The Windows oadtool runs a Windows signer program (testing/signer_program)
// named by its path or found in PATH, its arguments passed exactly.
TEST_F(Signing, WindowsSignerProgramSigns) {
    if (!kit::testing::windows_programs())
        GTEST_SKIP() << "for the Windows programs under wine (scripts/test-windows.sh)";
    const std::string signer = kit::testing::program_path("kit_test_signer");
    std::filesystem::copy_file(path("key.pem"), path("my key.pem"), std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(imagewright({"-k", "key.pem"}, "direct", EPOCH).status, 0);
    const Bytes direct = read_bytes(path("direct.bin"));
    // wine adds WINEPATH's folders to the Windows programs' PATH.
    const std::string folder = kit::testing::shown_absolute(std::filesystem::path(signer).parent_path().string());
    std::vector<EnvSetting> inPath = EPOCH;
    inPath.push_back({"WINEPATH", folder});
    const std::vector<std::string> programs = {kit::testing::shown_absolute(signer), "kit_test_signer"};
    for (const auto& program : programs) {
        SCOPED_TRACE(program);
        ASSERT_EQ(imagewright({"--sign-later"}, "program").status, 0);
        expectRun(oadtool({"sign", "program.bin", "--key", "key.pub.pem", "--signer", program, "--signer-arg", "sign",
                           "--signer-arg", "my key.pem"},
                          inPath),
                  0, "", "");
        const Bytes signedImage = read_bytes(path("program.bin"));
        EXPECT_EQ(slice(signedImage, 12, SIGNATURE), slice(direct, 12, SIGNATURE));
        EXPECT_EQ(oadtool({"verify", "program.bin", "--key", "key.pub.pem"}).status, 0);
    }
}

// The failures of a Windows signer program, as SignerProgramFailures has
// them; a child cut off ends with a broken pipe's status, and a batch file is
// never run (it would need the command interpreter).
TEST_F(Signing, WindowsSignerProgramFailures) {
    if (!kit::testing::windows_programs())
        GTEST_SKIP() << "for the Windows programs under wine (scripts/test-windows.sh)";
    const std::string signer = kit::testing::shown_absolute(kit::testing::program_path("kit_test_signer"));
    write_text(path("sign.cmd"), "@exit /b 0\r\n");
    ASSERT_EQ(imagewright({"--sign-later"}, "target").status, 0);
    const Bytes before = read_bytes(path("target.bin"));
    const std::string named = "oadtool: error: signer '" + signer + "' ";
    struct Case {
        std::vector<std::string> signer;
        std::string err;
    };
    const Case cases[] = {
        {{signer, "fail"}, "kms: access denied\n" + named + "failed (exit status 7)\n"},
        {{signer, "silent"}, named + "printed nothing (exit status 0)\n"},
        {{signer, "unread"}, named + "printed nothing (exit status 0)\n"},
        {{signer, "garbage"},
         named + "printed 5 bytes, neither a 64-byte raw r||s signature nor a DER ECDSA signature (exit status 0)\n"},
        {{signer, "sign", "other.pem"},
         named + "printed a signature that does not verify against 'key.pub.pem' (exit status 0); 'target.bin' is "
                 "untouched\n"},
        {{signer, "endless"},
         named + "printed more than 65536 bytes, which is no signature (exit status 0xC000014B)\n"},
        {{"missing.exe"}, "oadtool: error: signer 'missing.exe' could not be started: No such file or directory\n"},
        {{".\\sign.cmd"},
         "oadtool: error: signer '.\\sign.cmd' could not be started: a batch file (.bat, .cmd) runs only in the "
         "command interpreter, which is not started\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signer.back());
        std::vector<std::string> args = {"sign", "target.bin", "--key", "key.pub.pem", "--signer", c.signer[0]};
        for (size_t i = 1; i < c.signer.size(); ++i) args.insert(args.end(), {"--signer-arg", c.signer[i]});
        expectRun(oadtool(args), 1, "", c.err);
        EXPECT_EQ(read_bytes(path("target.bin")), before);
    }
}

// Whether a Windows test signer that sleeps runs under wine: a process of
// this machine whose command line is "...kit_test_signer.exe sleep". One
// that wine is ending has up to five seconds to go.
bool windowsSleeperRunning() {
    auto running = [] {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream file(entry.path() / "cmdline", std::ios::binary);
            const std::string commandLine((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            if (commandLine.find("kit_test_signer.exe sleep") != std::string::npos) return true;
        }
        return false;
    };
    for (int look = 0; look < 100; ++look) {
        if (!running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A Windows signer that sleeps for ever ends the run within its time, the
// image untouched; one that exits leaving a sleeping copy of itself holding
// its output signs. Neither sleeper is left running (their job object).
TEST_F(Signing, WindowsSignersThatWouldHangAreEnded) {
    if (!kit::testing::windows_programs())
        GTEST_SKIP() << "for the Windows programs under wine (scripts/test-windows.sh)";
    const std::string signer = kit::testing::shown_absolute(kit::testing::program_path("kit_test_signer"));
    ASSERT_EQ(imagewright({"--sign-later"}, "target").status, 0);
    const Bytes before = read_bytes(path("target.bin"));
    expectRun(oadtool({"sign", "target.bin", "--key", "key.pub.pem", "--signer", signer, "--signer-arg", "sleep",
                       "--signer-timeout", "1"}),
              1, "",
              "oadtool: error: signer '" + signer +
                  "' timed out: it had not finished after 1 second (--signer-timeout) and was ended\n");
    EXPECT_EQ(read_bytes(path("target.bin")), before);
    EXPECT_FALSE(windowsSleeperRunning());

    expectRun(oadtool({"sign", "target.bin", "--key", "key.pub.pem", "--signer", signer, "--signer-arg", "leave",
                       "--signer-arg", "key.pem", "--signer-timeout", "5"}),
              0, "", "");
    EXPECT_EQ(oadtool({"verify", "target.bin", "--key", "key.pub.pem"}).status, 0);
    EXPECT_FALSE(windowsSleeperRunning());
}

// What tells whether a file was changed in place or replaced, and whether it
// was touched at all: its bytes, file number, permission bits and
// modification time.
struct FileState {
    Bytes bytes;
    ino_t inode = 0;
    mode_t mode = 0;
    int64_t modified = 0;
    bool operator==(const FileState&) const = default;
};

FileState stateOf(const std::string& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
    return {read_bytes(file), info.st_ino, info.st_mode & 07777,
            int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec};
}

// Signing in place writes the signed bytes into the image file itself: the
// same file (file number, permission bits) holding exactly the bytes a
// whole-file write gives, which a file with a second hard link still gets
// (a new file, the other name keeping the old bytes), as before.
TEST_F(Signing, SigningInPlaceKeepsTheFileAndGivesTheBytesOfAWholeWrite) {
    ASSERT_EQ(imagewright({"-k", "key.pem"}, "direct", EPOCH).status, 0);
    const Bytes direct = read_bytes(path("direct.bin"));
    ASSERT_EQ(imagewright({"--sign-later"}, "later").status, 0);
    const Bytes before = read_bytes(path("later.bin"));
    for (const char* name : {"inplace.bin", "linked.bin"}) {
        std::filesystem::copy_file(path("later.bin"), path(name), std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(::chmod(path(name).c_str(), 0640), 0);
    }
    std::filesystem::remove(path("second name.bin"));
    std::filesystem::create_hard_link(path("linked.bin"), path("second name.bin"));
    const FileState inPlace = stateOf(path("inplace.bin"));
    const FileState linked = stateOf(path("linked.bin"));

    expectRun(oadtool({"sign", "inplace.bin", "--key", "key.pem"}, EPOCH), 0, "", "");
    expectRun(oadtool({"sign", "linked.bin", "--key", "key.pem"}, EPOCH), 0, "", "");
    const FileState signedInPlace = stateOf(path("inplace.bin"));
    EXPECT_EQ(signedInPlace.bytes, direct);
    EXPECT_EQ(signedInPlace.inode, inPlace.inode);
    EXPECT_EQ(signedInPlace.mode, 0640u);
    const FileState signedWhole = stateOf(path("linked.bin"));
    EXPECT_EQ(signedWhole.bytes, direct);
    EXPECT_NE(signedWhole.inode, linked.inode);
    EXPECT_EQ(stateOf(path("second name.bin")), linked);
    EXPECT_EQ(read_bytes(path("second name.bin")), before);
    EXPECT_EQ(oadtool({"verify", "inplace.bin", "--key", "key.pub.pem"}).status, 0);
}

// The signed bytes run from the CRC at 8 to the end of the security
// segment: a segment that ends in the first sector (at 512) is signed in
// place, one that ends a byte later is written whole; both verify and
// differ from the unsigned image in those bytes alone.
TEST_F(Signing, ASecuritySegmentPastTheFirstSectorIsWrittenWhole) {
    using namespace oad::testing;
    const std::pair<size_t, bool> cases[] = {{512 - 85, true}, {512 - 85 + 1, false}};
    for (const auto& [security, inPlace] : cases) {
        SCOPED_TRACE(security);
        const size_t size = 1024;
        Header h;
        h.len = static_cast<uint32_t>(size);
        h.imgEndAddr = static_cast<uint32_t>(0x1000 + size - 1);
        // An NVRAM segment in front moves the security segment to `security`.
        const size_t nvram = security - 68;
        Bytes image = concat({header(h), boundarySeg(), segment(4, static_cast<uint32_t>(nvram), nvram), securitySeg(),
                              imageSeg(0x1000, 1, static_cast<uint32_t>(size - security - 85))});
        const Bytes body = filler(size - image.size(), 0x42);
        image.insert(image.end(), body.begin(), body.end());
        write_bytes(path("far.bin"), image);
        const FileState unsignedImage = stateOf(path("far.bin"));

        expectRun(oadtool({"sign", "far.bin", "--key", "key.pem"}, EPOCH), 0, "", "");
        const FileState signedImage = stateOf(path("far.bin"));
        EXPECT_EQ(signedImage.inode == unsignedImage.inode, inPlace);
        EXPECT_EQ(slice(signedImage.bytes, 12, security + 9), slice(image, 12, security + 9));
        EXPECT_EQ(slice(signedImage.bytes, security + 85, size), slice(image, security + 85, size));
        EXPECT_EQ(oadtool({"verify", "far.bin", "--key", "key.pub.pem"}).status, 0);
    }
}

// A read-only image is written as before: replaced whole where the system
// lets the run replace it (root on a POSIX system), refused otherwise.
TEST_F(Signing, AReadOnlyImageIsWrittenAsBefore) {
    ASSERT_EQ(imagewright({"-k", "key.pem"}, "direct", EPOCH).status, 0);
    const Bytes direct = read_bytes(path("direct.bin"));
    ASSERT_EQ(imagewright({"--sign-later"}, "locked").status, 0);
    ASSERT_EQ(::chmod(path("locked.bin").c_str(), 0444), 0);
    const FileState locked = stateOf(path("locked.bin"));
    const RunResult run = oadtool({"sign", "locked.bin", "--key", "key.pem"}, EPOCH);
    if (::geteuid() == 0 && !kit::testing::windows_programs()) {
        expectRun(run, 0, "", "");
        const FileState replaced = stateOf(path("locked.bin"));
        EXPECT_EQ(replaced.bytes, direct);
        EXPECT_NE(replaced.inode, locked.inode);
        EXPECT_EQ(replaced.mode, 0444u);
    } else {
        expectRun(run, 1, "", "oadtool: error: cannot create 'locked.bin': Permission denied\n");
        EXPECT_EQ(stateOf(path("locked.bin")), locked);
    }
    ::chmod(path("locked.bin").c_str(), 0644);
}

// A sign that fails leaves an image that could be signed in place as it
// was: not written, not even touched (bytes, file, time). A write that
// fails (here the file-size limit) ends as the whole-file write ends, with
// its message, and no temporary file is left.
TEST_F(Signing, AFailedSignLeavesTheImageUntouched) {
    if (kit::testing::windows_programs()) GTEST_SKIP() << "the file-size limit of a shell; Windows has none";
    script("fails.sh", "cat >/dev/null; exit 7\n");
    ASSERT_EQ(imagewright({"--sign-later"}, "target").status, 0);
    const FileState before = stateOf(path("target.bin"));
    const std::string limited = "ulimit -f 0; exec \"$0\" \"$@\"";
    const std::string tool = kit::testing::program_path("oadtool");
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"no key", {"sign", "target.bin", "--key", "missing.pem"}, 3, ""},
        {"a key of no use", {"sign", "target.bin", "--key", "key.pub.pem"}, 3, ""},
        {"a failing signer",
         {"sign", "target.bin", "--key", "key.pub.pem", "--signer", "./fails.sh"},
         1,
         "oadtool: error: signer './fails.sh' failed (exit status 7)\n"},
        {"a failing write",
         {"-c", limited, tool, "sign", "target.bin", "--key", "key.pem"},
         1,
         "oadtool: error: cannot write 'target.bin': File too large\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = c.args[0] == "-c" ? runIn("/bin/sh", c.args) : oadtool(c.args);
        EXPECT_EQ(run.status, c.status);
        if (!c.err.empty()) {
            EXPECT_EQ(run.err, c.err);
        }
        EXPECT_EQ(stateOf(path("target.bin")), before);
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir_->path()))
        EXPECT_NE(entry.path().filename().string().rfind(".target.bin.", 0), 0u) << entry.path();
}

// What sign refuses before anything is written.
TEST_F(Signing, SignRefusals) {
    ASSERT_EQ(imagewright({"--sign-later"}, "target").status, 0);
    const Bytes before = read_bytes(path("target.bin"));
    write_bytes(path("plain.bin"), oadtool::testing::PLAIN_APP);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string errStart;
    };
    const Case cases[] = {
        {{"sign", "target.bin", "--key", "key.pem", "--signer-arg", "x"}, 2, "usage: oadtool sign"},
        {{"sign", "target.bin", "--key", "target.bin"}, 2, "oadtool: error: "},
        {{"sign", "target.bin", "--key", "key.pub.pem"}, 3, "oadtool: error: 'key.pub.pem': "},
        {{"sign", "target.bin", "--key", "missing.pem"}, 3, "oadtool: error: "},
        {{"sign", "plain.bin", "--key", "key.pem"},
         3,
         "oadtool: error: 'plain.bin': no security segment below len; only an image with one can be signed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[3]);
        const RunResult run = oadtool(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err.rfind(c.errStart, 0), 0u) << run.err;
        EXPECT_EQ(read_bytes(path("target.bin")), before);
    }
    // The signer's options, each the usage error it is.
    const std::pair<std::vector<std::string>, std::string> signerUsage[] = {
        {{"--signer", "./none.sh", "--signer-timeout", "-1"},
         "argument --signer-timeout: '-1' is no time: give the seconds, a whole number from 0 (no limit) up"},
        {{"--signer", "./none.sh", "--signer-timeout", "1.5"},
         "argument --signer-timeout: '1.5' is no time: give the seconds, a whole number from 0 (no limit) up"},
        {{"--signer", "./none.sh", "--signer-timeout=99999999999"},
         "argument --signer-timeout: '99999999999' is no time: give the seconds, a whole number from 0 (no limit) "
         "up"},
        {{"--signer-timeout", "5"}, "argument --signer-timeout: needs --signer"},
        {{"--signer", "./none.sh", "--signer-arg"}, "argument --signer-arg: expected one argument"},
        {{"--signer", ""}, "argument --signer: names no program"},
    };
    for (const auto& [extra, message] : signerUsage) {
        SCOPED_TRACE(extra.back());
        std::vector<std::string> args = {"sign", "target.bin", "--key", "key.pub.pem"};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult run = oadtool(args);
        EXPECT_EQ(run.status, 2);
        const std::string end = "\noadtool sign: error: " + message + "\n";
        EXPECT_TRUE(run.err.size() > end.size() && run.err.compare(run.err.size() - end.size(), end.size(), end) == 0)
            << run.err;
        EXPECT_EQ(read_bytes(path("target.bin")), before);
    }
    const RunResult epoch = oadtool({"sign", "target.bin", "--key", "key.pem"}, {{"SOURCE_DATE_EPOCH", "soon"}});
    EXPECT_EQ(epoch.status, 3);
    EXPECT_EQ(read_bytes(path("target.bin")), before);
}

// keygen -o - is a usage error: a private key never goes to standard output.
TEST_F(Signing, KeygenRefusesStandardOutput) {
    const RunResult run = oadtool({"keygen", "-o", "-"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("argument -o/--output: a private key goes to a file, never to standard output\n"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(path("-")));
}

// pubkey --format c: a definition named by --name; several keys as an
// array with its count, each commented with its signer info and source; and
// the C compiler agrees that it links.
TEST_F(Signing, PubkeyCDefinitionsLink) {
    const std::string info = oadtool({"pubkey", "key.pem", "--format", "signinfo"}).out;
    const std::string otherInfo = oadtool({"pubkey", "other.pem", "--format", "signinfo"}).out;
    const RunResult one = oadtool({"pubkey", "key.pem", "--format", "c", "--name", "dev_key"});
    EXPECT_EQ(one.status, 0);
    EXPECT_NE(one.out.find("extern const uint8_t dev_key[64];\n\nconst uint8_t dev_key[64] = {\n"), std::string::npos)
        << one.out;

    const RunResult two = oadtool({"pubkey", "key.pem", "other.pub.pem", "--format", "c", "--name", "trusted_keys"});
    EXPECT_EQ(two.status, 3);  // other.pub.pem does not exist
    openssl({"ec", "-in", "other.pem", "-pubout", "-out", "other.pub.pem"});
    const RunResult ring =
        oadtool({"pubkey", "key.pem", "other.pub.pem", "--format", "c", "--name", "trusted_keys", "-o", "keys.c"});
    expectRun(ring, 0, "", "");
    const std::string text = read_text(path("keys.c"));
    EXPECT_NE(text.find("const uint8_t trusted_keys[2][64] = {\n    /* signInfo " + info.substr(0, 18) +
                        ", from key.pem */\n    {\n        /* X */\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("    /* signInfo " + otherInfo.substr(0, 18) + ", from other.pub.pem */\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\n};\nconst size_t trusted_keys_count = 2;\n"), std::string::npos) << text;

    // Both forms compile and link with a file that declares them.
    write_text(path("use.c"),
               "#include <stddef.h>\n#include <stdint.h>\nextern const uint8_t trusted_keys[][64];\n"
               "extern const size_t trusted_keys_count;\nextern const uint8_t dev_key[64];\n"
               "int main(void) { return trusted_keys_count == 2 && dev_key[0] == trusted_keys[0][0] ? 0 : 1; }\n");
    write_text(path("dev.c"), one.out);
    const RunResult cc = runIn("/usr/bin/cc", {"-Wall", "-Werror", "-o", "use", "use.c", "dev.c", "keys.c"});
    ASSERT_EQ(cc.status, 0) << cc.err;
    EXPECT_EQ(runIn(path("use"), {}).status, 0);

    const RunResult badName = oadtool({"pubkey", "key.pem", "--format", "c", "--name", "2keys"});
    EXPECT_EQ(badName.status, 2);
    EXPECT_NE(badName.err.find("argument --name: '2keys' is not a C identifier\n"), std::string::npos) << badName.err;
    EXPECT_EQ(oadtool({"pubkey", "key.pem", "--name", "k"}).status, 2);
}

}  // namespace
