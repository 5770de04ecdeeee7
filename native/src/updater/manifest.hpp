#pragma once

#include "common/result.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace halvoro::updater {

// The installer is an NSIS one, so its own key comes first and the generic one second.
inline constexpr std::array<std::string_view, 2> PLATFORM_KEYS = {"windows-x86_64-nsis",
                                                                  "windows-x86_64"};

// What the update manifest offers.
struct Release {
    std::string version; // a valid semantic version
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;       // where the installer is downloaded
    std::string signature; // the minisign signature text of the installer
};

// The manifest object: `version`, optional `notes` and `pub_date`, and either `platforms`
// (the first of PLATFORM_KEYS that is present) or `url` and `signature` at the top level.
// Anything missing or of the wrong type fails.
Result<Release> parse_manifest(std::string_view body);

// The answer of the update endpoint: 204 or a version not above the running one is no
// update; any other 2xx must carry a readable manifest; every other status fails.
Result<std::optional<Release>> read_check_answer(int status, std::string_view body);

} // namespace halvoro::updater
