// Whole transcripts of sumstamp runs, compared with golden files under
// testdata/golden: for every ELF file of the test data and the bundled
// example, patch-image with every DEBUG line (the "Checking symbol" walk in
// symbol table order, each symbol in its one-line rendering), verify-image as
// text and as JSON, and the output's bytes; generate-user-record on a set of
// texts. Each transcript holds the command, its exit status, standard output
// and standard error whole, and the bytes of the file it wrote.
//
// SUMSTAMP_WRITE_GOLDEN=1 writes the transcripts instead of comparing them,
// for a deliberate change of output; a diff of the golden files then shows
// every text that changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "elfimage/elf_file.hpp"
#include "platform/log.hpp"
#include "sumstamp/testing/elf_fixtures.hpp"

namespace sumstamp {
namespace {

using kit::testing::read_bytes;
using kit::testing::RunResult;
using kit::testing::TempDir;
using testing::fixture_path;

using Bytes = std::vector<unsigned char>;

// A text as transcript lines: each line after "| "; a last line without its
// newline is marked.
std::string quoted_lines(const std::string& text) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            out += "| " + text.substr(at) + "\n\\ no newline at end\n";
            break;
        }
        out += "| " + text.substr(at, end - at) + "\n";
        at = end + 1;
    }
    return out;
}

std::string hex_bytes(const Bytes& bytes, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += kit::log::format(i == from ? "%02x" : " %02x", bytes[i]);
    return out;
}

// What a run left in `path`: nothing, or its bytes as the runs of bytes that
// differ from `input` (the same bytes as the input when none does). A file
// of another size than the input is shown whole.
std::string written_file(const std::string& path, const std::string& shown, const Bytes* input) {
    if (!kit::testing::exists(path)) return shown + ": not written\n";
    const Bytes output = read_bytes(path);
    if (input == nullptr || output.size() != input->size()) {
        std::string out = shown + kit::log::format(": %zu bytes\n", output.size());
        for (std::size_t at = 0; at < output.size(); at += 16)
            out += kit::log::format("  %06zx: ", at) + hex_bytes(output, at, std::min(at + 16, output.size())) + "\n";
        return out;
    }
    std::string out;
    for (std::size_t i = 0; i < output.size();) {
        if (output[i] == (*input)[i]) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < output.size() && output[end] != (*input)[end]) ++end;
        out += kit::log::format("  %06zx: ", i) + hex_bytes(*input, i, end) + " -> " + hex_bytes(output, i, end) + "\n";
        i = end;
    }
    return out.empty() ? shown + ": the input's bytes\n" : shown + ": the input's bytes but\n" + out;
}

struct Transcript {
    const TempDir& dir;
    std::string text;

    RunResult run(const std::vector<std::string>& args, const std::string& stdin_text = "") {
        kit::testing::RunOptions options;
        options.cwd = dir.path();
        options.stdin_text = stdin_text;
        RunResult r = kit::testing::run(kit::testing::program_path("sumstamp"), args, options);
        text += "$ sumstamp " + testing::join(args) + (stdin_text.empty() ? "" : " < (input)") + "\n";
        text += kit::log::format("status %d\n", r.status);
        if (!r.out.empty()) text += "stdout:\n" + quoted_lines(r.out);
        if (!r.err.empty()) text += "stderr:\n" + quoted_lines(r.err);
        return r;
    }
    void file(const std::string& name, const Bytes* input) {
        text += written_file(dir.file(name), name, input);
        std::remove(dir.file(name).c_str());
    }
};

// Compares `text` with the golden file `name`, or writes it there.
void expect_golden(const std::string& name, const std::string& text) {
    const std::string path = fixture_path("golden/" + name);
    const char* write = std::getenv("SUMSTAMP_WRITE_GOLDEN");
    if (write != nullptr && std::string(write) == "1") {
        kit::testing::write_text(path, text);
        return;
    }
    ASSERT_TRUE(kit::testing::exists(path)) << path;
    EXPECT_EQ(text, kit::testing::read_text(path)) << "differs from " << path;
}

// An ELF input and the symbol prefixes it is run with besides the default
// one and the empty prefix, which takes every symbol.
struct Image {
    std::string name;  // the file's name in the working directory and the golden file's stem
    std::vector<std::string> prefixes;
    Bytes (*make)();  // the file's bytes
};

Bytes test_data(const std::string& name) { return read_bytes(fixture_path(name)); }

// Field offsets in a little-endian ELF64 file, for the two variants below.
uint64_t le(const Bytes& b, std::size_t at, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | b[at + static_cast<std::size_t>(i)];
    return value;
}

// The shared object without its PT_DYNAMIC program header (its type made
// PT_NULL): the dynamic symbol table is then no longer reached.
Bytes without_dynamic_segment() {
    Bytes elf = test_data("dynamic_symbols.so");
    const uint64_t phoff = le(elf, 32, 8), phnum = le(elf, 56, 2);
    for (uint64_t i = 0; i < phnum; ++i) {
        const std::size_t at = static_cast<std::size_t>(phoff + i * 56);
        if (le(elf, at, 4) == elfimage::PT_DYNAMIC) elf[at] = 0;
    }
    return elf;
}

// The shared object with the version index of dynamic symbol 3 set to 29,
// an index that no version definition or requirement has.
Bytes with_unknown_version() {
    Bytes elf = test_data("dynamic_symbols.so");
    const std::span<const uint8_t> view(elf.data(), elf.size());
    const elfimage::ElfFile file = elfimage::read_elf_file(view, "dynamic_symbols.so");
    const elfimage::SectionHeader* versions = elfimage::find_section(view, file, ".gnu.version");
    if (versions == nullptr) return {};
    elf[static_cast<std::size_t>(versions->offset) + 3 * 2] = 29;
    return elf;
}

// The shared object with the name of the version it needs from libhost
// (the first requirement's first entry) placed far outside every table.
Bytes with_nameless_needed_version() {
    Bytes elf = test_data("dynamic_symbols.so");
    const std::span<const uint8_t> view(elf.data(), elf.size());
    const elfimage::ElfFile file = elfimage::read_elf_file(view, "dynamic_symbols.so");
    const elfimage::SectionHeader* needed = elfimage::find_section(view, file, ".gnu.version_r");
    if (needed == nullptr) return {};
    const auto first = static_cast<std::size_t>(needed->offset);
    const std::size_t name = first + static_cast<std::size_t>(le(elf, first + 8, 4)) + 8;
    for (std::size_t i = 0; i < 4; ++i) elf[name + i] = i == 3 ? 0x7f : 0xff;
    return elf;
}

// The C++ image with symbols 1 to 26 given every symbol type (0 to 15) and
// every binding (0 to 15), known and unknown ones, for their names.
Bytes with_every_symbol_kind() {
    Bytes elf = test_data("cpp_symbols.elf");
    const std::span<const uint8_t> view(elf.data(), elf.size());
    const elfimage::ElfFile file = elfimage::read_elf_file(view, "cpp_symbols.elf");
    const elfimage::SectionHeader* symbols = elfimage::find_section(view, file, ".symtab");
    if (symbols == nullptr || symbols->size < 27 * 16) return {};
    for (unsigned k = 1; k <= 26; ++k) {
        const unsigned type = (k - 1) % 16, binding = (k + 3) % 16;
        elf[static_cast<std::size_t>(symbols->offset) + k * 16 + 12] = static_cast<unsigned char>(binding << 4 | type);
    }
    return elf;
}

const Image IMAGES[] = {
    {"firmware.elf", {}, [] { return read_bytes(std::string(KIT_EXAMPLES_DIR) + "/sumstamp/firmware.elf"); }},
    {"crc_regions.elf",
     {"__crc_backwards", "__crc_bss", "__crc_dup", "__crc_edge", "__crc_lonely", "__crc_outside", "__crc_overlap"},
     [] { return test_data("crc_regions.elf"); }},
    {"crc_regions_relocs.elf",
     {"__crc_backwards", "__crc_bss", "__crc_dup", "__crc_edge", "__crc_lonely", "__crc_outside", "__crc_overlap"},
     [] { return test_data("crc_regions_relocs.elf"); }},
    {"crc_regions.debug", {"__crc_dup"}, [] { return test_data("crc_regions.debug"); }},
    {"check_region.o", {}, [] { return test_data("check_region.o"); }},
    {"check_region_32be.elf", {}, [] { return test_data("check_region_32be.elf"); }},
    {"check_region_64le.elf", {}, [] { return test_data("check_region_64le.elf"); }},
    {"headers_in_flash.elf", {"__crc_header", "__crc_phdrs"}, [] { return test_data("headers_in_flash.elf"); }},
    {"lld_rows.elf", {"__crc_gap"}, [] { return test_data("lld_rows.elf"); }},
    {"load_and_run.elf", {"__crc_twin"}, [] { return test_data("load_and_run.elf"); }},
    {"whole_flash.elf", {"__crc_gap"}, [] { return test_data("whole_flash.elf"); }},
    {"cpp_symbols.elf", {}, [] { return test_data("cpp_symbols.elf"); }},
    {"dynamic_symbols.so", {}, [] { return test_data("dynamic_symbols.so"); }},
    {"libhost.so", {}, [] { return test_data("libhost.so"); }},
    {"libplain.so", {}, [] { return test_data("libplain.so"); }},
    {"dynamic_without_segment.so", {}, without_dynamic_segment},
    {"dynamic_unknown_version.so", {}, with_unknown_version},
    {"dynamic_nameless_version.so", {}, with_nameless_needed_version},
    {"symbol_kinds.elf", {}, with_every_symbol_kind},
};

// Test names and failures show the input by its name.
void PrintTo(const Image& image, std::ostream* out) { *out << image.name; }

class SumstampGolden : public ::testing::TestWithParam<Image> {};

TEST_P(SumstampGolden, TranscriptOfEveryUseCase) {
    const Image& image = GetParam();
    TempDir dir;
    const Bytes input = image.make();
    ASSERT_FALSE(input.empty());
    kit::testing::write_bytes(dir.file(image.name), input);
    Transcript t{dir, ""};

    std::vector<std::vector<std::string>> prefix_args = {{}, {"-p", ""}};
    for (const std::string& prefix : image.prefixes) prefix_args.push_back({"-p", prefix});
    for (const auto& prefix : prefix_args) {
        auto with = [&](std::vector<std::string> args) {
            args.insert(args.end(), prefix.begin(), prefix.end());
            return args;
        };
        const RunResult patched = t.run(with({"patch-image", "--verbose", "--elf", image.name, "-o", "out.elf"}));
        if (patched.status == 0) {
            // The patched image checks out; the input is checked as it is.
            t.run(with({"verify-image", "--elf", "out.elf"}));
        }
        t.file("out.elf", &input);
        if (prefix.size() == 2 && prefix[1].empty()) continue;  // the walk is shown; verify adds nothing
        // The walk of verify-image is that of patch-image: shown once.
        if (prefix.empty())
            t.run({"verify-image", "--verbose", "--elf", image.name});
        else
            t.run(with({"verify-image", "--elf", image.name}));
        t.run(with({"verify-image", "--json", "--elf", image.name}));
    }
    expect_golden(image.name + ".txt", t.text);
}

INSTANTIATE_TEST_SUITE_P(Inputs, SumstampGolden, ::testing::ValuesIn(IMAGES),
                         [](const ::testing::TestParamInfo<Image>& param) {
                             std::string name;
                             for (char c : param.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST(SumstampGoldenStreams, ImageFromStandardInput) {
    TempDir dir;
    const Bytes input = read_bytes(std::string(KIT_EXAMPLES_DIR) + "/sumstamp/firmware.elf");
    const std::string text(input.begin(), input.end());
    Transcript t{dir, ""};
    t.run({"patch-image", "--elf", "-", "-o", "out.elf"}, text);
    t.file("out.elf", &input);
    t.run({"verify-image", "--elf", "-"}, text);
    t.run({"verify-image", "--json", "--elf", "-"}, text);
    expect_golden("standard_input.txt", t.text);
}

TEST(SumstampGoldenStreams, UserRecords) {
    TempDir dir;
    struct Record {
        std::string name, text;
    } records[] = {
        {"example.txt", kit::testing::read_text(std::string(KIT_EXAMPLES_DIR) + "/sumstamp/user_record.txt")},
        {"crlf.txt", "# CR LF line ends\r\n0x12345678 0x0002\r\n\r\naabbcc\r\n"},
        {"cr.txt", "0x01\r0x0203\r# comment\r"},
        {"full.txt", std::string(124 * 2, 'a') + "\n"},
        {"too_long.txt", std::string(125 * 2, '0') + "\n"},
        {"odd.txt", "0x01 0x123\n"},
        {"not_hex.txt", "0x01 0xzz\n"},
        {"comments_only.txt", "# nothing\n\n   \n"},
    };
    Transcript t{dir, ""};
    for (const Record& record : records) {
        kit::testing::write_text(dir.file(record.name), record.text);
        t.run({"generate-user-record", "--verbose", "--user-record-file", record.name, "-o", "record.bin"});
        t.file("record.bin", nullptr);
    }
    t.run({"generate-user-record", "--user-record-file", "-", "-o", "record.bin"}, records[1].text);
    t.file("record.bin", nullptr);
    expect_golden("user_records.txt", t.text);
}

}  // namespace
}  // namespace sumstamp
