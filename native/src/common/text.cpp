/*
 * Decodes, validates and trims UTF-8, and folds case and trims blanks for ASCII only. A single
 * internal decoder, valid_sequence_length, checks each lead byte against the well-formed UTF-8
 * byte ranges. It yields either the sequence length with its code point, or the length of the
 * invalid prefix to skip. decode_utf8_lossy, is_valid_utf8, code_point_at and trim_unicode all
 * walk the text through that decoder. The ASCII helpers change only A-Z, so multibyte sequences
 * pass through them byte for byte.
 */
#include "common/text.hpp"

#include <algorithm>
#include <cstdint>

namespace halvoro {
namespace {

char lower_ascii_char(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at bytes[i], or 0 when it is invalid; on failure
// `consumed` holds how many bytes form the maximal invalid subpart (at least 1).
std::size_t valid_sequence_length(std::string_view bytes, std::size_t i, std::size_t& consumed,
                                  char32_t* code_point = nullptr) {
    const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    const std::uint8_t b0 = at(i);
    consumed = 1;
    if (b0 < 0x80) {
        if (code_point) {
            *code_point = b0;
        }
        return 1;
    }
    std::size_t need = 0;
    // lo and hi bound only the first continuation byte. Narrowing them for E0, ED, F0 and F4
    // rejects overlong forms, surrogates and code points above U+10FFFF. For example, E0 80 80
    // would encode U+0000 overlong and is refused because 0x80 is below 0xA0.
    std::uint8_t lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    // C0 and C1 are left out because they could only start overlong two-byte encodings; they fall
    // to the final else and fail with consumed 1.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) {
            lo = 0xA0;
        } else if (b0 == 0xED) {
            hi = 0x9F;
        }
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) {
            lo = 0x90;
        } else if (b0 == 0xF4) {
            hi = 0x8F;
        }
    } else {
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        // A sequence cut short at the end of the text fails, and consumed counts only the bytes
        // accepted so far.
        if (i + k >= bytes.size()) {
            return 0;
        }
        const std::uint8_t b = at(i + k);
        const std::uint8_t min = k == 1 ? lo : 0x80;
        const std::uint8_t max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            return 0;
        }
        // Each continuation adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
        // Because consumed grows with each accepted byte, a later failure skips the lead plus its
        // good continuations. For E2 82 41, consumed is 2, and 41 is decoded on its own next.
        consumed = k + 1;
    }
    if (code_point) {
        *code_point = cp;
    }
    return need + 1;
}

} // namespace

std::size_t code_point_at(std::string_view text, std::size_t i, char32_t& code_point) {
    std::size_t consumed = 0;
    return valid_sequence_length(text, i, consumed, &code_point);
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t consumed = 0;
        const std::size_t n = valid_sequence_length(bytes, i, consumed);
        if (n == 0) {
            out += REPLACEMENT;
            // Advancing by consumed, not by one byte, yields one U+FFFD per maximal invalid
            // subpart: E2 82 41 becomes U+FFFD followed by "A".
            i += consumed;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t consumed = 0;
        const std::size_t n = valid_sequence_length(bytes, i, consumed);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t consumed = 0;
        char32_t cp = 0;
        const std::size_t n = valid_sequence_length(text, begin, consumed, &cp);
        if (n == 0 || !is_unicode_space(cp)) {
            break;
        }
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        // Backs over at most three continuation bytes (end - start < 4), enough to reach the lead
        // of a four-byte sequence, and never crosses begin, the front already trimmed.
        while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80 &&
               end - start < 4) {
            --start;
        }
        std::size_t consumed = 0;
        char32_t cp = 0;
        const std::size_t n = valid_sequence_length(text, start, consumed, &cp);
        // A decoded length that does not end exactly at end means stray continuations or invalid
        // bytes, which are never space, so trimming stops there.
        if (n != end - start || !is_unicode_space(cp)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), lower_ascii_char);
    return out;
}

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(
        a, b, [](char x, char y) { return lower_ascii_char(x) == lower_ascii_char(y); });
}

std::string_view trim_ascii(std::string_view text, std::string_view blanks) {
    const auto begin = text.find_first_not_of(blanks);
    if (begin == std::string_view::npos) {
        return {};
    }
    // find_last_not_of cannot return npos here, since begin already found a byte outside blanks.
    return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

} // namespace halvoro
