#include "memmap/image_input.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "memmap/intelhex.hpp"
#include "memmap/srecord.hpp"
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

// A map of a little over 1 MiB in three runs, so that its texts span many
// of the buffers a file is read through.
kit::memmap::MemoryMap large_map() {
    std::vector<MapRun> runs;
    for (uint32_t r = 0; r < 3; ++r) {
        Bytes bytes(size_t{350000} + r * 1000);
        for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(k * 31 + k / 509 + r);
        runs.push_back({0x10000000u * r + 0x123, bytes});
    }
    return kit::memmap::MemoryMap::from_pieces(runs);
}

std::string address_text_of(const kit::memmap::MemoryMap& map) {
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (const auto& run : map.runs()) {
        text += "@" + kit::hex_number(run.address).substr(2);
        for (size_t i = 0; i < run.bytes.size(); ++i) {
            text += i % 16 == 0 ? '\n' : ' ';
            text += hex[run.bytes[i] >> 4];
            text += hex[run.bytes[i] & 0xF];
        }
        text += '\n';
    }
    return text + "q\n";
}

// A file is read through a bounded buffer: every form and every fault must
// read as the same bytes in memory do, with the same line numbers and the
// same conflict lines however far apart they lie.
TEST(ImageInput, AFileReadsAsItsBytesDo) {
    const auto map = large_map();
    const std::string hex = kit::memmap::intelhex::to_text(map);
    const std::string srec = kit::memmap::srecord::to_text(map);
    const std::string at_text = address_text_of(map);
    const std::string hex_body = hex.substr(0, hex.size() - 12);  // without the end-of-file record
    const std::string srec_body = srec.substr(0, srec.rfind("S5"));
    const std::string at_body = at_text.substr(0, at_text.size() - 2);
    auto line_after = [](const std::string& text) {
        return std::to_string(std::count(text.begin(), text.end(), '\n') + 1);
    };
    const std::string hex_next = line_after(hex_body), srec_next = line_after(srec_body);
    struct Case {
        const char* what;
        std::string text;
        std::string message;  // empty: parses to large_map()
    };
    const Case cases[] = {
        {"Intel HEX", hex, ""},
        {"S-record", srec, ""},
        {"@-address text", at_text, ""},
        {"Intel HEX, CR LF and text after the end", hex_body + ":00000001FF\r\nanything\n", ""},
        {"a checksum fault on the last line", hex_body + ":0100000001FF\n:00000001FF\n",
         "'big.hex': line " + hex_next + ": checksum mismatch"},
        {"a conflict a megabyte apart", hex_body + ":020000040000FA\n:01012300FFDC\n:00000001FF\n",
         "'big.hex': address 0x123 is given 0x00 on line 1 and 0xFF on line " + line_after(hex_body + "\n")},
        {"S-record conflict", srec_body + "S30600000123FFD6\n",
         "'big.hex': address 0x123 is given 0x00 on line 2 and 0xFF on line " + srec_next},
        {"text after the S7 record", srec + "S30600000123FFD6\n",
         "'big.hex': line " + line_after(srec) + ": text after the end record"},
        {"@-address text cut short", at_body, "'big.hex': missing end line 'q'"},
        {"a line longer than the buffer", hex_body + ":" + std::string(600001, '0') + "\n",
         "'big.hex': line " + hex_next + ": record is longer than its byte count says"},
    };
    kit::testing::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kit::write_file(dir.file("big.hex"), c.text);
        const Bytes bytes(c.text.begin(), c.text.end());
        const std::string from_memory = error_text([&] { kit::memmap::parse_image(bytes, "big.hex"); });
        const std::string from_file = error_text([&] { kit::memmap::read_image(dir.file("big.hex")); });
        if (c.message.empty()) {
            EXPECT_EQ(from_file, "(no error)");
            EXPECT_EQ(kit::memmap::read_image(dir.file("big.hex")).map.runs(), map.runs());
        } else {
            EXPECT_EQ(from_memory, c.message);
            EXPECT_EQ(from_file, "'" + dir.file("big.hex") + c.message.substr(8));
        }
    }
}

}  // namespace
