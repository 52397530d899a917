// End to end through the imagewright program: secure images of types 1, 2, 7
// and 3 are signed with the key given by -k, "sign.bin" lands in the working
// directory, the --verbose report shows the signed header, and a refused key
// leaves the image unsigned. Also the report of an unsigned image.
#include <chrono>
#include <gtest/gtest.h>

#include <filesystem>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "oadimage/testing/image_parts.hpp"
#include "keysource/testing/signing_keys.hpp"
#include "platform/testing/golden.hpp"
#include "platform/testing/run_program.hpp"

namespace {

using namespace oad::testing;
using kit::testing::exists;
using kit::testing::golden;
using kit::testing::program_path;
using kit::testing::read_bytes;
using kit::testing::RunResult;
using kit::testing::TempDir;
using kit::testing::write_bytes;
using kit::testing::write_text;

using oad::testing::ecKey;
using oad::testing::Key;
using oad::testing::verifies;

std::string pem(EVP_PKEY* key, const char* structure) {
    BIO* bio = BIO_new(BIO_s_mem());
    OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_KEYPAIR, "PEM", structure, nullptr);
    EXPECT_TRUE(ctx && OSSL_ENCODER_to_bio(ctx, bio) == 1);
    OSSL_ENCODER_CTX_free(ctx);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(size));
    BIO_free(bio);
    return text;
}

// The signer info of the key as the report shows it: the last 8 bytes of
// SHA-256(X||Y), read as a little-endian number.
std::string signerInfoText(EVP_PKEY* key) {
    unsigned char point[65];
    size_t size = 0;
    EXPECT_EQ(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point, &size), 1);
    unsigned char digest[32];
    EVP_Digest(point + 1, 64, digest, nullptr, EVP_sha256(), nullptr);
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(kit::load_le(digest + 24, 8)));
    return text;
}

// Every image here is laid out alike: fixed header, boundary segment at 44,
// security segment at 68, image segment at 153 up to the end.
constexpr size_t SECURITY = 68;
constexpr size_t SIGNATURE = SECURITY + 21;
constexpr size_t IMAGE_SEG = 153;

Bytes messageOfLayout(const Bytes& image) {
    Bytes message(image.begin() + 12, image.begin() + 16);
    message.insert(message.end(), image.begin() + 18, image.begin() + 44);
    message.insert(message.end(), image.begin() + 44, image.begin() + SIGNATURE);
    message.insert(message.end(), image.begin() + IMAGE_SEG, image.end());
    return message;
}

Bytes signatureOf(const Bytes& image) { return Bytes(image.begin() + SIGNATURE, image.begin() + SIGNATURE + 64); }

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// A linked image at `base` running to `endAddr`, with or without a
// security segment.
Bytes linkedImage(uint32_t base, uint32_t endAddr, uint8_t imgType, bool secure) {
    Header h;
    h.imgEndAddr = endAddr;
    h.imgType = imgType;
    Bytes image = secure ? concat({header(h), boundarySeg(), securitySeg(), imageSeg(base)})
                         : concat({header(h), boundarySeg(), imageSeg(base)});
    Bytes payload = filler(endAddr - base + 1 - image.size(), 0x21);
    image.insert(image.end(), payload.begin(), payload.end());
    return image;
}

constexpr uint32_t BOUNDARY = 0x1000;
constexpr uint32_t APP_END = 0x12D;     // 302 bytes, a build rounds up to 304
constexpr uint32_t STACK_END = 0x10FD;  // 254 bytes from the boundary, 256 after rounding

// The report tables of the images built here are golden templates
// (imagewright/testdata/report_*.txt): each {NAME} stands for a value that
// differs between images and is filled in before the whole text is compared.
std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
        auto at = text.find(name);
        EXPECT_NE(at, std::string::npos) << name;
        if (at != std::string::npos) text.replace(at, name.size(), value);
    }
    return text;
}

// A project directory with the HEX inputs and a key, and a separate working
// directory from which imagewright runs.
class SecureBuild : public ::testing::Test {
protected:
    void SetUp() override {
        write_text(proj_.file("app.hex"), hexText({{0, linkedImage(0, APP_END, 1, true)}}));
        write_text(proj_.file("stack.hex"), hexText({{BOUNDARY, linkedImage(BOUNDARY, STACK_END, 2, true)}}));
        write_text(proj_.file("plain.hex"), hexText({{0, linkedImage(0, APP_END, 1, false)}}));
        write_text(proj_.file("boundary.txt"), "-D TAVRO_STACK0_START=0x1000\n");
        keyPem_ = pem(key_.get(), "type-specific");
        write_text(keyPath(), keyPem_);
    }

    RunResult run(std::vector<std::string> args, std::vector<kit::testing::EnvSetting> env = {}) {
        auto result = kit::testing::run(program_path("imagewright"), args, {work_.path(), "", 60, env});
        std::istringstream lines(keyPem_);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("-----") != std::string::npos) continue;
            EXPECT_EQ(result.out.find(line), std::string::npos) << "private key in the output";
            EXPECT_EQ(result.err.find(line), std::string::npos) << "private key in the output";
        }
        return result;
    }

    std::string keyPath() const { return proj_.file("key.pem"); }

    // The report template filled with what the signed image must show.
    std::string expectedReport(const Bytes& image, const std::string& imgType, const std::string& imgNo,
                               uint32_t start) {
        const Bytes signature = signatureOf(image);
        std::string signatureText = "0x";
        for (size_t word = 0; word < 8; ++word)
            signatureText += hex(kit::load_le(signature.data() + 8 * word, 8)).substr(2);
        const auto crc = static_cast<uint32_t>(
            ::crc32(::crc32(0, nullptr, 0), image.data() + 12, static_cast<uInt>(image.size() - 12)));
        return fill(golden("report_header.txt") + golden("report_boundary.txt") + golden("report_security.txt") +
                        golden("report_contiguous.txt"),
                    {
                        {"{CRC}", hex(crc)},
                        {"{IMGTYPE}", imgType},
                        {"{IMGNO}", imgNo},
                        {"{LEN}", hex(image.size())},
                        {"{END}", hex(start + image.size() - 1)},
                        {"{TIMESTAMP}", hex(field(image, SECURITY + 9, 4))},
                        {"{SIGNINFO}", signerInfoText(key_.get())},
                        {"{SIGNATURE}", signatureText},
                        {"{SEGLEN}", hex(image.size() - IMAGE_SEG)},
                        {"{START}", hex(start)},
                    });
    }

    // The image is signed by the test key over its own message, its CRC is
    // stored after the signature, and the time stamp is the time of the run.
    void expectSigned(const Bytes& image, uint32_t before, uint32_t after) {
        EXPECT_TRUE(verifies(key_.get(), messageOfLayout(image), signatureOf(image)));
        const auto crc = static_cast<uint32_t>(
            ::crc32(::crc32(0, nullptr, 0), image.data() + 12, static_cast<uInt>(image.size() - 12)));
        EXPECT_EQ(field(image, 8, 4), crc);
        EXPECT_GE(field(image, SECURITY + 9, 4), before);
        EXPECT_LE(field(image, SECURITY + 9, 4), after);
    }

    TempDir proj_;
    TempDir work_;
    Key key_ = ecKey("P-256");
    std::string keyPem_;
};

// The clock the signing step reads. time() may lag it by a few milliseconds
// (it reads the coarse clock), so a test that compares with time() would fail
// now and then at a second's boundary.
uint32_t now() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

TEST_F(SecureBuild, SingleImagesAreSignedIntoTheWorkingDirectory) {
    struct Case {
        std::string name;
        std::vector<std::string> args;  // after ProjType, ProjDir
        std::string output;
        size_t length;
        std::string imgType;
        std::string imgNo;  // a stack build keeps the linked type and number
        uint32_t start;
    };
    const Case cases[] = {
        {"application", {"1", "-hex1", "app.hex", "-hex2", "stack.hex"}, "app", 304, "0x1", "0x0", 0},
        {"merged app", {"7", "-hex1", "app.hex"}, "app", 304, "0x7", "0x0", 0},
        {"stack",
         {"2", "-bdf", proj_.file("boundary.txt"), "-hex1", "stack.hex"},
         "stack",
         256,
         "0x2",
         "0x5",
         BOUNDARY},
    };
    for (const auto& c : cases) {
        for (bool verbose : {false, true}) {
            SCOPED_TRACE(c.name + (verbose ? " --verbose" : ""));
            std::vector<std::string> args = {"iar", proj_.path()};
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.insert(args.end(), {"-k", keyPath(), "-o", c.output});
            if (verbose) args.push_back("--verbose");
            std::remove(work_.file("sign.bin").c_str());

            const uint32_t before = now();
            auto result = run(args);
            const uint32_t after = now();
            ASSERT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err, "");

            const Bytes image = read_bytes(proj_.file(c.output + ".bin"));
            ASSERT_EQ(image.size(), c.length);
            expectSigned(image, before, after);
            EXPECT_EQ(read_bytes(work_.file("sign.bin")), signatureOf(image));
            EXPECT_FALSE(exists(proj_.file("sign.bin")));
            EXPECT_EQ(result.out, verbose ? expectedReport(image, c.imgType, c.imgNo, c.start) : "");
        }
    }
}

TEST_F(SecureBuild, CombinedBuildSignsBothImages) {
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "--verbose" : "quiet");
        std::vector<std::string> args = {"iar",
                                         proj_.path(),
                                         "3",
                                         "-hex1",
                                         "app.hex",
                                         "-hex2",
                                         proj_.file("stack.hex"),
                                         "-bdf",
                                         proj_.file("boundary.txt"),
                                         "-k",
                                         keyPath(),
                                         "-o",
                                         "combo"};
        if (verbose) args.push_back("-verbose");
        const uint32_t before = now();
        auto result = run(args);
        const uint32_t after = now();
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");

        const Bytes app = read_bytes(proj_.file("combo.bin"));
        const Bytes merged = read_bytes(proj_.file("combo_merged.bin"));
        ASSERT_EQ(app.size(), 304u);
        ASSERT_EQ(merged.size(), STACK_END + 1u);
        EXPECT_EQ(field(app, 18, 1), 3u);
        EXPECT_EQ(field(merged, 18, 1), 3u);
        expectSigned(app, before, after);
        expectSigned(merged, before, after);
        EXPECT_NE(signatureOf(app), signatureOf(merged));
        // The last signature made is the merged image's.
        EXPECT_EQ(read_bytes(work_.file("sign.bin")), signatureOf(merged));
        EXPECT_FALSE(exists(proj_.file("sign.bin")));
        // The report shows the application image, not the merged one.
        EXPECT_EQ(result.out, verbose ? expectedReport(app, "0x3", "0x0", 0) : "");
    }
}

// "sign.bin" is a name the program chooses: a link planted under that name
// (a shared workspace, say) is replaced by a regular file holding the
// signature, and the file it points at is left alone, whatever it is.
TEST_F(SecureBuild, APlantedSignBinLinkIsReplacedNotWrittenThrough) {
    if (kit::testing::windows_programs()) GTEST_SKIP() << "Windows programs do not tell links apart";
    write_text(proj_.file("important.txt"), "keep me");
    struct Case {
        std::string name;
        std::string target;  // what the link points at
    };
    const Case cases[] = {
        {"a file elsewhere", proj_.file("important.txt")},
        {"the key file", keyPath()},
        {"the image being signed", proj_.file("app.bin")},
        {"nothing", work_.file("nowhere")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(work_.file("sign.bin").c_str());
        std::remove(proj_.file("app.bin").c_str());
        ASSERT_EQ(::symlink(c.target.c_str(), work_.file("sign.bin").c_str()), 0);
        const Bytes targetBefore = exists(c.target) ? read_bytes(c.target) : Bytes();

        const uint32_t before = now();
        auto result =
            run({"iar", proj_.path(), "1", "-hex1", "app.hex", "-hex2", "stack.hex", "-k", keyPath(), "-o", "app"});
        const uint32_t after = now();
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");

        const Bytes image = read_bytes(proj_.file("app.bin"));
        ASSERT_EQ(image.size(), 304u);
        expectSigned(image, before, after);
        struct stat entry {};
        ASSERT_EQ(::lstat(work_.file("sign.bin").c_str(), &entry), 0);
        EXPECT_TRUE(S_ISREG(entry.st_mode));
        EXPECT_EQ(read_bytes(work_.file("sign.bin")), signatureOf(image));
        if (c.target != proj_.file("app.bin")) {
            EXPECT_EQ(exists(c.target) ? read_bytes(c.target) : Bytes(), targetBefore);
        }
    }
    EXPECT_EQ(kit::testing::read_text(proj_.file("important.txt")), "keep me");
    EXPECT_EQ(kit::testing::read_text(keyPath()), keyPem_);
    EXPECT_FALSE(exists(work_.file("nowhere")));
}

// A key that cannot sign ends the run before anything is written: no
// "sign.bin", no image file where none stood, and the previous image file,
// where one stood, as it was.
TEST_F(SecureBuild, RefusedKeysLeaveNoImage) {
    Key p384 = ecKey("P-384");
    write_text(proj_.file("p384.pem"), pem(p384.get(), "PrivateKeyInfo"));
    write_text(proj_.file("public.pem"),
               "-----BEGIN PUBLIC KEY-----\nMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE\n-----END PUBLIC KEY-----\n");
    struct Case {
        std::string name;
        std::vector<std::string> keyArgs;
        std::string err;
    };
    const Case cases[] = {
        {"P-384 key",
         {"-k", proj_.file("p384.pem")},
         "'" + proj_.file("p384.pem") + "': the EC key is on curve secp384r1; signing needs a P-256 key\n"},
        {"public key only",
         {"-k", proj_.file("public.pem")},
         "'" + proj_.file("public.pem") + "': no PEM private key found; signing needs a PEM EC P-256 private key\n"},
        {"missing key file",
         {"-k", proj_.file("none.pem")},
         "cannot open '" + proj_.file("none.pem") + "': No such file or directory\n"},
        {"no key file", {}, "Key file not specified for secure image!\n"},
        {"-k without a value", {"-k"}, "Key file not specified for secure image!\n"},
    };
    const Bytes previous = {'p', 'r', 'e', 'v'};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"iar", proj_.path(), "7", "-hex1", "app.hex", "-o", "app", "--verbose"};
        args.insert(args.end(), c.keyArgs.begin(), c.keyArgs.end());
        std::filesystem::remove(proj_.file("app.bin"));
        auto result = run(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_FALSE(exists(work_.file("sign.bin")));
        EXPECT_FALSE(exists(proj_.file("app.bin")));

        write_bytes(proj_.file("app.bin"), previous);
        result = run(args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(read_bytes(proj_.file("app.bin")), previous);
    }
}

TEST_F(SecureBuild, UnsignedImageReport) {
    auto result = run({"zelo", proj_.path(), "0", "-hex1", "plain.hex", "-o", "plain", "-k", keyPath(), "--verbose"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(exists(work_.file("sign.bin")));
    const Bytes image = read_bytes(proj_.file("plain.bin"));
    ASSERT_EQ(image.size(), 304u);
    const auto crc =
        static_cast<uint32_t>(::crc32(::crc32(0, nullptr, 0), image.data() + 12, static_cast<uInt>(image.size() - 12)));
    const std::string expected =
        golden("report_header.txt") + golden("report_boundary.txt") + golden("report_contiguous.txt");
    EXPECT_EQ(result.out, fill(expected, {{"{CRC}", hex(crc)},
                                          {"{IMGTYPE}", "0x0"},
                                          {"{IMGNO}", "0x0"},
                                          {"{LEN}", "0x130"},
                                          {"{END}", "0x12F"},
                                          {"{SEGLEN}", "0xEC"},
                                          {"{START}", "0x0"}}));
}

// A boundary segment of 28 bytes builds, but the report cannot decode it: the
// header table stays on standard output, the error goes to standard error.
TEST_F(SecureBuild, ReportStopsAtARecordItCannotDecode) {
    Header h;
    h.imgEndAddr = 0x7F;
    Bytes boundary = segment(0, 28, 28);
    Bytes image = concat({header(h), boundary, imageSeg(0)});
    Bytes payload = filler(0x80 - image.size(), 0x33);
    image.insert(image.end(), payload.begin(), payload.end());
    write_text(proj_.file("odd.hex"), hexText({{0, image}}));

    auto result = run({"iar", proj_.path(), "0", "-hex1", "odd.hex", "-o", "odd", "--verbose"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "'" + proj_.path() + kit::testing::joining_separator() +
                              "odd.bin': boundary segment at offset 0x2c has length 28, expected 24\n");
    const Bytes built = read_bytes(proj_.file("odd.bin"));
    ASSERT_EQ(built.size(), 0x80u);
    const auto crc =
        static_cast<uint32_t>(::crc32(::crc32(0, nullptr, 0), built.data() + 12, static_cast<uInt>(built.size() - 12)));
    EXPECT_EQ(field(built, 8, 4), crc);
    EXPECT_EQ(
        result.out,
        fill(golden("report_header.txt"),
             {{"{CRC}", hex(crc)}, {"{IMGTYPE}", "0x0"}, {"{IMGNO}", "0x0"}, {"{LEN}", "0x80"}, {"{END}", "0x7F"}}));
}

}  // namespace

// Whether the openssl command line verifies the r||s signature over the
// message with the public key in `publicKeyPem`, the signature given to it
// in DER as openssl writes it.
bool opensslVerifies(const std::string& publicKeyPem, const Bytes& message, const Bytes& rs) {
    TempDir dir;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), 32, nullptr), BN_bin2bn(rs.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int derLen = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    kit::testing::write_bytes(dir.file("sig.der"), Bytes(der, der + derLen));
    OPENSSL_free(der);
    kit::testing::write_bytes(dir.file("message.bin"), message);
    const auto result = kit::testing::run("/usr/bin/openssl", {"dgst", "-sha256", "-verify", publicKeyPem, "-signature",
                                                               dir.file("sig.der"), dir.file("message.bin")});
    EXPECT_EQ(result.err, "");
    return result.status == 0 && result.out == "Verified OK\n";
}

// With SOURCE_DATE_EPOCH a signed type 1 and a type 3 build give the same
// files byte for byte on every run: images, merged files, "sign.bin". The
// time stamp is the variable's, and openssl verifies every signature.
TEST_F(SecureBuild, SourceDateEpochMakesSignedBuildsReproducible) {
    write_text(proj_.file("public.pem"), oad::testing::publicPem(key_.get()));
    const std::vector<kit::testing::EnvSetting> epoch = {{"SOURCE_DATE_EPOCH", "1700000000"}};
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::vector<std::string> outputs;  // in the project directory
        std::vector<std::string> signedImages;
    };
    const Case cases[] = {
        {"type 1",
         {"iar", proj_.path(), "1", "-hex1", "app.hex", "-hex2", "stack.hex", "-k", keyPath(), "-o", "app"},
         {"app.bin"},
         {"app.bin"}},
        {"type 3",
         {"iar", proj_.path(), "3", "-hex1", "app.hex", "-hex2", proj_.file("stack.hex"), "-bdf",
          proj_.file("boundary.txt"), "-k", keyPath(), "-o", "combo"},
         {"combo.bin", "combo_merged.bin", "combo_merged.hex", "stack.bin"},
         {"combo.bin", "combo_merged.bin"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<Bytes>> runs;
        for (int i = 0; i < 2; ++i) {
            for (const auto& output : c.outputs) std::remove(proj_.file(output).c_str());
            std::remove(work_.file("sign.bin").c_str());
            auto result = run(c.args, epoch);
            ASSERT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err, "");
            std::vector<Bytes> files;
            for (const auto& output : c.outputs) files.push_back(read_bytes(proj_.file(output)));
            files.push_back(read_bytes(work_.file("sign.bin")));
            runs.push_back(files);
        }
        EXPECT_EQ(runs[0], runs[1]);
        for (const auto& name : c.signedImages) {
            SCOPED_TRACE(name);
            const Bytes image = read_bytes(proj_.file(name));
            EXPECT_EQ(field(image, SECURITY + 9, 4), 1700000000u);
            EXPECT_TRUE(opensslVerifies(proj_.file("public.pem"), messageOfLayout(image), signatureOf(image)));
        }
        EXPECT_EQ(runs[0].back(), signatureOf(read_bytes(proj_.file(c.signedImages.back()))));
    }

    // Without it, each run draws a fresh nonce: the signatures differ, and
    // each verifies.
    std::vector<Bytes> signatures;
    for (int i = 0; i < 2; ++i) {
        auto result =
            run({"iar", proj_.path(), "1", "-hex1", "app.hex", "-hex2", "stack.hex", "-k", keyPath(), "-o", "app"});
        ASSERT_EQ(result.status, 0) << result.err;
        const Bytes image = read_bytes(proj_.file("app.bin"));
        EXPECT_TRUE(opensslVerifies(proj_.file("public.pem"), messageOfLayout(image), signatureOf(image)));
        signatures.push_back(signatureOf(image));
    }
    EXPECT_NE(signatures[0], signatures[1]);
}

// A SOURCE_DATE_EPOCH that is not a plain decimal number of seconds fitting
// 4 bytes ends every build before its first file is written, signed or not.
TEST_F(SecureBuild, ABadSourceDateEpochIsRefusedBeforeAnythingIsWritten) {
    const std::string notPlain = "' is not a plain decimal number of seconds since 1970 (digits only)\n";
    struct Case {
        std::string value;
        std::string err;
    };
    const Case cases[] = {
        {"", "SOURCE_DATE_EPOCH '' is empty; it must be a decimal number of seconds since 1970\n"},
        {"-1", "SOURCE_DATE_EPOCH '-1" + notPlain},
        {" 5", "SOURCE_DATE_EPOCH ' 5" + notPlain},
        {"1e9", "SOURCE_DATE_EPOCH '1e9" + notPlain},
        {"12abc", "SOURCE_DATE_EPOCH '12abc" + notPlain},
        // Shown as the text it is, on Windows too.
        {"\u00e9t\u00e9", "SOURCE_DATE_EPOCH '\u00e9t\u00e9" + notPlain},
        {"4294967296", "SOURCE_DATE_EPOCH '4294967296' does not fit the 4-byte time stamp (0 to 4294967295)\n"},
    };
    const std::vector<std::vector<std::string>> builds = {
        {"iar", proj_.path(), "3", "-hex1", "app.hex", "-hex2", proj_.file("stack.hex"), "-bdf",
         proj_.file("boundary.txt"), "-k", keyPath(), "-o", "combo"},
        {"iar", proj_.path(), "0", "-hex1", "plain.hex", "-o", "plain"},
    };
    const auto projectBefore = kit::testing::read_text(keyPath());
    for (const auto& c : cases) {
        for (const auto& args : builds) {
            SCOPED_TRACE("'" + c.value + "' " + args[2]);
            auto result = run(args, {{"SOURCE_DATE_EPOCH", c.value}});
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, c.err);
            for (const char* output : {"combo.bin", "combo_merged.bin", "combo_merged.hex", "stack.bin", "plain.bin"})
                EXPECT_FALSE(exists(proj_.file(output))) << output;
            EXPECT_FALSE(exists(work_.file("sign.bin")));
            EXPECT_FALSE(exists(work_.file("stack.bin")));
        }
    }
    EXPECT_EQ(kit::testing::read_text(keyPath()), projectBefore);
}
