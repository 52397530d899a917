#include "oadimage/signing.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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
using BioPtr = std::unique_ptr<BIO, BioFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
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
    EcKey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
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

Signature signMessage(EVP_PKEY* privateKey, std::span<const uint8_t> message) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    size_t derLen = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, privateKey) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &derLen, message.data(), message.size()) != 1) {
        ERR_clear_error();
        throw kit::Error("ECDSA signing failed");
    }
    std::vector<uint8_t> der(derLen);
    if (EVP_DigestSign(ctx.get(), der.data(), &derLen, message.data(), message.size()) != 1) {
        ERR_clear_error();
        throw kit::Error("ECDSA signing failed");
    }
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
