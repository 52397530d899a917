// The signer info of a key as oadtool prints it, shared by verify, attach,
// keygen and pubkey.
#pragma once

#include <string>

#include "oadimage/signing.hpp"

namespace oadtool {

// The signer info as oadtool prints it: "0x" and 16 upper-case hexadecimal
// digits of the 8 bytes read as a little-endian number, the value that
// `oadtool verify` shows as signInfo (the header report shows the same number
// without leading zeros).
std::string signerInfoText(const oad::SignerInfo& info);

}  // namespace oadtool
