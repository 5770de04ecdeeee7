#include "app/commands.hpp"

#include "common/format.hpp"
#include "common/text.hpp"
#include "platform/system.hpp"
#include "shell/fatal.hpp"

#include <array>
#include <utility>

namespace halvoro::app {
namespace {

using shell::CallJson;
using shell::Json;

// ---- Arguments ---------------------------------------------------------------------------

std::string found_text(const CallJson& value) {
    switch (value.type()) {
    case CallJson::value_t::null:
        return "null";
    case CallJson::value_t::boolean:
        return fill("boolean `{}`", value.get<bool>());
    case CallJson::value_t::number_integer:
    case CallJson::value_t::number_unsigned:
        return fill("integer `{}`", value.dump());
    case CallJson::value_t::number_float:
        return fill("floating point `{}`", value.dump());
    case CallJson::value_t::string:
        return fill("string {}", value.dump(-1, ' ', false, CallJson::error_handler_t::replace));
    case CallJson::value_t::array:
        return "sequence";
    default:
        return "map";
    }
}

std::string invalid_args(const shell::Invoke& call, std::string_view key, const std::string& why) {
    return fill("invalid args `{}` for command `{}`: {}", key, call.cmd, why);
}

Result<const CallJson*> raw_arg(const shell::Invoke& call, std::string_view key) {
    if (std::holds_alternative<shell::RawBytes>(call.payload)) {
        return fail(invalid_args(
            call, key,
            fill("command {} expected a value for key {} but the IPC call used a bytes payload",
                 call.cmd, key)));
    }
    const CallJson& args = std::get<CallJson>(call.payload);
    const auto found = args.is_object() ? args.find(key) : args.end();
    if (found == args.end()) {
        return fail(
            invalid_args(call, key, fill("command {} missing required key {}", call.cmd, key)));
    }
    return &*found;
}

// ---- Commands ----------------------------------------------------------------------------

struct Ctx {
    shell::App& app;
    const shell::Invoke& call;
    const Services& services;
    state::AppState* state;        // none only for the connection mode, which takes no state
    ConnectGeneration connect = 0; // the commands that connect: when they were asked for
};

using Body = Result<Json> (*)(const Ctx&);

Result<Json> saved(const Services& s, const state::Settings& settings) {
    if (auto status = s.save_settings(settings); !status) {
        return fail(status.error());
    }
    return Json(nullptr);
}

Result<Json> cmd_disconnect(const Ctx& c) {
    const auto wireguard = c.state->read([](const auto& f) { return f.tool_paths.wireguard; });
    c.services.disconnect_tunnel(wireguard);
    c.state->write([](auto& f) { f.connected = false; });
    return Json(nullptr);
}

Result<Json> cmd_get_settings(const Ctx& c) {
    return to_json(c.state->read([](const auto& f) { return f.settings; }));
}

Result<Json> cmd_set_keep_in_background(const Ctx& c) {
    auto value = bool_arg(c.call, "value");
    if (!value) {
        return fail(value.error());
    }
    state::Settings copy;
    c.state->write([&](auto& f) {
        f.settings.keep_in_background = *value;
        copy = f.settings;
    });
    return saved(c.services, copy);
}

Result<Json> cmd_set_kill_switch(const Ctx& c) {
    auto value = bool_arg(c.call, "value");
    if (!value) {
        return fail(value.error());
    }
    state::Settings copy;
    c.state->write([&](auto& f) {
        f.settings.kill_switch = *value;
        copy = f.settings;
    });
    return saved(c.services, copy);
}

// Line breaks and other control characters (C0, DEL, C1, U+2028, U+2029) in UTF-8.
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) {
            return true;
        }
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {
            return true;
        }
        if (b == 0xE2 && next == 0x80 && i + 2 < text.size()) {
            const auto third = static_cast<unsigned char>(text[i + 2]);
            if (third == 0xA8 || third == 0xA9) {
                return true;
            }
        }
    }
    return false;
}

Result<Json> cmd_set_custom_dns(const Ctx& c) {
    auto value = string_arg(c.call, "value");
    if (!value) {
        return fail(value.error());
    }
    const std::string trimmed(trim_unicode(*value));
    // The text goes into the tunnel's configuration file line by line.
    if (has_control_character(trimmed)) {
        return fail(std::string(CUSTOM_DNS_CONTROL_CHARACTERS));
    }
    state::Settings copy;
    c.state->write([&](auto& f) {
        f.settings.custom_dns = trimmed;
        copy = f.settings;
    });
    return saved(c.services, copy);
}

Result<Json> cmd_set_launch_on_startup(const Ctx& c) {
    auto value = bool_arg(c.call, "value");
    if (!value) {
        return fail(value.error());
    }
    const std::string reg = platform::join_path(c.services.system_dir(), "reg.exe");
    if (*value) {
        auto exe = c.services.executable_path();
        if (!exe) {
            return fail(exe.error());
        }
        // The path is one argument: reg stores it as the bare value.
        auto run = c.services.runner->run(
            platform::Command{reg,
                              {"add", std::string(RUN_KEY), "/v", std::string(RUN_VALUE_NAME), "/t",
                               "REG_SZ", "/d", *exe, "/f"},
                              {}});
        if (!run) {
            return fail(run.error());
        }
    } else {
        // Deleting a value that does not exist fails too, and that is no failure here.
        (void)c.services.runner->run(platform::Command{
            reg, {"delete", std::string(RUN_KEY), "/v", std::string(RUN_VALUE_NAME), "/f"}, {}});
    }
    state::Settings copy;
    c.state->write([&](auto& f) {
        f.settings.launch_on_startup = *value;
        copy = f.settings;
    });
    return saved(c.services, copy);
}

Result<Json> cmd_get_connection_mode(const Ctx& c) {
    const auto mode = c.services.current_connection_mode();
    return mode ? Json(*mode) : Json(nullptr);
}

Result<Json> cmd_get_status(const Ctx& c) {
    const auto wg = c.state->read([](const auto& f) { return f.tool_paths.wg; });
    ConnectionStatus status;
    if (c.services.is_tunnel_service_running()) {
        if (auto stats = c.services.read_tunnel_stats(wg)) {
            status = *stats;
        } else {
            status.connected = true;
            status.virtualIp = c.services.read_virtual_ip();
        }
    }
    c.state->write([&](auto& f) { f.connected = status.connected; });
    return to_json(status);
}

Result<Json> cmd_login(const Ctx& c) {
    auto username = string_arg(c.call, "username");
    if (!username) {
        return fail(username.error());
    }
    auto password = string_arg(c.call, "password");
    if (!password) {
        return fail(password.error());
    }
    auto user = c.services.cmd_login(*c.state, *username, *password);
    if (!user) {
        return fail(user.error());
    }
    return to_json(*user);
}

Result<Json> cmd_get_user(const Ctx& c) {
    auto user = c.services.cmd_get_user(*c.state);
    if (!user) {
        return fail(user.error());
    }
    return *user ? to_json(**user) : Json(nullptr);
}

Result<Json> cmd_get_public_ip(const Ctx& c) {
    auto ip = c.services.cmd_get_public_ip(*c.state);
    if (!ip) {
        return fail(ip.error());
    }
    return Json(*ip);
}

Result<Json> cmd_connect(const Ctx& c) {
    const auto copy = c.state->read([](const auto& f) -> std::optional<ConnectCopy> {
        if (!f.user) {
            return std::nullopt;
        }
        return copy_for_connect(f);
    });
    if (!copy) {
        return fail(std::string(NOT_SIGNED_IN));
    }
    auto config =
        c.services.fetch_config(copy->client, copy->base_url, copy->user_id, copy->cookie);
    if (!config) {
        return fail("[API] " + config.error());
    }
    if (auto up = c.services.connect_tunnel(c.connect, copy->tool_paths, *config, copy->custom_dns,
                                            copy->kill_switch);
        !up) {
        return fail("[WG] " + up.error());
    }
    mark_connected(c.services, *c.state, c.connect);
    return Json(nullptr);
}

Result<Json> cmd_guest_connect(const Ctx& c) {
    // Whoever is signed in is replaced by the guest.
    auto copy = c.state->read([](const auto& f) { return copy_for_connect(f); });
    auto guest = c.services.create_guest_session(copy.client, copy.base_url);
    if (!guest) {
        return fail("[API] " + guest.error());
    }
    if (auto stored = c.services.save_session(guest->user, guest->cookie); !stored) {
        return fail(stored.error());
    }
    c.state->write([&](auto& f) {
        f.user = guest->user;
        f.cookie = guest->cookie;
    });
    // From here on the guest stays signed in, whatever fails.
    auto config =
        c.services.fetch_config(copy.client, copy.base_url, guest->user.id, guest->cookie);
    if (!config) {
        return fail("[API] " + config.error());
    }
    if (auto up = c.services.connect_tunnel(c.connect, copy.tool_paths, *config, copy.custom_dns,
                                            copy.kill_switch);
        !up) {
        return fail("[WG] " + up.error());
    }
    mark_connected(c.services, *c.state, c.connect);
    return to_json(guest->user);
}

Result<Json> cmd_logout(const Ctx& c) {
    struct Copy {
        bool connected;
        HttpClientHandle client;
        std::string base_url;
        std::string cookie;
        std::string wireguard;
    };
    const auto copy = c.state->read([](const auto& f) {
        return Copy{f.connected, f.client, f.base_url, f.cookie.value_or(""),
                    f.tool_paths.wireguard};
    });
    // A connect not yet marked connected may be under way, or have failed after leaving a
    // relay and a route.
    const auto tear_down = [&] {
        c.services.disconnect_tunnel(copy.wireguard);
        c.state->write([](auto& f) { f.connected = false; });
    };
    if (copy.connected || c.services.connect_since_teardown()) {
        tear_down();
    }
    c.services.sign_out(copy.client, copy.base_url, copy.cookie);
    c.state->write([](auto& f) {
        f.user.reset();
        f.cookie.reset();
    });
    // A connect asked for while the request ran, with the user still signed in, must not
    // bring a tunnel up for nobody.
    if (c.services.connect_since_teardown()) {
        tear_down();
    }
    c.services.clear_session();
    return Json(nullptr);
}

struct Command {
    std::string_view name;
    bool task;
    Body body;
    bool connects = false;
};

constexpr std::array<Command, 15> COMMANDS{{
    {"cmd_login", true, cmd_login},
    {"cmd_logout", true, cmd_logout},
    {"cmd_get_user", true, cmd_get_user},
    {"cmd_connect", true, cmd_connect, true},
    {"cmd_guest_connect", true, cmd_guest_connect, true},
    {"cmd_disconnect", false, cmd_disconnect},
    {"cmd_get_status", false, cmd_get_status},
    {"cmd_prepare_update", false, cmd_disconnect},
    {"cmd_get_settings", false, cmd_get_settings},
    {"cmd_set_keep_in_background", false, cmd_set_keep_in_background},
    {"cmd_set_launch_on_startup", false, cmd_set_launch_on_startup},
    {"cmd_set_custom_dns", false, cmd_set_custom_dns},
    {"cmd_set_kill_switch", false, cmd_set_kill_switch},
    {"cmd_get_public_ip", true, cmd_get_public_ip},
    {"cmd_get_connection_mode", false, cmd_get_connection_mode},
}};

void run_body(shell::App& app, const shell::Invoke& call, const Services& services, Body body,
              ConnectGeneration connect) {
    const auto state = app.state<state::AppState>();
    if (!state) {
        shell::fatal("the application state is not installed");
    }
    auto result = body(Ctx{app, call, services, state.get(), connect});
    if (result) {
        call.reply.resolve(std::move(*result));
    } else {
        call.reply.reject(std::move(result.error()));
    }
}

} // namespace

Result<bool> bool_arg(const shell::Invoke& call, std::string_view key) {
    auto value = raw_arg(call, key);
    if (!value) {
        return fail(value.error());
    }
    if (!(*value)->is_boolean()) {
        return fail(invalid_args(
            call, key, fill("invalid type: {}, expected a boolean", found_text(**value))));
    }
    return (*value)->get<bool>();
}

Result<std::string> string_arg(const shell::Invoke& call, std::string_view key) {
    auto value = raw_arg(call, key);
    if (!value) {
        return fail(value.error());
    }
    if (!(*value)->is_string()) {
        return fail(invalid_args(call, key,
                                 fill("invalid type: {}, expected a string", found_text(**value))));
    }
    return (*value)->get<std::string>();
}

shell::Json to_json(const state::Settings& settings) {
    Json out = Json::object();
    out["keep_in_background"] = settings.keep_in_background;
    out["launch_on_startup"] = settings.launch_on_startup;
    out["custom_dns"] = settings.custom_dns;
    out["kill_switch"] = settings.kill_switch;
    return out;
}

shell::Json to_json(const state::UserInfo& user) {
    Json out = Json::object();
    out["id"] = user.id;
    out["username"] = user.username;
    out["role"] = user.role;
    return out;
}

shell::Json to_json(const ConnectionStatus& status) {
    Json out = Json::object();
    out["connected"] = status.connected;
    out["bytesReceived"] = status.bytesReceived;
    out["bytesSent"] = status.bytesSent;
    out["virtualIp"] = status.virtualIp ? Json(*status.virtualIp) : Json(nullptr);
    out["lastHandshake"] = status.lastHandshake ? Json(*status.lastHandshake) : Json(nullptr);
    return out;
}

void mark_connected(const Services& services, state::AppState& state, ConnectGeneration connect) {
    // Checked under the state lock: a teardown that started after the bring-up ended clears
    // the flag after this, or finds the generation changed.
    state.write([&](auto& f) {
        if (services.is_current_connect(connect)) {
            f.connected = true;
        }
    });
}

ConnectCopy copy_for_connect(const state::AppStateFields& f) {
    return ConnectCopy{f.client,
                       f.base_url,
                       f.user ? f.user->id : std::string(),
                       f.cookie.value_or(""),
                       f.tool_paths,
                       f.settings.custom_dns.empty() ? std::nullopt
                                                     : std::optional(f.settings.custom_dns),
                       f.settings.kill_switch};
}

bool invoke_handler(shell::App& app, shell::Invoke& call,
                    const std::shared_ptr<const Services>& services) {
    // Exact, case-sensitive names: "cmd_get_status " or "CMD_GET_STATUS" are unknown.
    const Command* command = nullptr;
    for (const Command& entry : COMMANDS) {
        if (entry.name == call.cmd) {
            command = &entry;
        }
    }
    if (command == nullptr) {
        return false;
    }
    if (!command->task) {
        run_body(app, call, *services, command->body, 0);
        return true;
    }
    // Here, not in the task: a teardown asked for after this call must cancel it, however
    // late its task starts.
    const ConnectGeneration connect = command->connects ? services->begin_connect() : 0;
    app.spawn([&app, services, body = command->body, connect, taken = std::move(call)] {
        run_body(app, taken, *services, body, connect);
    });
    return true;
}

} // namespace halvoro::app
