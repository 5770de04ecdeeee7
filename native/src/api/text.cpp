/*
 * Decodes HTTP body bytes to UTF-8 text. read_body_text takes the charset parameter from
 * Content-Type, and decode_text lets a byte-order mark override that label. The label is then
 * mapped to one of four decoders, with lossy UTF-8 for any label that is not recognised.
 */
#include "api/text.hpp"

#include "common/text.hpp"

#include <array>

namespace halvoro::api {
namespace {

enum class Charset { utf8, utf16le, utf16be, windows1252 };

Charset charset_by_label(std::string_view label) {
    // Labels are compared lower-cased, so "UTF-16" and "utf-16" match alike.
    const std::string name = lower_ascii(label);
    // Labels that give no byte order are read as little-endian.
    if (name == "utf-16le" || name == "utf-16" || name == "ucs-2" || name == "unicode" ||
        name == "csunicode" || name == "iso-10646-ucs-2" || name == "unicodefeff") {
        return Charset::utf16le;
    }
    if (name == "utf-16be" || name == "unicodefffe") {
        return Charset::utf16be;
    }
    static constexpr std::array<std::string_view, 17> latin = {
        "ansi_x3.4-1968", "ascii",           "cp1252",     "cp819",     "csisolatin1",
        "ibm819",         "iso-8859-1",      "iso-ir-100", "iso8859-1", "iso88591",
        "iso_8859-1",     "iso_8859-1:1987", "l1",         "latin1",    "us-ascii",
        "windows-1252",   "x-cp1252"};
    for (const auto l : latin) {
        if (name == l) {
            return Charset::windows1252;
        }
    }
    // Any other label, the empty one included, is read as UTF-8.
    return Charset::utf8;
}

// Encodes one code point in one to four bytes; for example, 0xE9 gives 0xC3 0xA9. It does not
// check its input; the callers here pass at most 0x10FFFF.
void put_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

constexpr char32_t replacement = 0xFFFD;

std::string decode_utf16(std::string_view bytes, bool little_endian) {
    std::string out;
    out.reserve(bytes.size());
    const auto unit = [&](std::size_t i) -> char32_t {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return little_endian ? char32_t(a | (b << 8)) : char32_t((a << 8) | b);
    };
    std::size_t i = 0;
    // Each step reads one 16-bit unit; the test i + 1 < size keeps unit(i) inside the bytes.
    for (; i + 1 < bytes.size(); i += 2) {
        const char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 3 < bytes.size()) {
                const char32_t low = unit(i + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // A high unit followed by a low one forms one code point. For example, 0xD801
                    // then 0xDC37 give 0x10000 + (1 << 10) + 0x37 = 0x10437, and i moves past both
                    // units.
                    put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            // A high unit with no low unit after it, or at the end, becomes U+FFFD on its own.
            put_utf8(out, replacement);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            put_utf8(out, replacement);
        } else {
            put_utf8(out, u);
        }
    }
    // Example: five bytes decode as two units and then one replacement.
    if (i < bytes.size()) {
        put_utf8(out, replacement); // a lone last byte
    }
    return out;
}

std::string decode_windows1252(std::string_view bytes) {
    // 0x80..0x9F; the five holes map to the C1 controls of the same number.
    static constexpr std::array<char16_t, 32> high = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    out.reserve(bytes.size());
    for (const unsigned char c : bytes) {
        // Bytes outside 0x80..0x9F stand for the code point of the same number.
        put_utf8(out, c >= 0x80 && c <= 0x9F ? char32_t(high[c - 0x80]) : char32_t(c));
    }
    return out;
}

} // namespace

std::string decode_text(std::string_view bytes, std::string_view charset) {
    Charset cs = charset_by_label(charset);
    // A byte-order mark overrides the label and is removed. For example, a body labelled
    // iso-8859-1 that starts FF FE is decoded as UTF-16LE.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        cs = Charset::utf8;
        bytes.remove_prefix(3);
    } else if (bytes.starts_with("\xFF\xFE")) {
        cs = Charset::utf16le;
        bytes.remove_prefix(2);
    } else if (bytes.starts_with("\xFE\xFF")) {
        cs = Charset::utf16be;
        bytes.remove_prefix(2);
    }
    switch (cs) {
    case Charset::utf16le:
        return decode_utf16(bytes, true);
    case Charset::utf16be:
        return decode_utf16(bytes, false);
    case Charset::windows1252:
        return decode_windows1252(bytes);
    case Charset::utf8:
        break;
    }
    return decode_utf8_lossy(bytes);
}

std::string content_type_charset(std::string_view content_type) {
    const auto trim = [](std::string_view s) { return trim_ascii(s, SPACE_AND_TAB); };
    std::string_view rest = content_type;
    // The first piece is the media type itself.
    for (auto semi = rest.find(';'); semi != std::string_view::npos; semi = rest.find(';')) {
        rest.remove_prefix(semi + 1);
        const std::string_view param = rest.substr(0, rest.find(';'));
        const auto eq = param.find('=');
        // The parameter name is matched case-insensitively; pieces without '=' are skipped.
        if (eq == std::string_view::npos || lower_ascii(trim(param.substr(0, eq))) != "charset") {
            continue;
        }
        std::string_view value = trim(param.substr(eq + 1));
        // Quotes are stripped only when both ends have one. For example, text/plain;
        // Charset="UTF-8" gives UTF-8, and the first charset parameter wins.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        return std::string(value);
    }
    return {};
}

Result<std::string> read_body_text(const platform::HttpResponse& response) {
    if (!response.body_complete) {
        return fail(platform::HttpFailure{platform::HttpFailureKind::decode, {}}.text());
    }
    const auto type = response.header("content-type");
    // No Content-Type header gives an empty label, which decode_text reads as UTF-8 unless a
    // byte-order mark says otherwise.
    return decode_text(response.body, type ? content_type_charset(*type) : std::string());
}

} // namespace halvoro::api
