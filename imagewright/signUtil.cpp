#include "imagewright/signUtil.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "oadimage/computeCRC32.hpp"
#include "oadimage/imgBinUtil.hpp"
#include "oadimage/signing.hpp"
#include "platform/bytes.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"

namespace imagewright {

using namespace oad;

namespace {

// The copy of every signature, written in the working directory.
const char* const SIGN_FILE = "sign.bin";

// The format's offsets and widths as unsigned sizes for byte arithmetic.
constexpr size_t sz(int64_t value) { return static_cast<size_t>(value); }
constexpr size_t SIGNER_LEN = sz(ECDSA_SIGNER_LEN);
constexpr size_t SIGNATURE_LEN = sz(ECDSA_SIGNATURE_LEN);

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Whether the file at `path` is the entry "sign.bin" of the working
// directory, which writing the signature replaces. A link named "sign.bin" is
// replaced itself, so the file it points at is never the one meant.
bool isSignFile(const std::string& path) { return kit::same_file_as_entry(SIGN_FILE, path); }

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

std::vector<uint8_t> getHashStr(const std::string& fileName) {
    return signedMessage(kit::read_file(fileName), fileName);
}

std::array<uint8_t, 8> getSignInfo(const std::string& privKeyFile) {
    return signerInfo(loadPrivateKey(privKeyFile).get());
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
        throw kit::Error(quoted(imagePath) + ": security segment at offset " +
                         kit::hex_number(static_cast<uint64_t>(offset), false) + " has length " +
                         std::to_string(length) + ", expected 85");
    if (static_cast<uint64_t>(offset) + SECURITY_SEG_LEN > fileSize)
        throw kit::Error(quoted(imagePath) + ": security segment at offset " +
                         kit::hex_number(static_cast<uint64_t>(offset), false) + " runs past the end of the file");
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
    EcKey key = loadPrivateKey(keyPath);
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
