// Constants of sumstamp: sizes of the stored CRC and of the user record, and
// the suffixes that mark a CRC region's first and last byte.
#pragma once

#include <bit>
#include <cstddef>
#include <string_view>

namespace sumstamp {

inline constexpr std::size_t CRC_BYTE_COUNT = 4;
inline constexpr std::size_t USER_RECORD_BYTE_COUNT = 128;
inline constexpr std::size_t USER_RECORD_CONTENT_LENGTH = USER_RECORD_BYTE_COUNT - CRC_BYTE_COUNT;
inline constexpr std::string_view SECTION_BEGIN_SUFFIX = "_begin";
inline constexpr std::string_view SECTION_END_SUFFIX = "_end";

// Byte order of every multi-byte value sumstamp reads or writes (CRC fields,
// the user record, the values of user-record tokens). Not called BYTE_ORDER:
// the C library's <endian.h> defines a macro of that name.
inline constexpr std::endian DATA_BYTE_ORDER = std::endian::little;

}  // namespace sumstamp
