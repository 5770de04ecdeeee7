/*
 * Tests check_for_update against ScriptedEndpoints, an HttpClient that returns a canned result for
 * each URL and logs every URL it is asked. Each table row names its endpoints "a", "b", and so on
 * in order, scripts one answer for each, then checks the outcome and how many endpoints were
 * asked. Together the rows show that the check moves past failures and incomplete bodies, stops at
 * the first answer it can read, and reports the last failure when none can be read.
 */
#include "updater/check.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace halvoro::updater {
namespace {

using platform::HttpFailure;
using platform::HttpFailureKind;
using platform::HttpResponse;
using platform::HttpResult;

// An update answer for version 99.0.0; rows expect this version back when it decides.
const std::string NEWER = R"({"version":"99.0.0","url":"https://dl.example/setup.exe",)"
                          R"("signature":"s"})";

// Answers each URL as scripted and records the order in which they were asked.
class ScriptedEndpoints final : public platform::HttpClient {
public:
    std::map<std::string, HttpResult> answers;
    std::vector<std::string> asked;

    HttpResult send(const platform::HttpRequest& request) override {
        asked.push_back(request.url);
        // at() throws for a URL with no script, so asking one endpoint too many fails the test.
        return answers.at(request.url);
    }
};

TEST(CheckForUpdate, TheFirstReadableAnswerDecides) {
    const HttpResult unreachable = std::unexpected(HttpFailure{HttpFailureKind::send, "a"});
    // Status 200 but complete is false and only the first ten bytes of NEWER arrive, so the body
    // is cut short.
    const HttpResult cut_short = HttpResponse{200, {}, NEWER.substr(0, 10), false};
    const HttpResult no_update = HttpResponse{204, {}, "", true};
    const HttpResult newer = HttpResponse{200, {}, NEWER, true};
    const HttpResult busy = HttpResponse{500, {}, "busy", true};
    // The text for a 500 comes from read_check_answer itself, so the row doesn't fix its wording.
    const std::string busy_text = read_check_answer(500, "busy").error();
    const struct {
        const char* name;
        std::vector<HttpResult> answers;    // for endpoints "a", "b", …
        std::optional<std::string> version; // the release found, or "" for none
        std::string error;                  // when the check fails
        std::size_t asked;
    } cases[] = {
        {"no endpoint is set", {}, {}, std::string(NO_ENDPOINT), 0},
        {"an unreachable endpoint gives way to the next", {unreachable, no_update}, "", "", 2},
        {"a body cut short gives way to the next", {cut_short, newer}, "99.0.0", "", 2},
        {"no update from the first ends the check", {no_update, newer}, "", "", 1},
        {"the last failure is the answer", {unreachable, busy}, {}, busy_text, 2},
        {"a lone failure keeps its own text",
         {unreachable},
         {},
         "error sending request for url (a)",
         1},
        {"a cut body names its endpoint's failure",
         {cut_short},
         {},
         "error decoding response body",
         1},
    };
    for (const auto& c : cases) {
        ScriptedEndpoints client;
        std::vector<std::string> endpoints;
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            // Endpoint i is named by the letter 'a' + i, e.g. the third is "c".
            endpoints.push_back(std::string(1, char('a' + i)));
            client.answers.emplace(endpoints.back(), c.answers[i]);
        }
        const auto found = check_for_update(client, endpoints);
        // No version means the check must fail with the row's error text; an empty version means
        // success with no release.
        if (!c.version) {
            ASSERT_FALSE(found.has_value()) << c.name;
            EXPECT_EQ(found.error(), c.error) << c.name;
        } else {
            ASSERT_TRUE(found.has_value()) << c.name << ": " << found.error();
            // found holds an optional release: empty means no update, otherwise its version is
            // compared.
            EXPECT_EQ(*found ? (*found)->version : "", *c.version) << c.name;
        }
        // Exactly the first `asked` endpoints, in order, may have been contacted.
        EXPECT_EQ(client.asked,
                  std::vector<std::string>(endpoints.begin(), endpoints.begin() + c.asked))
            << c.name;
    }
}

} // namespace
} // namespace halvoro::updater
