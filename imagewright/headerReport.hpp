// The header report that --verbose prints for a finished image: one table for
// the fixed header, then one for each boundary, contiguous and security
// segment below `len`, in file order.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace imagewright {

// The report of image bytes held in memory. When a record cannot be decoded,
// `text` holds the tables printed up to that point and `error` says why
// (naming `name`); otherwise `error` is empty.
struct HeaderReport {
    std::string text;
    std::string error;
};
HeaderReport decodeHeaderReport(std::span<const uint8_t> image, const std::string& name);

// The report text of the image file at `imagePath`, ready for standard output.
// When a record cannot be decoded it throws kit::Exit with status 1, the
// tables decoded so far for standard output and the error for standard error.
std::string headerReport(const std::string& imagePath);

// The technology label of a wirelessTech value: "[BLE]" and the others, one
// for each of bits 0 to 8 that is clear.
std::string techLabel(uint16_t wirelessTech);

// Bytes shown as a b'...' literal: printable ASCII as itself, \\, \t, \n,
// \r, the quote escaped, every other byte as \xNN.
std::string byteString(std::span<const uint8_t> bytes);

}  // namespace imagewright
