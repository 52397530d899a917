#include "memmap/srecord.hpp"

#include <cstring>

#include "memmap/record_text.hpp"
#include "platform/error.hpp"

namespace kit::memmap::srecord {

namespace {

using detail::ADDRESS_LIMIT;
using detail::describe_char;
using detail::DIGIT;

// Bytes of the address field of each record type, 0 for the unused types.
constexpr size_t ADDRESS_BYTES[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

// Walks the records of an S-record text in file order, checking each, and
// calls `on_data(address, bytes, count, line)` for every data record that
// holds bytes. The text may come in pieces that end at line ends (feed each,
// then end). Throws kit::Error naming the file and the line at the first bad
// record. Parsing and the search for the lines of a conflict both use this
// walk, so they read the text alike.
template <typename OnData>
class RecordWalk {
public:
    RecordWalk(const std::string& name, OnData& on_data) : name_(name), on_data_(on_data) {}
    bool feed(std::string_view text);  // true: text after the end record is read, to refuse it
    void end() const {}

private:
    // Checks the record of `line` (its trailing blanks cut, not empty) and
    // hands it over. EXACT: the line is known to start with 'S' and a
    // decimal digit and to be as long as its count says; then a character
    // that is no hex digit makes it answer false, having handed nothing
    // over, so that the line is read again the general way.
    template <bool EXACT>
    bool take(std::string_view line);

    const std::string& name_;
    OnData& on_data_;
    bool ended_ = false;
    uint64_t data_records_ = 0;
    size_t line_number_ = 0;
    std::vector<uint8_t> record_ = std::vector<uint8_t>(64);  // decoded bytes of the current line
    const std::array<int16_t, 65536>& pair_ = detail::pair_table();
};

template <typename OnData>
bool RecordWalk<OnData>::feed(std::string_view text) {
    const char* const begin = text.data();
    const size_t size = text.size();
    size_t pos = 0;
    while (pos < size) {
        ++line_number_;
        const char* const line = begin + pos;
        const size_t left = size - pos;
        // The usual line is a record whose count gives its length, 4 + 2 *
        // count characters, followed by its line end (see counted_line).
        // Anything else is read the general way, which gives every message.
        if (left >= 5 && line[0] == 'S' && line[1] >= '0' && line[1] <= '9') {
            const detail::CountedLine counted = detail::counted_line(pair_, line, left, 2, 4);
            if (counted.next != 0 && take<true>(std::string_view(line, counted.length))) {
                pos += counted.next;
                continue;
            }
        }
        const std::string_view trimmed = detail::cut_line(text, pos);
        if (!trimmed.empty()) take<false>(trimmed);
    }
    return true;
}

template <typename OnData>
template <bool EXACT>
bool RecordWalk<OnData>::take(std::string_view line) {
    const size_t line_number = line_number_;
    auto fail = [&](const std::string& message) -> void {
        throw Error("'" + name_ + "': line " + std::to_string(line_number) + ": " + message);
    };
    if (ended_) fail("text after the end record");
    if (line[0] != 'S') fail("record does not start with 'S'");
    if (line.size() < 2) fail("truncated record");
    const auto type_char = static_cast<unsigned char>(line[1]);
    if (type_char < '0' || type_char > '9' || ADDRESS_BYTES[type_char - '0'] == 0)
        fail("unknown record type S" +
             (type_char >= 0x20 && type_char < 0x7F ? std::string(1, line[1]) : describe_char(type_char)));
    const unsigned type = type_char - '0';

    const size_t digits = line.size() - 2;
    const auto* digit = reinterpret_cast<const unsigned char*>(line.data()) + 2;
    const size_t pairs = digits / 2;
    if (record_.size() < pairs) record_.resize(pairs);
    uint8_t* decoded = record_.data();
    uint8_t sum = 0;
    if (!detail::decode_pairs(pair_, digit, pairs, decoded, sum)) {
        if (EXACT) return false;  // read again the general way, which names the character
        // The first character that is no hex digit, in line order.
        size_t k = 0;
        while (DIGIT[digit[k]] >= 0) ++k;
        fail("non-hex character " + describe_char(digit[k]));
    }
    const size_t count = decoded[0];
    const size_t address_bytes = ADDRESS_BYTES[type];
    if (!EXACT) {
        if (digits % 2 != 0 && DIGIT[digit[digits - 1]] < 0)
            fail("non-hex character " + describe_char(digit[digits - 1]));
        if (pairs < 1) fail("truncated record");
        // The count covers the address, the data and the checksum.
        if (digits < 2 + 2 * count) fail("truncated record");
        if (digits > 2 + 2 * count) fail("record is longer than its byte count says");
    }
    if (count < address_bytes + 1) fail("byte count too small for an S" + std::to_string(type) + " record");
    if (sum != 0xFF) fail("checksum mismatch");

    uint32_t address = 0;
    for (size_t k = 0; k < address_bytes; ++k) address = address << 8 | decoded[1 + k];
    const uint8_t* data = decoded + 1 + address_bytes;
    const size_t data_count = count - address_bytes - 1;
    switch (type) {
    case 0:
        break;
    case 1:
    case 2:
    case 3:
        ++data_records_;
        if (uint64_t{address} + data_count > ADDRESS_LIMIT) fail("data runs past address 0xFFFFFFFF");
        if (data_count > 0) on_data_(address, data, data_count, line_number);
        break;
    case 5:
    case 6:
        if (data_count != 0) fail("count record with data");
        if (address != data_records_)
            fail("count record says " + std::to_string(address) + " data records, the file has " +
                 std::to_string(data_records_) + " before it");
        break;
    default:  // 7, 8, 9
        if (data_count != 0) fail("start address record with data");
        ended_ = true;
        break;
    }
    return true;
}

}  // namespace

MemoryMap parse(std::string_view text, const std::string& name) {
    return detail::parse_lines<RecordWalk>(text, name, 2);
}

MemoryMap parse_stream(std::FILE* stream, const std::string& name) {
    return detail::parse_line_stream<RecordWalk>(stream, name, 2);
}

namespace {

constexpr size_t BYTES_PER_RECORD = 32;

// Appends one record: 'S', type, count, `address_bytes` of `address`, data,
// checksum, line feed. The line is sized first and filled through a pointer.
void put_record(std::string& out, char type, size_t address_bytes, uint32_t address, const uint8_t* data,
                size_t length) {
    static const char hex[] = "0123456789ABCDEF";
    const size_t count = address_bytes + length + 1;
    const size_t at = out.size();
    out.resize(at + 2 + 2 * (1 + count) + 1);
    char* p = out.data() + at;
    auto put_byte = [&p](uint8_t value) {
        p[0] = hex[value >> 4];
        p[1] = hex[value & 0xF];
        p += 2;
    };
    *p++ = 'S';
    *p++ = type;
    uint8_t sum = static_cast<uint8_t>(count);
    put_byte(static_cast<uint8_t>(count));
    for (size_t k = address_bytes; k-- > 0;) {
        const auto b = static_cast<uint8_t>(address >> (8 * k));
        put_byte(b);
        sum = static_cast<uint8_t>(sum + b);
    }
    for (size_t i = 0; i < length; ++i) {
        put_byte(data[i]);
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    put_byte(static_cast<uint8_t>(~sum));
    *p = '\n';
}

}  // namespace

std::string to_text(const MemoryMap& map) {
    // The true size: a full record is 2 + 2 * (1 + 4 + 32 + 1) + 1 = 79
    // characters, a record of n < 32 bytes 15 + 2n; the S0, S5, S6 and S7
    // records are 11, 11, 13 and 15.
    uint64_t records = 0;
    uint64_t size = 11 + 15;
    for (const auto& run : map.runs()) {
        const uint64_t full = run.bytes.size() / BYTES_PER_RECORD;
        const uint64_t rest = run.bytes.size() % BYTES_PER_RECORD;
        records += full + (rest != 0);
        size += full * 79 + (rest != 0 ? 15 + 2 * rest : 0);
    }
    size += records <= 0xFFFF ? 11 : 13;  // at most; none past 0xFFFFFF records
    std::string out;
    out.reserve(static_cast<size_t>(size));
    put_record(out, '0', 2, 0, nullptr, 0);
    for (const auto& run : map.runs()) {
        for (size_t done = 0; done < run.bytes.size(); done += BYTES_PER_RECORD) {
            const size_t chunk = std::min(BYTES_PER_RECORD, run.bytes.size() - done);
            put_record(out, '3', 4, run.address + static_cast<uint32_t>(done), run.bytes.data() + done, chunk);
        }
    }
    // The count is optional: a map of more records than an S6 can count
    // (512 MiB of data) goes without.
    if (records <= 0xFFFF)
        put_record(out, '5', 2, static_cast<uint32_t>(records), nullptr, 0);
    else if (records <= 0xFFFFFF)
        put_record(out, '6', 3, static_cast<uint32_t>(records), nullptr, 0);
    put_record(out, '7', 4, 0, nullptr, 0);
    return out;
}

}  // namespace kit::memmap::srecord
