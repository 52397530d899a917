// imagewright's build step: from the inputs already read into memory, the
// options, the signing time and the key, every file the run writes, as
// {path, bytes}. It opens no file (the key only through BuildKey's opener,
// and only when an image is signed) and writes none: the run writes the list
// at the end, all or nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imagewright/imagewright_app.hpp"
#include "imagewright/signUtil.hpp"
#include "keysource/signingTime.hpp"
#include "memmap/image_input.hpp"
#include "memmap/memory_map.hpp"
#include "platform/fileio.hpp"

namespace imagewright {

// One image input as the run read it.
struct ImageFile {
    std::string path;  // as messages name it
    kit::memmap::Form form = kit::memmap::Form::IntelHex;
    kit::memmap::MemoryMap map;
    std::vector<uint8_t> elf;  // the file's bytes when it is an ELF and --out-elf asks for them, else empty
};

struct BuildInputs {
    ImageFile image;  // -hex1, named from the project folder
    // Type 3: -hex2 as given (the stack range file), and -hex2 named from the
    // project folder (the merge) when that is another file.
    std::optional<ImageFile> stack;
    std::optional<ImageFile> stackForMerge;
    std::optional<uint32_t> boundary;
    std::string stackRangePath;  // type 3: where the stack range file goes
};

struct BuildOutputs {
    // In the order they are written; "sign.bin" holds the last signature.
    std::vector<kit::OutputFile> files;
    std::vector<uint8_t> image;  // what "<output>.bin" holds, for the report (--verbose only)
    std::string imagePath;
};

// Builds the image(s) of `options.binaryType`. Secure images are signed with
// `key` (required then, unless --sign-later) at the time stamp and with the
// nonce `time` gives. A single image takes its input's map for its bytes
// (the map is left empty); the outputs a combined build makes as they are
// written (the stack range file, the merged HEX) read the maps of `inputs`,
// which must outlive the write.
BuildOutputs buildOutputs(const Options& options, BuildInputs& inputs, const oad::SigningTime& time,
                          const std::optional<BuildKey>& key);

// Where the stack range file of the stack input `stackPath` goes: beside it,
// its extension (".hex" or a usual extension of an image form) replaced by
// ".bin". Throws "Stack hex not valid" for a name without one of them.
std::string stackRangeFilePath(const std::string& stackPath);

// Whether the stack input's name ends in ".hex" or in a usual extension of
// the form its content has; "Stack hex not valid" otherwise.
void requireStackExtension(const std::string& stackPath, kit::memmap::Form form);

}  // namespace imagewright
