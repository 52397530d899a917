// Test keys and signature checks shared by the signing and verification
// tests: EC keys made with OpenSSL at test time (no private key is stored
// anywhere), their PEM and raw forms, and an independent ECDSA check of an
// r||s signature.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace oad::testing {

using Bytes = std::vector<uint8_t>;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, PkeyFree>;

// A fresh EC key on `curve` ("P-256", "P-384", ...).
inline Key ecKey(const char* curve) { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve)); }
inline Key rsaKey() { return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024))); }

inline std::string drain(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<size_t>(size));
    BIO_free(bio);
    return text;
}

// SEC 1 "EC PRIVATE KEY" for EC keys, the traditional form for others.
inline std::string sec1Pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_KEYPAIR, "PEM", "type-specific", nullptr);
    EXPECT_TRUE(ctx && OSSL_ENCODER_to_bio(ctx, bio) == 1);
    OSSL_ENCODER_CTX_free(ctx);
    return drain(bio);
}

inline std::string pkcs8Pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    EXPECT_EQ(PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr), 1);
    return drain(bio);
}

inline std::string encryptedPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    char pass[] = "secret";
    EXPECT_EQ(PEM_write_bio_PKCS8PrivateKey(bio, key, EVP_aes_128_cbc(), pass, 6, nullptr, nullptr), 1);
    return drain(bio);
}

inline std::string publicPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    EXPECT_EQ(PEM_write_bio_PUBKEY(bio, key), 1);
    return drain(bio);
}

inline std::string parametersPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    EXPECT_EQ(PEM_write_bio_Parameters(bio, key), 1);
    return drain(bio);
}

// X||Y from the key's uncompressed encoded point 04||X||Y.
inline Bytes rawPublicKey(EVP_PKEY* key) {
    unsigned char point[65];
    size_t size = 0;
    EXPECT_EQ(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point, &size), 1);
    EXPECT_EQ(size, 65u);
    EXPECT_EQ(point[0], 4);
    return Bytes(point + 1, point + 65);
}

inline Bytes sha256(const Bytes& bytes) {
    unsigned char digest[32];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    return Bytes(digest, digest + size);
}

// The signer info of a key: the last 8 bytes of SHA-256 over X||Y.
inline Bytes signerInfoOf(EVP_PKEY* key) {
    Bytes digest = sha256(rawPublicKey(key));
    return Bytes(digest.begin() + 24, digest.end());
}

// Verifies the r||s signature of `message` with the key's public half.
inline bool verifies(EVP_PKEY* key, const std::vector<uint8_t>& message, const std::vector<uint8_t>& rs) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), 32, nullptr), BN_bin2bn(rs.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    int derLen = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, der, static_cast<size_t>(derLen), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    OPENSSL_free(der);
    return ok;
}

// Signs `message` with ECDSA P-256/SHA-256 and gives r||s, 32 bytes each.
inline Bytes signRaw(EVP_PKEY* key, const Bytes& message) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t derLen = 0;
    EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key), 1);
    EXPECT_EQ(EVP_DigestSign(ctx, nullptr, &derLen, message.data(), message.size()), 1);
    Bytes der(derLen);
    EXPECT_EQ(EVP_DigestSign(ctx, der.data(), &derLen, message.data(), message.size()), 1);
    EVP_MD_CTX_free(ctx);
    const unsigned char* cursor = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(derLen));
    Bytes rs(64);
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs.data() + 32, 32);
    ECDSA_SIG_free(sig);
    return rs;
}

}  // namespace oad::testing
