/*
 * Tests minisign handling for update downloads: parsing public keys and signature text, and
 * verifying a file fed in pieces through SignatureCheck with begin, one update per piece, then
 * finish. The fixtures are a payload, signatures of it in prehashed and legacy form and from
 * another key, and the public key file. Malformed text must give INVALID_ENCODING, a signature
 * that does not match the bytes VERIFICATION_FAILED, and one made by another key OTHER_KEY. Line
 * edits rely on the layout: 0 untrusted comment, 1 signature, 2 trusted comment, 3 global
 * signature.
 */
#include "updater/minisign.hpp"

#include "build_settings.hpp"
#include "updater/fixtures.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

namespace halvoro::updater {
namespace {

using testing::fixture;

// The update signing key is set as the base64 of the public-key file.
std::string base64(const std::string& bytes) {
    // The length from sodium_base64_ENCODED_LEN includes the terminating NUL that
    // sodium_bin2base64 writes, which is why the string is shortened by one afterwards.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    ::sodium_bin2base64(out.data(), out.size(),
                        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                        sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

PublicKey test_key() {
    // The key is given as base64 of the whole key file, the same form as the build setting.
    auto key = parse_public_key(base64(fixture("key.pub")));
    EXPECT_TRUE(key.has_value()) << key.error();
    // On a parse failure the test is marked failed and an empty key is returned, so the check
    // still runs and reports its own error.
    return key.value_or(PublicKey{});
}

// Checks the bytes fed in pieces of `piece`, the way a download arrives.
Status check(const std::string& signature_text, const std::string& file, std::size_t piece,
             const PublicKey& key = test_key()) {
    // Errors are passed on unchanged so the tests can compare their exact text.
    auto signature = parse_signature(signature_text);
    if (!signature) {
        return fail(signature.error());
    }
    auto c = SignatureCheck::begin(key, *signature);
    if (!c) {
        return fail(c.error());
    }
    // With piece 7 and a 20-byte file, the updates get 7, 7 and 6 bytes, because substr clips the
    // last piece; an empty file gets no update call.
    for (std::size_t at = 0; at < file.size(); at += piece) {
        c->update(std::string_view(file).substr(at, piece));
    }
    return c->finish();
}

// Every output line ends in "\n", even a last line that had none, and a trailing newline adds no
// empty line. For example, "a\nb" with index 1 and "x" gives "a\nx\n"; an index past the end
// changes nothing beyond that normalization.
std::string replace_line(const std::string& text, std::size_t index, const std::string& line) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t i = 0; start <= text.size(); ++i) {
        const std::size_t nl = text.find('\n', start);
        const std::string current = text.substr(start, nl - start);
        if (nl == std::string::npos && current.empty()) {
            break;
        }
        out += (i == index ? line : current) + "\n";
        if (nl == std::string::npos) {
            break;
        }
        start = nl + 1;
    }
    return out;
}

// Lines are counted from 0, and the line comes back without its "\n".
std::string line_of(const std::string& text, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        start = text.find('\n', start) + 1;
    }
    return text.substr(start, text.find('\n', start) - start);
}

TEST(SignatureCheck, AcceptsTheSignedFileInAnyPieces) {
    const std::string payload = fixture("payload.bin");
    const struct {
        const char* name;
        std::string signature;
    } cases[] = {{"prehashed", fixture("payload.minisig")},
                 {"legacy", fixture("payload.legacy.minisig")},
                 {"prehashed given as base64", base64(fixture("payload.minisig"))}};
    for (const auto& c : cases) {
        // Sizes from 1 MiB down to 7 bytes check that the result does not depend on where the
        // pieces split.
        for (std::size_t piece : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{7}}) {
            const Status result = check(c.signature, payload, piece);
            EXPECT_TRUE(result.has_value())
                << c.name << ", pieces of " << piece << ": " << result.error();
        }
    }
}

// Changing only the trusted comment line must also fail verification, so that line is covered by
// the check as well as the file.
TEST(SignatureCheck, RefusesWhatDoesNotMatch) {
    const std::string payload = fixture("payload.bin");
    std::string tampered = payload;
    // Flips the lowest bit of one byte in the middle.
    tampered[tampered.size() / 2] ^= 0x01;
    const std::string good = fixture("payload.minisig");
    const struct {
        const char* name;
        std::string signature;
        std::string file;
        std::string_view text;
    } cases[] = {
        {"prehashed over a changed file", good, tampered, VERIFICATION_FAILED},
        {"legacy over a changed file", fixture("payload.legacy.minisig"), tampered,
         VERIFICATION_FAILED},
        {"file cut short", good, payload.substr(0, payload.size() - 1), VERIFICATION_FAILED},
        {"trusted comment changed", replace_line(good, 2, "trusted comment: release 9.9.9"),
         payload, VERIFICATION_FAILED},
        {"made with another key", fixture("payload.other-key.minisig"), payload, OTHER_KEY},
    };
    for (const auto& c : cases) {
        const Status result = check(c.signature, c.file, 4096);
        ASSERT_FALSE(result.has_value()) << c.name << ": accepted";
        EXPECT_EQ(result.error(), c.text) << c.name;
    }
}

TEST(SignatureCheck, PrehashedSignatureRelabelledLegacyFails) {
    // The algorithm is named in the signature line; flipping "ED" to "Ed" must not pass.
    const std::string good = fixture("payload.minisig");
    // Holds the decoded line: two algorithm bytes, an eight-byte key id and a 64-byte signature.
    // sodium_base642bin returns 0 only if the decoded line fits.
    unsigned char raw[74];
    std::size_t length = 0;
    const std::string line = line_of(good, 1);
    ASSERT_EQ(::sodium_base642bin(raw, sizeof raw, line.data(), line.size(), nullptr, &length,
                                  nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    ASSERT_EQ(raw[1], 'D');
    // Only the second algorithm byte changes; the key id and signature bytes stay as they were.
    raw[1] = 'd';
    const std::string relabelled =
        replace_line(good, 1, base64(std::string(reinterpret_cast<char*>(raw), sizeof raw)));
    const Status result = check(relabelled, fixture("payload.bin"), 4096);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), VERIFICATION_FAILED);
}

// Each malformed form must fail at parsing with INVALID_ENCODING: bad base64, wrong length,
// unknown algorithm, missing prefix, a blank global signature line, or an extra line.
TEST(ParseSignature, RefusesMalformedText) {
    const std::string good = fixture("payload.minisig");
    const std::string sig_line = line_of(good, 1);
    std::string unknown_algorithm = sig_line; // base64 "RU" is "E"; "X" makes it something else
    unknown_algorithm[0] = 'X';
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"not minisign at all", "hello world"},
        {"base64 of something else", base64("hello world")},
        {"only two lines", good.substr(0, good.find('\n', good.find('\n') + 1) + 1)},
        {"signature line not base64", replace_line(good, 1, "!!!!")},
        {"signature line too short",
         replace_line(good, 1, sig_line.substr(0, sig_line.size() - 8))},
        {"unknown algorithm", replace_line(good, 1, unknown_algorithm)},
        {"trusted comment without its prefix", replace_line(good, 2, "halvoro test release")},
        {"global signature missing", replace_line(good, 3, "")},
        {"first line not a comment", replace_line(good, 0, "comment: x")},
        {"extra line after the signature", good + "more\n"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_signature(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.name << ": accepted";
        EXPECT_EQ(parsed.error(), INVALID_ENCODING) << c.name;
    }
}

// Every "\n" becomes "\r\n", and the parsed signature must still verify the payload.
TEST(ParseSignature, ToleratesWindowsLineEndings) {
    std::string crlf;
    for (char ch : fixture("payload.minisig")) {
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    }
    const Status result = check(crlf, fixture("payload.bin"), 4096);
    EXPECT_TRUE(result.has_value()) << result.error();
}

TEST(ParsePublicKey, ReadsBothForms) {
    const std::string file = fixture("key.pub");
    const auto from_base64 = parse_public_key(base64(file));
    const auto from_text = parse_public_key(file);
    ASSERT_TRUE(from_base64.has_value()) << from_base64.error();
    ASSERT_TRUE(from_text.has_value()) << from_text.error();
    // The raw key file and its base64 must give the same key bytes and key id.
    EXPECT_EQ(from_base64->key, from_text->key);
    EXPECT_EQ(from_base64->key_id, from_text->key_id);
}

TEST(ParsePublicKey, RefusesMalformedKeys) {
    const std::string file = fixture("key.pub");
    const std::string key_line = line_of(file, 1);
    std::string unknown_algorithm = key_line;
    // Changing the second base64 character alters the leading algorithm bytes that the key line
    // decodes to.
    unknown_algorithm[1] = 'X';
    // The text forms tried are empty text, plain words, base64 of a file with only a comment line,
    // a key line cut to 20 characters, an unknown algorithm, and the file without its first
    // character.
    for (const std::string& text :
         {std::string(), std::string("not a key"), base64("untrusted comment: x\n"),
          base64(replace_line(file, 1, key_line.substr(0, 20))),
          base64(replace_line(file, 1, unknown_algorithm)), file.substr(1)}) {
        const auto key = parse_public_key(text);
        ASSERT_FALSE(key.has_value()) << '"' << text << "\": accepted";
        EXPECT_EQ(key.error(), INVALID_ENCODING);
    }
}

TEST(UpdateSigningKey, TheBuildSettingIsAKey) {
    const auto key = update_signing_key();
    // The configured setting is printed with the error, so a bad key shows up in the failure
    // message.
    EXPECT_TRUE(key.has_value()) << build::UPDATE_PUBKEY << ": " << key.error();
}

} // namespace
} // namespace halvoro::updater
