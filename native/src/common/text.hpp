#pragma once

#include <string>
#include <string_view>

namespace halvoro {

// Bytes as UTF-8; every maximal invalid subsequence becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// The length in bytes of the valid UTF-8 sequence at text[i], with its code point in
// `code_point`; 0 when the bytes there are not valid UTF-8.
std::size_t code_point_at(std::string_view text, std::size_t i, char32_t& code_point);

// Trims Unicode White_Space at both ends. The input must be UTF-8; invalid bytes are
// never white space, so they stay.
std::string_view trim_unicode(std::string_view text);

// True for the Unicode White_Space code points.
bool is_unicode_space(char32_t c);

// A-Z become a-z; every other byte, UTF-8 included, stays as it is.
std::string lower_ascii(std::string_view text);
// Equal once A-Z are taken as a-z.
bool equals_ascii_ignoring_case(std::string_view a, std::string_view b);

// The blank sets of trim_ascii: HTTP's optional white space, and that of a line-based text.
inline constexpr std::string_view SPACE_AND_TAB = " \t";
inline constexpr std::string_view ASCII_LINE_BLANKS = " \t\r\n";

// Drops the bytes of `blanks` at both ends.
std::string_view trim_ascii(std::string_view text, std::string_view blanks);

} // namespace halvoro
