/*
 * Checks how reply bytes become UTF-8 text. decode_text picks a decoder from a charset name unless
 * a byte order mark overrides it, content_type_charset pulls that name from a Content-Type value,
 * and read_body_text joins the two for an HttpResponse.
 */
#include "api/printing.hpp"
#include "api/text.hpp"

#include <gtest/gtest.h>

namespace halvoro::api {
namespace {

using namespace std::string_literals;

// A byte order mark at the start wins over any charset and is stripped. Empty or unknown charsets
// fall back to UTF-8, and bytes a decoder cannot map become the replacement character. The s
// suffix keeps embedded zero bytes inside the std::string.
TEST(DecodeText, ByCharsetAndByteOrderMark) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* charset;
        std::string text;
    };
    const Case cases[] = {
        {"no charset reads UTF-8", "caf\xC3\xA9", "", "caf\xC3\xA9"},
        {"unknown charset reads UTF-8", "caf\xC3\xA9", "klingon", "caf\xC3\xA9"},
        {"invalid UTF-8 becomes U+FFFD",
         "a\xFF"
         "b",
         "utf-8",
         "a\xEF\xBF\xBD"
         "b"},
        {"ISO-8859-1 reads as Windows-1252", "caf\xE9 \x80", "ISO-8859-1",
         "caf\xC3\xA9 \xE2\x82\xAC"},
        {"Windows-1252 hole maps to its C1 control", "\x81", "windows-1252", "\xC2\x81"},
        {"UTF-16LE", "h\0i\0"s, "utf-16le", "hi"},
        {"UTF-16BE", "\0h\0i"s, "UTF-16BE", "hi"},
        {"UTF-16 surrogate pair", "\x3D\xD8\x00\xDE"s, "utf-16le", "\xF0\x9F\x98\x80"},
        {"lone surrogate and odd byte become U+FFFD", "\x00\xD8x"s, "utf-16le",
         "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"UTF-8 BOM removed", "\xEF\xBB\xBFok", "", "ok"},
        {"UTF-16LE BOM beats a UTF-8 charset", "\xFF\xFEo\0k\0"s, "utf-8", "ok"},
        {"UTF-16BE BOM beats Latin-1", "\xFE\xFF\0o\0k"s, "latin1", "ok"},
        {"UTF-8 BOM beats UTF-16", "\xEF\xBB\xBFok", "utf-16le", "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_text(c.bytes, c.charset), c.text) << c.name;
    }
}

TEST(ContentTypeCharset, FindsTheParameter) {
    EXPECT_EQ(content_type_charset("text/plain; charset=ISO-8859-1"), "ISO-8859-1");
    // Parameter names match without regard to case, may follow other parameters, and quoted values
    // lose their quotes.
    EXPECT_EQ(content_type_charset("text/plain;format=flowed; CharSet=\"utf-16le\""), "utf-16le");
    EXPECT_EQ(content_type_charset("text/plain"), "");
    EXPECT_EQ(content_type_charset("charset=utf-16le"), "") << "the media type is no parameter";
}

TEST(ReadBodyText, UsesTheReplysContentTypeAndRefusesACutBody) {
    platform::HttpResponse r;
    r.status = 200;
    r.headers = {{"Content-Type", "text/plain; charset=utf-16be"}};
    r.body = "\0o\0k"s;
    EXPECT_EQ(read_body_text(r), "ok");
    // The same bytes fail once body_complete is false, whatever they would decode to.
    r.body_complete = false;
    EXPECT_EQ(read_body_text(r), fail("error decoding response body"));
}

} // namespace
} // namespace halvoro::api
