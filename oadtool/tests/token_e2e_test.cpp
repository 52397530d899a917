// Keys in a PKCS #11 token through the real command lines: imagewright -k,
// oadtool sign --key, keygen -o and pubkey with a URI, against SoftHSM2
// tokens that each test makes in a temporary folder of its own with the
// Linux softhsm2-util. The Windows programs load SoftHSM2 built as a Windows
// DLL (KIT_WINE_SOFTHSM2_MODULE, from scripts/build-softhsm-mingw.sh), which
// keeps its tokens in the same files; without it the tests skip under wine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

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

// A PIN holding ';', '?' and '&' (written %26), the characters a URI's
// query may hold in a value: no run shows any of it, neither on success
// (verify's lines and JSON, the C comment pubkey writes for a source file)
// nor in an error line.
TEST_F(Token, APinIsNeverShown) {
    const std::string pin = "Zq;Wx&Vy?Ju";
    run("/usr/bin/softhsm2-util",
        {"--init-token", "--free", "--label", "special", "--pin", pin, "--so-pin", "so-" + pin}, 0);
    run("/usr/bin/softhsm2-util",
        {"--import", "key.pem", "--token", "special", "--label", "oad", "--id", "01", "--pin", pin}, 0);
    const std::string base = "pkcs11:token=special;object=oad?module-path=" + MODULE;
    const std::string key = base + "&pin-value=Zq;Wx%26Vy?Ju";
    const std::string shown = base + "&pin-value=\u2026";
    std::vector<RunResult> runs;
    auto keep = [&](const RunResult& result) -> const RunResult& { return runs.emplace_back(result); };

    EXPECT_EQ(keep(imagewright({"-k", key, "--verbose"}, "signed")).status, 0) << runs.back().err;
    ASSERT_EQ(imagewright({"--sign-later"}, "later").status, 0);
    EXPECT_EQ(keep(oadtool({"sign", "later.bin", "--key", key})).status, 0) << runs.back().err;
    ASSERT_EQ(oadtool({"keygen", "-o", "dev.pem"}).status, 0);
    std::string signInfo = oadtool({"pubkey", "key.pem", "--format", "signinfo"}).out;
    signInfo.pop_back();

    const RunResult& verified =
        keep(oadtool({"verify", "signed.bin", "--key", "dev.pem", "--key", key, "--require-signature"}));
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_NE(
        verified.out.find("\nsignInfo: ok: " + signInfo + ", the signer info of '" + shown +
                          "'\nsignature: ok: valid for '" + shown + "' (" + signInfo + ") over 226 signed bytes\n"),
        std::string::npos)
        << verified.out;
    const RunResult& json = keep(oadtool({"verify", "later.bin", "--key", key, "--require-signature", "--json"}));
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"key\": \"" + shown + "\""), std::string::npos) << json.out;
    EXPECT_EQ(nlohmann::json::parse(json.out).dump().find("Wx"), std::string::npos);
    const RunResult& source = keep(oadtool({"pubkey", "dev.pem", key, "--format", "c"}));
    EXPECT_EQ(source.status, 0) << source.err;
    EXPECT_NE(source.out.find("/* signInfo " + signInfo + ", from " + shown + " */\n"), std::string::npos)
        << source.out;

    struct Failure {
        std::string key;
        std::string message;  // after "oadtool: error: "
    };
    const Failure failures[] = {
        {base + "&pin-value=Zq;Wx%26Vy?Jx",
         "'" + shown +
             "': wrong PIN for token 'special' (CKR_PIN_INCORRECT; tried once and not again, so that the "
             "token does not lock)"},
        {base + "&PIN-VALUE=Zq;Wx%26Vy?Ju",
         "'" + base +
             "&PIN-VALUE=\u2026': unknown query attribute 'PIN-VALUE' (known: module-path, pin-source, "
             "pin-value)"},
        {base + "&pin-value=Zq;Wx&Vy?Ju",
         "'" + shown + "&\u2026': a query attribute has no value ('='); write a '&' in a value as %26"},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.key);
        const RunResult& sign = keep(oadtool({"sign", "later.bin", "--key", failure.key}));
        EXPECT_EQ(sign.status, 3);
        EXPECT_EQ(sign.err, "oadtool: error: " + failure.message + "\n");
        const RunResult& pubkey = keep(oadtool({"pubkey", failure.key}));
        EXPECT_EQ(pubkey.status, 3);
        EXPECT_NE(pubkey.err.find(failure.message.substr(0, failure.message.find("': ") + 3)), std::string::npos)
            << pubkey.err;
        EXPECT_EQ(keep(imagewright({"-k", failure.key}, "failed")).status, 1);
    }
    for (const RunResult& result : runs) {
        for (const char* piece : {"Zq", "Wx", "Vy", "Ju"}) {
            EXPECT_EQ(result.out.find(piece), std::string::npos) << piece << " in " << result.out;
            EXPECT_EQ(result.err.find(piece), std::string::npos) << piece << " in " << result.err;
        }
    }
}

// keygen refuses an id that a key of the token has, as it refuses a label:
// the key that had it still signs.
TEST_F(Token, KeygenRefusesAnIdTheTokenHas) {
    const std::string taken =
        "pkcs11:token=release;object=new;id=%01?module-path=" + MODULE + "&pin-source=file:pin.txt";
    const RunResult made = oadtool({"keygen", "-o", taken});
    EXPECT_EQ(made.status, 3);
    EXPECT_EQ(made.out, "");
    EXPECT_EQ(made.err, "oadtool: error: '" + taken +
                            "': token 'release' already holds a key with id 01; a new key needs an id of its own\n");
    ASSERT_EQ(imagewright({"--sign-later"}, "image").status, 0);
    const RunResult signedImage = oadtool({"sign", "image.bin", "--key", uri("oad")});
    EXPECT_EQ(signedImage.status, 0) << signedImage.err;
    EXPECT_EQ(oadtool({"verify", "image.bin", "--key", "key.pub.pem"}).status, 0);
}

// A file name with a NUL byte in it (%00) is refused: the system would open
// the part before it, a file the URI shown does not name. The image is left
// as it was.
TEST_F(Token, NulBytesInFileNamesAreRefused) {
    ASSERT_EQ(imagewright({"--sign-later"}, "target").status, 0);
    const Bytes before = read_bytes(dir.file("target.bin"));
    struct Case {
        std::string key;
        std::string attribute;
    };
    const Case cases[] = {
        {"pkcs11:token=release;object=oad?module-path=" + MODULE + "%00.other&pin-source=file:pin.txt", "module-path"},
        {"pkcs11:token=release;object=oad?module-path=" + MODULE + "&pin-source=file:pin.txt%00.other", "pin-source"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const RunResult sign = oadtool({"sign", "target.bin", "--key", c.key});
        EXPECT_EQ(sign.status, 3);
        EXPECT_EQ(sign.err,
                  "oadtool: error: '" + c.key + "': attribute '" + c.attribute + "' holds a NUL byte (%00)\n");
        EXPECT_EQ(read_bytes(dir.file("target.bin")), before);
        EXPECT_EQ(imagewright({"-k", c.key}, "built").status, 1);
        EXPECT_FALSE(std::filesystem::exists(dir.file("built.bin")));
    }
}

// A module whose function list holds NULL entries is refused with status 3
// before any call into it (each function it gives ends the process with
// status 99).
TEST_F(Token, ModuleWithNullEntriesIsRefused) {
    if (kit::testing::windows_programs()) GTEST_SKIP() << "the test module is a Linux shared library";
    ASSERT_EQ(imagewright({"--sign-later"}, "target").status, 0);
    const Bytes before = read_bytes(dir.file("target.bin"));
    const std::string module = NULL_ENTRIES_MODULE;
    const std::string key = "pkcs11:token=release;object=oad?module-path=" + module + "&pin-source=file:pin.txt";
    const std::string message = "oadtool: error: '" + key + "': the PKCS#11 module '" + module +
                                "' gives no C_GetTokenInfo (a NULL entry in its function list)\n";
    const RunResult sign = oadtool({"sign", "target.bin", "--key", key});
    EXPECT_EQ(sign.status, 3);
    EXPECT_EQ(sign.err, message);
    EXPECT_EQ(read_bytes(dir.file("target.bin")), before);
    const RunResult pubkey = oadtool({"pubkey", key});
    EXPECT_EQ(pubkey.status, 3);
    EXPECT_EQ(pubkey.err, message);
    const RunResult keygen = oadtool({"keygen", "-o", key});
    EXPECT_EQ(keygen.status, 3);
    EXPECT_EQ(keygen.err, message);
    const RunResult build = imagewright({"-k", key}, "built");
    EXPECT_EQ(build.status, 1);
    EXPECT_NE(build.err.find("gives no C_GetTokenInfo"), std::string::npos) << build.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("built.bin")));
}

}  // namespace
