#include "oadtool/externalSigning.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "oadimage/imgBinUtil.hpp"
#include "keysource/signingTime.hpp"
#include "oadtool/keys.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"

namespace oadtool {

using namespace oad;

namespace {

// A signature file holds 64 or about 72 bytes; anything this large is none.
constexpr size_t MAX_SIGNATURE_FILE = size_t{1} << 20;

// The security segment to fill, as signing finds it; an image without one is
// named.
uint64_t securitySegment(std::span<const uint8_t> image, const std::string& name) {
    if (!inMemory::isSecure(image, name))
        throw kit::Error("'" + name + "': no security segment below len; only an image with one can be signed");
    return securitySegmentToSign(image, name);
}

}  // namespace

std::vector<Signature> signatureReadings(std::span<const uint8_t> bytes) {
    std::vector<Signature> readings;
    if (bytes.size() == sizeof(Signature)) {
        Signature raw{};
        std::copy(bytes.begin(), bytes.end(), raw.begin());
        readings.push_back(raw);
    }
    try {
        readings.push_back(rawSignatureFromDer(bytes));
    } catch (const kit::Error&) {
        // not DER
    }
    return readings;
}

namespace {}  // namespace

// Everything is worked out on the image in memory first. The outputs are
// then written all or nothing (kit::write_files): the message and digest
// files first and the image last; when a write fails, the side files this
// run wrote are taken back, as they would describe an image that was never
// written.
bool prepareImage(const PrepareRequest& request) {
    const SigningTime time = kit::as_input([] { return signingTimeFromEnvironment(); });
    std::vector<uint8_t> image = kit::as_input([&] { return kit::read_file(request.image); });
    const EcKey key = kit::as_input([&] { return loadPublicKey(request.key); });
    bool wasSigned = false;
    const std::vector<uint8_t> message = kit::as_input([&] {
        const uint64_t security = securitySegment(image, request.image);
        wasSigned = decodeSecuritySegment(image, security).carriesSignature();
        const SigningFields fields{time.timeStamp(), signerInfo(key.get()), {}};
        applySigningFields(image, security, fields, request.image);
        return signedMessage(image, request.image);
    });

    sealImage(image, request.image);
    std::vector<kit::OutputFile> outputs;
    if (request.messageOut) outputs.push_back({*request.messageOut, message});
    if (request.digestOut) {
        const Digest digest = sha256(message);
        outputs.push_back({*request.digestOut, std::vector<uint8_t>(digest.begin(), digest.end())});
    }
    outputs.push_back({request.image, std::move(image)});
    kit::write_files(outputs);
    return wasSigned;
}

void attachSignature(const AttachRequest& request) {
    std::vector<uint8_t> image = kit::as_input([&] { return kit::read_file(request.image); });
    const EcKey key = kit::as_input([&] { return loadPublicKey(request.key); });
    const std::vector<uint8_t> signatureFile =
        kit::as_input([&] { return kit::read_file(request.signature, MAX_SIGNATURE_FILE); });
    const std::vector<Signature> readings = signatureReadings(signatureFile);
    if (readings.empty())
        throw kit::Error("'" + request.signature + "': neither a 64-byte raw r||s signature nor a DER ECDSA signature",
                         kit::STATUS_INPUT);
    const auto [security, message] = kit::as_input([&] {
        const uint64_t at = securitySegment(image, request.image);
        return std::make_pair(at, signedMessageParts(image, request.image));
    });

    // The image must have been prepared for this key...
    const SignerInfo expected = signerInfo(key.get());
    const SignerInfo found = decodeSecuritySegment(image, security).signerInfo;
    if (found != expected)
        throw kit::Error("'" + request.image + "': signInfo " + signerInfoText(found) +
                             ", but the key's signer info is " + signerInfoText(expected) +
                             "; prepare the image with this key first",
                         kit::STATUS_FAILED);
    // ... and the signature must be one of its message as it stands now.
    const Signature* valid = nullptr;
    for (const auto& reading : readings)
        if (!valid && verifySignature(key.get(), message, reading)) valid = &reading;
    if (!valid)
        throw kit::Error("'" + request.signature + "': not a valid signature of '" + request.image +
                             "' for the key: the image changed after prepare, or other bytes were signed",
                         kit::STATUS_FAILED);

    finishSigning(image, security, SigningFields{{}, {}, *valid}, request.image);
    kit::write_file(request.image, image);
}

}  // namespace oadtool
