// Image signing: the signature verifies over the signed message, the message
// covers exactly the bytes it should, the CRC comes last, and every refused
// key or image leaves the image and "sign.bin" untouched. The message walk
// itself is tested with the image format library.
#include "imagewright/signUtil.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "oadimage/signing.hpp"
#include "keysource/testing/signing_keys.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"
#include "platform/testing/run_program.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using kit::testing::read_bytes;
using kit::testing::TempDir;
using kit::testing::write_bytes;
using kit::testing::write_text;

// --- keys -------------------------------------------------------------------

using oad::testing::ecKey;
using oad::testing::encryptedPem;
using oad::testing::Key;
using oad::testing::parametersPem;
using oad::testing::pkcs8Pem;
using oad::testing::publicPem;
using oad::testing::rawPublicKey;
using oad::testing::rsaKey;
using oad::testing::sec1Pem;
using oad::testing::sha256;
using oad::testing::verifies;

// --- images -----------------------------------------------------------------

// The build's signing step on an image file: read, signed in memory, then
// the CRC stored and "sign.bin" and the image written at the end, as
// imagewright's run does.
void signFile(const std::string& path, const std::string& keyPath, const oad::SigningTime& time = {}) {
    std::vector<uint8_t> image = kit::read_file(path);
    const uint64_t security = oad::securitySegmentToSign(image, path);
    const oad::Signature signature =
        imagewright::signImage(image, security, path, imagewright::BuildKey{oad::parseKeySource(keyPath)}, time);
    oad::sealImage(image, path);
    kit::write_files(
        {{"sign.bin", std::vector<uint8_t>(signature.begin(), signature.end()), kit::Links::Replace}, {path, image}});
}

void put(Bytes& out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Layout of the test image: fixed header, boundary segment at 44 (24 bytes),
// security segment at 68 (85 bytes), contiguous segment at 153 (12-byte
// header and 43 payload bytes); 196 bytes in all. Every byte differs from its
// neighbours so that a misplaced read shows.
constexpr size_t SECURITY = 68;
constexpr size_t CONTIGUOUS = 153;
constexpr size_t IMAGE_LEN = 196;
constexpr size_t TIMESTAMP = SECURITY + 9;
constexpr size_t SIGN_INFO = SECURITY + 13;
constexpr size_t SIGNATURE = SECURITY + 21;

Bytes secureImage() {
    Bytes out;
    for (int i = 0; i < 44; ++i) out.push_back(static_cast<uint8_t>(0x40 + i));
    Bytes len;
    put(len, IMAGE_LEN, 4);
    std::copy(len.begin(), len.end(), out.begin() + 24);
    put(out, 0, 1);
    put(out, 0xFFFE, 2);
    put(out, 0xFF, 1);
    put(out, 24, 4);
    for (int i = 0; i < 16; ++i) out.push_back(static_cast<uint8_t>(0x90 + i));
    put(out, 3, 1);
    put(out, 0xFFFE, 2);
    put(out, 0xFF, 1);
    put(out, 85, 4);
    for (int i = 0; i < 77; ++i) out.push_back(static_cast<uint8_t>(0xA0 + i));
    put(out, 1, 1);
    put(out, 0xFFFE, 2);
    put(out, 0xFF, 1);
    put(out, IMAGE_LEN - CONTIGUOUS, 4);
    put(out, 0, 4);
    while (out.size() < IMAGE_LEN) out.push_back(static_cast<uint8_t>(out.size() * 7));
    return out;
}

// The signed message of the test layout, assembled from fixed positions.
Bytes messageOfLayout(const Bytes& image) {
    Bytes message(image.begin() + 12, image.begin() + 16);
    message.insert(message.end(), image.begin() + 18, image.begin() + 44);
    message.insert(message.end(), image.begin() + 44, image.begin() + SECURITY + 21);
    message.insert(message.end(), image.begin() + CONTIGUOUS, image.end());
    return message;
}

Bytes slice(const Bytes& bytes, size_t from, size_t count) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

uint32_t le32(const Bytes& bytes, size_t at) {
    return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16) |
           static_cast<uint32_t>(bytes[at + 3]) << 24;
}

uint32_t crcFrom12(const Bytes& image) {
    return static_cast<uint32_t>(
        ::crc32(::crc32(0, nullptr, 0), image.data() + 12, static_cast<uInt>(image.size() - 12)));
}

// Runs each test in a fresh working directory, where "sign.bin" lands.
class Signing : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
    }
    void TearDown() override { std::filesystem::current_path(previous_); }

    std::string writeKey(const std::string& pem, const std::string& name = "key.pem") {
        write_text(dir_.file(name), pem);
        return dir_.file(name);
    }
    std::string writeImage(const Bytes& image) {
        write_bytes(dir_.file("app.bin"), image);
        return dir_.file("app.bin");
    }

    TempDir dir_;
    std::filesystem::path previous_;
};

// A clock that stands at `seconds`.
oad::SigningTime fixedTime(int64_t seconds) {
    oad::SigningTime time;
    time.clock = [seconds] { return seconds; };
    return time;
}

TEST_F(Signing, SignsWithEveryAcceptedKeyForm) {
    Key key = ecKey("P-256");
    const Bytes signerInfo = slice(sha256(rawPublicKey(key.get())), 24, 8);
    struct Case {
        std::string name;
        std::string pem;
    };
    const Case cases[] = {
        {"SEC 1", sec1Pem(key.get())},
        {"PKCS #8", pkcs8Pem(key.get())},
        {"SEC 1 after EC PARAMETERS", parametersPem(key.get()) + sec1Pem(key.get())},
    };
    ASSERT_NE(cases[0].pem.find("-----BEGIN EC PRIVATE KEY-----"), std::string::npos);
    ASSERT_NE(cases[1].pem.find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = secureImage();
        const std::string image = writeImage(before);
        const std::string keyPath = writeKey(c.pem);
        signFile(image, keyPath, fixedTime(0x65A0B1C2));
        const Bytes after = read_bytes(image);

        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(le32(after, TIMESTAMP), 0x65A0B1C2u);
        EXPECT_EQ(slice(after, SIGN_INFO, 8), signerInfo);
        const auto fromKeyFile = oad::signerInfo(oad::loadPrivateKey(keyPath).get());
        EXPECT_EQ(Bytes(fromKeyFile.begin(), fromKeyFile.end()), signerInfo);

        const Bytes signature = slice(after, SIGNATURE, 64);
        EXPECT_EQ(read_bytes("sign.bin"), signature);
        EXPECT_TRUE(verifies(key.get(), messageOfLayout(after), signature));
        EXPECT_EQ(oad::signedMessage(read_bytes(image), image), messageOfLayout(after));
        EXPECT_EQ(le32(after, 8), crcFrom12(after));

        // Nothing else changed.
        for (size_t i = 0; i < before.size(); ++i)
            if ((i < 8 || i >= 12) && (i < TIMESTAMP || i >= SIGNATURE + 64)) {
                ASSERT_EQ(after[i], before[i]) << "byte " << i;
            }
    }
}

// Changing imgID, crc32, imgCpStat, crcStat keeps the signature valid; any
// other byte below len outside the signature breaks it.
TEST_F(Signing, MessageCoversExactlyTheSignedBytes) {
    Key key = ecKey("P-256");
    const std::string image = writeImage(secureImage());
    signFile(image, writeKey(sec1Pem(key.get())), fixedTime(1));
    const Bytes signedImage = read_bytes(image);
    const Bytes signature = slice(signedImage, SIGNATURE, 64);

    std::set<size_t> uncovered = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16, 17};
    for (size_t i = SIGNATURE; i < SIGNATURE + 64; ++i) uncovered.insert(i);
    for (size_t i = 0; i < signedImage.size(); ++i) {
        Bytes changed = signedImage;
        changed[i] ^= 0x01;
        bool valid = false;
        try {
            valid = verifies(key.get(), oad::signedMessage(changed, "app.bin"), signature);
        } catch (const kit::Error&) {
            valid = false;  // a changed length field may make the walk fail
        }
        EXPECT_EQ(valid, uncovered.count(i) == 1) << "byte " << i;
    }
}

TEST_F(Signing, SigningTwiceKeepsSignerAndDrawsAFreshNonce) {
    Key key = ecKey("P-256");
    const std::string keyPath = writeKey(pkcs8Pem(key.get()));
    const std::string image = writeImage(secureImage());
    signFile(image, keyPath, fixedTime(1000));
    const Bytes first = read_bytes(image);
    signFile(image, keyPath, fixedTime(1001));
    const Bytes second = read_bytes(image);

    EXPECT_EQ(le32(first, TIMESTAMP), 1000u);
    EXPECT_EQ(le32(second, TIMESTAMP), 1001u);
    EXPECT_EQ(slice(first, SIGN_INFO, 8), slice(second, SIGN_INFO, 8));
    EXPECT_NE(slice(first, SIGNATURE, 64), slice(second, SIGNATURE, 64));
    EXPECT_TRUE(verifies(key.get(), messageOfLayout(first), slice(first, SIGNATURE, 64)));
    EXPECT_TRUE(verifies(key.get(), messageOfLayout(second), slice(second, SIGNATURE, 64)));
    EXPECT_EQ(read_bytes("sign.bin"), slice(second, SIGNATURE, 64));
}

TEST_F(Signing, SystemClockStampsTheCurrentTime) {
    Key key = ecKey("P-256");
    const std::string image = writeImage(secureImage());
    // The clock the signing step reads; time() reads a coarser one that may
    // lag it across a second's boundary.
    auto now = [] {
        using namespace std::chrono;
        return static_cast<uint32_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
    };
    const uint32_t before = now();
    signFile(image, writeKey(sec1Pem(key.get())));
    const uint32_t after = now();
    const uint32_t stamp = le32(read_bytes(image), TIMESTAMP);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);

    signFile(image, writeKey(sec1Pem(key.get())), fixedTime(0xFFFFFFFF));
    EXPECT_EQ(le32(read_bytes(image), TIMESTAMP), 0xFFFFFFFFu);
}

// Each refusal leaves the image and "sign.bin" exactly as they were, and no
// message repeats the key file's text.
TEST_F(Signing, RefusesBeforeWritingAnything) {
    Key p256 = ecKey("P-256");
    Key p384 = ecKey("P-384");
    Key rsa = rsaKey();
    const std::string keyPath = dir_.file("key.pem");
    const std::string imagePath = dir_.file("app.bin");
    auto withLen = [](size_t at, uint32_t value) {
        Bytes image = secureImage();
        for (size_t i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(value >> (8 * i));
        return image;
    };
    struct Case {
        std::string name;
        std::string pem;  // empty: no key file
        Bytes image;
        std::string error;
        int64_t time = 1000;
    };
    const std::string good = sec1Pem(p256.get());
    const Case cases[] = {
        {"P-384 key", sec1Pem(p384.get()), secureImage(),
         "'" + keyPath + "': the EC key is on curve secp384r1; signing needs a P-256 key"},
        {"P-384 PKCS #8", pkcs8Pem(p384.get()), secureImage(),
         "'" + keyPath + "': the EC key is on curve secp384r1; signing needs a P-256 key"},
        {"RSA key", pkcs8Pem(rsa.get()), secureImage(),
         "'" + keyPath + "': the private key is an RSA key; signing needs an EC P-256 private key"},
        {"garbage PEM", "-----BEGIN EC PRIVATE KEY-----\nbm90IGEga2V5\n-----END EC PRIVATE KEY-----\n", secureImage(),
         "'" + keyPath + "': no PEM private key found; signing needs a PEM EC P-256 private key"},
        {"not PEM at all", "hello\n", secureImage(),
         "'" + keyPath + "': no PEM private key found; signing needs a PEM EC P-256 private key"},
        {"public key only", publicPem(p256.get()), secureImage(),
         "'" + keyPath + "': no PEM private key found; signing needs a PEM EC P-256 private key"},
        {"encrypted key", encryptedPem(p256.get()), secureImage(),
         "'" + keyPath + "': the private key is encrypted; signing needs an unencrypted PEM EC P-256 private key"},
        {"missing key file", "", secureImage(), "cannot open '" + keyPath + "': No such file or directory"},
        {"no security segment", good,
         [] {
             Bytes image = secureImage();
             image[SECURITY] = 4;  // an NVRAM segment now
             return image;
         }(),
         "No security segment found"},
        {"security segment beyond len", good, withLen(24, SECURITY), "No security segment found"},
        {"security segment of 84 bytes", good, withLen(SECURITY + 4, 84),
         "'" + imagePath + "': security segment at offset 0x44 has length 84, expected 85"},
        {"security segment of 63 bytes", good, withLen(SECURITY + 4, 63),
         "'" + imagePath + "': security segment at offset 0x44 has length 63, expected 85"},
        {"security segment of 86 bytes", good, withLen(SECURITY + 4, 86),
         "'" + imagePath + "': security segment at offset 0x44 has length 86, expected 85"},
        {"zero-length segment before it", good, withLen(44 + 4, 0),
         "'" + imagePath + "': segment at offset 0x2c has length 0"},
        {"zero-length segment after it", good, withLen(CONTIGUOUS + 4, 0),
         "'" + imagePath + "': segment at offset 0x99 has length 0"},
        {"segment past the file end", good, withLen(CONTIGUOUS + 4, IMAGE_LEN - CONTIGUOUS + 1),
         "'" + imagePath + "': segment at offset 0x99 (length 0x2c) runs past the end of the file"},
        {"len past the file end", good, withLen(24, IMAGE_LEN + 8),
         "'" + imagePath + "': segment at offset 0xc4 runs past the end of the file"},
        {"image shorter than its header", good, Bytes(40, 0xFF), "No security segment found"},
        {"clock before 1970", good, secureImage(),
         "the system time -1 does not fit the 4-byte time stamp of the security segment", -1},
        {"clock after 2106", good, secureImage(),
         "the system time 4294967296 does not fit the 4-byte time stamp of the security segment", 0x100000000LL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(keyPath);
        if (!c.pem.empty()) writeKey(c.pem);
        writeImage(c.image);
        write_text("sign.bin", "previous signature");
        try {
            signFile(imagePath, keyPath, fixedTime(c.time));
            ADD_FAILURE() << "no error";
        } catch (const kit::Error& error) {
            const std::string message = error.what();
            EXPECT_EQ(message, c.error);
            std::istringstream lines(c.pem);
            for (std::string line; std::getline(lines, line);)
                if (line.size() > 8 && line.find("-----") == std::string::npos) {
                    EXPECT_EQ(message.find(line), std::string::npos);
                }
        }
        EXPECT_EQ(read_bytes(imagePath), c.image);
        EXPECT_EQ(kit::testing::read_text("sign.bin"), "previous signature");
    }
}

TEST_F(Signing, KeyFilesThatAreNoFiles) {
    const Bytes before = secureImage();
    const std::string image = writeImage(before);
    std::filesystem::create_directory(dir_.file("keys"));
    struct Case {
        std::string keyPath;
        std::string error;
    };
    const Case cases[] = {
        {"/dev/zero", "'/dev/zero': larger than 64 KiB, which no PEM EC P-256 private key is"},
        {dir_.file("keys"), "cannot read '" + dir_.file("keys") + "': Is a directory"},
    };
    for (const auto& c : cases) {
        try {
            signFile(image, c.keyPath, fixedTime(5));
            ADD_FAILURE() << "no error for " << c.keyPath;
        } catch (const kit::Error& error) {
            EXPECT_EQ(std::string(error.what()), c.error);
        }
        EXPECT_EQ(read_bytes(image), before);
        EXPECT_FALSE(kit::testing::exists("sign.bin"));
    }
}

TEST_F(Signing, UnwritableSignBinLeavesTheImageUntouched) {
    Key key = ecKey("P-256");
    const Bytes before = secureImage();
    const std::string image = writeImage(before);
    std::filesystem::create_directory("sign.bin");
    EXPECT_THROW(signFile(image, writeKey(sec1Pem(key.get())), fixedTime(5)), kit::Error);
    EXPECT_EQ(read_bytes(image), before);
}

TEST_F(Signing, RefusesAnImageNamedSignBinInTheWorkingDirectory) {
    Key key = ecKey("P-256");
    const Bytes before = secureImage();
    write_bytes("sign.bin", before);
    try {
        signFile("./sign.bin", writeKey(sec1Pem(key.get())), fixedTime(5));
        ADD_FAILURE() << "no error";
    } catch (const kit::Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "'./sign.bin': the image is the \"sign.bin\" of the working directory, which signing overwrites; "
                  "choose another output name or working directory");
    }
    EXPECT_EQ(read_bytes("sign.bin"), before);
}

// An image reached through a link to the working directory's "sign.bin" is
// that file: replacing "sign.bin" would replace the image.
TEST_F(Signing, RefusesAnImageThatLinksToSignBin) {
    Key key = ecKey("P-256");
    const Bytes before = secureImage();
    write_bytes("sign.bin", before);
    std::filesystem::create_symlink("sign.bin", "image.bin");
    try {
        signFile("image.bin", writeKey(sec1Pem(key.get())), fixedTime(5));
        ADD_FAILURE() << "no error";
    } catch (const kit::Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "'image.bin': the image is the \"sign.bin\" of the working directory, which signing overwrites; "
                  "choose another output name or working directory");
    }
    EXPECT_EQ(read_bytes("sign.bin"), before);
}

// A key file that is the working directory's "sign.bin" would be replaced by
// the signature, and the private key lost with it.
TEST_F(Signing, RefusesAKeyFileNamedSignBinInTheWorkingDirectory) {
    Key key = ecKey("P-256");
    const Bytes before = secureImage();
    const std::string image = writeImage(before);
    const std::string keyPath = writeKey(sec1Pem(key.get()), "sign.bin");
    try {
        signFile(image, "./sign.bin", fixedTime(5));
        ADD_FAILURE() << "no error";
    } catch (const kit::Error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "'./sign.bin': the key file is the \"sign.bin\" of the working directory, which signing "
                  "overwrites; keep the key elsewhere or sign from another working directory");
    }
    EXPECT_EQ(kit::testing::read_text(keyPath), sec1Pem(key.get()));
    EXPECT_EQ(read_bytes(image), before);
}

}  // namespace
