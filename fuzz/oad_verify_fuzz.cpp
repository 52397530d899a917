// Feeds arbitrary bytes, as an image file's content, to oadtool's checks and
// to its info report in both forms. Every input must end in a result for
// each check and a report (damage is a failed check or a report error, never
// an exception), with no crash, hang or read outside the bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "oadimage/signing.hpp"
#include "oadtool/info.hpp"
#include "oadtool/verify.hpp"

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
    oadtool::infoReport(image, "fuzz.bin", false);
    oadtool::infoReport(image, "fuzz.bin", true);
    return 0;
}
