#pragma once

#include <string>
#include <string_view>

namespace halvoro {

// Bytes as UTF-8; every maximal invalid subsequence becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Trims Unicode White_Space at both ends. The input must be UTF-8; invalid bytes are
// never white space, so they stay.
std::string_view trim_unicode(std::string_view text);

// True for the Unicode White_Space code points.
bool is_unicode_space(char32_t c);

} // namespace halvoro
