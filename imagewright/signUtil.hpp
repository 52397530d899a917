// Signing of OAD images that carry a security segment.
#pragma once

#include <string>

namespace imagewright {

// Fills the security segment's timeStamp, signInfo and signature of the image
// file at `imagePath` with the EC P-256 private key in the PEM file `keyPath`,
// writes "sign.bin" in the working directory and stores the image CRC last.
// Throws kit::Error when it cannot sign; the image is untouched then.
void signImage(const std::string& imagePath, const std::string& keyPath);

}  // namespace imagewright
