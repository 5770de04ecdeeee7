/*
 * Tests the embedded web assets. serve_asset resolves a request path to a decompressed file and
 * its MIME type, stored_asset returns the still-compressed Brotli stream from the table itself,
 * and decompress_asset decodes one entry by key. TEST_ASSETS supplies real files, and small
 * hand-built tables feed corrupt, mismatched and empty streams. Paths that name no usable file
 * fall back to /index.html, and serving fails when that fallback cannot be decoded.
 */
#include "app/assets.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

#include <span>
#include <vector>

namespace halvoro::testing {
namespace {

// Linear search by exact key; returns a pointer into the table itself, or nullptr when no entry
// matches.
const app::EmbeddedAsset* entry(const app::EmbeddedAssets& assets, std::string_view key) {
    for (const auto& f : assets.files) {
        if (f.key == key) {
            return &f;
        }
    }
    return nullptr;
}

// Each path must serve the same bytes as decompressing the listed key, and stored_asset must
// return that entry's own stream. Percent-encoding is decoded, one trailing slash is dropped and a
// bare name tries .html. Folders, unknown paths and .. segments land on /index.html.
TEST(Assets, LookupAndFallbacks) {
    struct Case {
        const char* fault;
        const char* path;
        const char* serves; // the key whose file comes back
        const char* mime;
    };
    const std::vector<Case> cases = {
        {"root", "/", "/index.html", "text/html"},
        {"empty path", "", "/index.html", "text/html"},
        {"the script", "/assets/index-T3st.js", "/assets/index-T3st.js", "text/javascript"},
        {"the style sheet", "/assets/index-T3st.css", "/assets/index-T3st.css", "text/css"},
        {"percent-encoded name", "/assets/index%2DT3st.js", "/assets/index-T3st.js",
         "text/javascript"},
        {"one trailing slash removed", "/assets/index-T3st.js/", "/assets/index-T3st.js",
         "text/javascript"},
        {"name without .html", "/help", "/help.html", "text/html"},
        {"unknown path", "/nope/deeper", "/index.html", "text/html"},
        {"folder path", "/assets/", "/index.html", "text/html"},
        {"no climbing out", "/../index.html", "/index.html", "text/html"},
    };
    for (const auto& c : cases) {
        const auto served = app::serve_asset(TEST_ASSETS, c.path);
        ASSERT_TRUE(served) << c.fault;
        EXPECT_EQ(served->bytes, app::decompress_asset(TEST_ASSETS, c.serves)) << c.fault;
        EXPECT_EQ(served->mime_type, c.mime) << c.fault;
        // The same file as it is kept: the embedded stream itself, not a copy.
        const auto stored = app::stored_asset(TEST_ASSETS, c.path);
        ASSERT_TRUE(stored) << c.fault;
        ASSERT_TRUE(entry(TEST_ASSETS, c.serves)) << c.fault;
        EXPECT_EQ(stored->brotli.data(), entry(TEST_ASSETS, c.serves)->brotli.data()) << c.fault;
        EXPECT_EQ(stored->brotli.size(), entry(TEST_ASSETS, c.serves)->brotli.size()) << c.fault;
        EXPECT_EQ(stored->mime_type, c.mime) << c.fault;
    }
    // An empty table has no index to fall back to, so even the root gives nothing.
    EXPECT_FALSE(app::stored_asset(app::EmbeddedAssets{}, "/"));
    EXPECT_NE(app::decompress_asset(TEST_ASSETS, "/index.html")->find("<div id=\"root\">"),
              std::string::npos);
}

// One script hash in the quoted form a Content-Security-Policy source takes: 8 characters for the
// quote and sha256- prefix, 44 base64 characters for a 32-byte digest ending in one =, and a
// closing quote, 53 in all.
TEST(Assets, ScriptHashesInCspForm) {
    ASSERT_EQ(TEST_ASSETS.script_hashes.size(), 1u);
    const std::string_view hash = TEST_ASSETS.script_hashes[0];
    EXPECT_EQ(hash.size(), 53u);
    EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("='"));
}

// The first five entries are each unusable: a non-Brotli stream, a stream cut short, the index
// stream with a recorded size one too small or one too large, and the index stream followed by an
// extra byte. decompress_asset rejects each of them, and serve_asset then falls back to the sixth,
// sound /index.html entry.
TEST(Assets, CorruptStreamCountsAsAbsent) {
    static const unsigned char garbage[] = {0xff, 0x00, 0x12, 0x34};
    static const unsigned char truncated[] = {0x1b, 0x4f, 0x00};
    const auto index = app::decompress_asset(TEST_ASSETS, "/index.html");
    ASSERT_TRUE(index);
    // Copies of the fixture's index stream under a table of our own.
    const app::EmbeddedAsset* fixture_index = entry(TEST_ASSETS, "/index.html");
    ASSERT_TRUE(fixture_index);
    // The recorded size must equal the decoded length, so the off-by-one sizes below are measured
    // from a known-good value.
    ASSERT_EQ(fixture_index->size, index->size());
    const std::span<const unsigned char> stream = fixture_index->brotli;
    // The vector outlives the table that views it, since the entries hold spans and not copies.
    std::vector<unsigned char> trailing(stream.begin(), stream.end());
    trailing.push_back(0);
    const app::EmbeddedAsset files[] = {
        {"/garbage.js", garbage, 100},
        {"/cut.js", truncated, 100},
        {"/longer-than-recorded.html", stream, index->size() - 1},
        {"/shorter-than-recorded.html", stream, index->size() + 1},
        {"/bytes-after-the-end.html", trailing, index->size()},
        {"/index.html", stream, index->size()},
    };
    const app::EmbeddedAssets table{files, {}};
    // first(5) leaves out the sound /index.html entry, which is the fallback every broken one must
    // serve.
    for (const auto& file : std::span(files).first(5)) {
        EXPECT_FALSE(app::decompress_asset(table, file.key)) << file.key;
        const auto served = app::serve_asset(table, file.key);
        ASSERT_TRUE(served) << file.key;
        EXPECT_EQ(served->bytes, index) << file.key;
        EXPECT_EQ(served->mime_type, "text/html") << file.key;
    }
    // With the fallback itself corrupt, there is nothing left to serve.
    const app::EmbeddedAsset broken[] = {{"/index.html", garbage, 100}};
    EXPECT_FALSE(app::serve_asset(app::EmbeddedAssets{broken, {}}, "/"));
}

// A zero-length file whose stream decodes to nothing must yield an empty string, not absence.
TEST(Assets, EmptyFileDecompresses) {
    static const unsigned char empty_stream[] = {0x3b}; // a 22-bit window, then ISLAST and ISEMPTY
    const app::EmbeddedAsset files[] = {{"/empty.txt", empty_stream, 0}};
    const auto bytes = app::decompress_asset(app::EmbeddedAssets{files, {}}, "/empty.txt");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, "");
}

// The desktop shell's fetch of / returns the same index page as a direct decode.
TEST(Assets, ServedToTheWindowByTheShell) {
    Harness h;
    const auto served = h.desktop.fetch("/");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->bytes, app::decompress_asset(TEST_ASSETS, "/index.html"));
}

} // namespace
} // namespace halvoro::testing
