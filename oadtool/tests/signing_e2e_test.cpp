// oadtool prepare, attach, keygen and pubkey through the real command line,
// with imagewright building the images and the openssl command line standing
// in for an HSM: exit status, standard output and error, output bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "oadimage/testing/image_parts.hpp"
#include "keysource/testing/signing_keys.hpp"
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

const char* const OPENSSL = "/usr/bin/openssl";
const std::vector<EnvSetting> EPOCH = {{"SOURCE_DATE_EPOCH", "1700000000"}};

using oadtool::testing::PLAIN_APP;
using oadtool::testing::SECURE_APP;
using oadtool::testing::SIGNATURE;
using oadtool::testing::signedBytes;

// A directory with the HEX inputs and keys made by the openssl command line:
// the signer's P-256 key (SEC 1), its PEM public key and raw X||Y form, and a
// second key standing for the build machine's own.
class ExternalSigning : public oadtool::testing::WorkFolderSuite<ExternalSigning> {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(kit::testing::exists(OPENSSL)) << "install openssl (scripts/install-deps.sh)";
        makeFolder();
        write_text(path("secure.hex"), hexText({{0, SECURE_APP}}));
        write_text(path("plain.hex"), hexText({{0, PLAIN_APP}}));
        openssl({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", "hsm.pem"});
        openssl({"ec", "-in", "hsm.pem", "-pubout", "-out", "hsm.pub.pem"});
        openssl({"ec", "-in", "hsm.pem", "-pubout", "-outform", "DER", "-out", "hsm.pub.der"});
        const Bytes der = read_bytes(path("hsm.pub.der"));
        write_bytes(path("hsm.raw"), Bytes(der.end() - 64, der.end()));
        openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "build.pem"});
        openssl({"ec", "-in", "build.pem", "-pubout", "-out", "build.pub.pem"});
        openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", "rsa.pem"});
    }
    static void TearDownTestSuite() { removeFolder(); }

    // Builds `output`.bin, a type 1 image of `hex`, signed with `key`.
    static void build(const std::string& hex, const std::string& key, const std::string& output,
                      const std::vector<EnvSetting>& env = {}) {
        RunResult result = runIn(kit::testing::program_path("imagewright"),
                                 {"iar", dir_->path(), "1", "-hex1", hex, "-hex2", hex, "-k", key, "-o", output}, env);
        ASSERT_EQ(result.status, 0) << result.err;
    }
    // What prepare says of an image that carried a signature before.
    static std::string resigned(const std::string& image) {
        return "oadtool: warning: '" + image +
               "' was signed; its old signature no longer applies: attach the new one\n";
    }
    // The signer info of the HSM key as oadtool shows it.
    static std::string hsmSignInfo() {
        return oadtool::testing::signInfoText(oadtool::testing::signerInfoOfRaw(read_bytes(path("hsm.raw"))));
    }
};

// prepare, a signature from sign.bin, attach: byte for byte the image that
// imagewright signs with the key itself under the same SOURCE_DATE_EPOCH.
TEST_F(ExternalSigning, PrepareAndAttachGiveTheImageImagewrightSigns) {
    build("secure.hex", "hsm.pem", "direct", EPOCH);
    const Bytes direct = read_bytes(path("direct.bin"));
    std::filesystem::copy_file(path("sign.bin"), path("direct.sig"));
    build("secure.hex", "build.pem", "external");
    const Bytes signBin = read_bytes(path("sign.bin"));

    expectRun(oadtool({"prepare", "external.bin", "--key", "hsm.pub.pem", "--message-out", "external.msg",
                       "--digest-out", "external.sha256"},
                      EPOCH),
              0, "", resigned("external.bin"));
    const Bytes prepared = read_bytes(path("external.bin"));
    EXPECT_EQ(read_bytes(path("external.msg")), signedBytes(direct));
    EXPECT_EQ(read_bytes(path("external.sha256")), oad::testing::sha256(signedBytes(direct)));
    // Only the signature differs from the finished image; the CRC is fresh.
    EXPECT_EQ(Bytes(prepared.begin() + 12, prepared.begin() + SIGNATURE),
              Bytes(direct.begin() + 12, direct.begin() + SIGNATURE));
    const RunResult pending = oadtool({"verify", "external.bin", "--key", "hsm.pub.pem"});
    EXPECT_EQ(pending.status, 1);
    EXPECT_NE(pending.out.find("\ncrc32: ok: "), std::string::npos) << pending.out;
    EXPECT_NE(pending.out.find("\nsignInfo: ok: " + hsmSignInfo() + "\nsignature: FAILED: "), std::string::npos)
        << pending.out;

    expectRun(oadtool({"attach", "external.bin", "--signature", "direct.sig", "--key", "hsm.pub.pem"}), 0, "", "");
    EXPECT_EQ(read_bytes(path("external.bin")), direct);
    EXPECT_EQ(read_bytes(path("sign.bin")), signBin);  // attach writes no "sign.bin"
}

// The openssl command line as the HSM, in its two ways of signing: the
// digest (pkeyutl) or the message (dgst). Its DER signatures attach, with the
// key in any form, and the image verifies.
TEST_F(ExternalSigning, OpensslSignaturesAttachAndVerify) {
    struct Case {
        std::string name;
        std::vector<std::string> prepareOut;
        std::vector<std::string> sign;  // openssl arguments
        std::string key;                // for prepare and attach
    };
    const Case cases[] = {
        {"pkeyutl on the digest",
         {"--digest-out", "hsm.sha256"},
         {"pkeyutl", "-sign", "-inkey", "hsm.pem", "-in", "hsm.sha256", "-out", "hsm.der"},
         "hsm.pub.pem"},
        {"dgst on the message",
         {"--message-out", "hsm.msg"},
         {"dgst", "-sha256", "-sign", "hsm.pem", "-out", "hsm.der", "hsm.msg"},
         "hsm.raw"},
        {"private key given for the public one",
         {"--digest-out", "hsm.sha256"},
         {"pkeyutl", "-sign", "-inkey", "hsm.pem", "-in", "hsm.sha256", "-out", "hsm.der"},
         "hsm.pem"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build("secure.hex", "build.pem", "app");
        std::vector<std::string> prepare = {"prepare", "app.bin", "--key", c.key};
        prepare.insert(prepare.end(), c.prepareOut.begin(), c.prepareOut.end());
        expectRun(oadtool(prepare), 0, "", resigned("app.bin"));
        openssl(c.sign);
        expectRun(oadtool({"attach", "app.bin", "--signature", "hsm.der", "--key", c.key}), 0, "", "");
        const RunResult verified = oadtool({"verify", "app.bin", "--key", "hsm.pub.pem", "--require-signature"});
        EXPECT_EQ(verified.status, 0) << verified.out;
        EXPECT_NE(verified.out.find("signInfo: ok: " + hsmSignInfo() + "\n"), std::string::npos) << verified.out;
    }
}

// Every refusal of attach leaves the image as it was: the wrong key, a
// signature of other bytes, an image changed after prepare, a signature file
// of neither form, an image that cannot be signed.
TEST_F(ExternalSigning, AttachRefusesAndLeavesTheImageUntouched) {
    build("secure.hex", "build.pem", "ready");
    expectRun(oadtool({"prepare", "ready.bin", "--key", "hsm.pub.pem", "--digest-out", "ready.sha256"}), 0, "",
              resigned("ready.bin"));
    openssl({"pkeyutl", "-sign", "-inkey", "hsm.pem", "-in", "ready.sha256", "-out", "ready.der"});
    write_bytes(path("other.sha256"), oad::testing::sha256({'o', 't', 'h', 'e', 'r'}));
    openssl({"pkeyutl", "-sign", "-inkey", "hsm.pem", "-in", "other.sha256", "-out", "other.der"});
    write_text(path("garbage.sig"), "not a signature\n");
    Bytes changed = read_bytes(path("ready.bin"));
    changed[0x120] ^= 0x01;  // an image byte after prepare
    write_bytes(path("changed.bin"), changed);
    build("plain.hex", "build.pem", "plain");

    const std::string buildInfo = [] {
        const RunResult info = oadtool({"pubkey", "build.pub.pem", "--format", "signinfo"});
        return info.out.substr(0, info.out.size() - 1);
    }();
    struct Case {
        std::string name;
        std::string image, signature, key;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"wrong key", "ready.bin", "ready.der", "build.pub.pem", 1,
         "oadtool: error: 'ready.bin': signInfo " + hsmSignInfo() + ", but the key's signer info is " + buildInfo +
             "; prepare the image with this key first\n"},
        {"signature of other bytes", "ready.bin", "other.der", "hsm.pub.pem", 1,
         "oadtool: error: 'other.der': not a valid signature of 'ready.bin' for the key: the image changed after "
         "prepare, or other bytes were signed\n"},
        {"image changed after prepare", "changed.bin", "ready.der", "hsm.pub.pem", 1,
         "oadtool: error: 'ready.der': not a valid signature of 'changed.bin' for the key: the image changed after "
         "prepare, or other bytes were signed\n"},
        {"signature file of neither form", "ready.bin", "garbage.sig", "hsm.pub.pem", 3,
         "oadtool: error: 'garbage.sig': neither a 64-byte raw r||s signature nor a DER ECDSA signature\n"},
        {"missing signature file", "ready.bin", "none.der", "hsm.pub.pem", 3,
         "oadtool: error: cannot open 'none.der': No such file or directory\n"},
        {"RSA key", "ready.bin", "ready.der", "rsa.pem", 3,
         "oadtool: error: 'rsa.pem': the key is an RSA key; verification needs an EC P-256 key\n"},
        {"no security segment", "plain.bin", "ready.der", "hsm.pub.pem", 3,
         "oadtool: error: 'plain.bin': no security segment below len; only an image with one can be signed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = read_bytes(path(c.image));
        expectRun(oadtool({"attach", c.image, "--signature", c.signature, "--key", c.key}), c.status, "", c.err);
        EXPECT_EQ(read_bytes(path(c.image)), before);
    }
}

// prepare refuses before it writes anything: a bad SOURCE_DATE_EPOCH, an
// image it cannot sign, a key it cannot use; and it needs an output.
TEST_F(ExternalSigning, PrepareRefusesBeforeWritingAnything) {
    build("secure.hex", "build.pem", "untouched");
    build("plain.hex", "build.pem", "plain");
    struct Case {
        std::string name;
        std::string image, key;
        std::vector<EnvSetting> env;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {"bad SOURCE_DATE_EPOCH",
         "untouched.bin",
         "hsm.pub.pem",
         {{"SOURCE_DATE_EPOCH", "1e9"}},
         3,
         "oadtool: error: SOURCE_DATE_EPOCH '1e9' is not a plain decimal number of seconds since 1970 (digits "
         "only)\n"},
        {"SOURCE_DATE_EPOCH too large",
         "untouched.bin",
         "hsm.pub.pem",
         {{"SOURCE_DATE_EPOCH", "4294967296"}},
         3,
         "oadtool: error: SOURCE_DATE_EPOCH '4294967296' does not fit the 4-byte time stamp (0 to 4294967295)\n"},
        {"no security segment",
         "plain.bin",
         "hsm.pub.pem",
         {},
         3,
         "oadtool: error: 'plain.bin': no security segment below len; only an image with one can be signed\n"},
        {"missing image",
         "none.bin",
         "hsm.pub.pem",
         {},
         3,
         "oadtool: error: cannot open 'none.bin': No such file or directory\n"},
        {"RSA key",
         "untouched.bin",
         "rsa.pem",
         {},
         3,
         "oadtool: error: 'rsa.pem': the key is an RSA key; verification needs an EC P-256 key\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = kit::testing::exists(path(c.image)) ? read_bytes(path(c.image)) : Bytes();
        expectRun(oadtool({"prepare", c.image, "--key", c.key, "--message-out", "refused.msg", "--digest-out",
                           "refused.sha256"},
                          c.env),
                  c.status, "", c.err);
        if (!before.empty()) {
            EXPECT_EQ(read_bytes(path(c.image)), before);
        }
        EXPECT_FALSE(kit::testing::exists(path("refused.msg")));
        EXPECT_FALSE(kit::testing::exists(path("refused.sha256")));
    }

    const RunResult noOutput = oadtool({"prepare", "untouched.bin", "--key", "hsm.pub.pem"});
    EXPECT_EQ(noOutput.status, 2);
    EXPECT_EQ(noOutput.out, "");
    const std::string error = "oadtool prepare: error: one of the arguments --message-out --digest-out is required\n";
    ASSERT_GE(noOutput.err.size(), error.size());
    EXPECT_EQ(noOutput.err.substr(noOutput.err.size() - error.size()), error);
}

// prepare writes its outputs all or nothing: a side file that cannot be
// written leaves the image as it was and no other side file behind. An
// image that carries a signature gets a warning that it no longer applies;
// one whose signature bytes are all zero, none.
TEST_F(ExternalSigning, PrepareWritesAllOrNothingAndWarnsOfAnOldSignature) {
    build("secure.hex", "build.pem", "whole");
    const Bytes before = read_bytes(path("whole.bin"));
    std::filesystem::create_directories(path("adir"));
    struct Case {
        std::string name;
        std::vector<std::string> outputs;
        std::string err;
    };
    const Case cases[] = {
        {"digest into a missing folder",
         {"--message-out", "whole.msg", "--digest-out", "nofolder/whole.sha256"},
         "oadtool: error: cannot create 'nofolder/whole.sha256': No such file or directory\n"},
        {"message over a folder",
         {"--message-out", "adir", "--digest-out", "whole.sha256"},
         "oadtool: error: cannot create 'adir': Is a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"prepare", "whole.bin", "--key", "hsm.pub.pem"};
        args.insert(args.end(), c.outputs.begin(), c.outputs.end());
        const RunResult result = oadtool(args, EPOCH);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(read_bytes(path("whole.bin")), before);
        EXPECT_FALSE(kit::testing::exists(path("whole.msg")));
        EXPECT_FALSE(kit::testing::exists(path("whole.sha256")));
    }
    // A side file that stood before gets its previous bytes back.
    kit::testing::write_text(path("whole.msg"), "an earlier message");
    const RunResult failed = oadtool(
        {"prepare", "whole.bin", "--key", "hsm.pub.pem", "--message-out", "whole.msg", "--digest-out", "adir"}, EPOCH);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(kit::testing::read_text(path("whole.msg")), "an earlier message");
    EXPECT_EQ(read_bytes(path("whole.bin")), before);
    std::filesystem::remove(path("whole.msg"));

    // The image as imagewright left it, signed: the warning, the outputs.
    expectRun(oadtool({"prepare", "whole.bin", "--key", "hsm.pub.pem", "--digest-out", "whole.sha256"}, EPOCH), 0, "",
              resigned("whole.bin"));
    EXPECT_NE(read_bytes(path("whole.bin")), before);
    EXPECT_EQ(read_bytes(path("whole.sha256")).size(), 32u);
    // An image whose signature bytes are all zero was never signed.
    Bytes fresh = oadtool::testing::finishedImage(true);
    std::fill(fresh.begin() + SIGNATURE, fresh.begin() + SIGNATURE + 64, 0);
    oadtool::testing::stampCrc(fresh);
    write_bytes(path("fresh.bin"), fresh);
    expectRun(oadtool({"prepare", "fresh.bin", "--key", "hsm.pub.pem", "--digest-out", "fresh.sha256"}, EPOCH), 0, "",
              "");
}

// keygen: a new SEC 1 key, mode 0600, that imagewright signs with and
// openssl reads; its signer info on standard output. An existing file or a
// link is never replaced or followed.
TEST_F(ExternalSigning, KeygenMakesANewKeyFileAndNothingElse) {
    const RunResult made = oadtool({"keygen", "-o", "new.pem"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");
    const std::string pem = read_text(path("new.pem"));
    EXPECT_EQ(pem.rfind("-----BEGIN EC PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(pem.find("PARAMETERS"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(path("new.pem").c_str(), &info), 0);
    if (kit::testing::windows_programs()) {
        // On Windows the key file's access list names its creator alone;
        // wine keeps such a list as Unix bits that give others nothing.
        EXPECT_EQ(info.st_mode & 07, 0u);
    } else {
        EXPECT_EQ(info.st_mode & 07777, 0600u);
    }
    openssl({"ec", "-in", "new.pem", "-pubout", "-outform", "DER", "-out", "new.pub.der"});
    const Bytes der = read_bytes(path("new.pub.der"));
    const std::string expected =
        oadtool::testing::signInfoText(oadtool::testing::signerInfoOfRaw(Bytes(der.end() - 64, der.end()))) + "\n";
    EXPECT_EQ(made.out, expected);
    EXPECT_EQ(oadtool({"pubkey", "new.pem", "--format", "signinfo"}).out, expected);
    build("secure.hex", "new.pem", "bynewkey");
    EXPECT_EQ(oadtool({"verify", "bynewkey.bin", "--key", "new.pem", "--require-signature"}).status, 0);

    // Windows programs do not tell links apart: the link case is POSIX only.
    ASSERT_EQ(::symlink(path("target.pem").c_str(), path("link.pem").c_str()), 0);
    std::vector<const char*> existing_names = {"new.pem"};
    if (!kit::testing::windows_programs()) existing_names.push_back("link.pem");
    for (const char* existing : existing_names) {
        SCOPED_TRACE(existing);
        expectRun(oadtool({"keygen", "-o", existing}), 1, "",
                  std::string("oadtool: error: cannot create '") + existing + "': File exists\n");
    }
    EXPECT_EQ(read_text(path("new.pem")), pem);
    EXPECT_FALSE(kit::testing::exists(path("target.pem")));
    EXPECT_EQ(oadtool({"keygen"}).status, 2);
}

// pubkey in each format from each key form; the C form in full for the key
// of RFC 6979's P-256 example.
TEST_F(ExternalSigning, PubkeyFormats) {
    const Bytes raw = read_bytes(path("hsm.raw"));
    const std::string pem = read_text(path("hsm.pub.pem"));
    for (const char* key : {"hsm.pem", "hsm.pub.pem", "hsm.raw"}) {
        SCOPED_TRACE(key);
        expectRun(oadtool({"pubkey", key}), 0, pem, "");
        expectRun(oadtool({"pubkey", key, "--format", "pem"}), 0, pem, "");
        expectRun(oadtool({"pubkey", key, "--format", "raw"}), 0, std::string(raw.begin(), raw.end()), "");
        expectRun(oadtool({"pubkey", key, "--format", "signinfo"}), 0, hsmSignInfo() + "\n", "");
        std::filesystem::remove(path("exported.raw"));
        expectRun(oadtool({"pubkey", key, "--format", "raw", "-o", "exported.raw"}), 0, "", "");
        EXPECT_EQ(read_bytes(path("exported.raw")), raw);
    }

    write_bytes(path("rfc6979.raw"),
                {0x60, 0xfe, 0xd4, 0xba, 0x25, 0x5a, 0x9d, 0x31, 0xc9, 0x61, 0xeb, 0x74, 0xc6, 0x35, 0x6d, 0x68,
                 0xc0, 0x49, 0xb8, 0x92, 0x3b, 0x61, 0xfa, 0x6c, 0xe6, 0x69, 0x62, 0x2e, 0x60, 0xf2, 0x9f, 0xb6,
                 0x79, 0x03, 0xfe, 0x10, 0x08, 0xb8, 0xbc, 0x99, 0xa4, 0x1a, 0xe9, 0xe9, 0x56, 0x28, 0xbc, 0x64,
                 0xf2, 0xf1, 0xb2, 0x0c, 0x2d, 0x7e, 0x9f, 0x51, 0x77, 0xa3, 0xc2, 0x94, 0xd4, 0x46, 0x22, 0x99});
    expectRun(oadtool({"pubkey", "rfc6979.raw", "--format", "c"}), 0,
              R"(/* OAD image signer: EC P-256 public key, X then Y, each 32 bytes, most
 * significant byte first. signInfo 0x59E6EC7E68DE7735 */
#include <stdint.h>

extern const uint8_t oad_signer_public_key[64];

const uint8_t oad_signer_public_key[64] = {
    /* X */
    0x60, 0xfe, 0xd4, 0xba, 0x25, 0x5a, 0x9d, 0x31,
    0xc9, 0x61, 0xeb, 0x74, 0xc6, 0x35, 0x6d, 0x68,
    0xc0, 0x49, 0xb8, 0x92, 0x3b, 0x61, 0xfa, 0x6c,
    0xe6, 0x69, 0x62, 0x2e, 0x60, 0xf2, 0x9f, 0xb6,
    /* Y */
    0x79, 0x03, 0xfe, 0x10, 0x08, 0xb8, 0xbc, 0x99,
    0xa4, 0x1a, 0xe9, 0xe9, 0x56, 0x28, 0xbc, 0x64,
    0xf2, 0xf1, 0xb2, 0x0c, 0x2d, 0x7e, 0x9f, 0x51,
    0x77, 0xa3, 0xc2, 0x94, 0xd4, 0x46, 0x22, 0x99
};
)",
              "");

    const RunResult badFormat = oadtool({"pubkey", "hsm.pem", "--format", "der"});
    EXPECT_EQ(badFormat.status, 2);
    EXPECT_NE(badFormat.err.find("oadtool pubkey: error: argument --format: invalid choice: 'der' (choose from "
                                 "'pem', 'raw', 'c', 'signinfo')\n"),
              std::string::npos)
        << badFormat.err;
    expectRun(oadtool({"pubkey", "rsa.pem"}), 3, "",
              "oadtool: error: 'rsa.pem': the key is an RSA key; verification needs an EC P-256 key\n");
    expectRun(oadtool({"pubkey", "none.pem"}), 3, "",
              "oadtool: error: cannot open 'none.pem': No such file or directory\n");
}

// Runs oadtool in the test directory with a standard input that stays open
// and never delivers a byte: a pipe whose writing end the test holds, or a
// pseudo-terminal that is the run's controlling terminal (and its standard
// input). A run that waits for a pass phrase is killed after 10 seconds and
// reported as status -1. Standard output and error go to files.
struct OpenInputRun {
    int status = -1;
    std::string err;
};

// Why no pseudo-terminal can be had here (a root made by debootstrap has no
// /dev/pts), or nothing when one can.
std::optional<std::string> noTerminalReason() {
    int terminal = -1, other = -1;
    if (openpty(&terminal, &other, nullptr, nullptr, nullptr) != 0)
        return std::string("openpty failed: ") + std::strerror(errno);
    close(terminal);
    close(other);
    return std::nullopt;
}

OpenInputRun runWithOpenInput(const std::string& dir, const std::vector<std::string>& args, bool terminal) {
    int input = -1, held = -1;  // the run's standard input, and the end the test keeps
    if (terminal) {
        if (openpty(&held, &input, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty failed: " << std::strerror(errno);
            return {};
        }
    } else {
        int ends[2];
        if (pipe(ends) != 0) return {};
        input = ends[0];
        held = ends[1];
    }
    const std::string errPath = dir + "/open-input.err";
    std::vector<std::string> argv = kit::testing::program_command(kit::testing::program_path("oadtool"), args);
    std::vector<char*> raw;
    for (auto& arg : argv) raw.push_back(arg.data());
    raw.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        // A session of its own: without a terminal OpenSSL's prompt would
        // read standard input; with one it reads the terminal.
        setsid();
        if (terminal) ioctl(input, TIOCSCTTY, 0);
        dup2(input, 0);
        const int out = open("/dev/null", O_WRONLY);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        close(held);
        if (chdir(dir.c_str()) != 0) _exit(126);
        execvp(raw[0], raw.data());
        _exit(127);
    }
    close(input);
    OpenInputRun result;
    int waitStatus = 0;
    bool ended = false;
    for (int tick = 0; tick < 1000 && !ended; ++tick) {
        ended = waitpid(child, &waitStatus, WNOHANG) == child;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &waitStatus, 0);
    } else if (WIFEXITED(waitStatus)) {
        result.status = WEXITSTATUS(waitStatus);
    }
    close(held);
    result.err = read_text(errPath);
    return result;
}

// An encrypted private key is refused at once by every subcommand that reads
// a key, whatever standard input is: nothing waits for a pass phrase. Where
// no terminal can be had, the cases on a terminal are skipped, not failed.
TEST_F(ExternalSigning, EncryptedKeysAreRefusedWithoutAPrompt) {
    const std::optional<std::string> noTerminal = noTerminalReason();
    build("secure.hex", "hsm.pem", "enc-target");
    // PKCS #8 ("ENCRYPTED PRIVATE KEY") and SEC 1 with a DEK-Info header.
    openssl({"pkcs8", "-topk8", "-in", "hsm.pem", "-out", "enc.pem", "-passout", "pass:secret"});
    openssl({"ec", "-in", "hsm.pem", "-aes256", "-out", "enc-sec1.pem", "-passout", "pass:secret"});
    write_bytes(path("enc.sig"), Bytes(64, 1));
    const std::string refused =
        "the private key is encrypted; verification needs a public key, an unencrypted private key or a raw X||Y "
        "key\n";
    for (const std::string keyFile : {"enc.pem", "enc-sec1.pem"}) {
        const std::vector<std::vector<std::string>> commands = {
            {"verify", "enc-target.bin", "--key", keyFile},
            {"prepare", "enc-target.bin", "--key", keyFile, "--digest-out", "enc.digest"},
            {"attach", "enc-target.bin", "--signature", "enc.sig", "--key", keyFile},
            {"pubkey", keyFile},
        };
        for (const auto& command : commands) {
            for (bool terminal : {false, true}) {
                if (terminal && noTerminal) continue;
                SCOPED_TRACE(command[0] + " " + keyFile + (terminal ? " on a terminal" : " with a pipe"));
                const OpenInputRun run = runWithOpenInput(dir_->path(), command, terminal);
                EXPECT_EQ(run.status, 3);
                EXPECT_EQ(run.err, "oadtool: error: '" + keyFile + "': " + refused);
            }
        }
    }
    EXPECT_FALSE(kit::testing::exists(path("enc.digest")));
    if (noTerminal)
        GTEST_SKIP() << "the cases on a terminal: no pseudo-terminal here (" << *noTerminal
                     << "); the cases with a pipe ran";
}

}  // namespace
