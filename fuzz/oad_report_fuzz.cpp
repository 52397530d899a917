// Feeds arbitrary bytes, as an image file's content, to the header report
// decode and to the assembly of the signed message. Both must end on every
// input with a report, an error, or a message; never a crash, a hang, or a
// read outside the bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "oadimage/headerReport.hpp"
#include "oadimage/signing.hpp"
#include "platform/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> image(data, size);
    oad::decodeHeaderReport(image, "fuzz.bin");
    try {
        auto message = oad::signedMessage(image, "fuzz.bin");
        // The message never holds more than the header part and the bytes
        // from offset 44 on.
        if (message.size() > 30 + (size > 44 ? size - 44 : 0)) __builtin_trap();
    } catch (const kit::Error&) {
    }
    return 0;
}
