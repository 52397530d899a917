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
#include "report/check_report.hpp"

#include <openssl/evp.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One P-256 key for every run: the signer-info and signature checks run
    // on every input that gets that far.
    static const oad::EcKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    // Every run reports every check: as many results as a run on no bytes,
    // whose first check stops the others.
    static const size_t checks = oadtool::verifyImage({}).size();
    std::span<const uint8_t> image(data, size);
    for (EVP_PKEY* withKey : {static_cast<EVP_PKEY*>(nullptr), key.get()}) {
        oadtool::VerifyRequest request;
        request.image = image;
        request.name = "fuzz.bin";
        if (withKey) request.keys.push_back({"key.pem", withKey});
        request.requireSignature = withKey != nullptr;
        const auto results = oadtool::verifyImage(request);
        if (results.size() != checks) __builtin_trap();
        report::report_text(results);
        report::json_text(oadtool::verifyJson(results, request.name));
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
