#include "memmap/intelhex.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

#include "platform/bytes.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"

namespace kit::memmap::intelhex {

namespace {

constexpr uint64_t ADDRESS_LIMIT = uint64_t{1} << 32;  // one past 0xFFFFFFFF

// Value of each hex digit character, -1 for every other byte.
constexpr std::array<int8_t, 256> make_digit_table() {
    std::array<int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (int c = '0'; c <= '9'; ++c) table[static_cast<size_t>(c)] = static_cast<int8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) table[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) table[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'a' + 10);
    return table;
}
constexpr std::array<int8_t, 256> DIGIT = make_digit_table();

std::string describe_char(unsigned char c) {
    if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    static const char digits[] = "0123456789abcdef";
    return std::string("\\x") + digits[c >> 4] + digits[c & 0xF];
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// ---------------------------------------------------------------------------
// Reading

namespace {

// One data record as the walk hands it over: `count` bytes at `bytes`. The
// first `before_wrap` of them lie from `address` on; the rest, if any, wrapped
// within their 64 KiB segment and lie from `wrap_address` on.
struct DataRecord {
    const uint8_t* bytes;
    size_t count;
    uint32_t address;
    size_t before_wrap;
    uint32_t wrap_address;
    size_t line_number;

    // Calls `piece(address, index, length)` for each contiguous piece:
    // `length` bytes from byte `index` of the record on, at `address`.
    template <typename OnPiece>
    void for_each_piece(OnPiece&& piece) const {
        piece(address, size_t{0}, before_wrap);
        if (before_wrap < count) piece(wrap_address, before_wrap, count - before_wrap);
    }
};

// Walks the records of a HEX text in file order, checking each, and calls
// `on_data(record)` for every data record that holds bytes. Throws kit::Error
// naming the file and the line at the first bad record, and for a text with
// records but no end-of-file record. Parsing and the search for the lines of
// a conflict both use this walk, so they read the text alike.
template <typename OnData>
void walk_records(std::string_view text, const std::string& name, OnData&& on_data) {
    bool saw_record = false;
    bool saw_end = false;
    uint64_t base = 0;
    bool segmented = false;  // the last address record was type 02
    size_t line_number = 0;
    size_t pos = 0;
    std::vector<uint8_t> record(64);  // decoded bytes of the current line

    auto fail = [&](const std::string& message) -> void {
        throw Error("'" + name + "': line " + std::to_string(line_number) + ": " + message);
    };

    while (pos < text.size() && !saw_end) {
        ++line_number;
        size_t newline = text.find('\n', pos);
        size_t line_end = newline == std::string_view::npos ? text.size() : newline;
        std::string_view line = text.substr(pos, line_end - pos);
        pos = newline == std::string_view::npos ? text.size() : newline + 1;
        while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
        if (line.empty()) continue;

        if (line[0] != ':') fail("record does not start with ':'");
        saw_record = true;
        const size_t digits = line.size() - 1;
        // Each character must be a hex digit; the pairs become the record bytes.
        const auto* digit = reinterpret_cast<const unsigned char*>(line.data()) + 1;
        const size_t pairs = digits / 2;
        if (record.size() < pairs) record.resize(pairs);
        uint8_t* decoded = record.data();
        uint8_t sum = 0;
        for (size_t k = 0; k < pairs; ++k) {
            const int high = DIGIT[digit[2 * k]];
            const int low = DIGIT[digit[2 * k + 1]];
            if ((high | low) < 0)
                fail("non-hex character " + describe_char(high < 0 ? digit[2 * k] : digit[2 * k + 1]));
            decoded[k] = static_cast<uint8_t>(high << 4 | low);
            sum = static_cast<uint8_t>(sum + decoded[k]);
        }
        // An odd digit count is a length fault, reported below once the last
        // character is known to be a digit.
        if (digits % 2 != 0 && DIGIT[digit[digits - 1]] < 0)
            fail("non-hex character " + describe_char(digit[digits - 1]));
        if (digits < 10) fail("truncated record");
        const size_t count = decoded[0];
        const size_t wanted = 10 + 2 * count;
        if (digits < wanted) fail("truncated record");
        if (digits > wanted) fail("record is longer than its byte count says");
        if (sum != 0) fail("checksum mismatch");

        const uint32_t offset = static_cast<uint32_t>(decoded[1] << 8 | decoded[2]);
        const uint8_t type = decoded[3];
        const uint8_t* data = decoded + 4;
        switch (type) {
        case 0x00: {
            if (count == 0) break;
            // Segment addresses wrap within their 64 KiB segment: the bytes
            // past offset 0xFFFF continue at the segment's base (the highest
            // segment ends at 0x10FFEF, far below 4 GiB). Linear addresses
            // run on.
            const uint64_t address = base + offset;
            size_t before_wrap = count;
            if (segmented)
                before_wrap = std::min<size_t>(count, 0x10000 - offset);
            else if (address + count > ADDRESS_LIMIT)
                fail("data runs past address 0xFFFFFFFF");
            on_data(DataRecord{data, count, static_cast<uint32_t>(address), before_wrap, static_cast<uint32_t>(base),
                               line_number});
            break;
        }
        case 0x01:
            if (count != 0) fail("end-of-file record with data");
            saw_end = true;
            break;
        case 0x02:
            if (count != 2) fail("extended segment address record needs 2 data bytes");
            base = uint64_t{static_cast<uint32_t>(data[0] << 8 | data[1])} << 4;
            segmented = true;
            break;
        case 0x04:
            if (count != 2) fail("extended linear address record needs 2 data bytes");
            base = uint64_t{static_cast<uint32_t>(data[0] << 8 | data[1])} << 16;
            segmented = false;
            break;
        case 0x03:
        case 0x05:
            if (count != 4) fail("start address record needs 4 data bytes");
            break;
        default: {
            static const char hex[] = "0123456789ABCDEF";
            fail(std::string("unknown record type ") + hex[type >> 4] + hex[type & 0xF]);
        }
        }
    }
    if (saw_record && !saw_end) throw Error("'" + name + "': missing end-of-file record");
}

std::string byte_text(uint8_t value) {
    static const char hex[] = "0123456789ABCDEF";
    return std::string("0x") + hex[value >> 4] + hex[value & 0xF];
}

// Reports two records that give `address` different values: walks the text
// again for the first record that gives the address a value and the first
// later one that gives it another. Only called once such a pair is known.
[[noreturn]] void report_conflict(std::string_view text, const std::string& name, uint32_t address) {
    bool given = false;
    uint8_t first_value = 0;
    size_t first_line = 0;
    walk_records(text, name, [&](const DataRecord& record) {
        record.for_each_piece([&](uint32_t at, size_t index, size_t length) {
            if (address < at || address - at >= length) return;
            const uint8_t value = record.bytes[index + (address - at)];
            if (!given) {
                given = true;
                first_value = value;
                first_line = record.line_number;
            } else if (value != first_value) {
                throw Error("'" + name + "': address " + hex_number(address) + " is given " + byte_text(first_value) +
                            " on line " + std::to_string(first_line) + " and " + byte_text(value) + " on line " +
                            std::to_string(record.line_number));
            }
        });
    });
    throw Error("'" + name + "': address " + hex_number(address) + " is given two different values");
}

}  // namespace

MemoryMap parse(std::string_view text, const std::string& name) {
    // Data bytes go into one arena sized for the most the text can hold (two
    // digits per byte); `spans` cut it into contiguous pieces in file order.
    // A file in address order becomes one span, handed over without a copy.
    struct Span {
        uint32_t address;
        size_t offset;
        size_t length;
        uint64_t end() const { return uint64_t{address} + length; }
    };
    std::vector<uint8_t> arena;
    arena.reserve(text.size() / 2);
    advise_huge_pages(arena.data(), arena.capacity());
    std::vector<Span> spans;
    bool in_order = true;  // each span starts at or past the end of the one before
    walk_records(text, name, [&](const DataRecord& record) {
        // The record's bytes go to the arena whole, its pieces to the spans.
        const size_t at = arena.size();
        arena.insert(arena.end(), record.bytes, record.bytes + record.count);
        record.for_each_piece([&](uint32_t address, size_t index, size_t length) {
            if (spans.empty() || spans.back().end() != address) {
                if (!spans.empty() && address < spans.back().end()) in_order = false;
                spans.push_back({address, at + index, 0});
            }
            spans.back().length += length;
        });
    });

    auto span_run = [&](const Span& span) {
        const auto* first = arena.data() + span.offset;
        return Run{span.address, std::vector<uint8_t>(first, first + span.length)};
    };
    if (in_order) {
        // Already sorted, disjoint runs: from_pieces only moves them.
        std::vector<Run> runs;
        if (spans.size() == 1) {
            runs.push_back(Run{spans[0].address, std::move(arena)});
        } else {
            runs.reserve(spans.size());
            for (const auto& span : spans) runs.push_back(span_run(span));
        }
        return MemoryMap::from_pieces(std::move(runs));
    }

    // Records out of address order, maybe overlapping. Build the map in which
    // the earliest record wins, then hold every span against it: the first
    // span in file order that differs holds the first record that gives an
    // address a value other than an earlier record gave it. Records that
    // repeat the same values agree with the map and pass.
    std::vector<Run> runs;
    runs.reserve(spans.size());
    for (auto span = spans.rbegin(); span != spans.rend(); ++span) runs.push_back(span_run(*span));
    MemoryMap map = MemoryMap::from_pieces(std::move(runs));
    for (const auto& span : spans) {
        // The run that starts at or before the span holds all of it: runs
        // are the extents of the union of the spans.
        auto home = std::upper_bound(map.runs().begin(), map.runs().end(), span.address,
                                     [](uint32_t address, const Run& run) { return address < run.address; });
        --home;
        const uint8_t* given = arena.data() + span.offset;
        const uint8_t* held = home->bytes.data() + (span.address - home->address);
        if (std::memcmp(given, held, span.length) != 0) {
            const auto differs = std::mismatch(given, given + span.length, held).first - given;
            report_conflict(text, name, span.address + static_cast<uint32_t>(differs));
        }
    }
    return map;
}

// The text is read into memory offered huge pages (read_input): a HEX file
// of megabytes is otherwise a page fault per 4 KB.
MemoryMap read(const std::string& path) {
    const InputBytes input = read_input(path);
    const auto bytes = input.bytes();
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), path);
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// Appends one record: ':', count, offset, type, data, checksum, line feed.
// The line is sized first and filled through a pointer: writing HEX is on
// the path of every combined build.
void put_record(std::string& out, uint8_t count, uint16_t offset, uint8_t type, const uint8_t* data) {
    static const char hex[] = "0123456789ABCDEF";
    const size_t at = out.size();
    out.resize(at + 1 + 2 * (5 + size_t{count}) + 1);
    char* p = out.data() + at;
    auto put_byte = [&p](uint8_t value) {
        p[0] = hex[value >> 4];
        p[1] = hex[value & 0xF];
        p += 2;
    };
    uint8_t sum = static_cast<uint8_t>(count + (offset >> 8) + (offset & 0xFF) + type);
    *p++ = ':';
    put_byte(count);
    put_byte(static_cast<uint8_t>(offset >> 8));
    put_byte(static_cast<uint8_t>(offset & 0xFF));
    put_byte(type);
    for (uint8_t i = 0; i < count; ++i) {
        put_byte(data[i]);
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    put_byte(static_cast<uint8_t>(-sum));
    *p = '\n';
}

}  // namespace

std::string to_text(const MemoryMap& map) {
    std::string out;
    uint64_t total = map.byte_count();
    out.reserve(static_cast<size_t>(total / 16 * 44 + total % 16 * 2 + 64 + map.runs().size() * 32));
    uint32_t upper = 0;
    for (const auto& run : map.runs()) {
        uint64_t address = run.address;
        size_t done = 0;
        while (done < run.bytes.size()) {
            auto high = static_cast<uint32_t>(address >> 16);
            if (high != upper) {
                const uint8_t ela[2] = {static_cast<uint8_t>(high >> 8), static_cast<uint8_t>(high & 0xFF)};
                put_record(out, 2, 0, 0x04, ela);
                upper = high;
            }
            size_t room = 0x10000 - (address & 0xFFFF);
            size_t chunk = std::min<size_t>({16, run.bytes.size() - done, room});
            put_record(out, static_cast<uint8_t>(chunk), static_cast<uint16_t>(address & 0xFFFF), 0x00,
                       run.bytes.data() + done);
            done += chunk;
            address += chunk;
        }
    }
    out += ":00000001FF\n";
    return out;
}

}  // namespace kit::memmap::intelhex
