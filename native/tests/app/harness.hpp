/*
 * Runs the whole application in tests, with a service set whose functions record each call in a
 * shared World and return fixed successes. Harness wires those services into the builder and runs
 * the application on its own thread against a headless desktop. A test talks to it through JSON
 * call messages, matched to replies by an increasing id. A test may pass its own World to inspect
 * the log, settings, session and tool files afterwards. It may also pass an adjust hook, where
 * cancel_connects_at_teardown belongs, to change services before assembly, and a configure hook
 * for the generated context.
 */
#pragma once

// The whole application on the headless desktop, with recording stand-ins for the other
// subsystems and the system.

#include "app/context.hpp"
#include "app/services.hpp"
#include "app/setup.hpp"
#include "app/start.hpp"
#include "helpers/gate.hpp"
#include "helpers/headless.hpp"
#include "state/app_state.hpp"
#include "wireguard/context.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace halvoro {
// Assets passed to generate_context when the harness builds the application context.
extern const app::EmbeddedAssets TEST_ASSETS;
}

namespace halvoro::testing {

using shell::Json;
// Default origin for delivered calls; call and send accept another origin so tests can present a
// different one.
inline constexpr const char* LOCAL = "http://halvoro.localhost";

// What the stand-ins hold: a settings file, a credential store, the files written for tools
// and a log of every call.
struct World {
    // Guards every field below, because service functions run off the test thread while the test
    // reads the same data.
    std::mutex m;
    std::vector<std::string> log;
    std::optional<state::Settings> settings_file;
    std::optional<state::StoredSession> stored;
    std::map<std::string, std::string> tool_files; // path: content

    // Takes the lock itself, so it must be called while m is not held; std::mutex is not
    // recursive. The service functions therefore note before locking.
    void note(std::string entry) {
        std::lock_guard lock(m);
        log.push_back(std::move(entry));
    }
    // Returns a copy taken under the lock, so callers can scan it without holding m.
    std::vector<std::string> calls() {
        std::lock_guard lock(m);
        return log;
    }
    // Matches a whole entry exactly. For example, a connect with no DNS and kill set is found only
    // as "connect_tunnel - kill".
    bool called(const std::string& entry) {
        const auto all = calls();
        return std::find(all.begin(), all.end(), entry) != all.end();
    }
};

// The settings file and the credential store, held in the world.
inline app::StateServices recording_state(const std::shared_ptr<World>& w) {
    app::StateServices s;
    s.load_settings = [w] {
        w->note("load_settings");
        std::lock_guard lock(w->m);
        // With nothing saved yet, loading yields a default-constructed Settings.
        return w->settings_file.value_or(state::Settings{});
    };
    s.save_settings = [w](const state::Settings& settings) -> Status {
        w->note("save_settings");
        std::lock_guard lock(w->m);
        w->settings_file = settings;
        return ok();
    };
    s.load_session = [w] {
        w->note("load_session");
        std::lock_guard lock(w->m);
        return w->stored;
    };
    s.save_session = [w](const state::UserInfo& user, const std::string& cookie) -> Status {
        // The entry carries the user id and cookie, so a test can check which session was stored.
        w->note("save_session " + user.id + " " + cookie);
        std::lock_guard lock(w->m);
        w->stored = state::StoredSession{user, cookie};
        return ok();
    };
    s.clear_session = [w] {
        w->note("clear_session");
        std::lock_guard lock(w->m);
        w->stored.reset();
    };
    return s;
}

// The service: every request succeeds at once.
inline app::ApiServices recording_api(const std::shared_ptr<World>& w) {
    app::ApiServices s;
    s.make_http_client = [w]() -> Result<app::HttpClientHandle> {
        w->note("make_http_client");
        return app::HttpClientHandle();
    };
    s.fetch_config = [w](const app::HttpClientHandle&, const std::string&, const std::string& id,
                         const std::string& cookie) -> Result<std::string> {
        w->note("fetch_config " + id + " " + cookie);
        return std::string("[Interface]\n");
    };
    s.create_guest_session = [w](const app::HttpClientHandle&,
                                 const std::string&) -> Result<api::Session> {
        w->note("create_guest_session");
        return api::Session{{"g1", "guest-1", "guest"}, "sid=guest"};
    };
    s.sign_out = [w](const app::HttpClientHandle&, const std::string&, const std::string& cookie) {
        w->note("sign_out " + cookie);
    };
    s.login = [w](state::AppState&, const std::string& user,
                  const std::string&) -> Result<state::UserInfo> {
        w->note("cmd_login " + user);
        return state::UserInfo{"u1", user, "user"};
    };
    s.get_user = [w](state::AppState& st) -> Result<std::optional<state::UserInfo>> {
        w->note("cmd_get_user");
        // Reads the user from the application state, so the reply reflects whatever the
        // application stored there.
        return st.read([](const auto& f) { return f.user; });
    };
    s.get_public_ip = [w](state::AppState&) -> Result<std::string> {
        w->note("cmd_get_public_ip");
        return std::string("198.51.100.7");
    };
    return s;
}

// Tunnel control: every connect comes up at once; no tunnel service runs.
inline app::TunnelServices recording_tunnel(const std::shared_ptr<World>& w) {
    app::TunnelServices s;
    s.remove_kill_switch = [w] { w->note("remove_kill_switch"); };
    s.resolve_tool_path = [w](const std::string& dir, const std::string& name) {
        w->note("resolve_tool_path " + name);
        return dir + "/bin/" + name;
    };
    // Every connect gets generation 0 and every generation counts as current, so nothing is
    // cancelled unless cancel_connects_at_teardown replaces these three functions.
    s.begin_connect = [] { return app::ConnectGeneration(0); };
    s.is_current_connect = [](app::ConnectGeneration) { return true; };
    s.connect_since_teardown = [] { return false; };
    s.connect_tunnel = [w](app::ConnectGeneration, const state::ToolPaths&, const std::string&,
                           const std::optional<std::string>& dns, bool kill) -> Status {
        // A missing DNS is written as "-", and " kill" is appended only when the kill switch is
        // asked for.
        w->note("connect_tunnel " + dns.value_or("-") + (kill ? " kill" : ""));
        return ok();
    };
    s.disconnect_tunnel = [w](const std::string& wireguard) {
        w->note("disconnect_tunnel " + wireguard);
    };
    s.connection_status = [](const std::string&) { return wireguard::ConnectionStatus{}; };
    s.current_connection_mode = [] { return std::optional<std::string>(); };
    return s;
}

// Tunnel control's generations, as the real control keeps them, over the recording
// tunnel: a teardown cancels every connect asked for before it, whose bring-up then fails
// with "Conexión cancelada" before it starts.
inline void cancel_connects_at_teardown(app::TunnelServices& s) {
    struct Generations {
        std::mutex m;
        app::ConnectGeneration current = 0;
        bool connect_since_teardown = false;
    };
    // The lambdas below share this one counter and keep it alive through their captures.
    auto g = std::make_shared<Generations>();
    s.begin_connect = [g] {
        std::lock_guard lock(g->m);
        g->connect_since_teardown = true;
        return g->current;
    };
    s.is_current_connect = [g](app::ConnectGeneration asked) {
        std::lock_guard lock(g->m);
        return asked == g->current;
    };
    s.connect_since_teardown = [g] {
        std::lock_guard lock(g->m);
        return g->connect_since_teardown;
    };
    // Keeps the previous disconnect function, so teardown is still logged. The generation is
    // bumped before tearing down, so a connect already given the old number sees itself as stale.
    s.disconnect_tunnel = [g, tear_down = s.disconnect_tunnel](const std::string& wireguard) {
        {
            std::lock_guard lock(g->m);
            ++g->current;
            g->connect_since_teardown = false;
        }
        tear_down(wireguard);
    };
    // Must be assigned after is_current_connect is replaced, so that it captures the generation
    // check rather than the always-true one. Example: begin_connect returns 0, a teardown raises
    // current to 1, and connect_tunnel(0, …) then fails.
    s.connect_tunnel = [is_current = s.is_current_connect, bring_up = s.connect_tunnel](
                           app::ConnectGeneration asked, const state::ToolPaths& paths,
                           const std::string& config, const std::optional<std::string>& dns,
                           bool kill) -> Status {
        // A cancelled connect never reaches bring_up, so no connect_tunnel entry is logged for it.
        if (!is_current(asked)) {
            return fail(std::string(wireguard::CONNECT_CANCELLED_TEXT));
        }
        return bring_up(asked, paths, config, dns, kill);
    };
}

// The system: every path exists; the files for tools are kept in the world; no process runner
// (the tests that run tools put theirs in).
inline app::SystemServices recording_system(const std::shared_ptr<World>& w) {
    app::SystemServices s;
    s.path_exists = [](const std::string&) { return true; };
    s.executable_path = []() -> Result<std::string> {
        return std::string("C:\\Program Files\\Halvoro\\Halvoro.exe");
    };
    s.system_dir = [] { return std::string("C:\\Windows\\System32"); };
    s.user_sid = []() -> Result<std::string> { return std::string("S-1-5-21-1-2-3-1001"); };
    // Files are keyed by full path, so writing the same name again replaces the stored content.
    s.write_tool_file = [w](const std::string& name,
                            std::string_view bytes) -> Result<std::string> {
        const std::string path = "C:\\ProgramData\\Halvoro\\" + name;
        w->note("write_tool_file " + path);
        std::lock_guard lock(w->m);
        w->tool_files[path] = std::string(bytes);
        return path;
    };
    s.remove_file = [w](const std::string& path) {
        w->note("remove_file " + path);
        std::lock_guard lock(w->m);
        // Removing a path that was never written leaves the map unchanged.
        w->tool_files.erase(path);
    };
    // Tests that run tools supply their runner through the adjust hook.
    s.runner = nullptr;
    return s;
}

// All four service groups note into, and read from, the same world.
inline std::shared_ptr<app::Services> recording_services(const std::shared_ptr<World>& world) {
    auto s = std::make_shared<app::Services>();
    s->state = recording_state(world);
    s->api = recording_api(world);
    s->tunnel = recording_tunnel(world);
    s->system = recording_system(world);
    return s;
}

// Runs the application on a loop thread of its own.
class Harness {
public:
    explicit Harness(std::shared_ptr<World> shared_world = std::make_shared<World>(),
                     std::function<void(app::Services&)> adjust = {},
                     std::function<void(shell::Context&)> configure = {})
        : world(shared_world ? std::move(shared_world) : std::make_shared<World>()), desktop("R") {
        services = recording_services(this->world);
        if (adjust) {
            adjust(*services);
        }
        // Setup runs later on the loop thread; app_ is set only then, and state() depends on it.
        app::assemble(builder, services, nullptr);
        builder.setup([this](shell::App& a) {
            auto done = app::setup_app(a, services);
            app_ = &a;
            return done;
        });
        auto context = app::generate_context(TEST_ASSETS);
        if (configure) {
            configure(context);
        }
        // status is written by the loop thread when run_application returns and can be read
        // reliably only after join.
        loop = std::thread([this, context = std::move(context)]() mutable {
            status = app::run_application(builder, std::move(context), desktop);
        });
        // A failed start is recorded as a non-fatal expectation, so construction still finishes
        // and the destructor can clean up.
        EXPECT_TRUE(desktop.sync()) << "the loop did not start";
    }

    ~Harness() {
        // Quits the loop first, then joins the thread, then waits for outstanding builder tasks.
        // This runs before the members those tasks may use are destroyed.
        desktop.quit(0);
        loop.join();
        builder.wait_for_tasks();
    }

    // Sends a call and waits for its reply.
    Json call(const std::string& cmd, Json args = Json::object(), const std::string& label = "main",
              const std::string& origin = LOCAL) {
        // Blocks until the reply with this id arrives or the wait gives up.
        const int id = send(cmd, std::move(args), label, origin);
        return reply(id);
    }

    int send(const std::string& cmd, Json args = Json::object(), const std::string& label = "main",
             const std::string& origin = LOCAL) {
        // Ids start at 1 and grow with each send, so a reply can be matched to its call.
        const int id = next_id++;
        Json message = {{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
        desktop.deliver_call(label, origin, message.dump());
        return id;
    }

    Json reply(int id) {
        auto found = desktop.wait_reply(id);
        // Without a reply, the failed expectation is recorded and a null Json is returned.
        EXPECT_TRUE(found.has_value()) << "no reply to call " << id;
        return found.value_or(Json());
    }

    // The reply's error text, or "<ok>" when it succeeded.
    std::string error_of(const Json& r) {
        // A reply counts as success only when "ok" is true; a missing "ok" reads as failure.
        if (r.value("ok", false)) {
            return "<ok>";
        }
        const Json error = r.value("error", Json());
        // A non-string error is returned as its JSON text.
        return error.is_string() ? error.get<std::string>() : error.dump();
    }

    // Valid only after setup has run and set app_.
    state::AppState& state() { return *app_->state<state::AppState>(); }

    std::shared_ptr<World> world;
    std::shared_ptr<app::Services> services;
    shell::HeadlessDesktop desktop;
    shell::Builder builder;
    std::thread loop;
    // Stays -1 until run_application returns.
    int status = -1;
    int next_id = 1;

private:
    shell::App* app_ = nullptr;
};

} // namespace halvoro::testing
