#include "oadimage/signing.hpp"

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

#include "oadimage/computeCRC32.hpp"
#include "oadimage/imgBinUtil.hpp"
#include "platform/bytes.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"

namespace oad {

void EcKeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

namespace {

constexpr size_t sz(int64_t value) { return static_cast<size_t>(value); }
constexpr size_t SIGNATURE_LEN = sz(ECDSA_SIGNATURE_LEN);

std::string quoted(const std::string& path) { return "'" + path + "'"; }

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

// --- the signed message -------------------------------------------------------

MessageParts signedMessageParts(std::span<const uint8_t> image, const std::string& name) {
    requireFixedHeader(image, name);
    MessageParts parts;
    // bimVer, metaVer, techType; then imgType up to the end of the header.
    parts.push_back(image.subspan(static_cast<size_t>(CRC_DATA_START_ADDR), 4));
    parts.push_back(image.subspan(static_cast<size_t>(FIXED_IMAGE_TYPE_ADDR),
                                  static_cast<size_t>(FIXED_HDR_LEN - FIXED_IMAGE_TYPE_ADDR)));
    // Every segment that starts below len must lie wholly in the file and be
    // at least its common header long.
    const WalkResult walk = walkSegments(image, name, {.wholeSegments = true}, [&](const Segment& segment) {
        size_t take = segment.payloadLen;
        if (segment.type == SEG_TYPE_SECURITY) {
            if (segment.payloadLen < SIGNATURE_LEN)
                throw kit::Error(quoted(name) + ": security segment at offset " +
                                 kit::hex_number(segment.offset, false) + " has length " +
                                 std::to_string(segment.payloadLen) + ", too short for its 64-byte signature");
            take -= SIGNATURE_LEN;
        }
        parts.push_back(image.subspan(static_cast<size_t>(segment.offset), take));
        return Walk::Next;
    });
    if (walk.end != WalkEnd::ReachedLen) throw kit::Error(walkEndMessage(walk, name));
    return parts;
}

std::vector<uint8_t> signedMessage(std::span<const uint8_t> image, const std::string& name) {
    std::vector<uint8_t> message;
    for (const auto& part : signedMessageParts(image, name)) message.insert(message.end(), part.begin(), part.end());
    return message;
}

// --- the security segment ---------------------------------------------------

uint64_t securitySegmentToSign(std::span<const uint8_t> image, const std::string& name) {
    const int64_t offset = inMemory::getSegAddr(image, SEG_TYPE_SECURITY, name);
    if (offset < 0) throw kit::Error("No security segment found");
    const auto at = static_cast<uint64_t>(offset);
    const int64_t length = inMemory::getSegLen(image, offset, name);
    if (length != static_cast<int64_t>(SECURITY_SEG_LEN))
        throw kit::Error(quoted(name) + ": security segment at offset " + kit::hex_number(at, false) + " has length " +
                         std::to_string(length) + ", expected 85");
    if (at + SECURITY_SEG_LEN > image.size())
        throw kit::Error(quoted(name) + ": security segment at offset " + kit::hex_number(at, false) +
                         " runs past the end of the file");
    return at;
}

void stampSigner(std::span<uint8_t> image, uint64_t security, uint32_t timeStamp, const SignerInfo& info) {
    const auto at = static_cast<size_t>(security);
    kit::store_le(image.data() + at + sz(TIMESTAMP_OFFSET), timeStamp, sz(IMG_LEN_SIZE));
    std::memcpy(image.data() + at + sz(SIGN_PAYLOAD_OFFSET), info.data(), info.size());
}

void storeSigningFields(const std::string& path, std::vector<uint8_t>& image, uint64_t security) {
    const size_t fields = static_cast<size_t>(security) + sz(TIMESTAMP_OFFSET);
    const size_t end = static_cast<size_t>(security) + sz(SIGN_PAYLOAD_OFFSET + ECDSA_SIGNER_LEN + ECDSA_SIGNATURE_LEN);
    writeBytes(path, static_cast<int64_t>(fields), std::span<const uint8_t>(image.data() + fields, end - fields));
    inMemory::computeCRC32(image, path);
    writeBytes(path, FIXED_CRC_ADDR, std::span<const uint8_t>(image.data() + sz(FIXED_CRC_ADDR), sz(IMG_LEN_SIZE)));
}

// --- keys ---------------------------------------------------------------------

// SEC 1 ("EC PRIVATE KEY") and PKCS #8 ("PRIVATE KEY") texts load.
EcKey loadPrivateKey(const std::string& path) {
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

std::array<uint8_t, 32> sha256(std::span<const uint8_t> bytes) {
    std::array<uint8_t, 32> digest{};
    unsigned int digestLen = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest.data(), &digestLen, EVP_sha256(), nullptr) ||
        digestLen != digest.size()) {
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

Signature signMessage(EVP_PKEY* privateKey, std::span<const uint8_t> message, Nonce nonce) {
    if (nonce == Nonce::Deterministic) {
        BIGNUM* scalar = nullptr;
        if (EVP_PKEY_get_bn_param(privateKey, OSSL_PKEY_PARAM_PRIV_KEY, &scalar) != 1) signingFailed();
        const SecretBn owned(scalar);
        SecretScalar x;
        if (BN_bn2binpad(scalar, x.bytes.data(), COORDINATE_LEN) < 0) signingFailed();
        const auto digest = sha256(message);
        const Signature signature = signDigestDeterministic(x.bytes, digest);
        // A signature computed here, not by OpenSSL's ECDSA, goes out only
        // once it verifies.
        if (!verifySignature(privateKey, message, signature)) signingFailed();
        return signature;
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    size_t derLen = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, privateKey) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &derLen, message.data(), message.size()) != 1) {
        signingFailed();
    }
    std::vector<uint8_t> der(derLen);
    if (EVP_DigestSign(ctx.get(), der.data(), &derLen, message.data(), message.size()) != 1) signingFailed();
    der.resize(derLen);
    return rawSignatureFromDer(der);
}

bool verifySignature(EVP_PKEY* key, std::span<const uint8_t> message, std::span<const uint8_t, 64> signature) {
    return verifySignature(key, MessageParts{message}, signature);
}

bool verifySignature(EVP_PKEY* key, const MessageParts& message, std::span<const uint8_t, 64> signature) {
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
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> derOwned(der, [](unsigned char* p) { OPENSSL_free(p); });
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    bool valid = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) == 1;
    for (const auto& part : message) valid = valid && EVP_DigestVerifyUpdate(ctx.get(), part.data(), part.size()) == 1;
    valid = valid && EVP_DigestVerifyFinal(ctx.get(), der, static_cast<size_t>(derLen)) == 1;
    ERR_clear_error();
    return valid;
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
