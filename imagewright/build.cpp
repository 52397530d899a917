#include "imagewright/build.hpp"

#include <algorithm>
#include <filesystem>

#include "memmap/elf_load.hpp"
#include "memmap/intelhex.hpp"
#include "memmap/srecord.hpp"
#include "oadimage/finishing.hpp"
#include "oadimage/imgBinUtil.hpp"
#include "platform/bytes.hpp"
#include "platform/error.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace imagewright {

using namespace oad;
using kit::memmap::Form;
using kit::memmap::MemoryMap;

namespace {

std::string joined(const std::string& dir, const std::string& name) {
    return kit::utf8_of(kit::path_from_utf8(dir) / kit::path_from_utf8(name));
}

// The extension of `path` that names an image form: ".hex" or one of the
// usual extensions of the four forms; empty when it ends in none.
std::string_view formExtension(const std::string& path) {
    constexpr Form forms[] = {Form::IntelHex, Form::SRecord, Form::AddressText, Form::Elf};
    for (Form form : forms)
        for (std::string_view extension : kit::memmap::usual_extensions(form))
            if (path.size() > extension.size() && path.ends_with(extension)) return extension;
    return {};
}

// What one build flow makes of an image: its finished bytes, their load
// address, and the signature when it was signed.
struct Finished {
    std::vector<uint8_t> bytes;
    uint32_t loadAddress = 0;
    std::optional<Signature> signature;
};

class Build {
public:
    Build(const Options& options, BuildInputs& inputs, const SigningTime& time, const std::optional<BuildKey>& key)
        : options_(options), inputs_(inputs), time_(time), key_(key) {}

    BuildOutputs run();

private:
    // Signs the image bytes when they carry a security segment (or, built to
    // be signed later, zeros its signing fields), then stores the CRC: the
    // end of every build flow.
    void finish(Finished& image, const std::string& outputPath) const;
    Finished singleImage(std::vector<uint8_t> raw, uint32_t rawAddress, const std::string& outputPath,
                         int imgType) const;
    void combined(uint32_t boundary);
    // The finished image in the forms a programmer or debugger takes.
    void addImageForms(const Finished& image);
    void add(const std::string& path, std::variant<std::vector<uint8_t>, std::string, kit::Producer> content,
             kit::Links links = kit::Links::Follow) {
        outputs_.files.push_back({path, std::move(content), links});
    }
    // The image and its signature's "sign.bin"; the image's bytes move into
    // the list.
    void addImage(const std::string& path, Finished&& image) {
        if (image.signature)
            add(SIGN_FILE, std::vector<uint8_t>(image.signature->begin(), image.signature->end()), kit::Links::Replace);
        add(path, std::move(image.bytes));
    }

    const Options& options_;
    BuildInputs& inputs_;
    const SigningTime& time_;
    const std::optional<BuildKey>& key_;
    BuildOutputs outputs_;
};

void Build::finish(Finished& image, const std::string& outputPath) const {
    // The security segment, found once: the signing step works at its offset.
    const int64_t security = inMemory::getSegAddr(image.bytes, SEG_TYPE_SECURITY, outputPath);
    if (security >= 0) {
        const auto at = static_cast<uint64_t>(security);
        if (options_.signLater)
            clearSigningFields(image.bytes, at, outputPath);
        else if (!key_)
            throw kit::Error("Key file not specified for secure image!");
        else
            image.signature = signImage(image.bytes, at, outputPath, *key_, time_);
    }
    sealImage(image.bytes, outputPath);
}

// The single-image flow: from `raw`, the whole input as a raw image whose
// offset 0 is `rawAddress` (the input's lowest address), the image bytes
// over the image's own range, the lengths and the type (`imgType`, unless
// the image is a stack image), the signature, the CRC.
Finished Build::singleImage(std::vector<uint8_t> raw, uint32_t rawAddress, const std::string& outputPath,
                            int imgType) const {
    Finished image;
    image.bytes = std::move(raw);

    // The image's range from its own header, grown to a multiple of 4.
    const int64_t start = inMemory::getImgStartAddr(image.bytes, outputPath);
    int64_t end = inMemory::getImgEndAddr(image.bytes, outputPath);
    if (end < start)
        throw kit::Error("'" + outputPath + "': image end address " + kit::hex_number(static_cast<uint64_t>(end)) +
                         " lies below its start address " + kit::hex_number(static_cast<uint64_t>(start)));
    const int64_t length = end - start + 1;
    if (length % 4 != 0) end = end - length % 4 + 4;

    // The input over exactly that range (0xFF where it holds nothing).
    // Starting where the raw image starts, it is the raw image cut or filled
    // at its end, in place.
    if (static_cast<uint32_t>(start) == rawAddress)
        image.bytes.resize(static_cast<size_t>(end - start + 1), 0xFF);
    else
        image.bytes = kit::memmap::to_binary(kit::memmap::MapView{{rawAddress, image.bytes}},
                                             static_cast<uint32_t>(start), static_cast<uint32_t>(end));
    image.loadAddress = static_cast<uint32_t>(start);
    inMemory::updateImgLen(image.bytes, start, end, outputPath);
    if (imgType != BIN_TYPE_STACK_ONLY) inMemory::updateFileType(image.bytes, imgType, outputPath);
    finish(image, outputPath);
    return image;
}

void Build::combined(uint32_t boundary) {
    using kit::memmap::MapView;
    const std::string outputBase = joined(options_.projDir, options_.output);
    const auto appRange = getAppRange(boundary);
    const AddrRange stackRange = getStackRange(boundary);

    // Stack range file: the stack input over [boundary, IMG_END_ADDR_MAX],
    // made again as it is written; the stack's own header gives its range.
    const MemoryMap& stackMap = inputs_.stack->map;
    const std::string& rangePath = inputs_.stackRangePath;
    uint32_t stackStart = 0;
    uint32_t stackEnd = 0;
    {
        const std::vector<uint8_t> range = stackMap.to_binary(stackRange.first, stackRange.second);
        stackStart = inMemory::getImgStartAddr(range, rangePath);
        stackEnd = inMemory::getImgEndAddr(range, rangePath);
    }
    const MapView rangeView = kit::memmap::view(stackMap, stackRange.first, stackRange.second);
    add(rangePath, kit::Producer([rangeView, stackRange](const kit::ByteSink& put) {
            kit::memmap::put_binary(rangeView, stackRange.first, stackRange.second, put);
        }));

    // Application image, type 3.
    const MemoryMap& appMap = inputs_.image.map;
    std::vector<uint8_t> appRaw = kit::memmap::to_binary(appMap, inputs_.image.path);  // refuses an empty map
    Finished app = singleImage(std::move(appRaw), appMap.min_address(), outputBase + ".bin", BIN_TYPE_COMBINED);

    const int64_t mergedLen = getMergeBinLen(stackEnd);

    // The merge takes the stack input named from the project folder; when
    // that is the file already read, its map is used again. The merged data
    // is a view of both maps (the stack's bytes win where both hold one), cut
    // at the stack's end; nothing is copied but into the merged image.
    const MemoryMap& stackForMerge = inputs_.stackForMerge ? inputs_.stackForMerge->map : stackMap;
    const MapView merged = kit::memmap::view(
        kit::memmap::overlay(appRange ? kit::memmap::view(appMap, appRange->first, appRange->second) : MapView{},
                             kit::memmap::view(stackForMerge, stackStart, stackEnd)),
        0, stackEnd);

    // The merged image: the merged data over 0 to the stack's end. The
    // merged HEX holds these bytes as linked, before the lengths, type,
    // signature and CRC are set; its text is made as it is written.
    const std::string mergedPath = outputBase + "_merged.bin";
    Finished mergedImage;
    mergedImage.bytes = kit::memmap::to_binary(merged, 0, stackEnd);
    inMemory::updateMergedImageLen(mergedImage.bytes, mergedLen, mergedPath);
    inMemory::updateFileType(mergedImage.bytes, BIN_TYPE_COMBINED, mergedPath);
    finish(mergedImage, mergedPath);

    if (options_.verbose) outputs_.image = app.bytes;
    addImage(outputBase + ".bin", std::move(app));
    add(outputBase + "_merged.hex",
        kit::Producer([merged](const kit::ByteSink& put) { kit::memmap::intelhex::put_text(merged, put); }));
    addImageForms(mergedImage);
    addImage(mergedPath, std::move(mergedImage));
}

void Build::addImageForms(const Finished& image) {
    if (!options_.outHex && !options_.outSrec && !options_.outElf) return;
    if (options_.outElf) {
        if (inputs_.image.form != Form::Elf)
            throw kit::Error("--out-elf needs an ELF image input: '" + inputs_.image.path + "' is " +
                             std::string(kit::memmap::form_name(inputs_.image.form)));
        try {
            add(*options_.outElf,
                kit::memmap::elf::patch(inputs_.image.elf, image.loadAddress, image.bytes, inputs_.image.path));
        } catch (const kit::Error& error) {
            throw kit::Error(std::string("--out-elf: the finished image (") + std::to_string(image.bytes.size()) +
                             " bytes at " + kit::hex_number(image.loadAddress) +
                             ") does not lie wholly in the ELF's loadable bytes: " + error.what());
        }
    }
    MemoryMap placed;
    placed.add(image.loadAddress, image.bytes);
    if (options_.outHex) add(*options_.outHex, kit::memmap::intelhex::to_text(placed));
    if (options_.outSrec) add(*options_.outSrec, kit::memmap::srecord::to_text(placed));
}

BuildOutputs Build::run() {
    outputs_.imagePath = joined(options_.projDir, options_.output) + ".bin";
    if (options_.binaryType == BIN_TYPE_COMBINED) {
        if (!inputs_.boundary) throw kit::Error("Boundary file path and file name required!");
        combined(*inputs_.boundary);
        return std::move(outputs_);
    }
    // The input's map becomes the raw image, its bytes taken rather than
    // copied.
    MemoryMap& map = inputs_.image.map;
    const uint32_t low = map.empty() ? 0 : map.min_address();
    Finished image = singleImage(kit::memmap::take_binary(std::move(map), inputs_.image.path), low, outputs_.imagePath,
                                 static_cast<int>(options_.binaryType));
    if (options_.verbose) outputs_.image = image.bytes;
    // The image last: the largest output, and the one whose previous bytes
    // the all-or-nothing write need not keep.
    addImageForms(image);
    addImage(outputs_.imagePath, std::move(image));
    return std::move(outputs_);
}

}  // namespace

BuildOutputs buildOutputs(const Options& options, BuildInputs& inputs, const SigningTime& time,
                          const std::optional<BuildKey>& key) {
    return Build(options, inputs, time, key).run();
}

std::string stackRangeFilePath(const std::string& stackPath) {
    const std::string_view extension = formExtension(stackPath);
    if (extension.empty()) throw kit::Error("Stack hex not valid");
    return kit::utf8_of(std::filesystem::absolute(
        kit::path_from_utf8(stackPath.substr(0, stackPath.size() - extension.size()) + ".bin")));
}

void requireStackExtension(const std::string& stackPath, Form form) {
    const std::string_view extension = formExtension(stackPath);
    const auto usual = kit::memmap::usual_extensions(form);
    if (extension != ".hex" && std::find(usual.begin(), usual.end(), extension) == usual.end())
        throw kit::Error("Stack hex not valid");
}

}  // namespace imagewright
