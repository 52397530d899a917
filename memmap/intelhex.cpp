#include "memmap/intelhex.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "memmap/record_text.hpp"
#include "platform/bytes.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"

namespace kit::memmap::intelhex {

namespace {

using detail::ADDRESS_LIMIT;
using detail::byte_text;
using detail::decode_pairs;
using detail::describe_char;
using detail::DIGIT;
using detail::is_blank;
using detail::pair_table;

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
// `on_data(record)` for every data record that holds bytes. The bytes of a
// record after its four header bytes (the data and the checksum) are decoded
// into the room `on_buffer(n)` answers for n of them, so that a reader can
// have them decoded where they belong. The text may come in pieces that end
// at line ends (feed each, then end). Throws kit::Error naming the file and
// the line at the first bad record, and for a text with records but no
// end-of-file record. Parsing and the search for the lines of a conflict
// both use this walk, so they read the text alike.
template <typename OnBuffer, typename OnData>
class RecordWalk {
public:
    RecordWalk(const std::string& name, OnBuffer& on_buffer, OnData& on_data)
        : name_(name), on_buffer_(on_buffer), on_data_(on_data) {}

    // Walks the lines of `text`; answers false once the end-of-file record
    // is seen: what follows it is not read.
    bool feed(std::string_view text);

    void end() const {
        if (saw_record_ && !saw_end_) throw Error("'" + name_ + "': missing end-of-file record");
    }

private:
    // Checks the record of `line` (its trailing blanks cut, not empty) and
    // hands it over. EXACT: the line is known to start with ':' and to be as
    // long as its count says; then a character that is no hex digit makes it
    // answer false, having handed nothing over, so that the line is read again
    // the general way.
    template <bool EXACT>
    bool take(std::string_view line);

    const std::string& name_;
    const std::array<int16_t, 65536>& pair_ = pair_table();
    OnBuffer& on_buffer_;
    OnData& on_data_;
    bool saw_record_ = false;
    bool saw_end_ = false;
    uint64_t base_ = 0;
    bool segmented_ = false;  // the last address record was type 02
    size_t line_number_ = 0;
};

template <typename OnBuffer, typename OnData>
bool RecordWalk<OnBuffer, OnData>::feed(std::string_view text) {
    const char* const begin = text.data();
    const size_t size = text.size();
    size_t pos = 0;
    while (pos < size && !saw_end_) {
        ++line_number_;
        const char* const line = begin + pos;
        const size_t left = size - pos;
        // The usual line is a record whose count gives its length, 11 + 2 *
        // count characters with the colon, followed by its line end (see
        // counted_line). Anything else (blank lines, other line ends, a
        // short or long record, a bad digit, the last line without its line
        // end) is read the general way, which gives every message.
        if (left >= 12 && line[0] == ':') {
            const detail::CountedLine counted = detail::counted_line(pair_, line, left, 1, 11);
            if (counted.next != 0 && take<true>(std::string_view(line, counted.length))) {
                pos += counted.next;
                continue;
            }
        }
        const std::string_view trimmed = detail::cut_line(text, pos);
        if (!trimmed.empty()) take<false>(trimmed);
    }
    return !saw_end_;
}

template <typename OnBuffer, typename OnData>
template <bool EXACT>
bool RecordWalk<OnBuffer, OnData>::take(std::string_view line) {
    auto fail = [&](const std::string& message) -> void {
        throw Error("'" + name_ + "': line " + std::to_string(line_number_) + ": " + message);
    };

    if (!EXACT && line[0] != ':') fail("record does not start with ':'");
    const size_t digits = line.size() - 1;
    // Each character must be a hex digit; the pairs become the record
    // bytes: the first four here, the rest where on_buffer says.
    const auto* digit = reinterpret_cast<const unsigned char*>(line.data()) + 1;
    const size_t pairs = digits / 2;
    const size_t header_pairs = std::min<size_t>(pairs, 4);
    uint8_t* rest = on_buffer_(pairs - header_pairs);
    // The usual record's header and sum stay in registers: only the other
    // records' decoder, not inlined, is handed addresses.
    uint8_t header[4] = {0, 0, 0, 0};
    uint8_t sum = 0;
    bool good;
    if (digits == 42) {
        good = detail::decode_hex_record_16(pair_, digit, header, rest, sum);
    } else {
        uint8_t other_header[4] = {0, 0, 0, 0};
        uint8_t other_sum = 0;
        good = decode_pairs(pair_, digit, header_pairs, other_header, other_sum) &&
               decode_pairs(pair_, digit + 8, pairs - header_pairs, rest, other_sum);
        std::memcpy(header, other_header, 4);
        sum = other_sum;
    }
    if (!good) {
        if (EXACT) return false;  // read again the general way, which names the character
        // The first character that is no hex digit, in line order.
        size_t k = 0;
        while (DIGIT[digit[k]] >= 0) ++k;
        fail("non-hex character " + describe_char(digit[k]));
    }
    saw_record_ = true;
    const size_t count = header[0];
    if (!EXACT) {
        // An odd digit count is a length fault, reported below once the last
        // character is known to be a digit.
        if (digits % 2 != 0 && DIGIT[digit[digits - 1]] < 0)
            fail("non-hex character " + describe_char(digit[digits - 1]));
        if (digits < 10) fail("truncated record");
        const size_t wanted = 10 + 2 * count;
        if (digits < wanted) fail("truncated record");
        if (digits > wanted) fail("record is longer than its byte count says");
    }
    if (sum != 0) fail("checksum mismatch");

    const uint32_t offset = static_cast<uint32_t>(header[1] << 8 | header[2]);
    const uint8_t type = header[3];
    const uint8_t* data = rest;
    if (type == 0x00) {  // data, most records: tested before the other types
        if (count == 0) return true;
        // Segment addresses wrap within their 64 KiB segment: the bytes
        // past offset 0xFFFF continue at the segment's base (the highest
        // segment ends at 0x10FFEF, far below 4 GiB). Linear addresses
        // run on.
        const uint64_t address = base_ + offset;
        size_t before_wrap = count;
        if (segmented_)
            before_wrap = std::min<size_t>(count, 0x10000 - offset);
        else if (address + count > ADDRESS_LIMIT)
            fail("data runs past address 0xFFFFFFFF");
        on_data_(DataRecord{data, count, static_cast<uint32_t>(address), before_wrap, static_cast<uint32_t>(base_),
                            line_number_});
        return true;
    }
    switch (type) {
    case 0x01:
        if (count != 0) fail("end-of-file record with data");
        saw_end_ = true;
        break;
    case 0x02:
        if (count != 2) fail("extended segment address record needs 2 data bytes");
        base_ = uint64_t{static_cast<uint32_t>(data[0] << 8 | data[1])} << 4;
        segmented_ = true;
        break;
    case 0x04:
        if (count != 2) fail("extended linear address record needs 2 data bytes");
        base_ = uint64_t{static_cast<uint32_t>(data[0] << 8 | data[1])} << 16;
        segmented_ = false;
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
    return true;
}

template <typename OnBuffer, typename OnData>
void walk_records(std::string_view text, const std::string& name, OnBuffer&& on_buffer, OnData&& on_data) {
    RecordWalk walk(name, on_buffer, on_data);
    walk.feed(text);
    walk.end();
}

// A walk that decodes every record into one reused buffer.
template <typename OnData>
void walk_records(std::string_view text, const std::string& name, OnData&& on_data) {
    std::vector<uint8_t> record(256);
    walk_records(
        text, name,
        [&](size_t n) {
            if (record.size() < n) record.resize(n);
            return record.data();
        },
        on_data);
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

namespace {

// Parses the text that `feed_text(feed)` hands to `feed` in pieces ending at
// line ends. Each record is decoded straight onto the end of the last run; a
// record that continues the run stays there, so a file in address order is
// decoded into its one run with no copy. Any other record starts a run (or
// two, when it wraps within its segment). Records out of address order, maybe
// overlapping: the earliest record wins, and the first run in file order that
// differs from the map holds the first record that gives an address a value
// other than an earlier record gave it; `on_conflict(address)` reports it.
// Records that repeat the same values pass.
template <typename FeedText, typename OnConflict>
MemoryMap collect(size_t capacity_hint, const std::string& name, FeedText&& feed_text, OnConflict&& on_conflict) {
    detail::RunCollector runs(capacity_hint);
    auto on_buffer = [&](size_t n) { return runs.room(n); };
    auto on_data = [&](const DataRecord& record) {
        if (record.before_wrap == record.count && runs.keep(record.address, record.count)) return;
        std::array<uint8_t, 255> bytes;
        std::memcpy(bytes.data(), record.bytes, record.count);
        record.for_each_piece(
            [&](uint32_t address, size_t index, size_t length) { runs.add(address, bytes.data() + index, length); });
    };
    RecordWalk walk(name, on_buffer, on_data);
    feed_text([&](std::string_view text) { return walk.feed(text); });
    walk.end();
    return runs.finish(on_conflict);
}

}  // namespace

MemoryMap parse(std::string_view text, const std::string& name) {
    return collect(
        text.size() / 2, name, [&](auto&& feed) { feed(text); },
        [&](uint32_t address) { report_conflict(text, name, address); });
}

MemoryMap parse_stream(std::FILE* stream, const std::string& name) {
    const long start = std::ftell(stream);
    const uint64_t size = std::min<uint64_t>(detail::bytes_left(stream), MAX_INPUT_BYTES);
    return collect(
        static_cast<size_t>(size / 2), name, [&](auto&& feed) { detail::feed_stream(stream, name, feed); },
        [&](uint32_t address) { report_conflict(detail::text_again(stream, start, name), name, address); });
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

// The two upper-case digits of every byte value, copied as one.
constexpr std::array<std::array<char, 2>, 256> make_digit_pairs() {
    constexpr char hex[] = "0123456789ABCDEF";
    std::array<std::array<char, 2>, 256> pairs{};
    for (size_t value = 0; value < 256; ++value) pairs[value] = {hex[value >> 4], hex[value & 0xF]};
    return pairs;
}
constexpr std::array<std::array<char, 2>, 256> DIGIT_PAIRS = make_digit_pairs();

// Writes the 32 digits of 16 bytes at `out` and answers the bytes' sum: the
// data of a full record, most of every HEX text. With SSE2 (every x86-64
// processor) the nibbles become digits sixteen at a time; elsewhere through
// the pair table.
inline unsigned put_sixteen(const uint8_t* data, char* out) {
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const __m128i low_nibble = _mm_set1_epi8(0x0F);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), low_nibble);
    const __m128i low = _mm_and_si128(bytes, low_nibble);
    // '0' + n, and 7 more for n above 9: 'A' is '0' + 17.
    auto digits = [](__m128i nibbles) {
        const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8(7));
        return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
    };
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), digits(_mm_unpacklo_epi8(high, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), digits(_mm_unpackhi_epi8(high, low)));
    const __m128i sums = _mm_sad_epu8(bytes, _mm_setzero_si128());
    return static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
#else
    unsigned sum = 0;
    for (size_t i = 0; i < 16; ++i) {
        std::memcpy(out + 2 * i, DIGIT_PAIRS[data[i]].data(), 2);
        sum += data[i];
    }
    return sum;
#endif
}

// Writes records into a buffer that goes to `put` whenever it holds 64 KiB
// and at the end. Each line is sized first and filled through a pointer:
// writing HEX is on the path of every combined build.
class RecordWriter {
public:
    explicit RecordWriter(const ByteSink& put) : put_(put), buffer_(PIECE + LONGEST_LINE) {}

    // One record: ':', count, offset, type, data, checksum, line feed.
    void record(uint8_t count, uint16_t offset, uint8_t type, const uint8_t* data) {
        if (used_ >= PIECE) flush();
        char* p = buffer_.data() + used_;
        auto put_byte = [&p](uint8_t value) {
            std::memcpy(p, DIGIT_PAIRS[value].data(), 2);
            p += 2;
        };
        unsigned sum = count + (offset >> 8) + (offset & 0xFFu) + type;
        *p++ = ':';
        put_byte(count);
        put_byte(static_cast<uint8_t>(offset >> 8));
        put_byte(static_cast<uint8_t>(offset & 0xFF));
        put_byte(type);
        if (count == 16) {
            sum += put_sixteen(data, p);
            p += 32;
        } else {
            for (uint8_t i = 0; i < count; ++i) {
                put_byte(data[i]);
                sum += data[i];
            }
        }
        put_byte(static_cast<uint8_t>(-sum));
        *p++ = '\n';
        used_ = static_cast<size_t>(p - buffer_.data());
    }

    void flush() {
        if (used_ > 0) put_(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buffer_.data()), used_));
        used_ = 0;
    }

private:
    // The text goes out in pieces of 64 KiB and a line: large enough to be
    // written as they come.
    static constexpr size_t PIECE = 64 << 10;
    static constexpr size_t LONGEST_LINE = 1 + 2 * (5 + 255) + 1;
    const ByteSink& put_;
    std::vector<char> buffer_;
    size_t used_ = 0;
};

// Calls `on_run(address, end, pieces)` for each run of `view`: the pieces
// from one that does not touch the one before up to the next such one.
template <typename OnRun>
void for_each_run(const MapView& view, OnRun&& on_run) {
    for (size_t first = 0; first < view.size();) {
        size_t next = first + 1;
        while (next < view.size() && view[next].address == view[next - 1].end()) ++next;
        on_run(view[first].address, view[next - 1].end(), std::span<const Piece>(view).subspan(first, next - first));
        first = next;
    }
}

// The length of put_text's output, counted as it writes it: a record of n
// data bytes is 12 + 2n characters; each piece of a run within one 64 KiB
// segment is cut into records of 16 bytes from its start; an extended linear
// address record (16 characters) comes before each piece whose upper address
// bits differ from the piece before; the end-of-file record is 12.
uint64_t text_size(const MapView& view) {
    uint64_t size = 12;
    uint32_t upper = 0;
    for_each_run(view, [&](uint64_t address, uint64_t end, std::span<const Piece>) {
        while (address < end) {
            const uint64_t piece = std::min<uint64_t>(end, (address | 0xFFFF) + 1) - address;
            const auto high = static_cast<uint32_t>(address >> 16);
            if (high != upper) {
                size += 16;
                upper = high;
            }
            size += 12 * ((piece + 15) / 16) + 2 * piece;
            address += piece;
        }
    });
    return size;
}

}  // namespace

void put_text(const MapView& view, const ByteSink& put) {
    RecordWriter out(put);
    uint32_t upper = 0;
    for_each_run(view, [&](uint64_t address, uint64_t end, std::span<const Piece> pieces) {
        size_t piece = 0;   // the piece the next record starts in
        size_t within = 0;  // and where in it
        while (address < end) {
            const auto high = static_cast<uint32_t>(address >> 16);
            if (high != upper) {
                const uint8_t ela[2] = {static_cast<uint8_t>(high >> 8), static_cast<uint8_t>(high & 0xFF)};
                out.record(2, 0, 0x04, ela);
                upper = high;
            }
            const uint64_t room = 0x10000 - (address & 0xFFFF);
            const auto chunk = static_cast<size_t>(std::min<uint64_t>({16, end - address, room}));
            // A record's bytes lie in one piece but where two pieces meet.
            const uint8_t* data = pieces[piece].bytes.data() + within;
            std::array<uint8_t, 16> gathered;
            if (pieces[piece].bytes.size() - within >= chunk) {
                within += chunk;
            } else {
                for (size_t done = 0; done < chunk;) {
                    const size_t take = std::min(chunk - done, pieces[piece].bytes.size() - within);
                    std::memcpy(gathered.data() + done, pieces[piece].bytes.data() + within, take);
                    done += take;
                    within += take;
                    if (within == pieces[piece].bytes.size() && piece + 1 < pieces.size()) {
                        ++piece;
                        within = 0;
                    }
                }
                data = gathered.data();
            }
            if (within == pieces[piece].bytes.size() && piece + 1 < pieces.size()) {
                ++piece;
                within = 0;
            }
            out.record(static_cast<uint8_t>(chunk), static_cast<uint16_t>(address & 0xFFFF), 0x00, data);
            address += chunk;
        }
    });
    out.record(0, 0, 0x01, nullptr);
    out.flush();
}

std::string to_text(const MemoryMap& map) {
    const MapView whole = view(map);
    std::string out;
    out.reserve(static_cast<size_t>(text_size(whole)));
    put_text(whole, [&](std::span<const uint8_t> text) {
        out.append(reinterpret_cast<const char*>(text.data()), text.size());
    });
    return out;
}

}  // namespace kit::memmap::intelhex
