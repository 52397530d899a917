// Keys in a PKCS #11 token through the real command lines: imagewright -k,
// oadtool sign --key, keygen -o and pubkey with a URI, against SoftHSM2
// tokens that each test makes in a temporary folder of its own with the
// Linux softhsm2-util. The Windows programs load SoftHSM2 built as a Windows
// DLL (KIT_WINE_SOFTHSM2_MODULE, from scripts/build-softhsm-mingw.sh), which
// keeps its tokens in the same files; without it the tests skip under wine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "oadimage/testing/image_parts.hpp"
#include "oadtool/testing/finished_images.hpp"
#include "platform/testing/run_program.hpp"

namespace {

using namespace oad::testing;
using kit::testing::EnvSetting;
using kit::testing::read_bytes;
using kit::testing::read_text;
using kit::testing::RunResult;
using kit::testing::TempDir;
using kit::testing::write_text;
using oadtool::testing::SECURE_APP;
using oadtool::testing::SIGNATURE;

// The module the programs under test load; empty when they have none.
std::string moduleUnderTest() {
    if (!kit::testing::windows_programs()) return SOFTHSM2_MODULE;
    const char* dll = std::getenv("KIT_WINE_SOFTHSM2_MODULE");
    return dll ? dll : "";
}

const std::string MODULE = moduleUnderTest();
const std::string PIN = "4711-token-pin";

class Token : public ::testing::Test {
protected:
    TempDir dir;
    std::vector<EnvSetting> env;

    void SetUp() override {
        if (MODULE.empty()) GTEST_SKIP() << "no SoftHSM2 DLL for the Windows programs (KIT_WINE_SOFTHSM2_MODULE)";
        write_text(dir.file("softhsm2.conf"),
                   "directories.tokendir = " + dir.path() + "\nobjectstore.backend = file\nlog.level = ERROR\n");
        env = {{"SOFTHSM2_CONF", dir.file("softhsm2.conf")}};
        write_text(dir.file("secure.hex"), hexText({{0, SECURE_APP}}));
        write_text(dir.file("pin.txt"), PIN + "\n");
        run("/usr/bin/softhsm2-util",
            {"--init-token", "--free", "--label", "release", "--pin", PIN, "--so-pin", "so-" + PIN}, 0);
        run("/usr/bin/openssl",
            {"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "key.pem"}, 0);
        run("/usr/bin/openssl", {"ec", "-in", "key.pem", "-pubout", "-out", "key.pub.pem"}, 0);
        run("/usr/bin/softhsm2-util",
            {"--import", "key.pem", "--token", "release", "--label", "oad", "--id", "01", "--pin", PIN}, 0);
    }

    RunResult run(const std::string& program, const std::vector<std::string>& args, std::optional<int> status = {},
                  const std::vector<EnvSetting>& extra = {}) {
        kit::testing::RunOptions options;
        options.cwd = dir.path();
        options.env = env;
        options.env.insert(options.env.end(), extra.begin(), extra.end());
        RunResult result = kit::testing::run(program, args, options);
        if (status) {
            EXPECT_EQ(result.status, *status) << program << ": " << result.out << result.err;
        }
        return result;
    }
    RunResult oadtool(const std::vector<std::string>& args, const std::vector<EnvSetting>& extra = {}) {
        return run(kit::testing::program_path("oadtool"), args, {}, extra);
    }
    RunResult imagewright(const std::vector<std::string>& extra, const std::string& output,
                          const std::vector<EnvSetting>& more = {}) {
        std::vector<std::string> args = {"iar", dir.path(), "1", "-hex1", "secure.hex", "-hex2", "secure.hex"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-o", output});
        return run(kit::testing::program_path("imagewright"), args, {}, more);
    }
    static std::string uri(const std::string& object, const std::string& query = "&pin-source=file:pin.txt") {
        return "pkcs11:token=release;object=" + object + "?module-path=" + MODULE + query;
    }
};

const std::vector<EnvSetting> EPOCH = {{"SOURCE_DATE_EPOCH", "1700000000"}};

// A token key signs in imagewright and in oadtool sign: the image is the one
// the same key as a file signs, but for the 64 signature bytes (the token
// draws its own nonce) and the CRC; it verifies against the file's public
// key. pubkey of the URI gives what pubkey of the file gives, in every form.
TEST_F(Token, TokenKeySignsLikeTheKeyFile) {
    ASSERT_EQ(imagewright({"-k", "key.pem"}, "file", EPOCH).status, 0);
    const Bytes file = read_bytes(dir.file("file.bin"));

    const RunResult built = imagewright({"-k", uri("oad")}, "token", EPOCH);
    ASSERT_EQ(built.status, 0) << built.err;
    ASSERT_EQ(imagewright({"--sign-later"}, "later").status, 0);
    const RunResult signedLater = oadtool({"sign", "later.bin", "--key", uri("oad")}, EPOCH);
    ASSERT_EQ(signedLater.status, 0) << signedLater.err;
    for (const char* image : {"token.bin", "later.bin"}) {
        SCOPED_TRACE(image);
        const Bytes bytes = read_bytes(dir.file(image));
        ASSERT_EQ(bytes.size(), file.size());
        EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + SIGNATURE),
                  Bytes(file.begin() + 12, file.begin() + SIGNATURE));
        EXPECT_EQ(Bytes(bytes.begin() + SIGNATURE + 64, bytes.end()), Bytes(file.begin() + SIGNATURE + 64, file.end()));
        EXPECT_EQ(oadtool({"verify", image, "--key", "key.pub.pem"}).status, 0);
    }

    for (const char* format : {"pem", "raw", "c", "signinfo"}) {
        SCOPED_TRACE(format);
        const RunResult fromToken = oadtool({"pubkey", uri("oad"), "--format", format});
        EXPECT_EQ(fromToken.status, 0) << fromToken.err;
        EXPECT_EQ(fromToken.out, oadtool({"pubkey", "key.pem", "--format", format}).out);
    }
}

// A token key signs an attestation: the independent DSSE check accepts it
// with the key file's public key, and verify takes the token's URI as the
// key the envelope is checked with.
TEST_F(Token, TokenKeySignsAnAttestation) {
    ASSERT_EQ(imagewright({"-k", uri("oad")}, "token", EPOCH).status, 0);
    const RunResult attested = oadtool({"attest", "token.bin", "--key", uri("oad"), "-o", "token.dsse.json"}, EPOCH);
    ASSERT_EQ(attested.status, 0) << attested.err;
    EXPECT_EQ(attested.err, "");
    const RunResult check = run("/usr/bin/python3", {std::string(KIT_OADTOOL_TESTING_DIR) + "/check_dsse.py",
                                                     "token.dsse.json", "key.pub.pem", "token.bin"});
    EXPECT_EQ(check.out, "valid\n") << check.err;
    const RunResult verified =
        oadtool({"verify", "token.bin", "--key", uri("oad", ""), "--attestation", "token.dsse.json"});
    EXPECT_EQ(verified.status, 0) << verified.out;
}

// keygen in the token: the signer info printed is the new key's, pubkey and
// sign use it, and a second keygen with that label is refused.
TEST_F(Token, KeygenMakesTheKeyInTheToken) {
    const RunResult made = oadtool({"keygen", "-o", uri("fresh")});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");
    EXPECT_EQ(made.out, oadtool({"pubkey", uri("fresh"), "--format", "signinfo"}).out);
    ASSERT_EQ(oadtool({"pubkey", uri("fresh"), "-o", "fresh.pub.pem"}).status, 0);
    ASSERT_EQ(imagewright({"--sign-later"}, "image").status, 0);
    ASSERT_EQ(oadtool({"sign", "image.bin", "--key", uri("fresh")}).status, 0);
    EXPECT_EQ(oadtool({"verify", "image.bin", "--key", "fresh.pub.pem"}).status, 0);

    const RunResult again = oadtool({"keygen", "-o", uri("fresh")});
    EXPECT_EQ(again.status, 3);
    EXPECT_EQ(again.out, "");
    EXPECT_NE(again.err.find("fresh"), std::string::npos) << again.err;
}

// A token's public key is read without a PIN: pubkey exports it, and verify
// takes the URI as a key of its ring, named with its PIN elided.
TEST_F(Token, PublicKeysNeedNoPin) {
    for (const char* format : {"pem", "signinfo"}) {
        SCOPED_TRACE(format);
        const RunResult fromToken = oadtool({"pubkey", uri("oad", ""), "--format", format});
        EXPECT_EQ(fromToken.status, 0) << fromToken.err;
        EXPECT_EQ(fromToken.out, oadtool({"pubkey", "key.pem", "--format", format}).out);
    }
    ASSERT_EQ(imagewright({"-k", "key.pem"}, "signed").status, 0);
    ASSERT_EQ(oadtool({"keygen", "-o", "dev.pem"}).status, 0);
    const std::string signInfo = oadtool({"pubkey", "key.pem", "--format", "signinfo"}).out;
    const std::string shown = "pkcs11:token=release;object=oad?module-path=" + MODULE + "&pin-value=\u2026";
    EXPECT_EQ(oadtool({"verify", "signed.bin", "--key", uri("oad", ""), "--require-signature"}).status, 0);
    const RunResult verified = oadtool(
        {"verify", "signed.bin", "--key", "dev.pem", "--key", uri("oad", "&pin-value=" + PIN), "--require-signature"});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_NE(verified.out.find("\nsignature: ok: valid for '" + shown + "' (" +
                                signInfo.substr(0, signInfo.size() - 1) + ")"),
              std::string::npos)
        << verified.out;
    EXPECT_EQ(verified.out.find(PIN), std::string::npos);
}

// Failures: one message naming the redacted URI, never the PIN; status 3 in
// oadtool, 1 in imagewright; nothing written.
TEST_F(Token, FailuresNameTheUriButNeverThePin) {
    ASSERT_EQ(imagewright({"--sign-later"}, "target").status, 0);
    const Bytes before = read_bytes(dir.file("target.bin"));
    const std::string wrongPin = "&pin-value=wrong-pin-9";
    const std::string keys[] = {
        uri("oad", wrongPin),
        uri("nosuchkey", "&pin-value=" + PIN),
        "pkcs11:token=nosuchtoken;object=oad?module-path=" + MODULE + "&pin-value=" + PIN,
        "pkcs11:token=release;object=oad?module-path=/nonexistent/module.so&pin-value=" + PIN,
    };
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        const RunResult sign = oadtool({"sign", "target.bin", "--key", key});
        EXPECT_EQ(sign.status, 3);
        EXPECT_EQ(sign.err.rfind("oadtool: error: ", 0), 0u) << sign.err;
        EXPECT_NE(sign.err.find("pin-value=\u2026"), std::string::npos) << sign.err;
        EXPECT_EQ(read_bytes(dir.file("target.bin")), before);
        std::filesystem::remove(dir.file("built.bin"));
        const RunResult build = imagewright({"-k", key}, "built");
        EXPECT_EQ(build.status, 1);
        EXPECT_FALSE(std::filesystem::exists(dir.file("built.bin")));
        for (const RunResult* result : {&sign, &build}) {
            EXPECT_EQ(result->err.find(PIN), std::string::npos) << result->err;
            EXPECT_EQ(result->err.find("wrong-pin-9"), std::string::npos) << result->err;
            EXPECT_EQ(result->out.find(PIN), std::string::npos);
        }
        const RunResult pubkey = oadtool({"pubkey", key});
        EXPECT_EQ(pubkey.status, 3);
        EXPECT_EQ(pubkey.err.find(PIN), std::string::npos) << pubkey.err;
    }
}

}  // namespace
