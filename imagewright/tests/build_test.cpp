// The build step on its own, without a file system: inputs in memory, a key
// held in memory, the outputs returned as {path, bytes} in the order the run
// writes them.
#include "imagewright/build.hpp"

#include <gtest/gtest.h>

#include "keysource/testing/signing_keys.hpp"
#include "memmap/intelhex.hpp"
#include "oadimage/header.hpp"
#include "oadimage/signing.hpp"
#include "oadimage/testing/image_parts.hpp"
#include "platform/error.hpp"
#include "platform/testing/error_text.hpp"

namespace {

using namespace oad::testing;
using imagewright::BuildInputs;
using imagewright::BuildKey;
using imagewright::Options;
using kit::memmap::MemoryMap;

MemoryMap mapOf(uint32_t address, const Bytes& bytes) {
    MemoryMap map;
    map.add(address, bytes);
    return map;
}

// A secure application image at 0 of 0x200 bytes.
const Bytes SECURE_APP = [] {
    Bytes image = concat({header({.imgEndAddr = 0x1FF, .imgType = 1}), boundarySeg(), securitySeg(), imageSeg(0)});
    return concat({image, filler(0x200 - image.size(), 0x20)});
}();

Options singleImage(int type) {
    Options options;
    options.projType = "iar";
    options.projDir = "proj";
    options.binaryType = type;
    options.hexPath1 = "app.hex";
    options.output = "out";
    return options;
}

// A key held in memory; counts how often the build opens it.
struct MemoryKey {
    Key key = ecKey("P-256");
    int opened = 0;
    BuildKey buildKey() {
        BuildKey source{oad::parseKeySource("key.pem")};
        source.open = [this](const oad::KeySource& given, oad::Nonce nonce) {
            ++opened;
            EXPECT_EQ(given.text, "key.pem");
            EVP_PKEY_up_ref(key.get());
            return oad::SigningKey{oad::EcKey(key.get()), oad::keySigner(key.get(), nonce), "key.pem"};
        };
        return source;
    }
};

const oad::SigningTime FIXED_TIME{1700000000};

TEST(BuildStep, ASignedImageAndItsSignatureAsTheSignBinEntry) {
    MemoryKey key;
    BuildInputs inputs;
    inputs.image = {"proj/app.hex", kit::memmap::Form::IntelHex, mapOf(0, SECURE_APP), {}};
    const auto outputs = imagewright::buildOutputs(singleImage(1), inputs, FIXED_TIME, key.buildKey());
    EXPECT_EQ(key.opened, 1);
    ASSERT_EQ(outputs.files.size(), 2u);
    EXPECT_EQ(outputs.files[0].path, "sign.bin");
    EXPECT_EQ(outputs.files[0].links, kit::Links::Replace);
    EXPECT_EQ(outputs.files[1].path, "proj/out.bin");
    const Bytes image = outputs.files[1].bytes();
    const oad::SecuritySegment security = oad::decodeSecuritySegment(image, 68);
    EXPECT_EQ(outputs.files[0].bytes(), Bytes(security.signature.begin(), security.signature.end()));
    EXPECT_EQ(security.timeStamp, 1700000000u);
    EXPECT_TRUE(oad::verifySignature(key.key.get(), oad::signedMessageParts(image, "out.bin"), security.signature));
}

TEST(BuildStep, TheKeyIsOpenedOnlyForASecureImage) {
    MemoryKey key;
    BuildInputs inputs;
    Bytes plain = concat({header({.imgEndAddr = 0xFF, .imgType = 1}), boundarySeg(), imageSeg(0)});
    plain.resize(0x100, 0x33);
    inputs.image = {"proj/app.hex", kit::memmap::Form::IntelHex, mapOf(0, plain), {}};
    const auto outputs = imagewright::buildOutputs(singleImage(0), inputs, FIXED_TIME, key.buildKey());
    EXPECT_EQ(key.opened, 0);
    ASSERT_EQ(outputs.files.size(), 1u);
    EXPECT_EQ(outputs.files[0].path, "proj/out.bin");

    // A secure image without a key, or a fault in the image, gives no
    // outputs at all.
    inputs.image.map = mapOf(0, SECURE_APP);
    EXPECT_EQ(kit::testing::error_text([&] { imagewright::buildOutputs(singleImage(1), inputs, FIXED_TIME, {}); }),
              "Key file not specified for secure image!");
}

// Type 3: the stack range file, the application image, the merged HEX, the
// extra forms of the merged image and the merged image, the largest, last;
// --out-elf needs an ELF input.
TEST(BuildStep, CombinedOutputsInOrder) {
    Bytes app = concat({header({.imgEndAddr = 0xFF, .imgType = 1}), boundarySeg(), imageSeg(0)});
    app.resize(0x100, 0x44);
    Bytes stack = concat({header({.imgEndAddr = 0x10FF, .imgType = 2}), imageSeg(0x1000)});
    stack.resize(0x100, 0x55);
    BuildInputs inputs;
    inputs.image = {"proj/app.hex", kit::memmap::Form::IntelHex, mapOf(0, app), {}};
    inputs.stack = imagewright::ImageFile{"stack.hex", kit::memmap::Form::IntelHex, mapOf(0x1000, stack), {}};
    inputs.boundary = 0x1000;
    inputs.stackRangePath = "/abs/stack.bin";
    Options options = singleImage(3);
    options.hexPath2 = "stack.hex";
    options.outHex = "merged.ihex";
    options.outSrec = "merged.srec";
    const auto outputs = imagewright::buildOutputs(options, inputs, FIXED_TIME, {});
    std::vector<std::string> paths;
    for (const auto& file : outputs.files) paths.push_back(file.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/abs/stack.bin", "proj/out.bin", "proj/out_merged.hex", "merged.ihex",
                                               "merged.srec", "proj/out_merged.bin"}));
    const Bytes merged = outputs.files[5].bytes();
    EXPECT_EQ(merged.size(), 0x1100u);
    const Bytes mergedHexText = outputs.files[3].bytes();
    const auto mergedHex = kit::memmap::intelhex::parse(
        std::string_view(reinterpret_cast<const char*>(mergedHexText.data()), mergedHexText.size()), "merged.ihex");
    EXPECT_EQ(mergedHex.to_binary(0, 0x10FF), merged);

    options.outElf = "x.elf";
    options.binaryType = 0;
    EXPECT_EQ(kit::testing::error_text([&] { imagewright::buildOutputs(options, inputs, FIXED_TIME, {}); }),
              "--out-elf needs an ELF image input: 'proj/app.hex' is Intel HEX");
}

}  // namespace
