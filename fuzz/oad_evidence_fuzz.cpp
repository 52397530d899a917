// Feeds arbitrary bytes, as an attestation, an SBOM and a field image, to
// verify's evidence checks. Every input must end in a result for each check
// (damage is a failed check, never an exception), with no crash, hang or
// read outside the bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "oadtool/verify.hpp"
#include "platform/bytes.hpp"
#include "report/check_report.hpp"

#include <openssl/evp.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const oad::EcKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    // An image whose header is whole, so that no check stops the evidence
    // checks; its other checks fail.
    static const std::vector<uint8_t> image = [] {
        std::vector<uint8_t> bytes(300, 0);
        kit::store_le(bytes.data() + 24, bytes.size(), 4);
        return bytes;
    }();
    static const size_t checks = oadtool::verifyImage({.image = image, .name = "image.bin"}).size() + 3;
    const std::span<const uint8_t> evidence(data, size);
    for (const oadtool::VersionOrder order : {oadtool::VersionOrder::Bytes, oadtool::VersionOrder::Le32}) {
        oadtool::VerifyRequest request;
        request.image = image;
        request.name = "image.bin";
        request.keys.push_back({"key.pem", key.get()});
        request.attestation = oadtool::EvidenceFile{"fuzz.intoto.json", evidence};
        request.sbom = oadtool::EvidenceFile{"fuzz.cdx.json", evidence};
        request.fieldImage = oadtool::EvidenceFile{"fuzz.bin", evidence};
        request.versionOrder = order;
        const auto results = oadtool::verifyImage(request);
        if (results.size() != checks) __builtin_trap();
        report::json_text(oadtool::verifyJson(results, request.name));
    }
    return 0;
}
