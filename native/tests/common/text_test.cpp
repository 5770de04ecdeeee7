/*
 * Table-driven tests cover the text helpers: lossy UTF-8 decoding and the matching validity check,
 * Unicode and ASCII trimming, ASCII case folding and comparison, and the way a Result of a string
 * keeps a failure apart from a value. Each row carries a name that is streamed into its assertion,
 * so a failing row is identified by that name.
 */
#include "common/result.hpp"
#include "common/text.hpp"

#include <gtest/gtest.h>

namespace halvoro {
namespace {

// Table row: name labels a failure, input goes through the function under test, and expected is
// the exact byte string it must return.
struct LossyCase {
    const char* name;
    std::string input;
    std::string expected;
};

// The cases fix how many replacements each bad sequence gets. A truncated sequence whose prefix is
// still valid becomes a single replacement. For an overlong form, an encoded surrogate and a
// sequence above the highest code point, no prefix can lead to a valid character, so every byte
// becomes its own replacement.
TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    const LossyCase cases[] = {
        {"ascii_unchanged", "abc", "abc"},
        {"valid_multibyte_unchanged", "se\xC3\xB1or \xE2\x82\xAC \xF0\x9F\x98\x80",
         "se\xC3\xB1or \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"lone_continuation", "a\x80z", "a\xEF\xBF\xBDz"},
        {"truncated_three_byte_is_one_replacement", "\xE2\x82z", "\xEF\xBF\xBDz"},
        {"truncated_at_end", "ok\xF0\x9F\x98", "ok\xEF\xBF\xBD"},
        {"overlong_two_byte", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate_encoded", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"above_u10ffff", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"latin1_byte", "caf\xE9", "caf\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_utf8_lossy(c.input), c.expected) << c.name;
        // The same rows check validity: an input is valid exactly when lossy decoding leaves it
        // unchanged, so every row whose expected differs from its input must be reported invalid.
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.name;
    }
}

// Only Unicode white space is trimmed, including no-break, ideographic, line and paragraph
// separators and the two-byte next-line character, but not zero-width space. Invalid bytes stop
// the trim where they stand. The end must be read as whole characters, so a letter whose last byte
// is a continuation byte is kept.
TEST(TrimUnicode, RemovesUnicodeWhiteSpaceOnly) {
    const LossyCase cases[] = {
        {"ascii_blanks", " \t\r\n x y \n", "x y"},
        {"no_break_space_and_ideographic", "\xC2\xA0x\xE3\x80\x80", "x"},
        {"line_separator", "\xE2\x80\xA8x\xE2\x80\xA9", "x"},
        {"zero_width_space_is_not_white", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
        {"all_blank", " \xC2\x85 ", ""},
        {"empty", "", ""},
        {"invalid_bytes_stay", "\xFF x \xFF", "\xFF x \xFF"},
        {"letter_ending_in_continuation_byte_stays", "\xC3\xA1", "\xC3\xA1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_unicode(c.input), c.expected) << c.name;
    }
}

// Only bytes listed in blanks are removed, and only at the ends. SPACE_AND_TAB keeps CR and LF,
// ASCII_LINE_BLANKS drops them too, and vertical tab and form feed are in neither set. The
// no-break-space row splits its literal so the letter a is not read as part of the preceding hex
// escape.
TEST(TrimAscii, DropsOnlyTheGivenBlanksAtTheEnds) {
    const struct {
        const char* name;
        std::string_view text;
        std::string_view blanks;
        std::string_view expected;
    } cases[] = {
        {"spaces and tabs", " \t a b \t", SPACE_AND_TAB, "a b"},
        {"line ends stay for HTTP", "\r\n a \r\n", SPACE_AND_TAB, "\r\n a \r\n"},
        {"line ends go for a text line", "\r\n a \r\n", ASCII_LINE_BLANKS, "a"},
        {"only blanks", " \t\r\n ", ASCII_LINE_BLANKS, ""},
        {"empty", "", SPACE_AND_TAB, ""},
        {"no-break space is not ASCII",
         "\xC2\xA0"
         "a",
         ASCII_LINE_BLANKS,
         "\xC2\xA0"
         "a"},
        {"other control bytes stay", "\va\f", ASCII_LINE_BLANKS, "\va\f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_ascii(c.text, c.blanks), c.expected) << c.name;
    }
}

// Only A-Z are folded. The bytes just outside the letter ranges ('@', '[', '`', '{') must not
// shift, which catches an off-by-one bound. Multibyte letters compare as raw bytes, so Ñ and ñ
// differ.
TEST(AsciiCase, FoldsOnlyAsciiLetters) {
    EXPECT_EQ(lower_ascii("HTTP://Halvoro.LocalHost:8080/"), "http://halvoro.localhost:8080/");
    EXPECT_EQ(lower_ascii("ÁÉ[@]`{"), "ÁÉ[@]`{") << "non-ASCII and the bytes beside A-Z stay";
    const struct {
        const char* name;
        std::string_view a;
        std::string_view b;
        bool equal;
    } cases[] = {
        {"case differs", "Content-Length", "content-length", true},
        {"length differs", "charset", "charsets", false},
        {"neighbours of the letters", "@[", "`{", false},
        {"non-ASCII is compared as bytes", "Ñ", "ñ", false},
        {"empty", "", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equals_ascii_ignoring_case(c.a, c.b), c.equal) << c.name;
    }
}

// Value and failure are both text here, so the test checks that fail() yields the error state
// rather than a stored string.
TEST(Result, FailureIsExplicitEvenForTextValues) {
    const Result<std::string> value = std::string("texto");
    const Result<std::string> failure = fail("Error de red");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, "texto");
    ASSERT_FALSE(failure.has_value());
    EXPECT_EQ(failure.error(), "Error de red");
}

} // namespace
} // namespace halvoro
