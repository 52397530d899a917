// Reproducible signing: the RFC 6979 nonce and signature (the P-256/SHA-256
// vectors of its appendix A.2.5), deterministic against random signing, the
// SOURCE_DATE_EPOCH time stamp, and new key files.
#include "keysource/ecdsa.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "keysource/signingTime.hpp"
#include "keysource/testing/signing_keys.hpp"
#include "platform/error.hpp"
#include "platform/testing/run_program.hpp"
#include "platform/testing/error_text.hpp"

namespace {

using kit::testing::error_text;
using Bytes = std::vector<uint8_t>;
using kit::testing::TempDir;

Bytes fromHex(const std::string& text) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return bytes;
}

template <class Range>
Bytes bytesOf(const Range& range) {
    return Bytes(std::begin(range), std::end(range));
}

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// RFC 6979 appendix A.2.5: the P-256 key and its public point.
const Bytes X = fromHex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
const Bytes UX = fromHex("60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6");
const Bytes UY = fromHex("7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299");

struct Vector {
    std::string message;
    std::string k, r, s;
};
// With SHA-256.
const Vector VECTORS[] = {
    {"sample", "A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60",
     "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
     "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
    {"test", "D16B6AE827F17175E040871A1C7EC3500192C4C92677336EC2537ACAEE0008E0",
     "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
     "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"},
};

// The RFC's key pair as an OpenSSL key, from x and its public point.
oad::testing::Key rfcKey() {
    Bytes point = {0x04};
    point.insert(point.end(), UX.begin(), UX.end());
    point.insert(point.end(), UY.begin(), UY.end());
    char group[] = "prime256v1";
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    BIGNUM* x = BN_bin2bn(X.data(), 32, nullptr);
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, group, 0);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, x);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    EXPECT_EQ(EVP_PKEY_fromdata_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params), 1);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_free(x);
    return oad::testing::Key(key);
}

TEST(Rfc6979, AppendixVectorsForP256AndSha256) {
    // The vectors' signatures verify with the public point alone.
    TempDir dir;
    Bytes raw = UX;
    raw.insert(raw.end(), UY.begin(), UY.end());
    kit::testing::write_bytes(dir.file("raw.bin"), raw);
    const oad::EcKey publicKey = oad::loadPublicKey(dir.file("raw.bin"));
    const oad::testing::Key key = rfcKey();
    EXPECT_EQ(oad::testing::rawPublicKey(key.get()), raw);

    for (const auto& v : VECTORS) {
        SCOPED_TRACE(v.message);
        const Bytes message = textBytes(v.message);
        const auto digest = oad::sha256(message);
        const std::span<const uint8_t, 32> x(X.data(), 32);
        EXPECT_EQ(bytesOf(oad::deterministicNonce(x, digest).bytes), fromHex(v.k));
        Bytes rs = fromHex(v.r);
        const Bytes s = fromHex(v.s);
        rs.insert(rs.end(), s.begin(), s.end());
        EXPECT_EQ(bytesOf(oad::signDigestDeterministic(x, digest)), rs);
        // The whole signing path, from a loaded key and the message.
        EXPECT_EQ(bytesOf(oad::signMessage(key.get(), message, oad::Nonce::Deterministic)), rs);
        oad::Signature signature{};
        std::copy(rs.begin(), rs.end(), signature.begin());
        EXPECT_TRUE(oad::verifySignature(publicKey.get(), message, signature));
    }
}

TEST(Rfc6979, RefusesAScalarOutsideTheGroup) {
    const auto digest = oad::sha256(textBytes("sample"));
    const Bytes zero(32, 0);
    // The order n of P-256, and n + 1.
    const Bytes order = fromHex("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
    const std::string refused = "the private key is not a P-256 private scalar (1 to the group order - 1)";
    for (const Bytes& x : {zero, order}) {
        EXPECT_EQ(error_text([&] { oad::deterministicNonce(std::span<const uint8_t, 32>(x.data(), 32), digest); }),
                  refused);
    }
}

// Deterministic signatures repeat for the same key and message and differ
// for another message; random ones differ every time. All verify.
TEST(Signing, DeterministicRepeatsRandomDoesNot) {
    const oad::testing::Key key = oad::testing::ecKey("P-256");
    const Bytes message = textBytes("the signed message of an image");
    const Bytes other = textBytes("the signed message of another image");
    auto sign = [&](const Bytes& bytes, oad::Nonce nonce) { return oad::signMessage(key.get(), bytes, nonce); };
    const auto first = sign(message, oad::Nonce::Deterministic);
    EXPECT_EQ(sign(message, oad::Nonce::Deterministic), first);
    EXPECT_NE(sign(other, oad::Nonce::Deterministic), first);
    EXPECT_NE(sign(message, oad::Nonce::Random), sign(message, oad::Nonce::Random));
    EXPECT_NE(sign(message, oad::Nonce::Random), first);
    EXPECT_TRUE(oad::testing::verifies(key.get(), message, bytesOf(first)));
    EXPECT_TRUE(oad::testing::verifies(key.get(), message, bytesOf(sign(message, oad::Nonce::Random))));
}

TEST(SourceDateEpoch, PlainDecimalSecondsThatFitFourBytes) {
    struct Good {
        std::string value;
        uint32_t seconds;
    };
    for (const Good& c : {Good{"0", 0}, Good{"1700000000", 1700000000}, Good{"4294967295", 0xFFFFFFFF},
                          Good{"000000000000000000000042", 42}})
        EXPECT_EQ(oad::parseSourceDateEpoch(c.value), c.seconds) << c.value;

    struct Bad {
        std::string value;
        std::string error;
    };
    const std::string notPlain = "' is not a plain decimal number of seconds since 1970 (digits only)";
    const std::string tooLarge = "' does not fit the 4-byte time stamp (0 to 4294967295)";
    const Bad bad[] = {
        {"", "SOURCE_DATE_EPOCH '' is empty; it must be a decimal number of seconds since 1970"},
        {"-1", "SOURCE_DATE_EPOCH '-1" + notPlain},
        {"+5", "SOURCE_DATE_EPOCH '+5" + notPlain},
        {" 5", "SOURCE_DATE_EPOCH ' 5" + notPlain},
        {"5\n", "SOURCE_DATE_EPOCH '5\\x0a" + notPlain},
        {"1e9", "SOURCE_DATE_EPOCH '1e9" + notPlain},
        {"12abc", "SOURCE_DATE_EPOCH '12abc" + notPlain},
        {"1.5", "SOURCE_DATE_EPOCH '1.5" + notPlain},
        {"\x1b[2J", "SOURCE_DATE_EPOCH '\\x1b[2J" + notPlain},
        {"4294967296", "SOURCE_DATE_EPOCH '4294967296" + tooLarge},
        {"99999999999999999999999999", "SOURCE_DATE_EPOCH '99999999999999999999999999" + tooLarge},
    };
    for (const auto& c : bad) EXPECT_EQ(error_text([&] { oad::parseSourceDateEpoch(c.value); }), c.error);
}

TEST(SourceDateEpoch, SetItFixesTheTimeAndTheNonce) {
    ASSERT_EQ(::unsetenv("SOURCE_DATE_EPOCH"), 0);
    oad::SigningTime time = oad::signingTimeFromEnvironment();
    EXPECT_FALSE(time.fixed);
    EXPECT_EQ(time.nonce(), oad::Nonce::Random);
    time.clock = [] { return int64_t{1234}; };
    EXPECT_EQ(time.timeStamp(), 1234u);

    ASSERT_EQ(::setenv("SOURCE_DATE_EPOCH", "1700000000", 1), 0);
    time = oad::signingTimeFromEnvironment();
    time.clock = [] { return int64_t{1234}; };
    EXPECT_EQ(time.timeStamp(), 1700000000u);
    EXPECT_EQ(time.nonce(), oad::Nonce::Deterministic);

    ASSERT_EQ(::setenv("SOURCE_DATE_EPOCH", "soon", 1), 0);
    EXPECT_EQ(error_text([] { oad::signingTimeFromEnvironment(); }),
              "SOURCE_DATE_EPOCH 'soon' is not a plain decimal number of seconds since 1970 (digits only)");
    ASSERT_EQ(::unsetenv("SOURCE_DATE_EPOCH"), 0);
}

// A new key file: SEC 1 PEM that signing loads, mode 0600, never over an
// existing file; its public key exports as PEM that verification loads.
TEST(KeyFiles, NewPrivateKeyAndItsPublicPem) {
    TempDir dir;
    const std::string path = dir.file("key.pem");
    const oad::EcKey key = oad::generatePrivateKey();
    oad::savePrivateKey(key.get(), path);
    const std::string pem = kit::testing::read_text(path);
    EXPECT_EQ(pem.rfind("-----BEGIN EC PRIVATE KEY-----\n", 0), 0u) << pem.substr(0, 40);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    const oad::EcKey loaded = oad::loadPrivateKey(path);
    EXPECT_EQ(oad::rawPublicKey(loaded.get()), oad::rawPublicKey(key.get()));
    EXPECT_NE(oad::rawPublicKey(oad::generatePrivateKey().get()), oad::rawPublicKey(key.get()));

    EXPECT_EQ(error_text([&] { oad::savePrivateKey(oad::generatePrivateKey().get(), path); }),
              "cannot create '" + path + "': File exists");
    EXPECT_EQ(kit::testing::read_text(path), pem);

    const std::string publicPem = oad::publicKeyPem(key.get());
    EXPECT_EQ(publicPem, oad::testing::publicPem(key.get()));
    kit::testing::write_text(dir.file("public.pem"), publicPem);
    EXPECT_EQ(oad::rawPublicKey(oad::loadPublicKey(dir.file("public.pem")).get()), oad::rawPublicKey(key.get()));
}

}  // namespace
