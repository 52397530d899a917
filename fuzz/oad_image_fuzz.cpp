// libFuzzer target: the OAD image-file operations on arbitrary image bytes,
// through the in-memory form of imgBinUtil and computeCRC32. Every operation
// must answer or end in a kit::Error; none may read or write outside the
// image or change its length, and every segment walk must end.
#include <cstdint>
#include <vector>

#include "oadimage/computeCRC32.hpp"
#include "oadimage/imgBinUtil.hpp"
#include "platform/error.hpp"

using namespace oad;

namespace {

template <class Body>
void attempt(Body body) {
    try {
        body();
    } catch (const kit::Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> original(data, data + size);
    const std::string name = "fuzz.bin";

    for (int type = 0; type <= 6; ++type) attempt([&] { inMemory::getSegAddr(original, type, name); });
    attempt([&] { inMemory::isSecure(original, name); });
    attempt([&] { inMemory::getOverheadSize(original, name); });
    attempt([&] {
        int64_t seg = inMemory::getImgSegAddr(original, name);
        if (seg >= 0) inMemory::getSegLen(original, seg, name);
    });

    // The single-image steps on the bytes as they are.
    std::vector<uint8_t> image = original;
    attempt([&] {
        const int64_t start = inMemory::getImgStartAddr(image, name);
        int64_t end = inMemory::getImgEndAddr(image, name);
        const int64_t length = end - start + 1;
        if (length > 0 && length % 4 != 0) end = end - length % 4 + 4;
        inMemory::updateImgLen(image, start, end, name);
    });
    attempt([&] { inMemory::updateFileType(image, BIN_TYPE_COMBINED, name); });
    attempt([&] { inMemory::computeCRC32(image, name); });
    if (image.size() != original.size()) __builtin_trap();

    // The merged-image steps.
    std::vector<uint8_t> merged = original;
    attempt([&] { inMemory::updateMergedImageLen(merged, static_cast<int64_t>(merged.size()), name); });
    attempt([&] { inMemory::computeCRC32(merged, name); });
    if (merged.size() != original.size()) __builtin_trap();
    return 0;
}
