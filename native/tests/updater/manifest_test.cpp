/*
 * Tests read_check_answer, which turns the update check's HTTP status and body into a failure, no
 * update, or an offered release. It also tests parse_manifest, which reads every field of a
 * release. The check cases form one table run through a single parameterized test. Each row names
 * the outcome and, for an update, the installer URL that manifest selection must pick. The version
 * rows assume a running version of 0.6.6: that version, a lower one and a pre-release of it all
 * give no update.
 */
#include "updater/manifest.hpp"

#include <gtest/gtest.h>

namespace halvoro::updater {
namespace {

// Fails means the Result holds an error; NoUpdate means a successful check with an empty optional;
// Update means the optional holds a release.
enum class Outcome { NoUpdate, Update, Fails };

struct CheckCase {
    const char* name;
    int status;
    const char* body;
    Outcome outcome;
    // Left empty for rows that expect no update or a failure, where it is never compared.
    const char* url = ""; // for an update: the installer chosen
};

// A bare platform entry with no version, used only as the body of the 500 row, which must fail
// whatever the body holds.
const char* const ENTRY = R"({"url":"https://dl.example/nsis.exe","signature":"sig-nsis"})";

// Googletest calls this to print a failing row by its name instead of dumping the struct's bytes.
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

class CheckAnswer : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckAnswer, GivesTheExpectedOutcome) {
    const CheckCase& c = GetParam();
    // The answer nests an optional release inside a Result: the outer layer says whether the check
    // worked, the inner one whether an update is offered.
    const auto answer = read_check_answer(c.status, c.body);
    switch (c.outcome) {
    case Outcome::Fails:
        EXPECT_FALSE(answer.has_value()) << "expected a failed check, got "
                                         << (answer && *answer ? (*answer)->version : "no update");
        break;
    case Outcome::NoUpdate:
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_FALSE(answer->has_value()) << "offered " << (*answer)->version;
        break;
    case Outcome::Update:
        ASSERT_TRUE(answer.has_value()) << answer.error();
        ASSERT_TRUE(answer->has_value()) << "expected an update";
        EXPECT_EQ((*answer)->url, c.url);
        break;
    }
}

// Status rows: 204 means no update whatever the body, 200 and 201 both read the body, and 404, 500
// and 302 fail. URL rows: a windows-x86_64-nsis entry is chosen before windows-x86_64, and a
// matching platforms entry beats the top-level url. A platforms map with neither key fails rather
// than falling back. An entry without a signature fails. A null notes field counts as absent, but
// notes of any other non-text type fail.
INSTANTIATE_TEST_SUITE_P(
    Manifests, CheckAnswer,
    ::testing::Values(
        CheckCase{"NoContentIsNoUpdate", 204, "", Outcome::NoUpdate},
        CheckCase{"NoContentIgnoresAnyBody", 204, "not json", Outcome::NoUpdate},
        CheckCase{"EqualVersion", 200,
                  R"({"version":"0.6.6","url":"https://dl.example/a.exe","signature":"s"})",
                  Outcome::NoUpdate},
        CheckCase{"LowerVersion", 200,
                  R"({"version":"0.6.5","url":"https://dl.example/a.exe","signature":"s"})",
                  Outcome::NoUpdate},
        CheckCase{"PreReleaseOfTheRunningVersion", 200,
                  R"({"version":"0.6.6-rc.2","url":"https://dl.example/a.exe","signature":"s"})",
                  Outcome::NoUpdate},
        CheckCase{"NextPatch", 200,
                  R"({"version":"0.6.7","url":"https://dl.example/a.exe","signature":"s"})",
                  Outcome::Update, "https://dl.example/a.exe"},
        CheckCase{"NextMinor", 201,
                  R"({"version":"0.7.0","url":"https://dl.example/a.exe","signature":"s"})",
                  Outcome::Update, "https://dl.example/a.exe"},
        CheckCase{"PreReleaseOfANewerVersion", 200,
                  R"({"version":"0.6.7-beta.1","url":"https://dl.example/a.exe","signature":"s"})",
                  Outcome::Update, "https://dl.example/a.exe"},
        CheckCase{"NsisKeyBeforeGeneric", 200,
                  R"({"version":"0.7.0","notes":"n","pub_date":"2026-01-02T03:04:05Z","platforms":{
                      "windows-x86_64":{"url":"https://dl.example/generic.exe","signature":"g"},
                      "windows-x86_64-nsis":{"url":"https://dl.example/nsis.exe","signature":"s"}}})",
                  Outcome::Update, "https://dl.example/nsis.exe"},
        CheckCase{"OnlyGenericKey", 200,
                  R"({"version":"0.7.0","platforms":{
                      "windows-x86_64":{"url":"https://dl.example/generic.exe","signature":"g"}}})",
                  Outcome::Update, "https://dl.example/generic.exe"},
        CheckCase{"NeitherKey", 200,
                  R"({"version":"0.7.0","platforms":{
                      "linux-x86_64":{"url":"https://dl.example/x","signature":"g"}}})",
                  Outcome::Fails},
        CheckCase{"PlatformsWinOverTopLevel", 200,
                  R"({"version":"0.7.0","url":"https://dl.example/top.exe","signature":"t",
                      "platforms":{"windows-x86_64":{"url":"https://dl.example/generic.exe","signature":"g"}}})",
                  Outcome::Update, "https://dl.example/generic.exe"},
        CheckCase{"PlatformEntryWithoutSignature", 200,
                  R"({"version":"0.7.0","platforms":{
                      "windows-x86_64-nsis":{"url":"https://dl.example/nsis.exe"}}})",
                  Outcome::Fails},
        CheckCase{"TopLevelWithoutSignature", 200,
                  R"({"version":"0.7.0","url":"https://dl.example/a.exe"})", Outcome::Fails},
        CheckCase{"TopLevelWithoutUrl", 200, R"({"version":"0.7.0","signature":"s"})",
                  Outcome::Fails},
        CheckCase{"WithoutVersion", 200, R"({"url":"https://dl.example/a.exe","signature":"s"})",
                  Outcome::Fails},
        CheckCase{"VersionNotSemver", 200,
                  R"({"version":"v0.7","url":"https://dl.example/a.exe","signature":"s"})",
                  Outcome::Fails},
        CheckCase{"VersionNotText", 200,
                  R"({"version":7,"url":"https://dl.example/a.exe","signature":"s"})",
                  Outcome::Fails},
        CheckCase{
            "NotesOfWrongType", 200,
            R"({"version":"0.7.0","notes":5,"url":"https://dl.example/a.exe","signature":"s"})",
            Outcome::Fails},
        CheckCase{
            "NullNotesAreNone", 200,
            R"({"version":"0.7.0","notes":null,"url":"https://dl.example/a.exe","signature":"s"})",
            Outcome::Update, "https://dl.example/a.exe"},
        CheckCase{"NotJson", 200, "<html>maintenance</html>", Outcome::Fails},
        CheckCase{"EmptyBody", 200, "", Outcome::Fails},
        CheckCase{"JsonButNotObject", 200, R"(["0.7.0"])", Outcome::Fails},
        CheckCase{"NotFound", 404, "", Outcome::Fails},
        CheckCase{"ServerError", 500, ENTRY, Outcome::Fails},
        CheckCase{"RedirectNotFollowedHere", 302, "", Outcome::Fails}),
    [](const auto& row) { return std::string(row.param.name); });

// The url and signature come from the nsis platform entry, since this manifest has no top-level
// ones.
TEST(ParseManifest, KeepsEveryField) {
    const auto release = parse_manifest(
        R"({"version":"0.7.0","notes":"Mejoras","pub_date":"2026-01-02T03:04:05Z",
            "platforms":{"windows-x86_64-nsis":{"url":"https://dl.example/nsis.exe","signature":"sig"}}})");
    ASSERT_TRUE(release.has_value()) << release.error();
    EXPECT_EQ(release->version, "0.7.0");
    EXPECT_EQ(release->notes, "Mejoras");
    EXPECT_EQ(release->pub_date, "2026-01-02T03:04:05Z");
    EXPECT_EQ(release->url, "https://dl.example/nsis.exe");
    EXPECT_EQ(release->signature, "sig");
}

} // namespace
} // namespace halvoro::updater
