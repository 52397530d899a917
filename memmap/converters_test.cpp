// The readers and writers held against the real converters: srec_cat turns
// the bundled example HEX files into S-records of each address width and
// into @-address text, and reads what our writers write; objcopy turns the
// linked ELF fixture into HEX and S-records. The maps must be identical.
#include <gtest/gtest.h>

#include "memmap/elf_load.hpp"
#include "memmap/image_input.hpp"
#include "memmap/intelhex.hpp"
#include "memmap/srecord.hpp"
#include "memmap/testing/print_run.hpp"
#include "platform/fileio.hpp"
#include "platform/testing/run_program.hpp"

namespace {

using kit::memmap::Form;
using kit::memmap::MemoryMap;
using MapRun = kit::memmap::Run;
namespace hex = kit::memmap::intelhex;

const std::string EXAMPLES = KIT_EXAMPLES_DIR;
const std::string TESTDATA = KIT_TESTDATA_DIR;
const std::string FIRMWARE_EXAMPLE = KIT_FIRMWARE_EXAMPLE_DIR;

// The converters as CMake found them ("...-NOTFOUND" when it did not).
const std::string SREC_CAT = KIT_SREC_CAT;
const std::string OBJCOPY = KIT_ARM_OBJCOPY;
bool found(const std::string& program) { return program.find("NOTFOUND") == std::string::npos && !program.empty(); }

// Compares two maps without printing megabytes when they differ.
::testing::AssertionResult same_map(const MemoryMap& got, const MemoryMap& want) {
    if (got.runs() == want.runs()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << "got " << got.runs().size() << " runs, " << got.byte_count() << " bytes; want " << want.runs().size()
            << " runs, " << want.byte_count() << " bytes";
    for (size_t i = 0; i < std::min(got.runs().size(), want.runs().size()); ++i) {
        const auto& a = got.runs()[i];
        const auto& b = want.runs()[i];
        if (a == b) continue;
        failure << "; run " << i << " differs: at " << a.address << " with " << a.bytes.size() << " bytes, want at "
                << b.address << " with " << b.bytes.size();
        break;
    }
    return failure;
}

// Runs a converter and answers its standard output; fails the test when it
// does not succeed.
std::string convert(const std::string& program, const std::vector<std::string>& args) {
    const auto result = kit::testing::run(program, args);
    EXPECT_EQ(result.status, 0) << program << ": " << result.err;
    return result.out;
}

MemoryMap shifted(const MemoryMap& map, int64_t by) {
    std::vector<MapRun> runs = map.runs();
    for (auto& run : runs) run.address = static_cast<uint32_t>(run.address + by);
    return MemoryMap::from_pieces(std::move(runs));
}

kit::memmap::ImageInput parse_text(const std::string& text, const std::string& name) {
    return kit::memmap::parse_image({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, name);
}

TEST(Converters, SrecCatFormsOfTheExamplesGiveTheHexMap) {
    if (!found(SREC_CAT)) GTEST_SKIP() << "srec_cat (package srecord) is not installed";
    for (const char* example : {"app.hex", "app_secure.hex", "stack.hex"}) {
        SCOPED_TRACE(example);
        const std::string path = EXAMPLES + "/" + example;
        const MemoryMap map = hex::parse(kit::read_text_file(path), example);
        ASSERT_FALSE(map.empty());
        // S19 holds 16-bit addresses only: the image moved down to 0 and cut
        // at 64 KiB.
        const int64_t down = -static_cast<int64_t>(map.min_address());
        const MemoryMap low = shifted(map, down).slice(0, 0xFFFF);
        struct Case {
            const char* what;
            std::vector<std::string> args;
            Form form;
            const char* data_records;  // the data record types the text must hold
            MemoryMap want;
        };
        const Case cases[] = {
            {"S19",
             {path, "-intel", "-offset", std::to_string(down), "-crop", "0", "0x10000", "-o", "-", "-Motorola",
              "-address-length=2"},
             Form::SRecord,
             "S1",
             low},
            {"S28", {path, "-intel", "-o", "-", "-Motorola", "-address-length=3"}, Form::SRecord, "S2", map},
            {"S37", {path, "-intel", "-o", "-", "-Motorola", "-address-length=4"}, Form::SRecord, "S3", map},
            {"@-address text", {path, "-intel", "-o", "-", "-T_I_TeXT"}, Form::AddressText, "", map},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const std::string text = convert(SREC_CAT, c.args);
            for (const char* type : {"S1", "S2", "S3"})
                EXPECT_EQ(text.find(std::string("\n") + type) != std::string::npos, std::string(type) == c.data_records)
                    << type;
            const auto input = parse_text(text, example);
            EXPECT_EQ(input.form, c.form);
            EXPECT_TRUE(same_map(input.map, c.want));
        }

        // srec_cat reads our S-records and our HEX back to the same map.
        kit::testing::TempDir dir;
        kit::write_file(dir.file("ours.srec"), kit::memmap::srecord::to_text(map));
        kit::write_file(dir.file("ours.hex"), hex::to_text(map));
        const std::string from_srec = convert(SREC_CAT, {dir.file("ours.srec"), "-Motorola", "-o", "-", "-intel"});
        EXPECT_TRUE(same_map(hex::parse(from_srec, "srec_cat"), map));
        const std::string from_hex = convert(SREC_CAT, {dir.file("ours.hex"), "-intel", "-o", "-", "-Motorola"});
        EXPECT_TRUE(same_map(parse_text(from_hex, "srec_cat").map, map));
    }
}

// The linked fixture has .data loaded from flash; the release example's
// firmware aligns .text after its header section, so its first segment
// holds padding between the two that objcopy leaves out.
TEST(Converters, ObjcopyFormsOfTheLinkedElfGiveTheElfMap) {
    if (!found(OBJCOPY)) GTEST_SKIP() << "arm-none-eabi-objcopy (package binutils-arm-none-eabi) is not installed";
    for (const std::string& elf_path : {TESTDATA + "/flash_data.elf", FIRMWARE_EXAMPLE + "/firmware.elf"}) {
        SCOPED_TRACE(elf_path);
        const MemoryMap map = kit::memmap::elf::load(kit::read_file(elf_path), "app.elf");
        for (const char* form : {"ihex", "srec"}) {
            SCOPED_TRACE(form);
            kit::testing::TempDir dir;
            const std::string out = dir.file("out");
            convert(OBJCOPY, {"-O", form, elf_path, out});
            EXPECT_TRUE(same_map(parse_text(kit::read_text_file(out), "out").map, map));
        }
    }
}

}  // namespace
