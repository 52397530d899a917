// The generate-user-record use case: the user-record text format and the
// 128-byte user record (124 data bytes and their CRC-32).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sumstamp/util/consts.hpp"

namespace sumstamp {

// Splits user-record text into its tokens, in file order. Lines end at LF,
// CR LF or CR; each line is stripped of leading and trailing white space; an
// empty line or one that then begins with "#" is skipped; other lines are
// split at runs of white space. The tokens are views into `text`.
std::vector<std::string_view> read_user_record_tokens(std::string_view text);

class TxtHandler {
public:
    // Converts the tokens: an optional "0x" prefix and an even number of
    // hexadecimal digits each, read as one number whose bytes are stored
    // least significant first. Pads the data with zeros to 124 bytes and
    // computes their CRC. Throws kit::Error on a bad token or too much data;
    // the first bad token in file order is the one reported.
    explicit TxtHandler(const std::vector<std::string_view>& tokens);

    // The same for the tokens of user-record text, as read_user_record_tokens
    // splits it, taken one by one: no list of them is kept, so memory does
    // not grow with their number.
    static TxtHandler from_text(std::string_view text);

    // Writes the 124 data bytes and the 4 CRC bytes to `path`.
    void write(const std::string& path) const;

    // "TxtHandler(data=[...], crc=[...])", values in decimal.
    std::string to_string() const;

    std::array<uint8_t, USER_RECORD_CONTENT_LENGTH> data{};
    std::array<uint8_t, CRC_BYTE_COUNT> crc{};

private:
    TxtHandler() = default;
    // Calls its argument with each token, in file order.
    using TokenWalk = std::function<void(const std::function<void(std::string_view)>&)>;
    void convert(const TokenWalk& for_each_token);
};

}  // namespace sumstamp
