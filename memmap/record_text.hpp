// What the text readers (Intel HEX, S-record, @-address text) share: the
// digit tables and the decoders of digit pairs (by table, and by SSE2 where
// the target has it), the way a faulty character and a byte are shown, the
// collection of data into sorted runs, and the message for two lines that
// give one address different values. Internal to memmap/.
#pragma once

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "memmap/memory_map.hpp"
#include "platform/bytes.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"

namespace kit::memmap::detail {

inline constexpr uint64_t ADDRESS_LIMIT = uint64_t{1} << 32;  // one past 0xFFFFFFFF

// Value of each hex digit character, -1 for every other byte.
constexpr std::array<int8_t, 256> make_digit_table() {
    std::array<int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (int c = '0'; c <= '9'; ++c) table[static_cast<size_t>(c)] = static_cast<int8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) table[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) table[static_cast<size_t>(c)] = static_cast<int8_t>(c - 'a' + 10);
    return table;
}
inline constexpr std::array<int8_t, 256> DIGIT = make_digit_table();

// Value of each pair of hex digit characters, read as one 16-bit word from
// the text: high << 4 | low, or -1 when either character is no hex digit.
// One look-up per byte, and one test per record instead of one per byte.
// Made on first use (128 KiB filled, then the 484 pairs of the 22 digit
// characters set), not by every program start.
inline const std::array<int16_t, 65536>& pair_table() {
    static const std::array<int16_t, 65536> table = [] {
        static constexpr char digits[] = "0123456789ABCDEFabcdef";
        std::array<int16_t, 65536> pairs;
        pairs.fill(-1);
        for (const char first : std::string_view(digits)) {
            for (const char second : std::string_view(digits)) {
                const char text[2] = {first, second};
                uint16_t word;
                std::memcpy(&word, text, 2);
                pairs[word] = static_cast<int16_t>(DIGIT[static_cast<unsigned char>(first)] << 4 |
                                                   DIGIT[static_cast<unsigned char>(second)]);
            }
        }
        return pairs;
    }();
    return table;
}

// Decodes `pairs` digit pairs from `digit` into `out`, adding each byte to
// `sum`. Answers false when some character is no hex digit. The usual record
// of 16 data bytes (17 pairs with the checksum) and the 4 header bytes take
// loops the compiler unrolls whole.
template <size_t PAIRS>
inline bool decode_fixed(const std::array<int16_t, 65536>& pair, const unsigned char* digit, uint8_t* out,
                         uint8_t& sum) {
    int bad = 0;
    unsigned total = sum;
    for (size_t k = 0; k < PAIRS; ++k) {
        uint16_t word;
        std::memcpy(&word, digit + 2 * k, 2);
        const int value = pair[word];
        bad |= value;
        out[k] = static_cast<uint8_t>(value);
        total += static_cast<unsigned>(value);  // only used when no value is -1
    }
    sum = static_cast<uint8_t>(total);
    return bad >= 0;
}

// Decodes the 32 digits at `digit` into 16 bytes at `out`, adding each to
// `total`; answers false when some character is no hex digit. One table
// look-up per pair; the sixteen are independent, so they overlap.
inline bool decode_16_table(const std::array<int16_t, 65536>& pair, const unsigned char* digit, uint8_t* out,
                            unsigned& total) {
    uint8_t sum = static_cast<uint8_t>(total);
    const bool good = decode_fixed<16>(pair, digit, out, sum);
    total = sum;
    return good;
}

#if defined(__SSE2__)
// The same sixteen at once: a character is a digit if it lies in '0'-'9',
// or in 'a'-'f' once bit 5 is set (which makes 'A'-'F' 'a'-'f' and no other
// byte a letter); each range is moved to the bottom of the signed bytes,
// where one comparison tells it. A digit's value is its low four bits, plus
// 9 for a letter. The pairs are joined within 16-bit lanes and packed to
// bytes, which SAD sums. `valid` is and-ed with 0xFF for each character that
// is a digit, 0 for the others, so that the loads of a record are checked by
// one mask.
inline __m128i hex_nibbles(__m128i chars, __m128i& valid) {
    // '0'-'9' to 0x80-0x89, the lowest ten signed bytes; 'a'-'f' to 0x80-0x85.
    const __m128i number = _mm_add_epi8(chars, _mm_set1_epi8(0x50));
    const __m128i is_number = _mm_cmplt_epi8(number, _mm_set1_epi8(-128 + 10));
    const __m128i letter = _mm_add_epi8(_mm_or_si128(chars, _mm_set1_epi8(0x20)), _mm_set1_epi8(0x1F));
    const __m128i is_letter = _mm_cmplt_epi8(letter, _mm_set1_epi8(-128 + 6));
    valid = _mm_and_si128(valid, _mm_or_si128(is_number, is_letter));
    return _mm_add_epi8(_mm_and_si128(chars, _mm_set1_epi8(0x0F)), _mm_and_si128(is_letter, _mm_set1_epi8(9)));
}

inline bool all_valid(__m128i valid) { return _mm_movemask_epi8(valid) == 0xFFFF; }

// Sixteen digits (high, low, high, low, ...) to eight bytes, each in the low
// half of a 16-bit lane.
inline __m128i join_nibbles(__m128i nibbles) {
    const __m128i joined = _mm_or_si128(_mm_slli_epi16(nibbles, 4), _mm_srli_epi16(nibbles, 8));
    return _mm_and_si128(joined, _mm_set1_epi16(0x00FF));
}

inline __m128i load_16(const unsigned char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

inline bool decode_16_sse2(const unsigned char* digit, uint8_t* out, unsigned& total) {
    __m128i valid = _mm_set1_epi8(-1);
    const __m128i first = hex_nibbles(load_16(digit), valid);
    const __m128i second = hex_nibbles(load_16(digit + 16), valid);
    const __m128i bytes = _mm_packus_epi16(join_nibbles(first), join_nibbles(second));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    const __m128i sums = _mm_sad_epu8(bytes, _mm_setzero_si128());
    total += static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    return all_valid(valid);
}
#endif

// An Intel HEX record of 16 data bytes, the usual one: decodes its 42
// digits into the 4 header bytes and the 17 after them (data and checksum),
// adding all to `sum`; answers false when some character is no hex digit.
inline bool decode_hex_record_16_table(const std::array<int16_t, 65536>& pair, const unsigned char* digit,
                                       uint8_t* header, uint8_t* rest, uint8_t& sum) {
    const bool good = decode_fixed<4>(pair, digit, header, sum);
    return decode_fixed<17>(pair, digit + 8, rest, sum) && good;
}

#if defined(__SSE2__)
// Three loads of 16 digits, the last overlapping the second by 6 so as not
// to read past the record; header and data are cut from the bytes they give.
[[gnu::always_inline]] inline bool decode_hex_record_16_sse2(const unsigned char* digit, uint8_t* header, uint8_t* rest,
                                                             uint8_t& sum) {
    __m128i valid = _mm_set1_epi8(-1);
    const __m128i first = hex_nibbles(load_16(digit), valid);
    const __m128i second = hex_nibbles(load_16(digit + 16), valid);
    const __m128i third = hex_nibbles(load_16(digit + 26), valid);
    const __m128i low = _mm_packus_epi16(join_nibbles(first), join_nibbles(second));  // bytes 0-15
    const __m128i high = _mm_packus_epi16(join_nibbles(third), _mm_setzero_si128());  // bytes 13-20, then 0
    // Bytes 4-19 are the data: 4-15 from the first two loads, 16-19 from the
    // third (which gives 13-15 again, alike).
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), _mm_or_si128(_mm_srli_si128(low, 4), _mm_slli_si128(high, 9)));
    rest[16] = static_cast<uint8_t>(_mm_extract_epi16(high, 3) >> 8);  // byte 20, the checksum
    const auto head = static_cast<uint32_t>(_mm_cvtsi128_si32(low));
    std::memcpy(header, &head, 4);
    const __m128i tail = _mm_and_si128(high, _mm_setr_epi8(0, 0, 0, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0));
    const __m128i low_sums = _mm_sad_epu8(low, _mm_setzero_si128());
    const __m128i sums =
        _mm_add_epi64(_mm_add_epi64(low_sums, _mm_srli_si128(low_sums, 8)), _mm_sad_epu8(tail, _mm_setzero_si128()));
    sum = static_cast<uint8_t>(sum + _mm_cvtsi128_si32(sums));
    return all_valid(valid);
}
#endif

[[gnu::always_inline]] inline bool decode_hex_record_16(const std::array<int16_t, 65536>& pair,
                                                        const unsigned char* digit, uint8_t* header, uint8_t* rest,
                                                        uint8_t& sum) {
#if defined(__SSE2__)
    (void)pair;
    return decode_hex_record_16_sse2(digit, header, rest, sum);
#else
    return decode_hex_record_16_table(pair, digit, header, rest, sum);
#endif
}

inline bool decode_16(const std::array<int16_t, 65536>& pair, const unsigned char* digit, uint8_t* out,
                      unsigned& total) {
#if defined(__SSE2__)
    (void)pair;
    return decode_16_sse2(digit, out, total);
#else
    return decode_16_table(pair, digit, out, total);
#endif
}

inline bool decode_pairs(const std::array<int16_t, 65536>& pair, const unsigned char* digit, size_t pairs, uint8_t* out,
                         uint8_t& sum) {
    if (pairs == 17) {  // the usual record: 16 data bytes and the checksum
        unsigned total = sum;
        const bool good = decode_16(pair, digit, out, total);
        sum = static_cast<uint8_t>(total);
        return decode_fixed<1>(pair, digit + 32, out + 16, sum) && good;
    }
    if (pairs == 4) return decode_fixed<4>(pair, digit, out, sum);
    bool good = true;
    size_t k = 0;
    if (pairs >= 16) {
        unsigned total = sum;
        for (; k + 16 <= pairs; k += 16) good &= decode_16(pair, digit + 2 * k, out + k, total);
        sum = static_cast<uint8_t>(total);
    }
    for (; k + 8 <= pairs; k += 8) good &= decode_fixed<8>(pair, digit + 2 * k, out + k, sum);
    for (; k < pairs; ++k) good &= decode_fixed<1>(pair, digit + 2 * k, out + k, sum);
    return good;
}

// A character as a message shows it: 'x' when printable, \xNN otherwise.
inline std::string describe_char(unsigned char c) {
    if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
    static const char digits[] = "0123456789abcdef";
    return std::string("\\x") + digits[c >> 4] + digits[c & 0xF];
}

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

inline std::string byte_text(uint8_t value) {
    static const char hex[] = "0123456789ABCDEF";
    return std::string("0x") + hex[value >> 4] + hex[value & 0xF];
}

// The line of `text` that starts at `pos`, its trailing blanks (a CR among
// them) cut off; `pos` moves past its line end (or to the end of the text).
inline std::string_view cut_line(std::string_view text, size_t& pos) {
    const size_t newline = text.find('\n', pos);
    const size_t end = newline == std::string_view::npos ? text.size() : newline;
    std::string_view line = text.substr(pos, end - pos);
    pos = newline == std::string_view::npos ? text.size() : newline + 1;
    while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
    return line;
}

// Calls `on_line(line, number)` for each line of `text` that holds more than
// blanks, its trailing blanks (a CR among them) cut off; `number` counts the
// lines from 1, the skipped ones included, and goes on from where it stood,
// so a text handed over in pieces is counted as one.
template <typename OnLine>
void for_each_line(std::string_view text, size_t& number, OnLine&& on_line) {
    size_t pos = 0;
    while (pos < text.size()) {
        ++number;
        const std::string_view line = cut_line(text, pos);
        if (!line.empty()) on_line(line, number);
    }
}

// A record line whose count byte gives its length: `length` characters (the
// record), then its line end, "\n" or "\r\n"; the next line starts at `next`.
struct CountedLine {
    size_t length = 0;
    size_t next = 0;  // 0: not such a line
};

// Whether the `left` characters at `line` start with a record whose count
// byte, the two digits at `count_at`, gives its length, `fixed` + 2 * count
// characters, followed right there by its line end. Such a line needs no
// search for its end: if all its digits are hex digits, none is a '\n', so
// it is the line the search would find, and it ends in a digit, so there are
// no blanks to cut. Needs left > count_at + 1.
inline CountedLine counted_line(const std::array<int16_t, 65536>& pair, const char* line, size_t left, size_t count_at,
                                size_t fixed) {
    uint16_t word;
    std::memcpy(&word, line + count_at, 2);
    const int count = pair[word];
    if (count < 0) return {};
    const size_t length = fixed + 2 * static_cast<size_t>(count);
    if (length < left && line[length] == '\n') return {length, length + 1};
    if (length + 1 < left && line[length] == '\r' && line[length + 1] == '\n') return {length, length + 2};
    return {};
}

// Hands the text of `stream` (read from where it stands) to `feed(text)` in
// pieces that end at a line end, read through a buffer of READ_CHUNK bytes
// (a line longer than that grows it), the last piece ending where the input
// ends. Once `feed` answers false the rest is read but not handed over, so
// the kit's input limit holds as when the whole file is read: more than
// MAX_INPUT_BYTES is "cannot read 'NAME': it holds more than 256 MiB", and
// a failed read is the system's reason.
inline constexpr size_t READ_CHUNK = 256 << 10;

template <typename Feed>
void feed_stream(std::FILE* stream, const std::string& name, Feed&& feed) {
    std::vector<char> buffer(READ_CHUNK);
    size_t held = 0;
    uint64_t total = 0;
    bool walking = true;
    for (bool more = true; more;) {
        if (held == buffer.size()) buffer.resize(buffer.size() * 2);
        const size_t wanted = buffer.size() - held;
        errno = 0;
        const size_t got = std::fread(buffer.data() + held, 1, wanted, stream);
        if (got < wanted) {
            if (std::ferror(stream)) fail_file("read", name, errno != 0 ? errno : EIO);
            more = false;
        }
        total += got;
        if (total > MAX_INPUT_BYTES) fail_too_large(name, MAX_INPUT_BYTES);
        held += got;
        if (!walking) {
            held = 0;
            continue;
        }
        const std::string_view text(buffer.data(), held);
        const size_t cut = more ? text.rfind('\n') + 1 : held;  // npos + 1 is 0: no whole line yet
        if (cut == 0) continue;
        walking = feed(text.substr(0, cut));
        std::memmove(buffer.data(), buffer.data() + cut, held - cut);
        held -= cut;
    }
}

// The bytes from where `stream` stands to its end, or 0 when that cannot be
// told (the stream stays where it stood).
inline uint64_t bytes_left(std::FILE* stream) {
    const long at = std::ftell(stream);
    if (at < 0 || std::fseek(stream, 0, SEEK_END) != 0) return 0;
    const long end = std::ftell(stream);
    if (std::fseek(stream, at, SEEK_SET) != 0) throw Error("cannot seek in an input");
    return end > at ? static_cast<uint64_t>(end - at) : 0;
}

// The text of `stream` from `start` on, read whole again: for the message
// about a conflict, which names lines anywhere in the file.
inline std::string text_again(std::FILE* stream, long start, const std::string& name) {
    if (std::fseek(stream, start, SEEK_SET) != 0) fail_file("read", name, errno != 0 ? errno : EIO);
    const std::vector<uint8_t> bytes = read_stream(stream, name);
    return std::string(bytes.begin(), bytes.end());
}

// Collects data in file order straight into runs: bytes that continue the
// last run are appended to it, anything else starts a run. A run may take
// the rest of the file, so each of the first few is offered room for what
// the file can still hold at once, advised huge pages (room never touched
// costs no memory, and the run never moves); later runs grow as vectors do.
// A reader can also decode a record straight onto the end of the last run:
// room(n) answers where, and keep() takes the bytes as data if they continue
// the run.
class RunCollector {
public:
    // `capacity_hint`: the most data bytes the input can hold.
    explicit RunCollector(size_t capacity_hint) : capacity_hint_(capacity_hint) {}

    // Room for `n` bytes after the data of the last run (in a scratch buffer
    // while there is none), valid until the next call.
    uint8_t* room(size_t n) {
        if (n <= room_left_) return room_;
        return grow_room(n);
    }

    // Takes the first `count` bytes of the last room() as data at `address`
    // if they continue the last run; answers false, leaving them, if not.
    bool keep(uint32_t address, size_t count) {
        if (run_end_ != address) return false;
        run_end_ += count;
        kept_ += count;
        room_ += count;
        room_left_ -= count;
        return true;
    }

    // Stores a copy of `count` bytes at `address` (not from room()); the
    // caller has checked that they end at or below 0xFFFFFFFF + 1.
    void add(uint32_t address, const uint8_t* bytes, size_t count) {
        if (count == 0) return;
        if (run_end_ != address) start_run(address);
        auto& run = runs_.back().bytes;
        run.resize(kept_);
        run.insert(run.end(), bytes, bytes + count);
        kept_ += count;
        run_end_ += count;
        room_left_ = 0;  // the run may have moved: room() asks it again
    }

    // The map of the collected data. Where runs overlap, every byte must be
    // given one value; otherwise `on_conflict(address)` is called with the
    // lowest address of the first run (in file order) holding a byte that an
    // earlier run gave another value, and must throw.
    template <typename OnConflict>
    MemoryMap finish(OnConflict&& on_conflict) {
        if (!runs_.empty()) end_run();
        if (in_order_) return MemoryMap::from_pieces(std::move(runs_));
        std::vector<Run> reversed(runs_.rbegin(), runs_.rend());
        MemoryMap map = MemoryMap::from_pieces(std::move(reversed));  // the earliest run wins
        for (const auto& run : runs_) {
            auto home = std::upper_bound(map.runs().begin(), map.runs().end(), run.address,
                                         [](uint32_t address, const Run& r) { return address < r.address; });
            --home;  // the run that starts at or before this one holds all of it
            const uint8_t* held = home->bytes.data() + (run.address - home->address);
            if (std::memcmp(run.bytes.data(), held, run.bytes.size()) != 0) {
                const auto differs = std::mismatch(run.bytes.begin(), run.bytes.end(), held).first - run.bytes.begin();
                on_conflict(run.address + static_cast<uint32_t>(differs));
            }
        }
        return map;
    }

private:
    // The room after the last run's data, made bigger: the run's size runs
    // ahead of its data by up to ROOM_STEP bytes, so a record costs no
    // resize of its own.
    uint8_t* grow_room(size_t n) {
        if (runs_.empty()) {
            if (scratch_.size() < n) scratch_.resize(n);
            return scratch_.data();
        }
        auto& bytes = runs_.back().bytes;
        if (bytes.size() < kept_ + n) bytes.resize(std::max(kept_ + n, std::min(bytes.capacity(), kept_ + ROOM_STEP)));
        room_ = bytes.data() + kept_;
        room_left_ = bytes.size() - kept_;
        return room_;
    }

    // The last run cut to its data.
    void end_run() {
        runs_.back().bytes.resize(kept_);
        room_left_ = 0;
    }

    void start_run(uint32_t address) {
        if (!runs_.empty()) {
            if (address < run_end_) in_order_ = false;
            end_run();
            total_ += kept_;
        }
        runs_.push_back(Run{address, {}});
        kept_ = 0;
        run_end_ = address;
        if (runs_.size() <= LARGE_RUNS && capacity_hint_ > total_) {
            auto& bytes = runs_.back().bytes;
            bytes.reserve(capacity_hint_ - total_);
            advise_huge_pages(bytes.data(), bytes.capacity());
        }
    }

    static constexpr size_t LARGE_RUNS = 4;
    static constexpr size_t ROOM_STEP = 64 << 10;
    static constexpr uint64_t NO_RUN = uint64_t{1} << 40;  // no address a run can end at
    size_t capacity_hint_;
    std::vector<Run> runs_;
    size_t kept_ = 0;            // data bytes of the last run; beyond them lies room()
    uint64_t run_end_ = NO_RUN;  // one past the last run's data
    uint8_t* room_ = nullptr;    // the last run's bytes after its data, room_left_ of them
    size_t room_left_ = 0;
    uint64_t total_ = 0;  // data bytes of the runs before the last
    std::vector<uint8_t> scratch_;
    bool in_order_ = true;
};

// Throws the conflict message for `address`: `walk(on_data)` walks the
// records again in file order, calling `on_data(address, bytes, count, line)`
// for each one's data; the first line giving the address a value and the
// first later one giving it another are named.
template <typename Walk>
[[noreturn]] void report_conflict(Walk&& walk, const std::string& name, uint32_t address) {
    bool given = false;
    uint8_t first_value = 0;
    size_t first_line = 0;
    walk([&](uint32_t at, const uint8_t* bytes, size_t count, size_t line) {
        if (address < at || address - at >= count) return;
        const uint8_t value = bytes[address - at];
        if (!given) {
            given = true;
            first_value = value;
            first_line = line;
        } else if (value != first_value) {
            throw Error("'" + name + "': address " + hex_number(address) + " is given " + byte_text(first_value) +
                        " on line " + std::to_string(first_line) + " and " + byte_text(value) + " on line " +
                        std::to_string(line));
        }
    });
    throw Error("'" + name + "': address " + hex_number(address) + " is given two different values");
}

// The readers of the line forms (S-records, @-address text) share their
// frame: `Walk<OnData>` is a form's walk over its lines, constructed from
// the file's name and `on_data(address, bytes, count, line)`, fed the text
// in pieces that end at line ends (`feed`), then told that the text ended
// (`end`). Parsing and the search for the lines of a conflict both walk the
// text with it, so they read it alike.

// One walk over the whole of `text`.
template <template <typename> class Walk, typename OnData>
void walk_text(std::string_view text, const std::string& name, OnData& on_data) {
    Walk<OnData> walk(name, on_data);
    walk.feed(text);
    walk.end();
}

// Parses the text that `feed_text(feed)` hands to `feed`; `on_conflict`
// reports an address that two lines give different values.
template <template <typename> class Walk, typename FeedText, typename OnConflict>
MemoryMap collect(size_t capacity_hint, const std::string& name, FeedText&& feed_text, OnConflict&& on_conflict) {
    RunCollector runs(capacity_hint);
    auto on_data = [&](uint32_t address, const uint8_t* bytes, size_t count, size_t) {
        runs.add(address, bytes, count);
    };
    Walk<decltype(on_data)> walk(name, on_data);
    feed_text([&](std::string_view text) { return walk.feed(text); });
    walk.end();
    return runs.finish(on_conflict);
}

// A line form's text in memory; a data byte takes at least
// `characters_per_byte` characters of it.
template <template <typename> class Walk>
MemoryMap parse_lines(std::string_view text, const std::string& name, size_t characters_per_byte) {
    return collect<Walk>(
        text.size() / characters_per_byte + 1, name, [&](auto&& feed) { feed(text); },
        [&](uint32_t address) {
            report_conflict([&](auto&& on_data) { walk_text<Walk>(text, name, on_data); }, name, address);
        });
}

// The same, read from `stream` in pieces; a conflict reads the text again
// to name both lines.
template <template <typename> class Walk>
MemoryMap parse_line_stream(std::FILE* stream, const std::string& name, size_t characters_per_byte) {
    const long start = std::ftell(stream);
    const uint64_t size = std::min<uint64_t>(bytes_left(stream), MAX_INPUT_BYTES);
    return collect<Walk>(
        static_cast<size_t>(size / characters_per_byte + 1), name,
        [&](auto&& feed) { feed_stream(stream, name, feed); },
        [&](uint32_t address) {
            const std::string text = text_again(stream, start, name);
            report_conflict([&](auto&& on_data) { walk_text<Walk>(text, name, on_data); }, name, address);
        });
}

}  // namespace kit::memmap::detail
