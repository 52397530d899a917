#include "keysource/ecdsa.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>

#include "platform/error.hpp"
#include "platform/fileio.hpp"

namespace oad {

void EcKeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

namespace {

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// OpenSSL is started without its clean-up at exit: freeing its tables one by
// one took a millisecond of every signed build, and the system takes the
// process's memory back whole anyway. Called before the first use of OpenSSL
// on each path into it; once it has started, later calls change nothing.
void startCrypto() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct SigFree {
    void operator()(ECDSA_SIG* sig) const { ECDSA_SIG_free(sig); }
};
// Secret numbers (a private scalar, a nonce and what is made of them) are
// wiped when freed.
struct BnClearFree {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
struct BnCtxFree {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct GroupFree {
    void operator()(EC_GROUP* group) const { EC_GROUP_free(group); }
};
struct PointFree {
    void operator()(EC_POINT* point) const { EC_POINT_clear_free(point); }
};
struct MacFree {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using SecretBn = std::unique_ptr<BIGNUM, BnClearFree>;
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxFree>;
using GroupPtr = std::unique_ptr<EC_GROUP, GroupFree>;
using PointPtr = std::unique_ptr<EC_POINT, PointFree>;
using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Records whether the PEM text asked for a pass phrase; none is given, so an
// encrypted key never loads and never waits on a terminal.
int refusePassphrase(char*, int, int, void* asked) {
    *static_cast<bool*>(asked) = true;
    return -1;
}

// The key file's text is wiped from memory once the key is loaded.
struct SecretText {
    std::string text;
    ~SecretText() {
        if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    }
};

// A PEM EC key is a few hundred bytes; reading stops after this many, so a
// device or a huge file given as the key ends the run at once.
constexpr size_t MAX_KEY_FILE_SIZE = 64 * 1024;

// What a key is loaded for, in the words of its messages.
struct KeyUse {
    const char* tooLarge;  // "larger than 64 KiB, which <tooLarge>"
    const char* keyKind;   // "the <keyKind> is an RSA key"
    const char* purpose;   // "<purpose> needs a P-256 key"
    const char* needs;     // "<purpose> needs <needs>"
};
constexpr KeyUse SIGNING{"no PEM EC P-256 private key is", "private key", "signing", "an EC P-256 private key"};
constexpr KeyUse VERIFICATION{"no key file is", "key", "verification", "an EC P-256 key"};

void readKeyFile(const std::string& keyPath, SecretText& pem, const KeyUse& use) {
    FilePtr file(kit::open_stream(keyPath, "rb"), std::fclose);
    if (!file) throw kit::Error("cannot open '" + keyPath + "': " + kit::system_reason(errno));
    pem.text.resize(MAX_KEY_FILE_SIZE + 1);
    const size_t got = std::fread(pem.text.data(), 1, pem.text.size(), file.get());
    if (std::ferror(file.get())) throw kit::Error("cannot read '" + keyPath + "': " + kit::system_reason(errno));
    if (got > MAX_KEY_FILE_SIZE) throw kit::Error(quoted(keyPath) + ": larger than 64 KiB, which " + use.tooLarge);
    pem.text.resize(got);
}

BioPtr textBio(const SecretText& pem) {
    BioPtr bio(BIO_new_mem_buf(pem.text.data(), static_cast<int>(pem.text.size())));
    if (!bio) throw kit::Error("out of memory while reading the key file");
    return bio;
}

// Checks that the key is an EC key on P-256.
void requireP256(EVP_PKEY* key, const std::string& keyPath, const KeyUse& use) {
    const std::string purpose = use.purpose;
    if (!EVP_PKEY_is_a(key, "EC")) {
        const char* type = EVP_PKEY_get0_type_name(key);
        const std::string what = type ? std::string("an ") + type + " key" : "not an EC key";
        throw kit::Error(quoted(keyPath) + ": the " + use.keyKind + " is " + what + "; " + purpose + " needs " +
                         use.needs);
    }
    char group[64] = {};
    size_t groupLen = 0;
    if (!EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &groupLen)) {
        ERR_clear_error();
        throw kit::Error(quoted(keyPath) + ": the EC key names no standard curve; " + purpose + " needs a P-256 key");
    }
    if (std::strcmp(group, SN_X9_62_prime256v1) != 0)
        throw kit::Error(quoted(keyPath) + ": the EC key is on curve " + group + "; " + purpose + " needs a P-256 key");
}

// The public key of raw X||Y bytes; empty when they are no point on P-256.
EcKey publicKeyFromRaw(std::span<const uint8_t, 64> raw) {
    startCrypto();
    unsigned char point[1 + 64];
    point[0] = 0x04;  // uncompressed point
    std::memcpy(point + 1, raw.data(), raw.size());
    char group[] = SN_X9_62_prime256v1;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point),
        OSSL_PARAM_construct_end(),
    };
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        ERR_clear_error();
        EVP_PKEY_free(key);
        return nullptr;
    }
    return EcKey(key);
}

// Reads the PEM private key of the text; an encrypted key is refused, since
// no pass phrase can be given. Empty when the text holds no private key.
EcKey readPemPrivateKey(const SecretText& pem, const std::string& keyPath, const char* encryptedMessage) {
    BioPtr bio = textBio(pem);
    bool askedPassphrase = false;
    EcKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, &askedPassphrase));
    ERR_clear_error();
    if (!key && askedPassphrase) throw kit::Error(quoted(keyPath) + ": " + encryptedMessage);
    return key;
}

}  // namespace

// --- keys ---------------------------------------------------------------------

// SEC 1 ("EC PRIVATE KEY") and PKCS #8 ("PRIVATE KEY") texts load.
EcKey loadPrivateKey(const std::string& path) {
    startCrypto();
    SecretText pem;
    readKeyFile(path, pem, SIGNING);
    EcKey key = readPemPrivateKey(
        pem, path, "the private key is encrypted; signing needs an unencrypted PEM EC P-256 private key");
    if (!key) throw kit::Error(quoted(path) + ": no PEM private key found; signing needs a PEM EC P-256 private key");
    requireP256(key.get(), path, SIGNING);
    return key;
}

// A file of exactly 64 bytes is a raw key (no PEM text is that short); any
// other is PEM text holding a public key, or else a private key whose public
// half is taken. The private key itself is dropped as soon as its public
// half is known.
EcKey loadPublicKey(const std::string& path) {
    startCrypto();
    SecretText text;
    readKeyFile(path, text, VERIFICATION);
    if (text.text.size() == 2 * COORDINATE_LEN) {
        std::span<const uint8_t, 64> raw(reinterpret_cast<const uint8_t*>(text.text.data()), 64);
        EcKey key = publicKeyFromRaw(raw);
        if (!key)
            throw kit::Error(quoted(path) +
                             ": the 64 bytes are no point on the P-256 curve; a raw key file holds X then Y of a "
                             "P-256 public key");
        return key;
    }
    BioPtr bio = textBio(text);
    // A pass phrase callback that refuses: without one OpenSSL would prompt
    // on the terminal, or read standard input, for a block it cannot decode.
    bool askedPassphrase = false;
    EcKey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, refusePassphrase, &askedPassphrase));
    ERR_clear_error();
    if (!key) {
        key = readPemPrivateKey(text, path,
                                "the private key is encrypted; verification needs a public key, an unencrypted "
                                "private key or a raw X||Y key");
        if (!key)
            throw kit::Error(quoted(path) +
                             ": no PEM public or private key found, and not a 64-byte raw X||Y key; "
                             "verification needs an EC P-256 key");
    }
    requireP256(key.get(), path, VERIFICATION);
    const RawPublicKey raw = rawPublicKey(key.get());
    EcKey publicKey = publicKeyFromRaw(raw);
    if (!publicKey) throw kit::Error(quoted(path) + ": the key's public point is not usable");
    return publicKey;
}

EcKey generatePrivateKey() {
    startCrypto();
    EcKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", SN_X9_62_prime256v1));
    if (!key) {
        ERR_clear_error();
        throw kit::Error("cannot generate a P-256 key");
    }
    return key;
}

void savePrivateKey(EVP_PKEY* key, const std::string& path) {
    struct EncoderFree {
        void operator()(OSSL_ENCODER_CTX* ctx) const { OSSL_ENCODER_CTX_free(ctx); }
    };
    // "type-specific" is SEC 1 for an EC key.
    std::unique_ptr<OSSL_ENCODER_CTX, EncoderFree> encoder(
        OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_KEYPAIR, "PEM", "type-specific", nullptr));
    unsigned char* pem = nullptr;
    size_t pemLen = 0;
    if (!encoder || OSSL_ENCODER_to_data(encoder.get(), &pem, &pemLen) != 1) {
        ERR_clear_error();
        throw kit::Error("cannot encode the private key as PEM");
    }
    std::unique_ptr<unsigned char, std::function<void(unsigned char*)>> owned(
        pem, [pemLen](unsigned char* text) { OPENSSL_clear_free(text, pemLen); });
    kit::create_new_file(path, std::span<const uint8_t>(pem, pemLen), 0600);
}

std::string publicKeyPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    char* data = nullptr;
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key) != 1) {
        ERR_clear_error();
        throw kit::Error("cannot encode the public key as PEM");
    }
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

RawPublicKey rawPublicKey(EVP_PKEY* key) {
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    bool ok = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x) &&
              EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y);
    BnPtr xOwned(x), yOwned(y);
    RawPublicKey raw{};
    if (!ok || BN_bn2binpad(x, raw.data(), COORDINATE_LEN) < 0 ||
        BN_bn2binpad(y, raw.data() + COORDINATE_LEN, COORDINATE_LEN) < 0) {
        ERR_clear_error();
        throw kit::Error("cannot derive the public key of the signing key");
    }
    return raw;
}

Digest sha256(std::span<const uint8_t> bytes) {
    startCrypto();
    Digest digest{};
    unsigned int digestLen = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest.data(), &digestLen, EVP_sha256(), nullptr) ||
        digestLen != digest.size()) {
        ERR_clear_error();
        throw kit::Error("SHA-256 computation failed");
    }
    return digest;
}

Digest sha256(const MessageParts& message) {
    startCrypto();
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    Digest digest{};
    unsigned int digestLen = 0;
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    for (const auto& part : message) ok = ok && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest.data(), &digestLen) != 1 || digestLen != digest.size()) {
        ERR_clear_error();
        throw kit::Error("SHA-256 computation failed");
    }
    return digest;
}

SignerInfo signerInfo(EVP_PKEY* key) {
    auto digest = sha256(rawPublicKey(key));
    SignerInfo info{};
    std::memcpy(info.data(), digest.data() + digest.size() - info.size(), info.size());
    return info;
}

// --- signatures -------------------------------------------------------------

namespace {

[[noreturn]] void signingFailed() {
    ERR_clear_error();
    throw kit::Error("ECDSA signing failed");
}

GroupPtr p256Group() {
    GroupPtr group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    if (!group) signingFailed();
    return group;
}

// 32 big-endian bytes as a number; a secret one computes in constant time.
SecretBn number(std::span<const uint8_t> bytes, bool secret) {
    SecretBn bn(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!bn) signingFailed();
    if (secret) BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
    return bn;
}

SecretBn newNumber() {
    SecretBn bn(BN_new());
    if (!bn) signingFailed();
    return bn;
}

// HMAC-SHA-256 under a 32-byte key of the pieces, joined.
class HmacSha256 {
public:
    HmacSha256() : mac_(EVP_MAC_fetch(nullptr, "HMAC", nullptr)) {
        if (!mac_) signingFailed();
    }
    void operator()(std::span<const uint8_t, 32> key, std::initializer_list<std::span<const uint8_t>> pieces,
                    std::span<uint8_t, 32> out) const {
        std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac_.get()));
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
        bool ok = ctx && EVP_MAC_init(ctx.get(), key.data(), key.size(), params) == 1;
        for (const auto& piece : pieces) ok = ok && EVP_MAC_update(ctx.get(), piece.data(), piece.size()) == 1;
        size_t outLen = 0;
        ok = ok && EVP_MAC_final(ctx.get(), out.data(), &outLen, out.size()) == 1 && outLen == out.size();
        if (!ok) signingFailed();
    }

private:
    std::unique_ptr<EVP_MAC, MacFree> mac_;
};

// Whether the number is 1 to order - 1.
bool inScalarRange(const BIGNUM* value, const BIGNUM* order) {
    return !BN_is_zero(value) && !BN_is_negative(value) && BN_cmp(value, order) < 0;
}

// A candidate k of RFC 6979 that falls outside 1 to q - 1 happens with a
// chance of about 2^-32 for P-256; the loop ends long before this many.
constexpr int MAX_NONCE_CANDIDATES = 64;

}  // namespace

SecretScalar::~SecretScalar() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

// RFC 6979 section 3.2 for qlen = hlen = 256: bits2int of a 32-byte string is
// the string read as a number, int2octets of x is x's 32 bytes, and
// bits2octets(h1) is h1 reduced modulo q.
SecretScalar deterministicNonce(std::span<const uint8_t, 32> privateKey, std::span<const uint8_t, 32> digest) {
    const GroupPtr group = p256Group();
    const BIGNUM* order = EC_GROUP_get0_order(group.get());
    BnCtxPtr bnCtx(BN_CTX_new());
    if (!bnCtx) signingFailed();
    {
        const SecretBn x = number(privateKey, true);
        if (!inScalarRange(x.get(), order))
            throw kit::Error("the private key is not a P-256 private scalar (1 to the group order - 1)");
    }
    std::array<uint8_t, 32> h1{};
    {
        const SecretBn z = number(digest, false);
        if (BN_nnmod(z.get(), z.get(), order, bnCtx.get()) != 1 || BN_bn2binpad(z.get(), h1.data(), 32) != 32)
            signingFailed();
    }
    // K and V of the RFC, secret while they derive k.
    const HmacSha256 hmac;
    SecretScalar keyState, valueState;
    std::array<uint8_t, 32>& key = keyState.bytes;
    std::array<uint8_t, 32>& v = valueState.bytes;
    v.fill(0x01);
    key.fill(0x00);
    const uint8_t zero[1] = {0x00}, one[1] = {0x01};
    hmac(key, {v, zero, privateKey, h1}, key);
    hmac(key, {v}, v);
    hmac(key, {v, one, privateKey, h1}, key);
    hmac(key, {v}, v);
    for (int candidate = 0; candidate < MAX_NONCE_CANDIDATES; ++candidate) {
        hmac(key, {v}, v);  // T = V: one block holds qlen bits
        const SecretBn value = number(v, true);
        if (inScalarRange(value.get(), order)) {
            SecretScalar nonce;
            nonce.bytes = v;
            return nonce;
        }
        hmac(key, {v, zero}, key);
        hmac(key, {v}, v);
    }
    signingFailed();
}

// r = x-coordinate of k*G modulo n, s = k^-1 * (e + x*r) modulo n, with e
// the digest read as a number (SHA-256 is exactly as long as n).
Signature signDigestDeterministic(std::span<const uint8_t, 32> privateKey, std::span<const uint8_t, 32> digest) {
    const SecretScalar nonce = deterministicNonce(privateKey, digest);
    const GroupPtr group = p256Group();
    const BIGNUM* order = EC_GROUP_get0_order(group.get());
    BnCtxPtr bnCtx(BN_CTX_secure_new());
    PointPtr point(EC_POINT_new(group.get()));
    if (!bnCtx || !point) signingFailed();
    const SecretBn k = number(nonce.bytes, true);
    const SecretBn x = number(privateKey, true);
    const SecretBn e = number(digest, false);
    const SecretBn r = newNumber(), s = newNumber(), kInverse = newNumber(), xr = newNumber();
    BN_set_flags(kInverse.get(), BN_FLG_CONSTTIME);
    BN_set_flags(xr.get(), BN_FLG_CONSTTIME);
    BN_CTX* c = bnCtx.get();
    if (EC_POINT_mul(group.get(), point.get(), k.get(), nullptr, nullptr, c) != 1 ||
        EC_POINT_get_affine_coordinates(group.get(), point.get(), r.get(), nullptr, c) != 1 ||
        BN_nnmod(r.get(), r.get(), order, c) != 1 || BN_is_zero(r.get()) ||
        !BN_mod_inverse(kInverse.get(), k.get(), order, c) || BN_mod_mul(xr.get(), x.get(), r.get(), order, c) != 1 ||
        BN_mod_add(s.get(), xr.get(), e.get(), order, c) != 1 ||
        BN_mod_mul(s.get(), kInverse.get(), s.get(), order, c) != 1 || BN_is_zero(s.get()))
        signingFailed();
    Signature signature{};
    if (BN_bn2binpad(r.get(), signature.data(), COORDINATE_LEN) < 0 ||
        BN_bn2binpad(s.get(), signature.data() + COORDINATE_LEN, COORDINATE_LEN) < 0)
        signingFailed();
    return signature;
}

Signature signDigest(EVP_PKEY* privateKey, const Digest& digest, Nonce nonce) {
    if (nonce == Nonce::Deterministic) {
        BIGNUM* scalar = nullptr;
        if (EVP_PKEY_get_bn_param(privateKey, OSSL_PKEY_PARAM_PRIV_KEY, &scalar) != 1) signingFailed();
        const SecretBn owned(scalar);
        SecretScalar x;
        if (BN_bn2binpad(scalar, x.bytes.data(), COORDINATE_LEN) < 0) signingFailed();
        const Signature signature = signDigestDeterministic(x.bytes, digest);
        // A signature computed here, not by OpenSSL's ECDSA, goes out only
        // once it verifies.
        if (!verifyDigest(privateKey, digest, signature)) signingFailed();
        return signature;
    }
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(privateKey, nullptr));
    size_t derLen = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &derLen, digest.data(), digest.size()) != 1)
        signingFailed();
    std::vector<uint8_t> der(derLen);
    if (EVP_PKEY_sign(ctx.get(), der.data(), &derLen, digest.data(), digest.size()) != 1) signingFailed();
    der.resize(derLen);
    return rawSignatureFromDer(der);
}

Signature signMessage(EVP_PKEY* privateKey, std::span<const uint8_t> message, Nonce nonce) {
    return signDigest(privateKey, sha256(message), nonce);
}

bool verifySignature(EVP_PKEY* key, std::span<const uint8_t> message, std::span<const uint8_t, 64> signature) {
    return verifySignature(key, MessageParts{message}, signature);
}

std::vector<uint8_t> derSignature(std::span<const uint8_t, 64> signature) {
    std::unique_ptr<ECDSA_SIG, SigFree> sig(ECDSA_SIG_new());
    BnPtr r(BN_bin2bn(signature.data(), COORDINATE_LEN, nullptr));
    BnPtr s(BN_bin2bn(signature.data() + COORDINATE_LEN, COORDINATE_LEN, nullptr));
    if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) {
        ERR_clear_error();
        throw kit::Error("out of memory while checking a signature");
    }
    r.release();  // owned by sig now
    s.release();
    unsigned char* der = nullptr;
    const int derLen = i2d_ECDSA_SIG(sig.get(), &der);
    if (derLen <= 0) {
        ERR_clear_error();
        throw kit::Error("out of memory while checking a signature");
    }
    std::vector<uint8_t> bytes(der, der + derLen);
    OPENSSL_free(der);
    return bytes;
}

// The one check of a signature: over the digest. The message forms hash
// first and come here.
bool verifyDigest(EVP_PKEY* key, const Digest& digest, std::span<const uint8_t, 64> signature) {
    const std::vector<uint8_t> der = derSignature(signature);
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key, nullptr));
    const bool valid = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
                       EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) == 1 &&
                       EVP_PKEY_verify(ctx.get(), der.data(), der.size(), digest.data(), digest.size()) == 1;
    ERR_clear_error();
    return valid;
}

bool verifySignature(EVP_PKEY* key, const MessageParts& message, std::span<const uint8_t, 64> signature) {
    return verifyDigest(key, sha256(message), signature);
}

Signature rawSignatureFromDer(std::span<const uint8_t> der) {
    const unsigned char* cursor = der.data();
    std::unique_ptr<ECDSA_SIG, SigFree> sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
    if (!sig || cursor != der.data() + der.size()) {
        ERR_clear_error();
        throw kit::Error("the ECDSA signature is not valid DER");
    }
    const BIGNUM* r = ECDSA_SIG_get0_r(sig.get());
    const BIGNUM* s = ECDSA_SIG_get0_s(sig.get());
    Signature raw{};
    if (BN_num_bytes(r) > static_cast<int>(COORDINATE_LEN) || BN_num_bytes(s) > static_cast<int>(COORDINATE_LEN) ||
        BN_bn2binpad(r, raw.data(), COORDINATE_LEN) < 0 ||
        BN_bn2binpad(s, raw.data() + COORDINATE_LEN, COORDINATE_LEN) < 0) {
        ERR_clear_error();
        throw kit::Error("the ECDSA signature does not fit 64 bytes");
    }
    return raw;
}

}  // namespace oad
