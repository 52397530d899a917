// Feeds arbitrary bytes, as an image file's content, to oadtool's checks, to
// what prepare and attach read, and to its info report in both forms. Every
// input must end in a result for each check and a report (damage is a failed
// check or a report error, never an exception), with no crash, hang or read
// outside the bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "oadimage/signing.hpp"
#include "oadtool/externalSigning.hpp"
#include "oadtool/info.hpp"
#include "oadtool/verify.hpp"
#include "platform/error.hpp"

#include <openssl/evp.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One P-256 key for every run: the signer-info and signature checks run
    // on every input that gets that far.
    static const oad::EcKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    std::span<const uint8_t> image(data, size);
    for (EVP_PKEY* withKey : {static_cast<EVP_PKEY*>(nullptr), key.get()}) {
        oadtool::VerifyRequest request;
        request.image = image;
        request.name = "fuzz.bin";
        request.key = withKey;
        request.requireSignature = withKey != nullptr;
        const auto results = oadtool::verifyImage(request);
        if (results.size() != std::size(oadtool::CHECK_NAMES)) __builtin_trap();
        oadtool::verifyText(results);
        oadtool::jsonText(oadtool::verifyJson(results, request.name));
    }
    // What prepare and attach read: the forms of a signature file, and the
    // security segment to stamp and the message to hand out. Damage is a
    // kit::Error, never a crash.
    oadtool::signatureReadings(image);
    try {
        std::vector<uint8_t> copy(image.begin(), image.end());
        const uint64_t security = oad::securitySegmentToSign(copy, "fuzz.bin");
        oad::stampSigner(copy, security, 0, oad::signerInfo(key.get()));
        oad::signedMessage(copy, "fuzz.bin");
    } catch (const kit::Error&) {
    }
    oadtool::infoReport(image, "fuzz.bin", false);
    oadtool::infoReport(image, "fuzz.bin", true);
    return 0;
}
