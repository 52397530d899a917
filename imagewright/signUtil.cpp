#include "imagewright/signUtil.hpp"

#include "oadimage/finishing.hpp"
#include "keysource/pkcs11Key.hpp"
#include "oadimage/signedMessage.hpp"
#include "keysource/signingKey.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"

namespace imagewright {

using namespace oad;

namespace {

// The copy of every signature, written in the working directory.
const char* const SIGN_FILE = "sign.bin";

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Whether the file at `path` is the entry "sign.bin" of the working
// directory, which writing the signature replaces. A link named "sign.bin" is
// replaced itself, so the file it points at is never the one meant.
bool isSignFile(const std::string& path) { return kit::same_file_as_entry(SIGN_FILE, path); }

}  // namespace

// Everything that can fail is checked, and the signature made, before
// anything is written: the security segment, the key, the clock, the walk of
// the signed message. Then "sign.bin" is written.
void signImage(std::vector<uint8_t>& image, const std::string& imagePath, const std::string& keyPath,
               const SigningTime& time) {
    const uint64_t security = securitySegmentToSign(image, imagePath);
    // Replacing "sign.bin" when it is the image itself would leave 64 bytes
    // where the image was.
    if (isSignFile(imagePath))
        throw kit::Error(quoted(imagePath) +
                         ": the image is the \"sign.bin\" of the working directory, "
                         "which signing overwrites; choose another output name or working directory");
    // Nor may it replace the private key, which would then be lost.
    if (!isPkcs11Uri(keyPath) && isSignFile(keyPath))
        throw kit::Error(quoted(keyPath) +
                         ": the key file is the \"sign.bin\" of the working directory, which "
                         "signing overwrites; keep the key elsewhere or sign from another working directory");
    const SigningKey key = openSigningKey(keyPath, time.nonce());

    const SigningFields fields{time.timeStamp(), signerInfo(key.publicKey.get()), key.sign};
    const Signature signature = applySigningFields(image, security, fields, imagePath);

    // A name the program chose: a link of that name is replaced, never
    // written through.
    kit::write_file(SIGN_FILE, std::span<const uint8_t>(signature), kit::Links::Replace);
}

void clearSigningFields(std::vector<uint8_t>& image, const std::string& imagePath) {
    const uint64_t security = securitySegmentToSign(image, imagePath);
    applySigningFields(image, security, SigningFields{0, SignerInfo{}, Signature{}}, imagePath);
}

}  // namespace imagewright
