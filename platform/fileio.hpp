// Whole-file reads and checked writes. Every failure is a kit::Error whose
// message names the path and carries the system's reason.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace kit {

// The most any input of the kit may hold. Firmware images, dumps and their
// text forms are far smaller; the limit keeps an endless input (a device
// such as /dev/zero, a pipe that never closes its end) from taking all
// memory.
inline constexpr size_t MAX_INPUT_BYTES = size_t{256} << 20;

// Reads the whole file. A directory, an unreadable file or one larger than
// `limit` bytes is an error.
std::vector<uint8_t> read_file(const std::string& path, size_t limit = MAX_INPUT_BYTES);
std::string read_text_file(const std::string& path);

// Reads a stream that is already open (standard input included) to its end,
// at most `limit` bytes.
std::vector<uint8_t> read_stream(std::FILE* stream, const std::string& name, size_t limit = MAX_INPUT_BYTES);

// Creates or truncates `path` and writes `bytes`; checks every write and the
// close, so a full disk is an error and never a silent short file.
void write_file(const std::string& path, std::span<const uint8_t> bytes);
void write_file(const std::string& path, const std::string& text);

// The system's reason for the current errno, e.g. "No such file or directory".
std::string system_reason(int error_number);

}  // namespace kit
