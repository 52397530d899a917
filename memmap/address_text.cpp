#include "memmap/address_text.hpp"

#include "memmap/record_text.hpp"
#include "platform/error.hpp"

namespace kit::memmap::address_text {

namespace {

using detail::ADDRESS_LIMIT;
using detail::describe_char;
using detail::DIGIT;

// Walks the lines in file order, checking each, and calls `on_data(address,
// bytes, count, line)` for every data line. Throws kit::Error naming the file
// and the line at the first bad one. Parsing and the search for the lines of
// a conflict both use this walk, so they read the text alike.
template <typename OnData>
void walk_lines(std::string_view text, const std::string& name, OnData&& on_data) {
    bool any = false;
    bool ended = false;
    bool addressed = false;
    uint64_t address = 0;
    std::vector<uint8_t> bytes;  // decoded bytes of the current line

    detail::for_each_line(text, [&](std::string_view line, size_t line_number) {
        auto fail = [&](const std::string& message) -> void {
            throw Error("'" + name + "': line " + std::to_string(line_number) + ": " + message);
        };
        any = true;
        while (detail::is_blank(line.front())) line.remove_prefix(1);  // the line holds more than blanks
        if (ended) fail("text after the end line 'q'");
        const auto* c = reinterpret_cast<const unsigned char*>(line.data());
        if (c[0] == '@') {
            if (line.size() == 1) fail("address line without an address");
            uint64_t value = 0;
            for (size_t k = 1; k < line.size(); ++k) {
                const int d = DIGIT[c[k]];
                if (d < 0) fail("non-hex character " + describe_char(c[k]));
                value = value << 4 | static_cast<unsigned>(d);
                if (value >= ADDRESS_LIMIT) fail("address past 0xFFFFFFFF");
            }
            address = value;
            addressed = true;
            return true;
        }
        if (line == "q" || line == "Q") {
            ended = true;
            return true;
        }
        // Byte pairs separated by blanks.
        bytes.clear();
        for (size_t k = 0; k < line.size();) {
            if (detail::is_blank(line[k])) {
                ++k;
                continue;
            }
            const int high = DIGIT[c[k]];
            if (high < 0) fail("non-hex character " + describe_char(c[k]));
            if (k + 1 == line.size() || detail::is_blank(line[k + 1])) fail("a byte needs two hex digits");
            const int low = DIGIT[c[k + 1]];
            if (low < 0) fail("non-hex character " + describe_char(c[k + 1]));
            if (k + 2 < line.size() && !detail::is_blank(line[k + 2])) {
                if (DIGIT[c[k + 2]] < 0) fail("non-hex character " + describe_char(c[k + 2]));
                fail("bytes must be separated by blanks");
            }
            bytes.push_back(static_cast<uint8_t>(high << 4 | low));
            k += 2;
        }
        if (!addressed) fail("data before the first address line");
        if (address + bytes.size() > ADDRESS_LIMIT) fail("data runs past address 0xFFFFFFFF");
        on_data(static_cast<uint32_t>(address), bytes.data(), bytes.size(), line_number);
        address += bytes.size();
        return true;
    });
    if (any && !ended) throw Error("'" + name + "': missing end line 'q'");
}

}  // namespace

MemoryMap parse(std::string_view text, const std::string& name) {
    // A data byte takes at least three characters of text.
    detail::RunCollector runs(text.size() / 3 + 1);
    walk_lines(text, name,
               [&](uint32_t address, const uint8_t* bytes, size_t count, size_t) { runs.add(address, bytes, count); });
    return runs.finish([&](uint32_t address) {
        detail::report_conflict([&](auto&& on_data) { walk_lines(text, name, on_data); }, name, address);
    });
}

}  // namespace kit::memmap::address_text
