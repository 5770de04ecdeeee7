#include "app/commands.hpp"

#include "app/connect.hpp"
#include "app/login_task.hpp"
#include "common/format.hpp"
#include "common/text.hpp"
#include "shell/fatal.hpp"
#include "state/user.hpp"
#include "wireguard/config.hpp"
#include "wireguard/status.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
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

// The status reply, keys in declaration order.
Json to_json(const wireguard::ConnectionStatus& status) {
    Json out = Json::object();
    out["connected"] = status.connected;
    out["bytesReceived"] = status.bytesReceived;
    out["bytesSent"] = status.bytesSent;
    out["virtualIp"] = status.virtualIp ? Json(*status.virtualIp) : Json(nullptr);
    out["lastHandshake"] = status.lastHandshake ? Json(*status.lastHandshake) : Json(nullptr);
    return out;
}

// Setters take turns, each for the whole of its change: the next settings are computed from
// the stored ones, saved, and stored only once saved, so a failed save changes nothing and no
// setter's change is lost to another's. The state lock is taken only to copy out and store.
std::mutex& settings_turn() {
    static std::mutex turn;
    return turn;
}

state::Settings stored_settings(const Ctx& c) {
    return c.state->read([](const auto& f) { return f.settings; });
}

// Under the settings turn.
Result<Json> save_and_store(const Ctx& c, const state::Settings& next) {
    HALVORO_TRY(c.services.state.save_settings(next));
    c.state->write([&](auto& f) { f.settings = next; });
    return Json(nullptr);
}

template <class Change> Result<Json> store_settings(const Ctx& c, Change change) {
    std::lock_guard turn(settings_turn());
    state::Settings next = stored_settings(c);
    change(next);
    return save_and_store(c, next);
}

Result<Json> set_flag(const Ctx& c, bool state::Settings::*flag) {
    auto value = bool_arg(c.call, "value");
    if (!value) {
        return fail(value.error());
    }
    return store_settings(c, [&](state::Settings& s) { s.*flag = *value; });
}

Result<Json> cmd_disconnect(const Ctx& c) {
    const auto wireguard = c.state->read([](const auto& f) { return f.tool_paths.wireguard; });
    c.services.tunnel.disconnect_tunnel(wireguard);
    c.state->write([](auto& f) { f.connected = false; });
    return Json(nullptr);
}

Result<Json> cmd_get_settings(const Ctx& c) {
    return state::settings_to_json(c.state->read([](const auto& f) { return f.settings; }));
}

Result<Json> cmd_set_keep_in_background(const Ctx& c) {
    return set_flag(c, &state::Settings::keep_in_background);
}

Result<Json> cmd_set_kill_switch(const Ctx& c) {
    return set_flag(c, &state::Settings::kill_switch);
}

Result<Json> cmd_set_custom_dns(const Ctx& c) {
    auto value = string_arg(c.call, "value");
    if (!value) {
        return fail(value.error());
    }
    std::string trimmed(trim_unicode(*value));
    // Refused here already, so a text the connect would refuse is never stored.
    HALVORO_TRY(wireguard::check_custom_dns(trimmed));
    return store_settings(c, [&](state::Settings& s) { s.custom_dns = std::move(trimmed); });
}

Result<Json> cmd_set_launch_on_startup(const Ctx& c) {
    auto value = bool_arg(c.call, "value");
    if (!value) {
        return fail(value.error());
    }
    std::lock_guard turn(settings_turn());
    const state::Settings before = stored_settings(c);
    HALVORO_TRY(set_start_at_login(c.services.system, *value));
    state::Settings next = before;
    next.launch_on_startup = *value;
    auto stored = save_and_store(c, next);
    if (!stored && before.launch_on_startup != *value) {
        // The setting stays as it was, and so does what the system starts at sign-in.
        (void)set_start_at_login(c.services.system, before.launch_on_startup);
    }
    return stored;
}

Result<Json> cmd_get_connection_mode(const Ctx& c) {
    const auto mode = c.services.tunnel.current_connection_mode();
    return mode ? Json(*mode) : Json(nullptr);
}

Result<Json> cmd_get_status(const Ctx& c) {
    const auto wg = c.state->read([](const auto& f) { return f.tool_paths.wg; });
    const wireguard::ConnectionStatus status = c.services.tunnel.connection_status(wg);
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
    auto user = c.services.api.login(*c.state, *username, *password);
    if (!user) {
        return fail(user.error());
    }
    return state::user_info_to_json(*user);
}

Result<Json> cmd_get_user(const Ctx& c) {
    auto user = c.services.api.get_user(*c.state);
    if (!user) {
        return fail(user.error());
    }
    return *user ? state::user_info_to_json(**user) : Json(nullptr);
}

Result<Json> cmd_get_public_ip(const Ctx& c) {
    auto ip = c.services.api.get_public_ip(*c.state);
    if (!ip) {
        return fail(ip.error());
    }
    return Json(std::move(*ip));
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
    HALVORO_TRY(connect(c.services, *c.state, *copy, c.connect));
    return Json(nullptr);
}

// In the session turn: the guest session is stored, then signed in, unless a sign-in or
// sign-out since `session` was copied has the last word.
Status sign_in_guest(const Ctx& c, const api::Session& guest, std::uint64_t session) {
    if (c.state->read([&](const auto& f) { return f.session_generation != session; })) {
        return fail(std::string(NOT_SIGNED_IN));
    }
    HALVORO_TRY(c.services.state.save_session(guest.user, guest.cookie));
    c.state->write([&](auto& f) {
        f.user = guest.user;
        f.cookie = guest.cookie;
        ++f.session_generation;
    });
    return ok();
}

Result<Json> cmd_guest_connect(const Ctx& c) {
    // Whoever is signed in is replaced by the guest.
    auto held = c.state->read(
        [](const auto& f) { return std::pair(copy_for_connect(f), f.session_generation); });
    ConnectCopy& copy = held.first;
    const std::uint64_t session = held.second;
    auto guest =
        prefixed(API_PREFIX, c.services.api.create_guest_session(copy.client, copy.base_url));
    if (!guest) {
        return fail(guest.error());
    }
    HALVORO_TRY(c.state->session_turn([&] { return sign_in_guest(c, *guest, session); }));
    // From here on the guest stays signed in, whatever fails.
    copy.user_id = guest->user.id;
    copy.cookie = guest->cookie;
    HALVORO_TRY(connect(c.services, *c.state, copy, c.connect));
    return state::user_info_to_json(guest->user);
}

Result<Json> cmd_logout(const Ctx& c) {
    const TunnelServices& tunnel = c.services.tunnel;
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
        tunnel.disconnect_tunnel(copy.wireguard);
        c.state->write([](auto& f) { f.connected = false; });
    };
    if (copy.connected || tunnel.connect_since_teardown()) {
        tear_down();
    }
    c.services.api.sign_out(copy.client, copy.base_url, copy.cookie);
    // A sign-in waits for both the state and the store to forget, then keeps its session.
    c.state->session_turn([&] {
        c.state->write([](auto& f) {
            f.user.reset();
            f.cookie.reset();
            ++f.session_generation;
        });
        c.services.state.clear_session();
    });
    // A connect asked for while the request ran, with the user still signed in, must not
    // bring a tunnel up for nobody.
    if (tunnel.connect_since_teardown()) {
        tear_down();
    }
    return Json(nullptr);
}

struct Command {
    std::string_view name;
    bool task;
    Body body;
    bool connects = false;
};

// One row per command; the table is as long as its rows.
constexpr auto COMMANDS = std::to_array<Command>({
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
});

// A row without a name would answer a call named "", one without a body would call nothing,
// and of two rows with one name only one could ever run.
constexpr bool every_row_named(std::span<const Command> table) {
    return std::ranges::none_of(table, [](const Command& c) { return c.name.empty(); });
}
constexpr bool every_row_has_a_body(std::span<const Command> table) {
    return std::ranges::none_of(table, [](const Command& c) { return c.body == nullptr; });
}
constexpr bool names_unique(std::span<const Command> table) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        for (std::size_t j = i + 1; j < table.size(); ++j) {
            if (table[i].name == table[j].name) {
                return false;
            }
        }
    }
    return true;
}
static_assert(every_row_named(COMMANDS), "a command in COMMANDS has an empty name");
static_assert(every_row_has_a_body(COMMANDS), "a command in COMMANDS has no body");
static_assert(names_unique(COMMANDS), "two commands in COMMANDS have the same name");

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
    const ConnectGeneration connect = command->connects ? services->tunnel.begin_connect() : 0;
    app.spawn([&app, services, body = command->body, connect, taken = std::move(call)] {
        run_body(app, taken, *services, body, connect);
    });
    return true;
}

} // namespace halvoro::app
