#include "sumstamp/input_file_handlers/txt_handler.hpp"

#include <algorithm>

#include "platform/error.hpp"
#include "platform/fileio.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "sumstamp/util/util.hpp"

namespace sumstamp {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Calls `take` with each token of `line`, unless the line is empty or a
// comment.
template <typename Take>
void for_each_line_token(std::string_view line, Take&& take) {
    std::size_t first = 0;
    while (first < line.size() && is_space(line[first])) ++first;
    if (first == line.size() || line[first] == '#') return;
    std::size_t at = first;
    while (at < line.size()) {
        std::size_t start = at;
        while (at < line.size() && !is_space(line[at])) ++at;
        take(line.substr(start, at - start));
        while (at < line.size() && is_space(line[at])) ++at;
    }
}

template <typename Take>
void for_each_token(std::string_view text, Take&& take) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t stop = text.find_first_of("\r\n", start);
        if (stop == std::string_view::npos) stop = text.size();
        for_each_line_token(text.substr(start, stop - start), take);
        if (stop == text.size()) break;
        start = stop + 1;
        if (text[stop] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
}

std::string_view without_prefix(std::string_view token) { return token.starts_with("0x") ? token.substr(2) : token; }

// Calls `take` with each byte of a token's digits, least significant first:
// the token's byte pairs in reverse order.
template <typename Take>
void for_each_byte(std::string_view digits, Take&& take) {
    for (std::size_t pair = digits.size(); pair >= 2; pair -= 2)
        take(static_cast<uint8_t>(hex_digit(digits[pair - 2]) * 16 + hex_digit(digits[pair - 1])));
}

}  // namespace

std::vector<std::string_view> read_user_record_tokens(std::string_view text) {
    // Counted first, so that the list is allocated once at its size: a large
    // file of short tokens holds many of them.
    std::size_t count = 0;
    for_each_token(text, [&](std::string_view) { ++count; });
    std::vector<std::string_view> tokens;
    tokens.reserve(count);
    for_each_token(text, [&](std::string_view token) { tokens.push_back(token); });
    return tokens;
}

TxtHandler::TxtHandler(const std::vector<std::string_view>& tokens) {
    convert([&](const std::function<void(std::string_view)>& take) {
        for (std::string_view token : tokens) take(token);
    });
}

TxtHandler TxtHandler::from_text(std::string_view text) {
    TxtHandler handler;
    handler.convert([&](const std::function<void(std::string_view)>& take) { for_each_token(text, take); });
    return handler;
}

void TxtHandler::convert(const TokenWalk& for_each_token) {
    auto& log = kit::log::root();
    const bool debug = log.enabled(kit::log::Level::Debug);
    // The DEBUG lines that list every token or byte are as long as the file
    // or longer: built by appending, without a formatted copy.
    if (debug) {
        for (bool stripped : {false, true}) {
            std::string list = "[";
            for_each_token([&](std::string_view token) {
                if (list.size() > 1) list += ", ";
                list += quoted(stripped ? without_prefix(token) : token);
            });
            log.debug((stripped ? "Input with stripped prefixes is: " : "Converting user record data to binary: ") +
                      list + "]");
        }
    }

    // Tokens are read strictly: after the optional lower-case "0x" only
    // hexadecimal digits are accepted, so "0X12", "1_2" or "+12" are refused
    // rather than guessed at. A refused token is named as written in the file.
    // Every token is checked, in file order, and its bytes counted; only the
    // bytes that fit the record are kept, so a huge file costs no more than
    // its text.
    std::size_t count = 0;
    bool any = false;
    for_each_token([&](std::string_view token) {
        any = true;
        const std::string_view digits = without_prefix(token);
        if (digits.size() % 2 != 0)
            throw kit::Error(kit::log::format("Input value %s is invalid, length must be a multiple of two",
                                              kit::printable(digits).c_str()));
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return hex_digit(c) >= 0; }))
            throw kit::Error(kit::log::format("Input value %s is invalid, it is not a hexadecimal number",
                                              kit::printable(token).c_str()));
        for_each_byte(digits, [&](uint8_t byte) {
            if (count < data.size()) data[count] = byte;
            ++count;
        });
    });
    if (!any) throw kit::Error("No data found in user-record-file");
    if (debug) {
        // The DEBUG line shows every byte, those beyond the record included.
        std::vector<uint8_t> parsed;
        parsed.reserve(count);
        for_each_token([&](std::string_view token) {
            for_each_byte(without_prefix(token), [&](uint8_t byte) { parsed.push_back(byte); });
        });
        log.debug("Parsed input data is: " + int_list_to_hex_string_list(parsed));
    }

    if (count > USER_RECORD_CONTENT_LENGTH)
        throw kit::Error(kit::log::format("Value passed to TxtHandler is too long at %zu bytes, max length is %zu",
                                          count, USER_RECORD_CONTENT_LENGTH));

    log.debug(kit::log::format("Padding data with %zu zeroes", USER_RECORD_CONTENT_LENGTH - count));
    if (debug) log.debug(kit::log::format("Calculating CRC for %s", int_list_to_hex_string_list(data).c_str()));
    crc = get_crc_bytes(data);
    if (debug) log.debug(kit::log::format("Calculated CRC is %s", int_list_to_hex_string_list(crc).c_str()));
}

void TxtHandler::write(const std::string& path) const {
    kit::log::root().info(kit::log::format("Writing binary data to %s", path.c_str()));
    std::array<uint8_t, USER_RECORD_BYTE_COUNT> record{};
    std::copy(data.begin(), data.end(), record.begin());
    std::copy(crc.begin(), crc.end(), record.begin() + USER_RECORD_CONTENT_LENGTH);
    kit::write_file(path, record);
}

std::string TxtHandler::to_string() const {
    return "TxtHandler(data=" + int_list_to_decimal_string_list(data) +
           ", crc=" + int_list_to_decimal_string_list(crc) + ")";
}

}  // namespace sumstamp
