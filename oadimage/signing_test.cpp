// The signing scheme: the signed message walk, keys in every accepted form
// and the refused ones, ECDSA verification, the r||s form of a signature.
#include "oadimage/signing.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "keysource/testing/signing_keys.hpp"
#include "platform/error.hpp"
#include "platform/testing/run_program.hpp"
#include "platform/testing/error_text.hpp"

namespace {

using kit::testing::error_text;
using Bytes = std::vector<uint8_t>;
using kit::testing::TempDir;
using oad::testing::ecKey;
using oad::testing::Key;

// Appends value low byte first, so put(out, 0xFFFE, 2) adds FE then FF. Width must stay at 8 or
// below, since a shift of 64 bits or more is undefined.
void put(Bytes& out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Copies the bytes from offset from up to, but not including, from + count. There is no bounds
// check, so the caller must keep that end within bytes.
Bytes slice(const Bytes& bytes, size_t from, size_t count) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// Copies the result into a vector so that it compares directly with the vector the test support
// builds from the in-memory key.
Bytes signerInfoOf(const oad::EcKey& key) {
    auto info = oad::signerInfo(key.get());
    return Bytes(info.begin(), info.end());
}

// Every accepted form of one key loads as the same public key.
TEST(VerificationKey, EveryFormGivesTheSamePublicKey) {
    Key key = ecKey("P-256");
    const Bytes expected = oad::testing::signerInfoOf(key.get());
    TempDir dir;
    struct Case {
        const char* what;
        std::string text;
    };
    const Bytes raw = oad::testing::rawPublicKey(key.get());
    // The raw case is built from an iterator pair because the coordinates may hold zero bytes, at
    // which a C string would end.
    const Case cases[] = {
        {"PEM public key", oad::testing::publicPem(key.get())},
        {"SEC 1 private key", oad::testing::sec1Pem(key.get())},
        {"PKCS #8 private key", oad::testing::pkcs8Pem(key.get())},
        {"SEC 1 after EC PARAMETERS", oad::testing::parametersPem(key.get()) + oad::testing::sec1Pem(key.get())},
        {"raw X||Y", std::string(raw.begin(), raw.end())},
    };
    // The cases share one file name without an extension, so the form has to be recognised from
    // the content alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kit::testing::write_text(dir.file("key"), c.text);
        oad::EcKey loaded = oad::loadPublicKey(dir.file("key"));
        EXPECT_EQ(signerInfoOf(loaded), expected);
        auto rawLoaded = oad::rawPublicKey(loaded.get());
        EXPECT_EQ(Bytes(rawLoaded.begin(), rawLoaded.end()), raw);
    }
    // The private key loads for signing and names the same signer.
    kit::testing::write_text(dir.file("key"), oad::testing::sec1Pem(key.get()));
    EXPECT_EQ(signerInfoOf(oad::loadPrivateKey(dir.file("key"))), expected);
}

// The full error text is compared, so rewording a message in the loader means changing it here
// too. A P-384 key gives the same text whether the file holds its public or its private half.
TEST(VerificationKey, RefusedKeys) {
    TempDir dir;
    const std::string path = dir.file("key");
    Key p384 = ecKey("P-384");
    Key rsa = oad::testing::rsaKey();
    Key p256 = ecKey("P-256");
    Bytes offCurve = oad::testing::rawPublicKey(p256.get());
    // Byte 63 is the lowest byte of the big-endian Y, so the flip moves Y by one. For a given X
    // just Y and p - Y lie on the curve, and hitting the other one this way has a negligible
    // chance.
    offCurve[63] ^= 0x01;  // Y no longer matches X
    struct Case {
        const char* what;
        std::string text;
        std::string error;
    };
    const std::string quoted = "'" + path + "': ";
    // The lengths 63 and 65 sit on either side of the one accepted raw size, 64. The 65-byte case
    // reuses the off-curve point, yet the expected error is about the form: the length rules it
    // out before the point matters.
    const Case cases[] = {
        {"P-384 public key", oad::testing::publicPem(p384.get()),
         quoted + "the EC key is on curve secp384r1; verification needs a P-256 key"},
        {"P-384 private key", oad::testing::sec1Pem(p384.get()),
         quoted + "the EC key is on curve secp384r1; verification needs a P-256 key"},
        {"RSA public key", oad::testing::publicPem(rsa.get()),
         quoted + "the key is an RSA key; verification needs an EC P-256 key"},
        {"encrypted private key", oad::testing::encryptedPem(p256.get()),
         quoted + "the private key is encrypted; verification needs a public key, an unencrypted private key or a raw "
                  "X||Y key"},
        {"raw bytes off the curve", std::string(offCurve.begin(), offCurve.end()),
         quoted + "the 64 bytes are no point on the P-256 curve; a raw key file holds X then Y of a P-256 public key"},
        {"63 bytes", std::string(63, 'k'),
         quoted + "no PEM public or private key found, and not a 64-byte raw X||Y key; verification needs an EC "
                  "P-256 key"},
        {"65 bytes, the encoded point with its leading 04",
         std::string(1, '\x04') + std::string(offCurve.begin(), offCurve.end()),
         quoted + "no PEM public or private key found, and not a 64-byte raw X||Y key; verification needs an EC "
                  "P-256 key"},
        {"empty file", "",
         quoted + "no PEM public or private key found, and not a 64-byte raw X||Y key; verification needs an EC "
                  "P-256 key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kit::testing::write_text(path, c.text);
        EXPECT_EQ(error_text([&] { oad::loadPublicKey(path); }), c.error);
    }
    EXPECT_EQ(error_text([&] { oad::loadPublicKey(dir.file("missing")); }),
              "cannot open '" + dir.file("missing") + "': No such file or directory");
    // On Linux a directory can be opened for reading and fails at the first read, hence "cannot
    // read" here but "cannot open" for the missing file.
    EXPECT_EQ(error_text([&] { oad::loadPublicKey(dir.path()); }), "cannot read '" + dir.path() + "': Is a directory");
    // /dev/zero has no end and reports no useful size, so the limit must hold while reading. A
    // loader that read to the end of the file first would not return.
    EXPECT_EQ(error_text([&] { oad::loadPublicKey("/dev/zero"); }),
              "'/dev/zero': larger than 64 KiB, which no key file is");
}

// A signature made here verifies over its message with the public key alone;
// any changed bit of message or signature, or another key, fails.
TEST(Verification, SignatureOverTheMessage) {
    Key key = ecKey("P-256");
    // On the same curve as key, so a refusal comes from the key's value and not from its curve.
    // The test relies on the two ecKey calls giving different keys.
    Key other = ecKey("P-256");
    TempDir dir;
    kit::testing::write_text(dir.file("private.pem"), oad::testing::sec1Pem(key.get()));
    kit::testing::write_text(dir.file("public.pem"), oad::testing::publicPem(key.get()));
    kit::testing::write_text(dir.file("other.pem"), oad::testing::publicPem(other.get()));
    oad::EcKey privateKey = oad::loadPrivateKey(dir.file("private.pem"));
    oad::EcKey publicKey = oad::loadPublicKey(dir.file("public.pem"));
    oad::EcKey otherKey = oad::loadPublicKey(dir.file("other.pem"));

    const Bytes message = {'s', 'i', 'g', 'n', 'e', 'd', ' ', 'b', 'y', 't', 'e', 's'};
    const oad::Signature signature = oad::signMessage(privateKey.get(), message);
    EXPECT_TRUE(oad::testing::verifies(key.get(), message, Bytes(signature.begin(), signature.end())));
    EXPECT_TRUE(oad::verifySignature(publicKey.get(), message, signature));
    EXPECT_FALSE(oad::verifySignature(otherKey.get(), message, signature));

    Bytes changed = message;
    // Turns the 'n' of "signed" into 'N', a change of a single bit.
    changed[3] ^= 0x20;
    EXPECT_FALSE(oad::verifySignature(publicKey.get(), changed, signature));
    // These are the first and last bytes of r (0 and 31) and of s (32 and 63). A fresh copy per
    // round keeps the damage to one bit.
    for (size_t at : {0u, 31u, 32u, 63u}) {
        oad::Signature broken = signature;
        broken[at] ^= 0x01;
        EXPECT_FALSE(oad::verifySignature(publicKey.get(), message, broken)) << "byte " << at;
    }
    // ECDSA needs r and s between 1 and the group order minus 1. This value and the next lie
    // outside that range at either end, and both must give false, not an exception.
    EXPECT_FALSE(oad::verifySignature(publicKey.get(), message, oad::Signature{}));  // r = s = 0
    oad::Signature allOnes;
    allOnes.fill(0xFF);  // r and s above the group order
    EXPECT_FALSE(oad::verifySignature(publicKey.get(), message, allOnes));
}

// The expected message is bytes 12 to 15 and 18 to 43 of the header, then the segments that start
// below the len field at offset 24. A security segment (type 3) goes in without its last 64 bytes,
// the signature, which cannot sign itself.
TEST(SignedMessage, Walk) {
    // A header and segments built from {type, length}; each segment's bytes
    // after its 8-byte header are its type repeated.
    auto build = [](std::vector<std::pair<uint8_t, uint32_t>> segments, int64_t len = -1) {
        Bytes out;
        // Header bytes hold their own offset, so a byte taken from the wrong place shows up in the
        // comparison. Bytes 24 to 27 are overwritten with len below.
        for (int i = 0; i < 44; ++i) out.push_back(static_cast<uint8_t>(i));
        for (auto [type, length] : segments) {
            put(out, type, 1);
            put(out, 0xFFFE, 2);
            put(out, 0xFF, 1);
            put(out, length, 4);
            // A length under 8 adds nothing here, so such a segment still has its whole 8-byte
            // header in the image. The failure cases with lengths 0 and 7 depend on that.
            for (uint32_t i = 8; i < length; ++i) out.push_back(static_cast<uint8_t>(0x10 * type + 1));
        }
        // A negative len stands for the real size. Passing another value lets the field disagree
        // with the bytes; the parameter is 64 bits wide so that 0xFFFFFFFF stays positive.
        const uint64_t total = len < 0 ? out.size() : static_cast<uint64_t>(len);
        for (size_t i = 0; i < 4; ++i) out[24 + i] = static_cast<uint8_t>(total >> (8 * i));
        return out;
    };
    auto header = [](const Bytes& image) {
        Bytes message(image.begin() + 12, image.begin() + 16);
        message.insert(message.end(), image.begin() + 18, image.begin() + 44);
        return message;
    };
    struct Case {
        std::string name;
        Bytes image;
        size_t expectedSegmentBytes;                    // bytes after the header part, taken from offset 44 on
        std::vector<std::pair<size_t, size_t>> ranges;  // {from, count} of the segment bytes in the message
    };
    // In the second case the security segment fills 44 to 128 and gives 85 - 64 = 21 bytes, so the
    // next segments start at 129 and 153. A length of 70 gives 6, so the cut follows the length
    // and is not fixed at 21. In the len cases the first segment ends at 64: with len 64 the
    // second one does not start below it and is dropped, while with len 65 it does and all 16
    // bytes count, even those past len.
    const Case cases[] = {
        {"contiguous only", build({{1, 20}}), 20, {{44, 20}}},
        {"security first, then two segments",
         build({{3, 85}, {0, 24}, {1, 16}}),
         21 + 24 + 16,
         {{44, 21}, {129, 24}, {153, 16}}},
        {"two security segments", build({{3, 85}, {3, 70}, {1, 12}}), 21 + 6 + 12, {{44, 21}, {129, 6}, {199, 12}}},
        {"segment at len is left out", build({{1, 20}, {5, 16}}, 64), 20, {{44, 20}}},
        {"segment crossing len is taken whole", build({{1, 20}, {5, 16}}, 65), 36, {{44, 36}}},
        {"no segments below len", build({{1, 20}}, 44), 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes expected = header(c.image);
        for (auto [from, count] : c.ranges) {
            Bytes part = slice(c.image, from, count);
            expected.insert(expected.end(), part.begin(), part.end());
        }
        // The header part is 4 + 26 = 30 bytes. Checking the sum first catches a slip in the
        // table's ranges before the walk is judged by them.
        ASSERT_EQ(expected.size(), 30 + c.expectedSegmentBytes);
        EXPECT_EQ(oad::signedMessage(c.image, "x.bin"), expected);
    }

    struct Failure {
        std::string name;
        Bytes image;
        std::string error;
    };
    // Offset 0x2c is 44, the first segment. A zero length would keep the walk on the same spot,
    // and a security length of 63 would go below zero once the 64 signature bytes are taken off.
    // With len 0xFFFFFFFF the walk goes on after the one segment, to 44 + 20 = 64 (0x40), where
    // the file has ended.
    const Failure failures[] = {
        {"zero length", build({{1, 0}}, 100), "'x.bin': segment at offset 0x2c has length 0"},
        {"shorter than its header", build({{5, 7}, {1, 12}}),
         "'x.bin': segment at offset 0x2c has length 7, "
         "less than its 8-byte header"},
        {"security below 64", build({{3, 63}, {1, 12}}),
         "'x.bin': security segment at offset 0x2c has length 63, "
         "too short for its 64-byte signature"},
        {"segment past the end",
         [&] {
             // The segment needs bytes 44 to 63. Cutting the image to 60 leaves its header
             // readable but its end outside the file.
             Bytes image = build({{1, 20}});
             image.resize(60);
             return image;
         }(),
         "'x.bin': segment at offset 0x2c (length 0x14) runs past the end of the file"},
        {"len past the end", build({{1, 20}}, 0xFFFFFFFF),
         "'x.bin': segment at offset 0x40 runs past the end of the file"},
        {"short file", Bytes(43, 0), "'x.bin': file is 43 bytes long, shorter than the 44-byte image header"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        try {
            oad::signedMessage(f.image, "x.bin");
            // Reached when nothing was thrown. An exception of another type passes the catch below
            // and fails the test through GoogleTest.
            ADD_FAILURE() << "no error";
        } catch (const kit::Error& error) {
            EXPECT_EQ(std::string(error.what()), f.error);
        }
    }
}

TEST(RawSignature, HalvesArePaddedTo32Bytes) {
    auto der = [](const Bytes& r, const Bytes& s) {
        ECDSA_SIG* sig = ECDSA_SIG_new();
        // ECDSA_SIG_set0 takes ownership of both numbers, so freeing sig later frees them too.
        ECDSA_SIG_set0(sig, BN_bin2bn(r.data(), static_cast<int>(r.size()), nullptr),
                       BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr));
        unsigned char* out = nullptr;
        // With out null, OpenSSL allocates the buffer itself, which is why it is copied and then
        // released with OPENSSL_free.
        int size = i2d_ECDSA_SIG(sig, &out);
        Bytes bytes(out, out + size);
        OPENSSL_free(out);
        ECDSA_SIG_free(sig);
        return bytes;
    };
    Bytes full(32);
    // The top bit of the first byte is set, so DER puts a 00 in front and stores 33 bytes. The
    // conversion has to drop that byte to get back to 32.
    for (size_t i = 0; i < 32; ++i) full[i] = static_cast<uint8_t>(0x80 + i);

    auto raw = oad::rawSignatureFromDer(der({0x01}, full));
    Bytes expected(31, 0);
    expected.push_back(0x01);
    expected.insert(expected.end(), full.begin(), full.end());
    EXPECT_EQ(Bytes(raw.begin(), raw.end()), expected);

    // The number loses its leading zeros, so DER carries just 7F 01 and the raw half needs 30 zero
    // bytes in front.
    raw = oad::rawSignatureFromDer(der(full, {0x00, 0x00, 0x7F, 0x01}));
    expected = full;
    expected.insert(expected.end(), 30, 0);
    expected.push_back(0x7F);
    expected.push_back(0x01);
    EXPECT_EQ(Bytes(raw.begin(), raw.end()), expected);

    // A 33-byte value with a nonzero first byte cannot fit a 32-byte half, so it must throw
    // instead of being cut.
    Bytes tooLong = full;
    tooLong.insert(tooLong.begin(), 0x01);
    EXPECT_THROW(oad::rawSignatureFromDer(der(tooLong, full)), kit::Error);
    // The sequence announces two content bytes but one follows.
    EXPECT_THROW(oad::rawSignatureFromDer(Bytes{0x30, 0x02, 0x01}), kit::Error);
    // The DER before the extra byte is valid, so parsing alone would succeed; the error requires a
    // check that the whole input was used.
    Bytes trailing = der(full, full);
    trailing.push_back(0);
    EXPECT_THROW(oad::rawSignatureFromDer(trailing), kit::Error);
}

}  // namespace
