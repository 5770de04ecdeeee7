#pragma once

#include "common/result.hpp"
#include "platform/http.hpp"
#include "updater/manifest.hpp"

#include <optional>
#include <string>
#include <vector>

namespace halvoro::updater {

inline constexpr std::string_view NO_ENDPOINT = "no update endpoint is set";

// Asks each endpoint in turn; the first whose answer can be read decides: a release newer
// than the running one, or none. When none can, the last one's failure is the answer. Runs
// on the calling thread, for as long as the requests take.
Result<std::optional<Release>> check_for_update(platform::HttpClient& client,
                                                const std::vector<std::string>& endpoints);

} // namespace halvoro::updater
