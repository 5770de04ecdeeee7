#pragma once

// A stand-in HTTP client whose every answer comes from the test's function, for the tests
// that hold a request at a gate while another command runs. Its answers are ones the real
// clients give (tests/platform/http_test.cpp holds them to that).

#include "platform/http.hpp"

#include <functional>
#include <utility>

namespace halvoro::testing {

class ScriptedClient final : public platform::HttpClient {
public:
    using Answer = std::function<platform::HttpResult(const platform::HttpRequest&)>;
    explicit ScriptedClient(Answer answer) : answer_(std::move(answer)) {}
    platform::HttpResult send(const platform::HttpRequest& request) override {
        return answer_(request);
    }

private:
    Answer answer_;
};

// The path of a request to the base URL, e.g. "/api/me".
inline std::string path_of(const platform::HttpRequest& request) {
    const auto url = platform::parse_http_url(request.url);
    return url ? url->path_and_query : std::string();
}

} // namespace halvoro::testing
