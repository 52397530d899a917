#include "sumstamp/input_file_handlers/elf_handler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include "platform/error.hpp"
#include "platform/fileio.hpp"
#include "sumstamp/testing/elf_fixtures.hpp"
#include "platform/testing/error_text.hpp"

namespace sumstamp {
namespace {

using kit::log::Level;
using kit::testing::error_text;
using testing::elf32_offset;
using testing::fixture_bytes;
using testing::LogCapture;

using Entries = std::vector<SymbolPairMap::Entry>;

ElfHandler fixture_handler() { return ElfHandler(fixture_bytes("crc_regions.elf"), "crc_regions.elf"); }

TEST(ElfHandler, PairsTheRegionsOfThePrefixInTheOrderOfTheirBeginSymbols) {
    LogCapture log(Level::Info);
    ElfHandler handler = fixture_handler();
    SymbolPairMap pairs = handler.get_crc_symbol_pair_map("__crc_section");
    EXPECT_EQ(pairs.entries(), (Entries{
                                   {"__crc_section", {0x00, 0x4b}},
                                   {"__crc_section_byte", {0x7c, 0x7c}},
                                   {"__crc_section_data_image", {0x84, 0x97}},
                                   {"__crc_section_outer", {0x50, 0x77}},
                                   {"__crc_section_inner", {0x60, 0x6b}},
                               }));
    EXPECT_EQ(log.text(), "INFO:root:Iterating symbols, looking for prefix: __crc_section\n");
}

TEST(ElfHandler, ARepeatedNameKeepsItsFirstPlaceAndTakesTheLaterValue) {
    LogCapture log(Level::Debug);
    ElfHandler handler = fixture_handler();
    // dup_locals.s defines both names as local symbols, listed before the
    // global ones of the linker script.
    SymbolPairMap pairs = handler.get_crc_symbol_pair_map("__crc_dup");
    EXPECT_EQ(pairs.entries(), (Entries{{"__crc_dup_x", {0x50, 0x57}}}));
    EXPECT_NE(log.text().find("DEBUG:root:Joining value pairs of dictionary: "
                              "{'__crc_dup_x_end': 0x00000057, '__crc_dup_x_begin': 0x00000050}\n"),
              std::string::npos)
        << log.text();
}

TEST(ElfHandler, ScanAndPairingWarnings) {
    struct Case {
        std::string prefix;
        std::string log;
    } cases[] = {
        {"__crc_lonely",
         "INFO:root:Iterating symbols, looking for prefix: __crc_lonely\n"
         "WARNING:root:Symbol: __crc_lonely_c, does not have a valid suffix, ignoring\n"
         "WARNING:root:No matching end value found for __crc_lonely_a_begin, ignoring begin value\n"},
        {"__nothing",
         "INFO:root:Iterating symbols, looking for prefix: __nothing\n"
         "WARNING:root:No symbols with prefix: __nothing found\n"},
        // Prefixes compare case-sensitively.
        {"__crc_Section",
         "INFO:root:Iterating symbols, looking for prefix: __crc_Section\n"
         "WARNING:root:No symbols with prefix: __crc_Section found\n"},
    };
    for (const Case& c : cases) {
        LogCapture log(Level::Info);
        ElfHandler handler = fixture_handler();
        EXPECT_TRUE(handler.get_crc_symbol_pair_map(c.prefix).empty()) << c.prefix;
        EXPECT_EQ(log.text(), c.log) << c.prefix;
    }
}

TEST(ElfHandler, PrefixIsPlainLeadingText) {
    LogCapture log(Level::Error);
    ElfHandler handler = fixture_handler();
    EXPECT_EQ(handler.get_crc_symbol_pair_map("__crc_out").entries(),
              (Entries{{"__crc_outside", {0x08000000, 0x0800000f}}}));
}

TEST(ElfHandler, RefusesBadRegionMaps) {
    struct Case {
        std::string prefix;
        std::string error;
    } cases[] = {
        // The begin-and-end error comes before the overlap of _ok and _twin.
        {"__crc_backwards", "Beginning comes before end for symbol: __crc_backwards_bad = (0x30, 0x2f)"},
        {"__crc_overlap",
         "Cannot add the following CRC sections, because of overlapping CRC write locations: "
         "{'__crc_overlap_b': {'__crc_overlap_a'}}"},
        {"__crc_", "Beginning comes before end for symbol: __crc_backwards_bad = (0x30, 0x2f)"},
    };
    for (const Case& c : cases) {
        LogCapture log(Level::Error);
        ElfHandler handler = fixture_handler();
        EXPECT_EQ(error_text([&] { handler.get_crc_symbol_pair_map(c.prefix); }), c.error) << c.prefix;
    }
}

TEST(ElfHandler, RefusesRegionsOutsideTheFileBytesOfOneSegment) {
    struct Case {
        std::string prefix;
        std::string error;
    } cases[] = {
        {"__crc_bss",
         "Cannot insert CRC for symbol: __crc_bss, the addresses 0x20000018 to 0x20000023 (region and CRC field) are "
         "not all file contents of one loadable segment"},
        {"__crc_outside",
         "Cannot insert CRC for symbol: __crc_outside, the addresses 0x08000000 to 0x08000013 (region and CRC field) "
         "are not all file contents of one loadable segment"},
        // The CRC field would take the byte after the flash segment's last one.
        {"__crc_edge",
         "Cannot insert CRC for symbol: __crc_edge, the addresses 0x00000050 to 0x00000084 (region and CRC field) are "
         "not all file contents of one loadable segment"},
    };
    for (const Case& c : cases) {
        LogCapture log(Level::Info);
        ElfHandler handler = fixture_handler();
        const std::vector<uint8_t> before = handler.image();
        SymbolPairMap pairs = handler.get_crc_symbol_pair_map(c.prefix);
        EXPECT_EQ(error_text([&] { handler.insert_crc_by_symbol_pair_map(pairs); }), c.error) << c.prefix;
        EXPECT_EQ(handler.image(), before) << c.prefix;
        EXPECT_EQ(log.text().find("Inserting CRC section"), std::string::npos) << log.text();
    }
}

TEST(ElfHandler, InsertsEachCrcOverItsRegionAndChangesNothingElse) {
    LogCapture log(Level::Info);
    const std::vector<uint8_t> input = fixture_bytes("crc_regions.elf");
    ElfHandler handler(input, "crc_regions.elf");
    SymbolPairMap pairs = handler.get_crc_symbol_pair_map("__crc_section");
    ASSERT_TRUE(handler.insert_crc_by_symbol_pair_map(pairs));
    const std::vector<uint8_t>& output = handler.image();
    ASSERT_EQ(output.size(), input.size());

    // Check every region against the output, independently of the handler:
    // the CRC field after a region holds the zlib CRC-32 of its bytes.
    std::vector<bool> is_crc_field(input.size(), false);
    for (const auto& [stem, region] : pairs) {
        auto begin = elf32_offset(output, static_cast<uint32_t>(region.begin));
        auto field = elf32_offset(output, static_cast<uint32_t>(region.end + 1));
        ASSERT_TRUE(begin && field) << stem;
        ASSERT_EQ(*field - *begin, region.end + 1 - region.begin) << stem;
        EXPECT_EQ(testing::le32(output, *field), testing::zlib_crc(output.data() + *begin, *field - *begin)) << stem;
        for (size_t i = 0; i < 4; ++i) is_crc_field[*field + i] = true;
    }
    for (size_t i = 0; i < input.size(); ++i)
        if (!is_crc_field[i]) {
            ASSERT_EQ(output[i], input[i]) << "byte at offset " << i << " changed";
        }

    // The outer region covers the inner region's CRC field, so the inner CRC
    // must have been written first: the outer CRC is over the new value.
    EXPECT_NE(log.text().find("stem: __crc_section_inner"), std::string::npos);
    EXPECT_LT(log.text().find("stem: __crc_section_inner"), log.text().find("stem: __crc_section_outer"));
}

// Verification finds the regions as insertion does, in its order, and reads
// back what insertion wrote; before insertion every region fails.
TEST(ElfHandler, VerifiesTheCrcsInsertionWrites) {
    LogCapture log(Level::Info);
    const std::vector<uint8_t> input = fixture_bytes("crc_regions.elf");
    ElfHandler before(input, "crc_regions.elf");
    SymbolPairMap pairs = before.get_crc_symbol_pair_map("__crc_section");
    const std::vector<CrcCheck> unstamped = before.verify_crc_by_symbol_pair_map(pairs);
    ASSERT_EQ(unstamped.size(), 5u);
    for (const CrcCheck& check : unstamped) EXPECT_FALSE(check.ok()) << check.where.stem;
    EXPECT_EQ(before.image(), input);  // verification changes nothing

    ASSERT_TRUE(before.insert_crc_by_symbol_pair_map(pairs));
    ElfHandler after(before.image(), "patched.elf");
    const std::vector<CrcCheck> stamped =
        after.verify_crc_by_symbol_pair_map(after.get_crc_symbol_pair_map("__crc_section"));
    std::vector<std::string> order;
    for (const CrcCheck& check : stamped) {
        order.push_back(check.where.stem);
        EXPECT_TRUE(check.ok()) << check.where.stem;
        const auto field = elf32_offset(after.image(), static_cast<uint32_t>(check.where.region.end + 1));
        ASSERT_TRUE(field);
        EXPECT_EQ(check.stored, testing::le32(after.image(), *field));
        EXPECT_EQ(*field - check.where.offset, check.where.region.end + 1 - check.where.region.begin);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"__crc_section", "__crc_section_inner", "__crc_section_outer",
                                               "__crc_section_byte", "__crc_section_data_image"}));
    EXPECT_TRUE(after.verify_crc_by_symbol_pair_map(SymbolPairMap{}).empty());
}

// The ARM fixture is a 32-bit little-endian image; these two hold one region
// over "123456789" (CRC-32 0xcbf43926) in the other ELF classes and byte
// orders, the 64-bit one at an address above 4 GiB. The CRC field is found by
// its place after the text, independently of the ELF structure.
TEST(ElfHandler, StampsSixtyFourBitAndBigEndianImages) {
    struct Case {
        std::string fixture;
        Region region;
    } cases[] = {
        {"check_region_64le.elf", {0x1234500000, 0x1234500008}},
        {"check_region_32be.elf", {0x8000, 0x8008}},
    };
    const std::string text = "123456789";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        LogCapture log(Level::Error);
        const std::vector<uint8_t> input = fixture_bytes(c.fixture);
        ElfHandler handler(input, c.fixture);
        SymbolPairMap pairs = handler.get_crc_symbol_pair_map("__crc_section");
        EXPECT_EQ(pairs.entries(), (Entries{{"__crc_section_check", c.region}}));
        ASSERT_TRUE(handler.insert_crc_by_symbol_pair_map(pairs));

        auto at = std::search(input.begin(), input.end(), text.begin(), text.end());
        ASSERT_NE(at, input.end());
        std::vector<uint8_t> expected = input;
        const auto field = static_cast<size_t>(at - input.begin()) + text.size();
        const uint8_t crc[] = {0x26, 0x39, 0xf4, 0xcb};
        std::copy(std::begin(crc), std::end(crc), expected.begin() + static_cast<std::ptrdiff_t>(field));
        EXPECT_EQ(handler.image(), expected);
    }
}

// Checks every region of `pairs` in `output` independently of the handler:
// the CRC field after a region holds the zlib CRC-32 of the file bytes that
// the program headers map the region to. Returns where the fields lie.
std::vector<bool> expect_crcs_over_regions(const std::vector<uint8_t>& output, const SymbolPairMap& pairs) {
    std::vector<bool> is_crc_field(output.size(), false);
    for (const auto& [stem, region] : pairs) {
        auto begin = elf32_offset(output, static_cast<uint32_t>(region.begin));
        auto field = elf32_offset(output, static_cast<uint32_t>(region.end + 1));
        EXPECT_TRUE(begin && field) << stem;
        if (!begin || !field) continue;
        EXPECT_EQ(*field - *begin, region.end + 1 - region.begin) << stem;
        EXPECT_EQ(testing::le32(output, *field), testing::zlib_crc(output.data() + *begin, *field - *begin)) << stem;
        for (size_t i = 0; i < 4; ++i) is_crc_field[*field + i] = true;
    }
    return is_crc_field;
}

// .data's flash copy is a region named by load address (0x0c-0x23); inside
// it lies a region named by run-time address (0x20000000-0x2000000b) whose
// CRC field is .data's bytes 12-15. By address the outer region ends first;
// by file offset the inner one does, and its field must be written first.
TEST(ElfHandler, StampsRegionsInTheOrderOfTheirFileOffsets) {
    LogCapture log(Level::Info);
    const std::vector<uint8_t> input = fixture_bytes("load_and_run.elf");
    ElfHandler handler(input, "load_and_run.elf");
    SymbolPairMap pairs = handler.get_crc_symbol_pair_map("__crc_section");
    EXPECT_EQ(pairs.entries(),
              (Entries{{"__crc_section_image", {0x0c, 0x23}}, {"__crc_section_inner", {0x20000000, 0x2000000b}}}));
    ASSERT_TRUE(handler.insert_crc_by_symbol_pair_map(pairs));
    const std::vector<uint8_t>& output = handler.image();
    std::vector<bool> is_crc_field = expect_crcs_over_regions(output, pairs);
    for (size_t i = 0; i < input.size(); ++i)
        if (!is_crc_field[i]) {
            ASSERT_EQ(output[i], input[i]) << "byte at offset " << i << " changed";
        }
    EXPECT_LT(log.text().find("stem: __crc_section_inner"), log.text().find("stem: __crc_section_image"));
}

TEST(ElfHandler, RefusesTwoCrcFieldsOnTheSameFileBytes) {
    // The same 12 bytes named by load address and by run-time address: the
    // end addresses are far apart, the CRC fields are the same file bytes.
    LogCapture log(Level::Info);
    ElfHandler handler(fixture_bytes("load_and_run.elf"), "load_and_run.elf");
    const std::vector<uint8_t> before = handler.image();
    SymbolPairMap pairs = handler.get_crc_symbol_pair_map("__crc_twin");
    EXPECT_EQ(error_text([&] { handler.insert_crc_by_symbol_pair_map(pairs); }),
              "Cannot add the following CRC sections, because of overlapping CRC write locations: "
              "{'__crc_twin_run': {'__crc_twin_load'}}");
    EXPECT_EQ(handler.image(), before);
}

TEST(ElfHandler, RefusesARegionOverACrcFieldThatComesAfterItsOwnInTheFile) {
    // whole_flash.elf with the file bytes of .data's flash copy (program
    // header 1) and of the second bank (3) swapped: by load address the flash
    // region still runs code, .data, CRC field; in the file .data now lies
    // after that field. A region named by .data's run-time address puts its
    // CRC field inside the flash region, later in the file than the flash
    // region's own field: no stamping order covers both.
    std::vector<uint8_t> image = fixture_bytes("whole_flash.elf");
    auto set32 = [&](size_t at, uint32_t value) {
        for (size_t i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    const size_t phdrs = 52, entry = 32, p_offset = 4;
    set32(phdrs + 1 * entry + p_offset, 0x3000);
    set32(phdrs + 3 * entry + p_offset, 0x2000);
    LogCapture log(Level::Error);
    ElfHandler handler(image, "swapped.elf");
    SymbolPairMap pairs;
    pairs.set("flash", {0x00, 0x2b});
    pairs.set("data", {0x20000000, 0x20000003});
    EXPECT_EQ(error_text([&] { handler.locate_crc_regions(pairs); }),
              "Cannot insert CRC for symbol: flash, its region covers the CRC field of data, which lies after its own "
              "CRC field in the file");
    // Each alone is stamped, the flash region over code and .data as they
    // land in flash.
    pairs = SymbolPairMap();
    pairs.set("flash", {0x00, 0x2b});
    const std::vector<CrcRegion> flash = handler.locate_crc_regions(pairs);
    ASSERT_EQ(flash.size(), 1u);
    EXPECT_EQ(flash[0].bytes, (std::vector<FileRange>{{0x1000, 0x20}, {0x3000, 0x0c}}));
    EXPECT_EQ(flash[0].field, 0x202cu);
}

// Linked by ld.lld: the vector table, the code and the read-only data are
// three loadable segments that follow each other in address and file; the
// weak markers __crc_section_weak_begin/_end are undefined, value 0.
TEST(ElfHandler, StampsARegionOverARowOfSegmentsAndSkipsUndefinedMarkers) {
    LogCapture log(Level::Info);
    const std::vector<uint8_t> input = fixture_bytes("lld_rows.elf");
    ElfHandler handler(input, "lld_rows.elf");
    SymbolPairMap pairs = handler.get_crc_symbol_pair_map("__crc_section");
    EXPECT_EQ(pairs.entries(), (Entries{{"__crc_section_flash", {0x00, 0x33}}}));
    EXPECT_EQ(log.text(),
              "INFO:root:Iterating symbols, looking for prefix: __crc_section\n"
              "WARNING:root:Symbol: __crc_section_weak_begin, is undefined, ignoring\n"
              "WARNING:root:Symbol: __crc_section_weak_end, is undefined, ignoring\n");
    ASSERT_TRUE(handler.insert_crc_by_symbol_pair_map(pairs));
    const std::vector<uint8_t>& output = handler.image();
    std::vector<bool> is_crc_field = expect_crcs_over_regions(output, pairs);
    for (size_t i = 0; i < input.size(); ++i)
        if (!is_crc_field[i]) {
            ASSERT_EQ(output[i], input[i]) << "byte at offset " << i << " changed";
        }

    // A region that reaches over the gap before .extra is still refused.
    ElfHandler gap(input, "lld_rows.elf");
    SymbolPairMap gap_pairs = gap.get_crc_symbol_pair_map("__crc_gap");
    EXPECT_EQ(error_text([&] { gap.insert_crc_by_symbol_pair_map(gap_pairs); }),
              "Cannot insert CRC for symbol: __crc_gap, the addresses 0x0000001c to 0x00001007 (region and CRC "
              "field) are not all file contents of one loadable segment");
}

TEST(ElfHandler, RefusesRegionsOverTheElfHeaderOrProgramHeaders) {
    // The loadable segment maps the ELF header (0x00-0x33) and the program
    // header table (0x34-0x53) at address 0.
    struct Case {
        std::string prefix;
        std::string error;
    } cases[] = {
        {"__crc_header",
         "Cannot insert CRC for symbol: __crc_header, the addresses 0x00000000 to 0x00000023 (region and CRC field) "
         "lie in the ELF header or the program header table of the file"},
        {"__crc_phdrs",
         "Cannot insert CRC for symbol: __crc_phdrs, the addresses 0x00000040 to 0x0000004f (region and CRC field) "
         "lie in the ELF header or the program header table of the file"},
        {"__crc_",
         "Cannot insert CRC for symbol: __crc_header, the addresses 0x00000000 to 0x00000023 (region and "
         "CRC field) lie in the ELF header or the program header table of the file"},
    };
    for (const Case& c : cases) {
        LogCapture log(Level::Error);
        ElfHandler handler(fixture_bytes("headers_in_flash.elf"), "headers_in_flash.elf");
        const std::vector<uint8_t> before = handler.image();
        SymbolPairMap pairs = handler.get_crc_symbol_pair_map(c.prefix);
        EXPECT_EQ(error_text([&] { handler.insert_crc_by_symbol_pair_map(pairs); }), c.error) << c.prefix;
        EXPECT_EQ(handler.image(), before) << c.prefix;
    }
    // The code region after the headers is stamped.
    LogCapture log(Level::Error);
    ElfHandler handler(fixture_bytes("headers_in_flash.elf"), "headers_in_flash.elf");
    EXPECT_TRUE(handler.insert_crc_by_symbol_pair_map(handler.get_crc_symbol_pair_map("__crc_section")));
}

TEST(ElfHandler, FilesThatAreNoLinkedImageAreRefusedWhenARegionIsToBeStamped) {
    struct Case {
        std::string fixture;
        std::string error;
    } cases[] = {
        {"check_region.o", "'check_region.o': not a linked executable image (it is a relocatable object file)"},
        {"crc_regions.debug",
         "'crc_regions.debug': not a linked executable image (no loadable segment holds bytes of the file)"},
    };
    for (const Case& c : cases) {
        LogCapture log(Level::Error);
        ElfHandler handler(fixture_bytes(c.fixture), c.fixture);
        SymbolPairMap pairs = handler.get_crc_symbol_pair_map("__crc_section");
        ASSERT_FALSE(pairs.empty()) << c.fixture;
        EXPECT_EQ(error_text([&] { handler.insert_crc_by_symbol_pair_map(pairs); }), c.error);
        // Without regions to stamp such a file passes, as an image without
        // CRC symbols does.
        EXPECT_FALSE(handler.insert_crc_by_symbol_pair_map(SymbolPairMap{})) << c.fixture;
    }
}

// The fixture linked with --emit-relocs keeps .rel.text and .rel.data, which
// are never read: the symbols, the stamps and every other byte
// come out as without them.
TEST(ElfHandler, AnImageWithRelocationSectionsStampsAsWithout) {
    const std::vector<uint8_t> input = fixture_bytes("crc_regions_relocs.elf");
    {
        LogCapture log(Level::Error);
        ElfHandler handler(input, "crc_regions_relocs.elf");
        EXPECT_EQ(handler.image(), input);  // the parse left the bytes as they were
        SymbolPairMap pairs = handler.get_crc_symbol_pair_map("__crc_section");
        ElfHandler plain = fixture_handler();
        EXPECT_EQ(pairs.entries(), plain.get_crc_symbol_pair_map("__crc_section").entries());
        ASSERT_TRUE(handler.insert_crc_by_symbol_pair_map(pairs));
        const std::vector<uint8_t>& output = handler.image();
        std::vector<bool> is_crc_field = expect_crcs_over_regions(output, pairs);
        for (size_t i = 0; i < input.size(); ++i)
            if (!is_crc_field[i]) {
                ASSERT_EQ(output[i], input[i]) << "byte at offset " << i << " changed";
            }
    }
    // Every symbol, as the DEBUG lines render it, is that of the image without
    // relocation sections.
    auto symbol_lines = [](const std::vector<uint8_t>& image) {
        LogCapture log(Level::Debug);
        ElfHandler handler(image, "app.elf");
        handler.get_crc_symbol_pair_map("__none");
        std::string text = log.text(), lines;
        for (size_t at = 0; (at = text.find("DEBUG:root:Checking symbol", at)) != std::string::npos;) {
            size_t end = text.find('\n', at);
            lines += text.substr(at, end - at + 1);
            at = end;
        }
        return lines;
    };
    const std::string with_relocs = symbol_lines(input);
    EXPECT_NE(with_relocs, "");
    EXPECT_EQ(with_relocs, symbol_lines(fixture_bytes("crc_regions.elf")));
}

TEST(ElfHandler, EmptyMapInsertsNothing) {
    LogCapture log(Level::Debug);
    ElfHandler handler = fixture_handler();
    const std::vector<uint8_t> before = handler.image();
    EXPECT_FALSE(handler.insert_crc_by_symbol_pair_map(SymbolPairMap{}));
    EXPECT_EQ(handler.image(), before);
    EXPECT_EQ(log.text(), "DEBUG:root:Inserting CRCs from map: {}\n");
}

TEST(ElfHandler, RefusesInputThatIsNoElfImage) {
    LogCapture log(Level::Debug);
    struct Case {
        std::vector<uint8_t> bytes;
        std::string error;
    } cases[] = {
        {{}, "'in.elf': not an ELF file"},
        {{'M', 'Z', 0x90, 0}, "'in.elf': not an ELF file"},
        {{0x7f, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0},
         "'in.elf': truncated ELF file: the ELF header needs 52 bytes, the file has 18"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_text([&] { ElfHandler handler(c.bytes, "in.elf"); }), c.error);
    EXPECT_EQ(log.text(), "");
}

TEST(ElfHandler, RefusesRegularFilesAboveTheInputLimit) {
    // A sparse file one byte over the limit: refused before it is read.
    kit::testing::TempDir dir;
    const std::string path = dir.file("huge.elf");
    std::FILE* file = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(ftruncate(fileno(file), static_cast<off_t>(kit::MAX_INPUT_BYTES) + 1), 0);
    EXPECT_EQ(error_text([&] { ElfHandler handler(file, path); }),
              "cannot read '" + path + "': it holds more than 256 MiB");
    std::fclose(file);
}

}  // namespace
}  // namespace sumstamp
