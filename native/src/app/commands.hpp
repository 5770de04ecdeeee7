#pragma once

// The program's fifteen commands behind one dispatcher.

#include "app/services.hpp"
#include "common/result.hpp"
#include "shell/json.hpp"
#include "shell/shell.hpp"
#include "state/app_state.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace halvoro::app {

inline constexpr std::string_view RUN_KEY =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view RUN_VALUE_NAME = "Halvoro";
inline constexpr std::string_view NOT_SIGNED_IN = "No has iniciado sesión";
inline constexpr std::string_view CUSTOM_DNS_CONTROL_CHARACTERS =
    "El DNS personalizado no puede contener saltos de línea ni caracteres de control";

// Event-loop thread. Runs the nine commands without network traffic inline and hands the six
// with it (and their argument checks) to one-shot tasks; false for any other name.
bool invoke_handler(shell::App& app, shell::Invoke& call,
                    const std::shared_ptr<const Services>& services);

// Arguments by key, with the bridge's texts for a missing key, a raw-bytes call and a value
// of another JSON type.
Result<bool> bool_arg(const shell::Invoke& call, std::string_view key);
Result<std::string> string_arg(const shell::Invoke& call, std::string_view key);

// The JSON forms of the records, keys in declaration order.
shell::Json to_json(const state::Settings& settings);
shell::Json to_json(const state::UserInfo& user);
shell::Json to_json(const ConnectionStatus& status);

// The pieces the tray shares with the commands.
struct ConnectCopy {
    HttpClientHandle client;
    std::string base_url;
    std::string user_id;
    std::string cookie;
    state::ToolPaths tool_paths;
    std::optional<std::string> custom_dns; // none when the setting is empty
    bool kill_switch = false;
};
ConnectCopy copy_for_connect(const state::AppStateFields& fields);
// After a successful bring-up: `connected` becomes true unless a teardown has started since
// the connect was asked for.
void mark_connected(const Services& services, state::AppState& state, ConnectGeneration connect);

} // namespace halvoro::app
