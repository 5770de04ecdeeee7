/*
 * Tests the installer download two ways: InstallerDownload driven by hand through begin, started,
 * chunk and finish, and download_installer driven through ScriptedDownload, an HttpClient that
 * calls the request's head and chunk callbacks the way the HTTP layer does. Both report progress
 * as JSON messages, collected here as text, and on success give a VerifiedInstaller whose file
 * matched its signature under a public key read from fixtures. The tests check the order and
 * content of the messages, that a file failing the check is removed with its folder, that a
 * signature that cannot match is refused before any byte is taken, and the error text each failure
 * ends in.
 */
#include "updater/download.hpp"

#include "platform/system.hpp"
#include "updater/fixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <vector>

namespace halvoro::updater {
namespace {

using testing::fixture;

// Fails the test when the fixture key doesn't parse but still returns a default key, so the caller
// runs on and fails in its own way.
PublicKey key_of(const std::string& file) {
    auto key = parse_public_key(fixture(file));
    EXPECT_TRUE(key.has_value()) << key.error();
    return key.value_or(PublicKey{});
}

// Only the version, URL and signature matter here; the two middle fields stay default.
Release release_with(const std::string& signature) {
    return Release{"0.7.0", {}, {}, "https://dl.example/setup.exe", signature};
}

// result starts as an error so a feed that never reaches finish can't look successful.
struct Fed {
    std::vector<std::string> messages;
    Result<VerifiedInstaller> result = fail("not run");
};

// Feeds the bytes the way the HTTP layer does, in pieces of `piece`.
Fed download(const std::string& signature, const std::string& body, std::size_t piece,
             std::optional<std::uint64_t> length, const PublicKey& key = key_of("key.pub")) {
    // Follows the HTTP layer's order: begin, started with the announced length, each piece, then
    // finish; the first failure stops the feed and becomes the result.
    Fed fed;
    auto d = InstallerDownload::begin(
        release_with(signature), key, platform::temp_dir(),
        [&](const ProgressMessage& m) { fed.messages.push_back(m.dump()); });
    // begin fails before any message is sent, so messages stay empty in that case.
    if (!d) {
        fed.result = fail(d.error());
        return fed;
    }
    d->started(length);
    // substr clips the last piece, so 1000 bytes in pieces of 500 gives two pieces and in pieces
    // of 1000 gives one.
    for (std::size_t at = 0; at < body.size(); at += piece) {
        if (auto written = d->chunk(std::string_view(body).substr(at, piece)); !written) {
            fed.result = fail(written.error());
            return fed;
        }
    }
    fed.result = d->finish();
    return fed;
}

TEST(ProgressMessages, ThousandBytesInTwoPieces) {
    // Only the messages are checked; the result is not looked at.
    const Fed fed = download(fixture("payload.minisig"), std::string(1000, 'x'), 500, 1000);
    EXPECT_EQ(fed.messages, (std::vector<std::string>{
                                R"({"event":"Started","data":{"contentLength":1000}})",
                                R"({"event":"Progress","data":{"chunkLength":500}})",
                                R"({"event":"Progress","data":{"chunkLength":500}})",
                                R"({"event":"Finished"})",
                            }));
}

TEST(ProgressMessages, UnannouncedLengthIsNull) {
    // An unannounced length is written as JSON null, not as 0.
    const Fed fed = download(fixture("payload.minisig"), std::string(1000, 'x'), 1000, {});
    EXPECT_EQ(fed.messages, (std::vector<std::string>{
                                R"({"event":"Started","data":{"contentLength":null}})",
                                R"({"event":"Progress","data":{"chunkLength":1000}})",
                                R"({"event":"Finished"})",
                            }));
}

TEST(InstallerDownload, KeepsTheVerifiedFileLocked) {
    const std::string payload = fixture("payload.bin");
    Fed fed = download(fixture("payload.minisig"), payload, 16384, payload.size());
    ASSERT_TRUE(fed.result.has_value()) << fed.result.error();
    VerifiedInstaller& installer = *fed.result;
    EXPECT_EQ(installer.version, "0.7.0");
    // The file is named after the release version, here Halvoro-0.7.0-setup.exe.
    EXPECT_TRUE(installer.file->path().ends_with("Halvoro-0.7.0-setup.exe"))
        << installer.file->path();
    // Others may still read it while it is locked.
    const auto on_disk = platform::read_file(installer.file->path());
    ASSERT_TRUE(on_disk.has_value()) << on_disk.error();
    // Compared with == so a mismatch prints only the two sizes, not the whole payload.
    EXPECT_TRUE(*on_disk == payload)
        << on_disk->size() << " bytes on disk, " << payload.size() << " downloaded";
    // remove() must succeed while the installer still holds the file, and the path must then be
    // gone.
    EXPECT_TRUE(installer.file->remove().has_value());
    EXPECT_FALSE(platform::path_exists(installer.file->path()));
}

TEST(InstallerDownload, DeletesAFileThatFailsTheCheck) {
    std::string tampered = fixture("payload.bin");
    // Flipping a single bit of one byte must be enough to fail verification.
    tampered[10] ^= 0x20;
    auto d = InstallerDownload::begin(release_with(fixture("payload.minisig")), key_of("key.pub"),
                                      platform::temp_dir(), [](const ProgressMessage&) {});
    ASSERT_TRUE(d.has_value()) << d.error();
    // The path is taken before finish, because after a failed check it no longer exists.
    const std::string path = d->path();
    d->started(tampered.size());
    ASSERT_TRUE(d->chunk(tampered).has_value());
    const auto result = d->finish();
    ASSERT_FALSE(result.has_value()) << "a changed installer was accepted";
    EXPECT_EQ(result.error(), VERIFICATION_FAILED);
    EXPECT_FALSE(platform::path_exists(path)) << path << " was left behind";
    // The folder holding the download must go too, so a failed check leaves nothing behind.
    EXPECT_FALSE(platform::path_exists(platform::parent_path(path)))
        << "its folder was left behind";
}

// A signature made with another key or text that isn't a signature can never verify, so begin
// refuses with the matching text and no progress is reported.
TEST(InstallerDownload, RefusesBeforeDownloadingWhenTheSignatureCannotHold) {
    const struct {
        const char* name;
        std::string signature;
        std::string_view text;
    } cases[] = {
        {"another key", fixture("payload.other-key.minisig"), OTHER_KEY},
        {"not a signature", "garbage", INVALID_ENCODING},
    };
    for (const auto& c : cases) {
        const Fed fed = download(c.signature, "bytes", 5, 5);
        ASSERT_FALSE(fed.result.has_value()) << c.name;
        EXPECT_EQ(fed.result.error(), c.text) << c.name;
        EXPECT_TRUE(fed.messages.empty()) << c.name << ": progress was reported";
    }
}

// Answers the installer's GET the way the HTTP layer does: the head, then the pieces.
class ScriptedDownload final : public platform::HttpClient {
public:
    // Status and headers go to on_head, pieces to on_chunk in order; complete and failure script
    // how the reply ends.
    int status = 200;
    std::vector<platform::HttpHeader> headers;
    std::vector<std::string> pieces;
    bool complete = true;
    std::optional<platform::HttpFailure> failure;

    // Records the URL, then either fails outright or calls on_head and feeds each piece to
    // on_chunk.
    platform::HttpResult send(const platform::HttpRequest& request) override {
        url = request.url;
        if (failure) {
            return std::unexpected(*failure);
        }
        request.on_head(status, headers);
        for (const auto& piece : pieces) {
            if (!request.on_chunk(piece)) {
                // A declined piece ends the reply as incomplete, and the remaining pieces are not
                // sent.
                return platform::HttpResponse{status, headers, "", false};
            }
        }
        // complete false stands for a connection that closed before the body ended.
        return platform::HttpResponse{status, headers, "", complete};
    }
    std::string url;
};

TEST(DownloadInstaller, StreamsTheInstallerAndReportsWhatEndedIt) {
    const std::string payload = fixture("payload.bin");
    // The payload split in two, so two Progress messages are expected for a full download.
    const std::string half = payload.substr(0, payload.size() / 2);
    const std::string rest = payload.substr(half.size());
    const std::string length = std::to_string(payload.size());
    // Builds the Progress line expected for one piece from its size.
    const auto progress = [](const std::string& piece) {
        return R"({"event":"Progress","data":{"chunkLength":)" + std::to_string(piece.size()) +
               "}}";
    };
    // A chunked transfer or a non-numeric Content-Length announces no length; a 404 or a failed
    // send produces no message at all; a cut body reports progress but no Finished and fails
    // before verification.
    const struct {
        const char* name;
        int status;
        std::vector<platform::HttpHeader> headers;
        bool complete;
        std::optional<platform::HttpFailure> failure;
        std::string error; // empty when the installer is verified
        std::vector<std::string> messages;
    } cases[] = {
        {"verified in two pieces",
         200,
         {{"Content-Length", length}},
         true,
         {},
         "",
         {R"({"event":"Started","data":{"contentLength":)" + length + "}}", progress(half),
          progress(rest), R"({"event":"Finished"})"}},
        {"a chunked body announces no length",
         200,
         {{"Content-Length", length}, {"Transfer-Encoding", "chunked"}},
         true,
         {},
         "",
         {R"({"event":"Started","data":{"contentLength":null}})", progress(half), progress(rest),
          R"({"event":"Finished"})"}},
        {"a length that is no number is none",
         200,
         {{"Content-Length", "12ab"}},
         true,
         {},
         "",
         {R"({"event":"Started","data":{"contentLength":null}})", progress(half), progress(rest),
          R"({"event":"Finished"})"}},
        {"a refused download writes nothing",
         404,
         {},
         true,
         {},
         "Download request failed with status: 404",
         {}},
        {"no reply",
         200,
         {},
         true,
         platform::HttpFailure{platform::HttpFailureKind::send, "https://dl.example/setup.exe"},
         "error sending request for url (https://dl.example/setup.exe)",
         {}},
        {"a body cut short is never checked",
         200,
         {},
         false,
         {},
         "error decoding response body",
         {R"({"event":"Started","data":{"contentLength":null}})", progress(half), progress(rest)}},
    };
    for (const auto& c : cases) {
        // A fresh client per row so the recorded URL comes from this row's request.
        ScriptedDownload client;
        client.status = c.status;
        client.headers = c.headers;
        client.pieces = {half, rest};
        client.complete = c.complete;
        client.failure = c.failure;
        std::vector<std::string> messages;
        auto installer = download_installer(
            client, release_with(fixture("payload.minisig")), key_of("key.pub"),
            platform::temp_dir(), [&](const ProgressMessage& m) { messages.push_back(m.dump()); });
        // Every row, failing or not, must have asked for the release's URL.
        EXPECT_EQ(client.url, "https://dl.example/setup.exe") << c.name;
        EXPECT_EQ(messages, c.messages) << c.name;
        if (c.error.empty()) {
            ASSERT_TRUE(installer.has_value()) << c.name << ": " << installer.error();
            EXPECT_EQ(installer->version, "0.7.0") << c.name;
            // Removing the verified file keeps rows from leaving installers in the temporary
            // folder.
            EXPECT_TRUE(installer->file->remove().has_value()) << c.name;
        } else {
            ASSERT_FALSE(installer.has_value()) << c.name;
            EXPECT_EQ(installer.error(), c.error) << c.name;
        }
    }
}

} // namespace
} // namespace halvoro::updater
