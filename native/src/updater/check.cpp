/*
 * Walks the update endpoints in order, sending a plain GET to each and handing its status and body
 * to read_check_answer. The first readable answer is returned at once; otherwise the text of the
 * last failure seen is returned.
 */
#include "updater/check.hpp"

namespace halvoro::updater {

Result<std::optional<Release>> check_for_update(platform::HttpClient& client,
                                                const std::vector<std::string>& endpoints) {
    // With an empty endpoint list the loop never runs, so NO_ENDPOINT is the answer.
    std::string failure(NO_ENDPOINT);
    for (const auto& endpoint : endpoints) {
        platform::HttpRequest request;
        request.url = endpoint;
        auto response = client.send(request);
        if (!response) {
            failure = response.error().text();
            continue;
        }
        if (!response->body_complete) {
            failure = platform::HttpFailure{platform::HttpFailureKind::decode, endpoint}.text();
            continue;
        }
        auto answer = read_check_answer(response->status, response->body);
        if (answer) {
            return answer;
        }
        failure = answer.error();
    }
    return fail(failure);
}

} // namespace halvoro::updater
