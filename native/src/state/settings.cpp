#include "state/settings.hpp"

#include "common/text.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "state/json_read.hpp"

#include <array>

namespace halvoro::state {
namespace {

constexpr std::array<std::string_view, 4> SETTINGS_FIELDS{"keep_in_background", "launch_on_startup",
                                                          "custom_dns", "kill_switch"};

Result<Settings> settings_from_json(const Json& value) {
    auto fields = record_fields(value, "struct Settings", SETTINGS_FIELDS, 2);
    if (!fields) {
        return fail(fields.error());
    }
    // Absent optional fields keep these defaults.
    Settings settings{.keep_in_background = true,
                      .launch_on_startup = false,
                      .custom_dns = "",
                      .kill_switch = false};
    for (const Status& read : {read_field((*fields)[0], settings.keep_in_background),
                               read_field((*fields)[1], settings.launch_on_startup),
                               read_field((*fields)[2], settings.custom_dns),
                               read_field((*fields)[3], settings.kill_switch)}) {
        HALVORO_TRY(read);
    }
    return settings;
}

} // namespace

OrderedJson settings_to_json(const Settings& settings) {
    OrderedJson out = OrderedJson::object();
    out["keep_in_background"] = settings.keep_in_background;
    out["launch_on_startup"] = settings.launch_on_startup;
    out["custom_dns"] = settings.custom_dns;
    out["kill_switch"] = settings.kill_switch;
    return out;
}

std::string serialize_settings(const Settings& settings) {
    return write_json(settings_to_json(settings));
}

Result<Settings> parse_settings(std::string_view text) {
    const auto value = parse_json_strict(text);
    if (!value) {
        return fail(value.error());
    }
    return settings_from_json(*value);
}

std::string settings_path_under(const std::optional<std::string>& appdata,
                                std::string_view temp_dir) {
    const std::string base = appdata ? *appdata : std::string(temp_dir);
    return platform::join_path(platform::join_path(base, "Halvoro"), "settings.json");
}

std::string settings_path() {
    return settings_path_under(platform::env_var("APPDATA"), platform::temp_dir());
}

Settings load_settings_from(const std::string& path) {
    const auto bytes = platform::read_file(path);
    if (!bytes || !is_valid_utf8(*bytes)) {
        return Settings{};
    }
    return parse_settings(*bytes).value_or(Settings{});
}

Settings load_settings() {
    return load_settings_from(settings_path());
}

Status save_settings_to(const std::string& path, const Settings& settings) {
    // A folder that cannot be made is reported by the write that follows. The program runs
    // elevated in a folder the user controls: the new content goes to a new file moved over
    // the old one, never written through a link there, and a failed save keeps the old.
    (void)platform::create_directories(platform::parent_path(path));
    return platform::replace_file(path, serialize_settings(settings));
}

Status save_settings(const Settings& settings) {
    return save_settings_to(settings_path(), settings);
}

} // namespace halvoro::state
