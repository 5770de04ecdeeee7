#include "api/commands.hpp"
#include "api/fake_store.hpp"
#include "api/scripted_client.hpp"
#include "app/commands.hpp"
#include "harness.hpp"
#include "platform/system.hpp"
#include "state/session.hpp"
#include "wireguard/config.hpp"

#include <gtest/gtest.h>

namespace halvoro::testing {
namespace {

state::Settings settings_of(Harness& h) {
    return h.state().read([](const auto& f) { return f.settings; });
}

void sign_in(Harness& h) {
    h.state().write([](auto& f) {
        f.user = state::UserInfo{"u7", "ana", "user"};
        f.cookie = "sid=ana";
    });
}

TEST(Dispatch, NamesMatchExactly) {
    Harness h;
    for (const std::string name :
         {"cmd_get_statu", "CMD_GET_STATUS", "cmd_get_status ", " cmd_get_status", ""}) {
        EXPECT_EQ(h.error_of(h.call(name)), "Command " + name + " not found")
            << "name [" << name << "]";
    }
}

struct ArgCase {
    const char* fault;
    const char* cmd;
    Json args; // null: a raw-bytes call
    const char* error;
};

TEST(Dispatch, ArgumentErrorsChangeNothing) {
    const std::vector<ArgCase> cases = {
        {"string where a boolean is due",
         "cmd_set_kill_switch",
         {{"value", "true"}},
         "invalid args `value` for command `cmd_set_kill_switch`: invalid type: string \"true\", "
         "expected a boolean"},
        {"number where a boolean is due",
         "cmd_set_keep_in_background",
         {{"value", 1}},
         "invalid args `value` for command `cmd_set_keep_in_background`: invalid type: integer "
         "`1`, expected a boolean"},
        {"null where a string is due",
         "cmd_set_custom_dns",
         {{"value", nullptr}},
         "invalid args `value` for command `cmd_set_custom_dns`: invalid type: null, expected a "
         "string"},
        {"key in another case",
         "cmd_set_launch_on_startup",
         {{"Value", true}},
         "invalid args `value` for command `cmd_set_launch_on_startup`: command "
         "cmd_set_launch_on_startup missing required key value"},
        {"raw bytes", "cmd_set_kill_switch", nullptr,
         "invalid args `value` for command `cmd_set_kill_switch`: command cmd_set_kill_switch "
         "expected a value for key value but the IPC call used a bytes payload"},
        {"task command's missing key",
         "cmd_login",
         {{"username", "ana"}},
         "invalid args `password` for command `cmd_login`: command cmd_login missing required key "
         "password"},
    };
    for (const auto& c : cases) {
        Harness h;
        const state::Settings before = settings_of(h);
        Json r;
        if (c.args.is_null()) {
            h.desktop.deliver_call("main", LOCAL,
                                   Json{{"id", 99}, {"cmd", c.cmd}, {"bytes", "AQID"}}.dump());
            r = h.reply(99);
        } else {
            r = h.call(c.cmd, c.args);
        }
        EXPECT_EQ(h.error_of(r), c.error) << c.fault;
        EXPECT_EQ(settings_of(h), before) << c.fault;
        EXPECT_FALSE(h.world->called("save_settings")) << c.fault;
        EXPECT_FALSE(h.world->called("cmd_login ana")) << c.fault;
    }
}

TEST(Settings, SettersStoreTheirValueAndSaveTheWhole) {
    Harness h;
    EXPECT_EQ(h.error_of(h.call("cmd_set_keep_in_background", {{"value", false}})), "<ok>");
    EXPECT_EQ(h.error_of(h.call("cmd_set_kill_switch", {{"value", true}})), "<ok>");
    EXPECT_EQ(h.error_of(h.call("cmd_set_custom_dns", {{"value", " \t1.1.1.1, 9.9.9.9\u3000"}})),
              "<ok>");
    const Json got = h.call("cmd_get_settings");
    EXPECT_EQ(
        got["value"].dump(),
        R"({"keep_in_background":false,"launch_on_startup":false,"custom_dns":"1.1.1.1, 9.9.9.9","kill_switch":true})");
    EXPECT_EQ(h.world->settings_file, settings_of(h));

    EXPECT_EQ(h.error_of(h.call("cmd_set_custom_dns", {{"value", "   "}})), "<ok>");
    EXPECT_EQ(settings_of(h).custom_dns, "");
}

TEST(Settings, FailedSaveKeepsTheNewValue) {
    Harness h({}, [](app::Services& s) {
        s.state.save_settings = [](const state::Settings&) -> Status {
            return fail("Acceso denegado. (os error 5)");
        };
    });
    const std::vector<std::pair<const char*, Json>> setters = {
        {"cmd_set_keep_in_background", false},
        {"cmd_set_kill_switch", true},
        {"cmd_set_custom_dns", "8.8.8.8"}};
    for (const auto& [cmd, value] : setters) {
        EXPECT_EQ(h.error_of(h.call(cmd, {{"value", value}})), "Acceso denegado. (os error 5)")
            << cmd;
    }
    EXPECT_EQ(
        h.call("cmd_get_settings")["value"].dump(),
        R"({"keep_in_background":false,"launch_on_startup":false,"custom_dns":"8.8.8.8","kill_switch":true})");
}

TEST(Settings, CustomDnsWithControlCharactersIsRefused) {
    Harness h;
    h.call("cmd_set_custom_dns", {{"value", "1.1.1.1"}});
    for (const char* text : {"1.1.1.1\nPostUp = calc.exe", "1.1.1.1\r\n8.8.8.8", "1.1.1.1\t8.8.8.8",
                             "1.1.1.1\u2028x", "1.1.1.1\u0085x", "a\x7f"}) {
        EXPECT_EQ(h.error_of(h.call("cmd_set_custom_dns", {{"value", text}})),
                  wireguard::CUSTOM_DNS_CONTROL_CHARACTERS)
            << Json(text).dump();
    }
    EXPECT_EQ(settings_of(h).custom_dns, "1.1.1.1");
}

// A runner that records the command and answers as told.
class FakeRunner final : public platform::ProcessRunner {
public:
    std::function<Result<platform::ProcessOutput>(const platform::Command&)> answer =
        [](const platform::Command&) -> Result<platform::ProcessOutput> {
        return platform::ProcessOutput{};
    };
    std::vector<platform::Command> runs;
    Result<platform::ProcessOutput> run(const platform::Command& c) override {
        runs.push_back(c);
        return answer(c);
    }
    Result<std::unique_ptr<platform::ChildProcess>> start(const platform::Command&) override {
        return fail("not used");
    }
};

TEST(LaunchOnStartup, RegOutcomes) {
    struct Case {
        const char* fault;
        bool value;
        std::function<Result<platform::ProcessOutput>(const platform::Command&)> reg;
        bool exe_known;
        const char* reply;
        bool setting_after;
    };
    const auto exits = [](int code) {
        return [code](const platform::Command&) -> Result<platform::ProcessOutput> {
            return platform::ProcessOutput{code, "", "ERROR"};
        };
    };
    const auto missing = [](const platform::Command&) -> Result<platform::ProcessOutput> {
        return fail("El sistema no puede encontrar el archivo especificado. (os error 2)");
    };
    const std::vector<Case> cases = {
        {"reg succeeds", true, exits(0), true, "<ok>", true},
        {"reg refused still counts as done", true, exits(1), true, "<ok>", true},
        {"reg missing reports the launch failure", true, missing, true,
         "El sistema no puede encontrar el archivo especificado. (os error 2)", false},
        {"executable path unknown", true, exits(0), false, "Acceso denegado. (os error 5)", false},
        {"delete of a missing value is no failure", false, exits(1), true, "<ok>", false},
        {"delete with reg missing is no failure", false, missing, true, "<ok>", false},
    };
    for (const auto& c : cases) {
        auto runner = std::make_shared<FakeRunner>();
        runner->answer = c.reg;
        Harness h({}, [&](app::Services& s) {
            s.system.runner = runner;
            if (!c.exe_known) {
                s.system.executable_path = []() -> Result<std::string> {
                    return fail("Acceso denegado. (os error 5)");
                };
            }
        });
        h.state().write([&](auto& f) { f.settings.launch_on_startup = !c.value; });
        EXPECT_EQ(h.error_of(h.call("cmd_set_launch_on_startup", {{"value", c.value}})), c.reply)
            << c.fault;
        EXPECT_EQ(settings_of(h).launch_on_startup, c.setting_after) << c.fault;
        if (c.value && c.exe_known) {
            ASSERT_EQ(runner->runs.size(), 1u) << c.fault;
            EXPECT_EQ(runner->runs[0].program,
                      platform::join_path("C:\\Windows\\System32", "reg.exe"));
            EXPECT_EQ(runner->runs[0].args,
                      (std::vector<std::string>{
                          "add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v",
                          "Halvoro", "/t", "REG_SZ", "/d",
                          "C:\\Program Files\\Halvoro\\Halvoro.exe", "/f"}))
                << c.fault;
        }
        if (!c.value) {
            ASSERT_EQ(runner->runs.size(), 1u) << c.fault;
            EXPECT_EQ(runner->runs[0].args,
                      (std::vector<std::string>{
                          "delete", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v",
                          "Halvoro", "/f"}))
                << c.fault;
        }
    }
}

TEST(Status, RepliesTheTunnelsStatusAndOverwritesConnected) {
    struct Case {
        const char* fault;
        wireguard::ConnectionStatus status;
        const char* json;
    };
    const std::vector<Case> cases = {
        {"stopped service",
         {},
         R"({"connected":false,"bytesReceived":0,"bytesSent":0,"virtualIp":null,"lastHandshake":null})"},
        {"running, stats read",
         {true, 1234, 56, "10.8.0.2", "hace 5s"},
         R"({"connected":true,"bytesReceived":1234,"bytesSent":56,"virtualIp":"10.8.0.2","lastHandshake":"hace 5s"})"},
        {"running, no stats",
         {true, 0, 0, "10.8.0.3", std::nullopt},
         R"({"connected":true,"bytesReceived":0,"bytesSent":0,"virtualIp":"10.8.0.3","lastHandshake":null})"},
    };
    for (const auto& c : cases) {
        std::string asked;
        Harness h({}, [&](app::Services& s) {
            s.tunnel.connection_status = [&](const std::string& wg) {
                asked = wg;
                return c.status;
            };
        });
        h.state().write([&](auto& f) { f.connected = !c.status.connected; });
        EXPECT_EQ(h.call("cmd_get_status")["value"].dump(), c.json) << c.fault;
        EXPECT_EQ(asked, "R/bin/wg.exe") << c.fault;
        EXPECT_EQ(h.state().read([](const auto& f) { return f.connected; }), c.status.connected)
            << c.fault;
    }
}

TEST(Teardown, DisconnectAndPrepareUpdateTearDownWhateverConnectedSays) {
    for (const char* cmd : {"cmd_disconnect", "cmd_prepare_update"}) {
        Harness h;
        h.state().write([](auto& f) { f.connected = true; });
        EXPECT_EQ(h.call(cmd)["value"], nullptr) << cmd;
        EXPECT_TRUE(h.world->called("disconnect_tunnel R/bin/wireguard.exe")) << cmd;
        EXPECT_FALSE(h.state().read([](const auto& f) { return f.connected; })) << cmd;
    }
}

TEST(ConnectionMode, AnswersTheModeOrNull) {
    std::optional<std::string> mode = "relay";
    Harness h({},
              [&](app::Services& s) { s.tunnel.current_connection_mode = [&] { return mode; }; });
    EXPECT_EQ(h.call("cmd_get_connection_mode")["value"], "relay");
    mode.reset();
    EXPECT_EQ(h.call("cmd_get_connection_mode")["value"], nullptr);
}

TEST(Concurrency, InlineCommandsBlockTheLoopWhileTasksRunSideBySide) {
    Gate connect_gate;
    Gate teardown_gate;
    Harness h({}, [&](app::Services& s) {
        s.tunnel.connect_tunnel = [&](app::ConnectGeneration, const state::ToolPaths&,
                                      const std::string&, const std::optional<std::string>&,
                                      bool) -> Status {
            connect_gate.pass();
            return ok();
        };
        s.tunnel.disconnect_tunnel = [&](const std::string&) { teardown_gate.pass(); };
    });
    sign_in(h);
    const int first = h.send("cmd_connect");
    const int second = h.send("cmd_connect");
    ASSERT_TRUE(connect_gate.wait_arrived(2)) << "two connects should run at once";
    // While both connects are held, the loop still answers.
    EXPECT_EQ(h.error_of(h.call("cmd_get_settings")), "<ok>");

    const int disconnect = h.send("cmd_disconnect");
    ASSERT_TRUE(teardown_gate.wait_arrived(1));
    const int settings = h.send("cmd_get_settings");
    EXPECT_FALSE(h.desktop.wait_reply(settings, std::chrono::milliseconds(50)))
        << "an inline command must hold the loop";
    teardown_gate.open();
    EXPECT_EQ(h.error_of(h.reply(disconnect)), "<ok>");
    EXPECT_EQ(h.error_of(h.reply(settings)), "<ok>");

    connect_gate.open();
    EXPECT_EQ(h.error_of(h.reply(first)), "<ok>");
    EXPECT_EQ(h.error_of(h.reply(second)), "<ok>");
    EXPECT_TRUE(h.desktop.replies_on_loop_thread());
}

TEST(ApiCommands, RepliesOfTheApiBodies) {
    Harness h;
    EXPECT_EQ(h.call("cmd_get_user")["value"], nullptr);
    EXPECT_EQ(h.call("cmd_login", {{"username", "ana"}, {"password", "x"}})["value"].dump(),
              R"({"id":"u1","username":"ana","role":"user"})");
    EXPECT_EQ(h.call("cmd_get_public_ip")["value"], "198.51.100.7");
}

TEST(Connect, Outcomes) {
    struct Case {
        const char* fault;
        bool signed_in;
        bool connected_before;
        Result<std::string> config;
        Status tunnel;
        const char* reply;
        bool connected_after;
    };
    const std::vector<Case> cases = {
        {"nobody signed in", false, false, std::string("cfg"), ok(), "No has iniciado sesión",
         false},
        {"expired session", true, false, fail("Sesión expirada. Cierra sesión e inicia de nuevo."),
         ok(), "[API] Sesión expirada. Cierra sesión e inicia de nuevo.", false},
        {"tunnel fails", true, false, std::string("cfg"), fail("wstunnel no encontrado"),
         "[WG] wstunnel no encontrado", false},
        {"while connected runs again", true, true, std::string("cfg"), ok(), "<ok>", true},
        {"success", true, false, std::string("cfg"), ok(), "<ok>", true},
    };
    for (const auto& c : cases) {
        Harness h({}, [&](app::Services& s) {
            s.api.fetch_config =
                [&, w = s.api.fetch_config](const app::HttpClientHandle& cl, const std::string& b,
                                            const std::string& id, const std::string& k) {
                    (void)w(cl, b, id, k);
                    return c.config;
                };
            s.tunnel.connect_tunnel =
                [&, w = s.tunnel.connect_tunnel](app::ConnectGeneration g,
                                                 const state::ToolPaths& p, const std::string& t,
                                                 const std::optional<std::string>& d, bool ks) {
                    (void)w(g, p, t, d, ks);
                    return c.tunnel;
                };
        });
        if (c.signed_in) {
            sign_in(h);
        }
        h.state().write([&](auto& f) {
            f.connected = c.connected_before;
            f.settings.kill_switch = true;
        });
        EXPECT_EQ(h.error_of(h.call("cmd_connect")), c.reply) << c.fault;
        EXPECT_EQ(h.state().read([](const auto& f) { return f.connected; }), c.connected_after)
            << c.fault;
        EXPECT_EQ(h.world->called("fetch_config u7 sid=ana"), c.signed_in) << c.fault;
        EXPECT_EQ(h.world->called("connect_tunnel - kill"), c.signed_in && c.config.has_value())
            << c.fault;
        EXPECT_EQ(h.state().read([](const auto& f) { return f.user.has_value(); }), c.signed_in)
            << c.fault;
    }
}

TEST(GuestConnect, TunnelFailureLeavesTheGuestSignedInAlsoAfterARestart) {
    auto world = std::make_shared<World>();
    {
        Harness h(world, [](app::Services& s) {
            s.tunnel.connect_tunnel = [](app::ConnectGeneration, const state::ToolPaths&,
                                         const std::string&, const std::optional<std::string>&,
                                         bool) -> Status { return fail("sin handshake"); };
        });
        sign_in(h);
        EXPECT_EQ(h.error_of(h.call("cmd_guest_connect")), "[WG] sin handshake");
        const auto user = h.state().read([](const auto& f) { return f.user; });
        EXPECT_EQ(user, (state::UserInfo{"g1", "guest-1", "guest"})) << "the guest replaces ana";
        EXPECT_TRUE(world->called("fetch_config g1 sid=guest"));
        EXPECT_FALSE(h.state().read([](const auto& f) { return f.connected; }));
    }
    Harness restarted(world);
    EXPECT_EQ(restarted.call("cmd_get_user")["value"].dump(),
              R"({"id":"g1","username":"guest-1","role":"guest"})");
}

TEST(GuestConnect, FailuresBeforeTheSessionIsStoredChangeNothing) {
    struct Case {
        const char* fault;
        Result<api::Session> guest;
        Status stored;
        const char* reply;
    };
    const std::vector<Case> cases = {
        {"service unreachable",
         fail("Error de red: error sending request for url (https://x/api/guest)"), ok(),
         "[API] Error de red: error sending request for url (https://x/api/guest)"},
        {"session not stored", api::Session{{"g1", "guest-1", "guest"}, "sid=g"},
         fail("El texto es demasiado largo"), "El texto es demasiado largo"},
    };
    for (const auto& c : cases) {
        Harness h({}, [&](app::Services& s) {
            s.api.create_guest_session = [&](const app::HttpClientHandle&, const std::string&) {
                return c.guest;
            };
            s.state.save_session = [&](const state::UserInfo&, const std::string&) {
                return c.stored;
            };
        });
        sign_in(h);
        EXPECT_EQ(h.error_of(h.call("cmd_guest_connect")), c.reply) << c.fault;
        EXPECT_EQ(h.state().read([](const auto& f) { return f.user->id + " " + *f.cookie; }),
                  "u7 sid=ana")
            << c.fault;
        EXPECT_FALSE(h.world->called("fetch_config g1 sid=g")) << c.fault;
    }
}

TEST(GuestConnect, ASignOutWhileTheGuestSessionIsMadeLeavesNobody) {
    struct Case {
        const char* held_at;
        bool at_creation; // else while the session is stored
    };
    const Case cases[] = {{"its creation at the service", true},
                          {"the credential store's write", false}};
    for (const auto& c : cases) {
        Gate held;
        Harness h({}, [&](app::Services& s) {
            if (c.at_creation) {
                s.api.create_guest_session =
                    [&, made = s.api.create_guest_session](const app::HttpClientHandle& cl,
                                                           const std::string& base) {
                        held.pass();
                        return made(cl, base);
                    };
            } else {
                s.state.save_session = [&, save = s.state.save_session](const state::UserInfo& u,
                                                                        const std::string& k) {
                    held.pass();
                    return save(u, k);
                };
            }
        });
        sign_in(h);
        const int guest = h.send("cmd_guest_connect");
        ASSERT_TRUE(held.wait_arrived(1)) << c.held_at;
        EXPECT_EQ(h.call("cmd_logout")["value"], nullptr) << c.held_at;
        held.open();

        EXPECT_EQ(h.error_of(h.reply(guest)), "No has iniciado sesión") << c.held_at;
        EXPECT_EQ(h.state().read([](const auto& f) { return f.user.has_value() || f.cookie; }),
                  false)
            << c.held_at;
        EXPECT_EQ(h.world->stored, std::nullopt) << c.held_at << ": no stored session";
        EXPECT_EQ(h.world->called("save_session g1 sid=guest"), !c.at_creation) << c.held_at;
        EXPECT_FALSE(h.world->called("fetch_config g1 sid=guest")) << c.held_at;
    }
}

TEST(GetUser, ASignOutDuringTheRequestHasTheLastWord) {
    struct Case {
        const char* name;
        platform::HttpResponse me;
    };
    const Case cases[] = {
        {"accepted", {200, {}, R"({"id":"u7","username":"ana2","role":"user"})", true}},
        {"refused", {401, {}, "", true}},
        {"service failing", {503, {}, "", true}},
    };
    for (const auto& c : cases) {
        Gate me_held;
        auto client = std::make_shared<ScriptedClient>(
            [&](const platform::HttpRequest& request) -> platform::HttpResult {
                if (path_of(request) == "/api/me") {
                    me_held.pass();
                    return c.me;
                }
                return platform::HttpResponse{204, {}, "", true};
            });
        FakeCredentialStore store; // the check's own, which it must not touch
        ASSERT_TRUE(state::save_session(store, {"u7", "ana", "user"}, "sid=ana").has_value());
        bool deleted = false;
        store.on_delete = [&] { deleted = true; };
        Harness h({}, [&](app::Services& s) {
            s.api.make_http_client = [client]() -> Result<app::HttpClientHandle> { return client; };
            s.api.get_user = [&](state::AppState& st) { return api::cmd_get_user(st, store); };
        });
        sign_in(h);
        const int check = h.send("cmd_get_user");
        ASSERT_TRUE(me_held.wait_arrived(1)) << c.name;
        EXPECT_EQ(h.call("cmd_logout")["value"], nullptr) << c.name;
        me_held.open();

        EXPECT_EQ(h.reply(check)["value"], nullptr) << c.name << ": nobody is signed in now";
        EXPECT_EQ(h.state().read([](const auto& f) { return f.user.has_value() || f.cookie; }),
                  false)
            << c.name << ": no user left without a cookie";
        EXPECT_FALSE(deleted) << c.name;
    }
}

TEST(Logout, TearsDownThenSignsOutThenForgets) {
    Harness h;
    sign_in(h);
    h.state().write([](auto& f) { f.connected = true; });
    EXPECT_EQ(h.call("cmd_logout")["value"], nullptr);
    auto calls = h.world->calls();
    std::erase_if(calls, [](const std::string& c) {
        return !c.starts_with("disconnect") && !c.starts_with("sign_out") &&
               !c.starts_with("clear");
    });
    EXPECT_EQ(calls, (std::vector<std::string>{"disconnect_tunnel R/bin/wireguard.exe",
                                               "sign_out sid=ana", "clear_session"}));
    EXPECT_EQ(h.state().read([](const auto& f) {
        return f.user.has_value() || f.cookie.has_value() || f.connected;
    }),
              false);
}

TEST(Logout, NotConnectedSkipsTheTeardownAndSendsAnEmptyCookie) {
    Harness h;
    EXPECT_EQ(h.call("cmd_logout")["value"], nullptr);
    EXPECT_FALSE(h.world->called("disconnect_tunnel R/bin/wireguard.exe"));
    EXPECT_TRUE(h.world->called("sign_out "));
    EXPECT_TRUE(h.world->called("clear_session"));
}

} // namespace
} // namespace halvoro::testing
