/*
 * Formats signer info bytes as fixed-width hexadecimal text.
 */
#include "oadtool/keys.hpp"

#include <cstdio>

#include "platform/bytes.hpp"

namespace oadtool {

std::string signerInfoText(const oad::SignerInfo& info) {
    // Two prefix characters, 16 digits and the terminator need 19 bytes.
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llX",
                  static_cast<unsigned long long>(kit::load_le(info.data(), info.size())));
    return text;
}

}  // namespace oadtool
