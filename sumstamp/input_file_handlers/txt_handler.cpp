#include "sumstamp/input_file_handlers/txt_handler.hpp"

#include <algorithm>

#include "platform/error.hpp"
#include "platform/fileio.hpp"
#include "platform/log.hpp"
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

void add_line_tokens(std::string_view line, std::vector<std::string>& tokens) {
    std::size_t first = 0;
    while (first < line.size() && is_space(line[first])) ++first;
    if (first == line.size() || line[first] == '#') return;
    std::size_t at = first;
    while (at < line.size()) {
        std::size_t start = at;
        while (at < line.size() && !is_space(line[at])) ++at;
        tokens.emplace_back(line.substr(start, at - start));
        while (at < line.size() && is_space(line[at])) ++at;
    }
}

}  // namespace

std::vector<std::string> read_user_record_tokens(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t stop = text.find_first_of("\r\n", start);
        if (stop == std::string_view::npos) stop = text.size();
        add_line_tokens(text.substr(start, stop - start), tokens);
        if (stop == text.size()) break;
        start = stop + 1;
        if (text[stop] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    return tokens;
}

TxtHandler::TxtHandler(const std::vector<std::string>& tokens) {
    auto& log = kit::log::root();
    const bool debug = log.enabled(kit::log::Level::Debug);
    if (debug)
        log.debug(
            kit::log::format("Converting user record data to binary: %s", get_quoted_list_string(tokens).c_str()));

    std::vector<std::string> stripped;
    stripped.reserve(tokens.size());
    for (const std::string& token : tokens) stripped.push_back(token.starts_with("0x") ? token.substr(2) : token);
    if (debug)
        log.debug(kit::log::format("Input with stripped prefixes is: %s", get_quoted_list_string(stripped).c_str()));

    if (stripped.empty()) throw kit::Error("No data found in user-record-file");

    // Tokens are read strictly: after the optional lower-case "0x" only
    // hexadecimal digits are accepted, so "0X12", "1_2" or "+12" are refused
    // rather than guessed at. A refused token is named as written in the file.
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i < stripped.size(); ++i) {
        const std::string& digits = stripped[i];
        if (digits.size() % 2 != 0)
            throw kit::Error(
                kit::log::format("Input value %s is invalid, length must be a multiple of two", digits.c_str()));
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return hex_digit(c) >= 0; }))
            throw kit::Error(
                kit::log::format("Input value %s is invalid, it is not a hexadecimal number", tokens[i].c_str()));
        // The digits form one number, stored least significant byte first:
        // the token's byte pairs in reverse order.
        for (std::size_t pair = digits.size(); pair >= 2; pair -= 2)
            bytes.push_back(static_cast<uint8_t>(hex_digit(digits[pair - 2]) * 16 + hex_digit(digits[pair - 1])));
    }
    if (debug) log.debug(kit::log::format("Parsed input data is: %s", int_list_to_hex_string_list(bytes).c_str()));

    if (bytes.size() > USER_RECORD_CONTENT_LENGTH)
        throw kit::Error(kit::log::format("Value passed to TxtHandler is too long at %zu bytes, max length is %zu",
                                          bytes.size(), USER_RECORD_CONTENT_LENGTH));

    log.debug(kit::log::format("Padding data with %zu zeroes", USER_RECORD_CONTENT_LENGTH - bytes.size()));
    std::copy(bytes.begin(), bytes.end(), data.begin());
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
