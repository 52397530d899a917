#include "imagewright/signUtil.hpp"

#include "oadimage/finishing.hpp"
#include "oadimage/signedMessage.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"

namespace imagewright {

using namespace oad;

namespace {

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Whether the file at `path` is the entry "sign.bin" of the working
// directory, which writing the signature replaces. A link named "sign.bin" is
// replaced itself, so the file it points at is never the one meant.
bool isSignFile(const std::string& path) { return kit::same_file_as_entry(SIGN_FILE, path); }

}  // namespace

// Everything that can fail is checked, and the signature made, before the
// run writes anything: the security segment, the key, the clock, the walk of
// the signed message.
Signature signImage(std::span<uint8_t> image, uint64_t security, const std::string& imagePath, const BuildKey& key,
                    const SigningTime& time) {
    requireSecurityRecord(image, security, imagePath);
    // Replacing "sign.bin" when it is the image itself would leave 64 bytes
    // where the image was.
    if (isSignFile(imagePath))
        throw kit::Error(quoted(imagePath) +
                         ": the image is the \"sign.bin\" of the working directory, "
                         "which signing overwrites; choose another output name or working directory");
    // Nor may it replace the private key, which would then be lost.
    if (!key.source.isUri() && isSignFile(key.source.text))
        throw kit::Error(quoted(key.source.text) +
                         ": the key file is the \"sign.bin\" of the working directory, which "
                         "signing overwrites; keep the key elsewhere or sign from another working directory");
    const SigningKey signingKey = key.open(key.source, time.nonce());

    const SigningFields fields{time.timeStamp(), signerInfo(signingKey.publicKey.get()), signingKey.sign};
    return applySigningFields(image, security, fields, imagePath);
}

void clearSigningFields(std::span<uint8_t> image, uint64_t security, const std::string& imagePath) {
    requireSecurityRecord(image, security, imagePath);
    applySigningFields(image, security, SigningFields{0, SignerInfo{}, Signature{}}, imagePath);
}

}  // namespace imagewright
