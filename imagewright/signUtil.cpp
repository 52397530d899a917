#include "imagewright/signUtil.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "imagewright/computeCRC32.hpp"
#include "imagewright/imgBinUtil.hpp"
#include "platform/bytes.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"

namespace imagewright {

namespace {

// The security segment record: common header, secVer, timeStamp, signInfo,
// signature.
constexpr size_t SECURITY_SEG_LEN = 85;
constexpr size_t COORDINATE_LEN = 32;

// The copy of every signature, written in the working directory.
const char* const SIGN_FILE = "sign.bin";

// The format's offsets and widths as unsigned sizes for byte arithmetic.
constexpr size_t sz(int64_t value) { return static_cast<size_t>(value); }
constexpr size_t HDR_LEN = sz(FIXED_HDR_LEN);
constexpr size_t SIGNER_LEN = sz(ECDSA_SIGNER_LEN);
constexpr size_t SIGNATURE_LEN = sz(ECDSA_SIGNATURE_LEN);

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Whether the file at `path` is the entry "sign.bin" of the working
// directory, which writing the signature replaces. A link named "sign.bin" is
// replaced itself, so the file it points at is never the one meant.
bool isSignFile(const std::string& path) { return kit::same_file_as_entry(SIGN_FILE, path); }

// --- the image --------------------------------------------------------------

void requireFixedHeader(std::span<const uint8_t> image, const std::string& name) {
    if (image.size() < HDR_LEN)
        throw kit::Error(quoted(name) + ": file is " + std::to_string(image.size()) +
                         " bytes long, shorter than the 44-byte image header");
}

// --- file access ------------------------------------------------------------

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Writes `bytes` at `offset` of an existing file, in place, checking every
// step; the file keeps its length.
void writeAt(const std::string& path, size_t offset, std::span<const uint8_t> bytes) {
    FilePtr file(kit::open_stream(path, "r+b"), std::fclose);
    if (!file) throw kit::Error("cannot open '" + path + "' for writing: " + kit::system_reason(errno));
    if (std::fseek(file.get(), static_cast<long>(offset), SEEK_SET) != 0 ||
        std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() || std::fflush(file.get()) != 0)
        throw kit::Error("cannot write '" + path + "': " + kit::system_reason(errno));
    std::FILE* raw = file.release();
    if (std::fclose(raw) != 0) throw kit::Error("cannot write '" + path + "': " + kit::system_reason(errno));
}

// --- the key ----------------------------------------------------------------

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct SigFree {
    void operator()(ECDSA_SIG* sig) const { ECDSA_SIG_free(sig); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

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

void readKeyFile(const std::string& keyPath, SecretText& pem) {
    FilePtr file(kit::open_stream(keyPath, "rb"), std::fclose);
    if (!file) throw kit::Error("cannot open '" + keyPath + "': " + kit::system_reason(errno));
    pem.text.resize(MAX_KEY_FILE_SIZE + 1);
    const size_t got = std::fread(pem.text.data(), 1, pem.text.size(), file.get());
    if (std::ferror(file.get())) throw kit::Error("cannot read '" + keyPath + "': " + kit::system_reason(errno));
    if (got > MAX_KEY_FILE_SIZE)
        throw kit::Error(quoted(keyPath) + ": larger than 64 KiB, which no PEM EC P-256 private key is");
    pem.text.resize(got);
}

// Loads the PEM private key and checks that it is an EC key on P-256. SEC 1
// ("EC PRIVATE KEY") and PKCS #8 ("PRIVATE KEY") texts load; an encrypted key
// is refused, since no pass phrase can be given. No message repeats any of
// the file's text.
PkeyPtr loadSigningKey(const std::string& keyPath) {
    SecretText pem;
    readKeyFile(keyPath, pem);
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.text.data(), static_cast<int>(pem.text.size())));
    if (!bio) throw kit::Error("out of memory while reading the key file");
    bool askedPassphrase = false;
    PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, &askedPassphrase));
    ERR_clear_error();
    if (!key) {
        if (askedPassphrase)
            throw kit::Error(quoted(keyPath) +
                             ": the private key is encrypted; signing needs an unencrypted "
                             "PEM EC P-256 private key");
        throw kit::Error(quoted(keyPath) + ": no PEM private key found; signing needs a PEM EC P-256 private key");
    }
    if (!EVP_PKEY_is_a(key.get(), "EC")) {
        const char* type = EVP_PKEY_get0_type_name(key.get());
        const std::string what = type ? std::string("an ") + type + " key" : "not an EC key";
        throw kit::Error(quoted(keyPath) + ": the private key is " + what + "; signing needs an EC P-256 private key");
    }
    char group[64] = {};
    size_t groupLen = 0;
    if (!EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &groupLen)) {
        ERR_clear_error();
        throw kit::Error(quoted(keyPath) + ": the EC key names no standard curve; signing needs a P-256 key");
    }
    if (std::strcmp(group, SN_X9_62_prime256v1) != 0)
        throw kit::Error(quoted(keyPath) + ": the EC key is on curve " + group + "; signing needs a P-256 key");
    return key;
}

// The raw public key: X then Y, 32 bytes each, most significant byte first.
std::array<uint8_t, 2 * COORDINATE_LEN> rawPublicKey(EVP_PKEY* key) {
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    bool ok = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x) &&
              EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y);
    BnPtr xOwned(x), yOwned(y);
    std::array<uint8_t, 2 * COORDINATE_LEN> raw{};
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

std::array<uint8_t, SIGNER_LEN> signerInfo(EVP_PKEY* key) {
    auto digest = sha256(rawPublicKey(key));
    std::array<uint8_t, SIGNER_LEN> info{};
    std::memcpy(info.data(), digest.data() + digest.size() - SIGNER_LEN, SIGNER_LEN);
    return info;
}

// ECDSA over P-256 with SHA-256 as the message digest; OpenSSL draws a fresh
// nonce for every signature.
std::array<uint8_t, SIGNATURE_LEN> signMessage(EVP_PKEY* key, std::span<const uint8_t> message) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    size_t derLen = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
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

uint32_t timeStampFrom(const TimeSource& now) {
    int64_t seconds = now();
    if (seconds < 0 || seconds > 0xFFFFFFFFLL)
        throw kit::Error("the system time " + std::to_string(seconds) +
                         " does not fit the 4-byte time stamp of the security segment");
    return static_cast<uint32_t>(seconds);
}

}  // namespace

int64_t systemUtcSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::vector<uint8_t> signedMessage(std::span<const uint8_t> image, const std::string& name) {
    requireFixedHeader(image, name);
    std::vector<uint8_t> message;
    // bimVer, metaVer, techType; then imgType up to the end of the header.
    message.insert(message.end(), image.begin() + CRC_DATA_START_ADDR, image.begin() + CRC_DATA_START_ADDR + 4);
    message.insert(message.end(), image.begin() + FIXED_IMAGE_TYPE_ADDR, image.begin() + FIXED_HDR_LEN);
    // Every segment that starts below len must lie wholly in the file and be
    // at least its common header long.
    const WalkResult walk = walkSegments(image, name, {.wholeSegments = true}, [&](const Segment& segment) {
        size_t take = segment.payloadLen;
        if (segment.type == SEG_TYPE_SECURITY) {
            if (segment.payloadLen < SIGNATURE_LEN)
                throw kit::Error(quoted(name) + ": security segment at offset " + hex(segment.offset) + " has length " +
                                 std::to_string(segment.payloadLen) + ", too short for its 64-byte signature");
            take -= SIGNATURE_LEN;
        }
        auto start = image.begin() + static_cast<std::ptrdiff_t>(segment.offset);
        message.insert(message.end(), start, start + static_cast<std::ptrdiff_t>(take));
        return Walk::Next;
    });
    if (walk.end != WalkEnd::ReachedLen) throw kit::Error(walkEndMessage(walk, name));
    return message;
}

std::vector<uint8_t> getHashStr(const std::string& fileName) {
    return signedMessage(kit::read_file(fileName), fileName);
}

std::array<uint8_t, 64> rawSignatureFromDer(std::span<const uint8_t> der) {
    const unsigned char* cursor = der.data();
    std::unique_ptr<ECDSA_SIG, SigFree> sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
    if (!sig || cursor != der.data() + der.size()) {
        ERR_clear_error();
        throw kit::Error("the ECDSA signature is not valid DER");
    }
    const BIGNUM* r = ECDSA_SIG_get0_r(sig.get());
    const BIGNUM* s = ECDSA_SIG_get0_s(sig.get());
    std::array<uint8_t, 64> raw{};
    if (BN_num_bytes(r) > static_cast<int>(COORDINATE_LEN) || BN_num_bytes(s) > static_cast<int>(COORDINATE_LEN) ||
        BN_bn2binpad(r, raw.data(), COORDINATE_LEN) < 0 ||
        BN_bn2binpad(s, raw.data() + COORDINATE_LEN, COORDINATE_LEN) < 0) {
        ERR_clear_error();
        throw kit::Error("the ECDSA signature does not fit 64 bytes");
    }
    return raw;
}

std::array<uint8_t, 8> getSignInfo(const std::string& privKeyFile) {
    PkeyPtr key = loadSigningKey(privKeyFile);
    return signerInfo(key.get());
}

// The security segment that signing fills, found by the image walk. Its
// length must be exactly the 85 bytes of the record: a shorter one would put
// the signature over the next segment, a longer one would put signature bytes
// into its own signed message.
int64_t securitySegmentToSign(const std::string& imagePath, uint64_t fileSize) {
    const int64_t offset = getSegAddr(imagePath, SEG_TYPE_SECURITY);
    if (offset < 0) throw kit::Error("No security segment found");
    const int64_t length = getSegLen(imagePath, offset);
    if (length != static_cast<int64_t>(SECURITY_SEG_LEN))
        throw kit::Error(quoted(imagePath) + ": security segment at offset " + hex(static_cast<uint64_t>(offset)) +
                         " has length " + std::to_string(length) + ", expected 85");
    if (static_cast<uint64_t>(offset) + SECURITY_SEG_LEN > fileSize)
        throw kit::Error(quoted(imagePath) + ": security segment at offset " + hex(static_cast<uint64_t>(offset)) +
                         " runs past the end of the file");
    return offset;
}

void updateTime(const std::string& fileName, const TimeSource& now) {
    const int64_t offset = getSegAddr(fileName, SEG_TYPE_SECURITY);
    if (offset < 0) throw kit::Error("No security segment found");
    writeBytes(fileName, offset + TIMESTAMP_OFFSET, timeStampFrom(now), IMG_LEN_SIZE);
}

void signImage(const std::string& imagePath, const std::string& keyPath) {
    signImage(imagePath, keyPath, systemUtcSeconds);
}

// Everything that can fail is checked, and the signature made, on a copy of
// the image in memory before anything is written: the security segment, the
// key, the clock, the walk of the signed message. Then "sign.bin" is written,
// then the time stamp, signer info and signature go into the image, and the
// CRC is stored last.
void signImage(const std::string& imagePath, const std::string& keyPath, const TimeSource& now) {
    auto image = kit::read_file(imagePath);
    const int64_t security = securitySegmentToSign(imagePath, image.size());
    // Replacing "sign.bin" when it is the image itself would leave 64 bytes
    // where the image was.
    if (isSignFile(imagePath))
        throw kit::Error(quoted(imagePath) +
                         ": the image is the \"sign.bin\" of the working directory, "
                         "which signing overwrites; choose another output name or working directory");
    // Nor may it replace the private key, which would then be lost.
    if (isSignFile(keyPath))
        throw kit::Error(quoted(keyPath) +
                         ": the key file is the \"sign.bin\" of the working directory, which "
                         "signing overwrites; keep the key elsewhere or sign from another working directory");
    PkeyPtr key = loadSigningKey(keyPath);
    const uint32_t stamp = timeStampFrom(now);

    // signInfo and the signature lie back to back from offset 13.
    const size_t signedFields = sz(security + SIGN_PAYLOAD_OFFSET);
    kit::store_le(image.data() + sz(security + TIMESTAMP_OFFSET), stamp, IMG_LEN_SIZE);
    auto info = signerInfo(key.get());
    std::memcpy(image.data() + signedFields, info.data(), info.size());
    auto signature = signMessage(key.get(), signedMessage(image, imagePath));
    std::memcpy(image.data() + signedFields + SIGNER_LEN, signature.data(), signature.size());

    // A name the program chose: a link of that name is replaced, never
    // written through.
    kit::write_file(SIGN_FILE, std::span<const uint8_t>(signature), kit::Links::Replace);
    writeBytes(imagePath, security + TIMESTAMP_OFFSET, stamp, IMG_LEN_SIZE);
    writeAt(imagePath, signedFields, std::span<const uint8_t>(image.data() + signedFields, SIGNER_LEN + SIGNATURE_LEN));
    computeCRC32(imagePath);
}

}  // namespace imagewright
