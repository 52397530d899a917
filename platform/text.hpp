// Text taken from an input file, made safe to show on a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kit {

// `text` as it may be printed: C0 control bytes, DEL, the C1 control
// characters (U+0080 to U+009F) and every byte that is not part of a valid
// UTF-8 sequence (overlong forms, surrogates, code points beyond U+10FFFF,
// cut sequences) become \xNN, two lower-case hexadecimal digits per byte;
// so does each byte of the bidirectional and invisible format characters
// that would reorder or hide the rest of a terminal line (U+061C, U+200E,
// U+200F, U+202A to U+202E, U+2066 to U+2069).
// Valid UTF-8 and the backslash pass unchanged, so a plain name prints as it
// is. Used wherever text from a file (symbol names, tokens, values) reaches
// standard output or standard error, so that a file cannot drive the
// terminal.
std::string printable(std::string_view text);

// The length in bytes of the bidirectional or invisible format character that
// `text` starts with (one of those printable escapes: U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069, in UTF-8), or 0 when it starts with
// anything else. The one list of them, for every writer that must not pass
// them on raw (the JSON documents write them as \u escapes).
size_t format_control_length(std::string_view text);

}  // namespace kit
