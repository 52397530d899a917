#include "imagewright/signUtil.hpp"

#include <cstring>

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

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Whether the file at `path` is the entry "sign.bin" of the working
// directory, which writing the signature replaces. A link named "sign.bin" is
// replaced itself, so the file it points at is never the one meant.
bool isSignFile(const std::string& path) { return kit::same_file_as_entry(SIGN_FILE, path); }

}  // namespace

std::vector<uint8_t> getHashStr(const std::string& fileName) {
    return signedMessage(kit::read_file(fileName), fileName);
}

std::array<uint8_t, 8> getSignInfo(const std::string& privKeyFile) {
    return signerInfo(loadPrivateKey(privKeyFile).get());
}

void updateTime(const std::string& fileName, const SigningTime& time) {
    const int64_t offset = getSegAddr(fileName, SEG_TYPE_SECURITY);
    if (offset < 0) throw kit::Error("No security segment found");
    writeBytes(fileName, offset + TIMESTAMP_OFFSET, time.timeStamp(), IMG_LEN_SIZE);
}

// Everything that can fail is checked, and the signature made, on a copy of
// the image in memory before anything is written: the security segment, the
// key, the clock, the walk of the signed message. Then "sign.bin" is written,
// then the time stamp, signer info and signature go into the image, and the
// CRC is stored last.
void signImage(const std::string& imagePath, const std::string& keyPath, const SigningTime& time) {
    auto image = kit::read_file(imagePath);
    const uint64_t security = securitySegmentToSign(image, imagePath);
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

    stampSigner(image, security, time.timeStamp(), signerInfo(key.get()));
    const Signature signature = signMessage(key.get(), signedMessage(image, imagePath), time.nonce());
    const size_t signatureAt = sz(static_cast<int64_t>(security) + SIGN_PAYLOAD_OFFSET + ECDSA_SIGNER_LEN);
    std::memcpy(image.data() + signatureAt, signature.data(), signature.size());

    // A name the program chose: a link of that name is replaced, never
    // written through.
    kit::write_file(SIGN_FILE, std::span<const uint8_t>(signature), kit::Links::Replace);
    storeSigningFields(imagePath, image, security);
}

}  // namespace imagewright
