#include "memmap/address_text.hpp"

#include <cstring>

#include "memmap/record_text.hpp"
#include "platform/error.hpp"

namespace kit::memmap::address_text {

namespace {

using detail::ADDRESS_LIMIT;
using detail::describe_char;
using detail::DIGIT;

// Walks the lines in file order, checking each, and calls `on_data(address,
// bytes, count, line)` for every data line. The text may come in pieces that
// end at line ends (feed each, then end). Throws kit::Error naming the file
// and the line at the first bad one. Parsing and the search for the lines of
// a conflict both use this walk, so they read the text alike.
template <typename OnData>
class LineWalk {
public:
    LineWalk(const std::string& name, OnData& on_data) : name_(name), on_data_(on_data) {}
    bool feed(std::string_view text);  // true: text after the end line is read, to refuse it

    void end() const {
        if (any_ && !ended_) throw Error("'" + name_ + "': missing end line 'q'");
    }

private:
    const std::string& name_;
    OnData& on_data_;
    bool any_ = false;
    bool ended_ = false;
    bool addressed_ = false;
    uint64_t address_ = 0;
    size_t line_number_ = 0;
    std::vector<uint8_t> bytes_;  // decoded bytes of the current line
    const std::array<int16_t, 65536>& pair_ = detail::pair_table();
};

template <typename OnData>
bool LineWalk<OnData>::feed(std::string_view text) {
    detail::for_each_line(text, line_number_, [&](std::string_view line, size_t line_number) {
        auto fail = [&](const std::string& message) -> void {
            throw Error("'" + name_ + "': line " + std::to_string(line_number) + ": " + message);
        };
        any_ = true;
        while (detail::is_blank(line.front())) line.remove_prefix(1);  // the line holds more than blanks
        if (ended_) fail("text after the end line 'q'");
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
            address_ = value;
            addressed_ = true;
            return;
        }
        if (line == "q" || line == "Q") {
            ended_ = true;
            return;
        }
        // Byte pairs separated by blanks: first as converters write them, a
        // pair and one space at a time (one table look-up per byte); any
        // other line is read character by character.
        const size_t n = (line.size() + 1) / 3;
        bytes_.resize(n);
        int bad = (line.size() + 1) % 3 == 0 ? 0 : -1;
        for (size_t k = 0; k < n && bad >= 0; ++k) {
            uint16_t word;
            std::memcpy(&word, c + 3 * k, 2);
            const int value = pair_[word];
            bad |= value;
            if (k + 1 < n && c[3 * k + 2] != ' ') bad = -1;
            bytes_[k] = static_cast<uint8_t>(value);
        }
        if (bad < 0) bytes_.clear();
        for (size_t k = 0; bad < 0 && k < line.size();) {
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
            bytes_.push_back(static_cast<uint8_t>(high << 4 | low));
            k += 2;
        }
        if (!addressed_) fail("data before the first address line");
        if (address_ + bytes_.size() > ADDRESS_LIMIT) fail("data runs past address 0xFFFFFFFF");
        on_data_(static_cast<uint32_t>(address_), bytes_.data(), bytes_.size(), line_number);
        address_ += bytes_.size();
    });
    return true;
}

}  // namespace

MemoryMap parse(std::string_view text, const std::string& name) { return detail::parse_lines<LineWalk>(text, name, 3); }

MemoryMap parse_stream(std::FILE* stream, const std::string& name) {
    return detail::parse_line_stream<LineWalk>(stream, name, 3);
}

}  // namespace kit::memmap::address_text
