#pragma once

#include "common/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace halvoro::state {

// The user's four settings; field order is the JSON key order.
struct Settings {
    bool keep_in_background = true;
    bool launch_on_startup = false;
    std::string custom_dns;
    bool kill_switch = false;

    bool operator==(const Settings&) const = default;
};

// Keys in declaration order: the settings query's reply, and compact as text the settings
// file.
nlohmann::ordered_json settings_to_json(const Settings& settings);
std::string serialize_settings(const Settings& settings);

// Object or array form; `keep_in_background` and `launch_on_startup` are required.
Result<Settings> parse_settings(std::string_view text);

// "<base>/Halvoro/settings.json": the base is the "APPDATA" value when it is set and valid
// Unicode (used unchanged, so an empty value gives a path relative to the working folder),
// otherwise the temporary folder.
std::string settings_path_under(const std::optional<std::string>& appdata,
                                std::string_view temp_dir);

// Computed anew at every call from the environment.
std::string settings_path();

// The file's record, or the whole default record on any failure, silently; the file is
// never touched. Event-loop thread (setup).
Settings load_settings_from(const std::string& path);
Settings load_settings();

// Creates the missing folders and writes the file to a new file moved over the old one in
// one step, so a failed save leaves the old content; refuses a link or reparse point at the
// file or at its folder; fails with the OS error text of the step that failed.
// Given a copy of the record taken under the state lock; runs with the lock free.
Status save_settings_to(const std::string& path, const Settings& settings);
Status save_settings(const Settings& settings);

} // namespace halvoro::state
