#include "memmap/image_input.hpp"

#include <gtest/gtest.h>

#include "memmap/testing/print_run.hpp"
#include "platform/fileio.hpp"
#include "platform/testing/error_text.hpp"
#include "platform/testing/run_program.hpp"

namespace {

using kit::memmap::Form;
using MapRun = kit::memmap::Run;
using kit::testing::error_text;
using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(ImageInput, TellsTheFormByContent) {
    struct Case {
        const char* what;
        Bytes bytes;
        Form form;
        std::vector<MapRun> runs;
    };
    const Case cases[] = {
        {"Intel HEX", bytes_of(":020010000102EB\n:00000001FF\n"), Form::IntelHex, {{0x10, {1, 2}}}},
        {"S-record after blank lines", bytes_of("\r\n\nS10500100102E7\n"), Form::SRecord, {{0x10, {1, 2}}}},
        {"@-address text", bytes_of("  @10\n01 02\nq\n"), Form::AddressText, {{0x10, {1, 2}}}},
        {"ELF",
         kit::read_file(std::string(KIT_TESTDATA_DIR) + "/tiny_64le.elf"),
         Form::Elf,
         {{0x8000, {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4}}}},
        {"white space alone is Intel HEX without data", bytes_of(" \n\t\r\n"), Form::IntelHex, {}},
        {"nothing at all likewise", Bytes{}, Form::IntelHex, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The name's extension decides nothing.
        const auto input = kit::memmap::parse_image(c.bytes, "image.bin");
        EXPECT_EQ(input.form, c.form);
        EXPECT_EQ(input.map.runs(), c.runs);
    }
}

TEST(ImageInput, NamesTheFileInEveryFault) {
    struct Case {
        Bytes bytes;
        std::string message;
    };
    const Case cases[] = {
        {bytes_of("hello\n"), "cannot tell the form of 'in.hex': not Intel HEX, S-record, @-address text or ELF"},
        {Bytes{0x7F, 'E', 'L'}, "cannot tell the form of 'in.hex': not Intel HEX, S-record, @-address text or ELF"},
        {Bytes{0xEF, 0xBB, 0xBF, ':'},
         "cannot tell the form of 'in.hex': not Intel HEX, S-record, @-address text or ELF"},
        {bytes_of(":0200100001020C\n:00000001FF\n"), "'in.hex': line 1: checksum mismatch"},
        {bytes_of("S1050010010200\n"), "'in.hex': line 1: checksum mismatch"},
        {bytes_of("@10\n01\n"), "'in.hex': missing end line 'q'"},
        {Bytes{0x7F, 'E', 'L', 'F', 9, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "'in.hex': unknown ELF class 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(error_text([&] { kit::memmap::parse_image(c.bytes, "in.hex"); }), c.message);
    }
}

TEST(ImageInput, ReadsAFile) {
    kit::testing::TempDir dir;
    kit::write_file(dir.file("app.s37"), std::string("S30700000100AABB92\nS70500000000FA\n"));
    const auto input = kit::memmap::read_image(dir.file("app.s37"));
    EXPECT_EQ(input.form, Form::SRecord);
    EXPECT_EQ(input.map.runs(), (std::vector<MapRun>{{0x100, {0xAA, 0xBB}}}));
    EXPECT_EQ(error_text([&] { kit::memmap::read_image(dir.file("none.elf")); }),
              "cannot open '" + dir.file("none.elf") + "': No such file or directory");
}

}  // namespace
