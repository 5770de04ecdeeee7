/*
 * Drives the app's command dispatcher through a Harness. Calls go in as JSON by command name, and
 * replies come back with a value or an error text. The harness's World records which services ran
 * and holds the saved settings, the stored session and the tool files. Tests swap services, either
 * outright or wrapped around the harness's own, to fail, record or hold a call at a Gate. They
 * cover argument checks, setters and their saves, the startup task, tunnel status and teardown,
 * connects, guest access, and the session turn when sign-in, guest access, sign-out and user
 * checks overlap.
 */
#include "api/calls.hpp"
#include "api/fake_store.hpp"
#include "api/scripted_client.hpp"
#include "app/commands.hpp"
#include "app/login_task.hpp"
#include "harness.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "state/printers.hpp"
#include "state/session.hpp"
#include "wireguard/config.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

namespace halvoro::testing {
namespace {

// Copies the in-memory settings out of the app state through its read accessor.
state::Settings settings_of(Harness& h) {
    return h.state().read([](const auto& f) { return f.settings; });
}

// Puts a user and cookie straight into the app state with no command and no store call, so later
// checks see only what the command under test did.
void sign_in(Harness& h) {
    h.state().write([](auto& f) {
        f.user = state::UserInfo{"u7", "ana", "user"};
        f.cookie = "sid=ana";
    });
}

// Names match byte for byte: a dropped letter, other case or surrounding space all give "not
// found", and the error echoes the name as sent, even when it is empty.
TEST(Dispatch, NamesMatchExactly) {
    Harness h;
    for (const std::string name :
         {"cmd_get_statu", "CMD_GET_STATUS", "cmd_get_status ", " cmd_get_status", ""}) {
        EXPECT_EQ(h.error_of(h.call(name)), "Command " + name + " not found")
            << "name [" << name << "]";
    }
}

// One argument-error case; error is the exact reply text expected.
struct ArgCase {
    const char* fault;
    const char* cmd;
    Json args; // null: a raw-bytes call
    const char* error;
};

// Each bad call must leave the settings, the saved file and the login service untouched; a fresh
// harness per case keeps one case's state out of the next.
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
        // A null args marks the raw-bytes case, sent as a hand-built call carrying a bytes payload
        // instead of args, with its reply fetched by id 99.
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

// Each setter changes one field and saves the whole settings. Custom DNS is trimmed at both ends,
// a non-ASCII space included, and a blank value stores an empty string.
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
    // After each successful setter the saved file equals the in-memory settings.
    EXPECT_EQ(h.world->settings_file, settings_of(h));

    EXPECT_EQ(h.error_of(h.call("cmd_set_custom_dns", {{"value", "   "}})), "<ok>");
    EXPECT_EQ(settings_of(h).custom_dns, "");
}

// Wraps the harness's own save so it fails on demand. Each setter then replies with the save's
// error and changes neither memory nor file, and the next successful setter starts from the stored
// values.
TEST(Settings, AFailedSaveLeavesTheSettingAsItWas) {
    bool save_fails = false;
    Harness h({}, [&](app::Services& s) {
        // saved is the harness's original save, still used while save_fails is false.
        s.state.save_settings = [&, saved = s.state.save_settings](const state::Settings& next) {
            return save_fails ? Status(fail("Acceso denegado. (os error 5)")) : saved(next);
        };
    });
    EXPECT_EQ(h.error_of(h.call("cmd_set_custom_dns", {{"value", "1.1.1.1"}})), "<ok>");
    save_fails = true;
    const std::vector<std::pair<const char*, Json>> setters = {
        {"cmd_set_keep_in_background", false},
        {"cmd_set_kill_switch", true},
        {"cmd_set_custom_dns", "8.8.8.8"}};
    for (const auto& [cmd, value] : setters) {
        EXPECT_EQ(h.error_of(h.call(cmd, {{"value", value}})), "Acceso denegado. (os error 5)")
            << cmd;
    }
    // What the next connect applies is what the page shows after restoring its switches.
    const char* unchanged =
        R"({"keep_in_background":true,"launch_on_startup":false,"custom_dns":"1.1.1.1","kill_switch":false})";
    EXPECT_EQ(h.call("cmd_get_settings")["value"].dump(), unchanged);
    EXPECT_EQ(state::serialize_settings(*h.world->settings_file), unchanged);

    // The next setter saves from the stored settings, not from the failed ones.
    save_fails = false;
    EXPECT_EQ(h.error_of(h.call("cmd_set_kill_switch", {{"value", true}})), "<ok>");
    EXPECT_EQ(
        h.call("cmd_get_settings")["value"].dump(),
        R"({"keep_in_background":true,"launch_on_startup":false,"custom_dns":"1.1.1.1","kill_switch":true})");
}

// Line breaks, tabs, Unicode line and paragraph separators, a C1 control and DEL are each refused
// with one fixed error, and the earlier value stays.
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

// A runner that records each run as "<program's file name> <arguments>" and answers by the
// program's file name and first argument ("schtasks.exe /Create"); anything else exits 0.
class FakeRunner final : public platform::ProcessRunner {
public:
    // Keyed by file name and first argument only, so every run of one tool with the same first
    // argument gets the same answer.
    std::map<std::string, Result<platform::ProcessOutput>> answers;
    std::vector<std::string> runs;
    std::vector<platform::Command> commands;
    // Called first on each run, before anything is recorded; tests use it to look at the world at
    // the moment a tool runs.
    std::function<void(const platform::Command&)> on_run = [](const platform::Command&) {};
    Result<platform::ProcessOutput> run(const platform::Command& c) override {
        on_run(c);
        // Keeps what follows the last slash or backslash; with neither, find_last_of gives npos,
        // npos + 1 wraps to 0, and the whole path is kept.
        const std::string program = c.program.substr(c.program.find_last_of("\\/") + 1);
        std::string line = program;
        for (const auto& arg : c.args) {
            line += " " + arg;
        }
        runs.push_back(line);
        commands.push_back(c);
        // An empty argument list looks up the file name followed by a single space.
        const auto found = answers.find(program + " " + (c.args.empty() ? "" : c.args[0]));
        return found == answers.end() ? Result<platform::ProcessOutput>(platform::ProcessOutput{})
                                      : found->second;
    }
    // start always fails with a fixed error.
    Result<std::unique_ptr<platform::ChildProcess>> start(const platform::Command&) override {
        return fail("not used");
    }
};

// The path the task definition is written to; a test checks it exists while the create runs.
const char* const TASK_FILE = "C:\\ProgramData\\Halvoro\\login-task.xml";
// This user's task, by the harness's SID.
const std::string CREATE = "schtasks.exe /Create /TN Halvoro-S-1-5-21-1-2-3-1001 /XML "
                           "C:\\ProgramData\\Halvoro\\login-task.xml /F";
// Expected runs as FakeRunner records them: the tool's file name, then its arguments joined by
// spaces.
const std::string DELETE = "schtasks.exe /Delete /TN Halvoro-S-1-5-21-1-2-3-1001 /F";
const std::string QUERY = "schtasks.exe /Query /TN Halvoro-S-1-5-21-1-2-3-1001";
// The machine-wide task of earlier versions, looked at once the setting's own has changed.
const std::string QUERY_EARLIER = "schtasks.exe /Query /TN Halvoro /XML";
// Removal of the old per-user Run value; an exit of 1 when it is absent is no failure.
const std::string RUN_VALUE =
    "reg.exe delete HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run /v Halvoro /f";
// A launch failure text, used where a tool cannot be started at all.
const char* const NOT_FOUND = "El sistema no puede encontrar el archivo especificado. (os error 2)";

// A finished run with the given exit code and standard error, and empty standard output.
Result<platform::ProcessOutput> exits(int code, std::string err = "") {
    return platform::ProcessOutput{code, "", std::move(err)};
}

// Turning on creates the user's task; turning off deletes it. A failed delete counts as success
// when the follow-up query also fails, and as a failure when the query succeeds. After either
// succeeds, the earlier machine-wide task is queried and the old Run value removed. On failure,
// the trimmed stderr, an exit-code text when stderr is empty, or the launch error becomes the
// reply, and the setting is neither changed nor saved.
TEST(LaunchOnStartup, TheTaskAndTheOldRunValue) {
    struct Case {
        const char* fault;
        bool value;
        std::map<std::string, Result<platform::ProcessOutput>> answers;
        bool exe_known;
        const char* reply;
        bool setting_after;
        std::vector<std::string> runs;
    };
    const Result<platform::ProcessOutput> missing = fail(NOT_FOUND);
    const std::vector<Case> cases = {
        {"on registers the task, then removes the Run value",
         true,
         {},
         true,
         "<ok>",
         true,
         {CREATE, QUERY_EARLIER, RUN_VALUE}},
        {"on with no Run value left is no failure",
         true,
         {{"reg.exe delete", exits(1)}},
         true,
         "<ok>",
         true,
         {CREATE, QUERY_EARLIER, RUN_VALUE}},
        {"on with schtasks refused reports its text and changes nothing",
         true,
         {{"schtasks.exe /Create", exits(1, "ERROR: Acceso denegado.\r\n")}},
         true,
         "ERROR: Acceso denegado.",
         false,
         {CREATE}},
        {"on with schtasks silent on failure still fails",
         true,
         {{"schtasks.exe /Create", exits(2)}},
         true,
         "schtasks terminó con el código 2",
         false,
         {CREATE}},
        {"on with schtasks missing reports the launch failure",
         true,
         {{"schtasks.exe /Create", missing}},
         true,
         NOT_FOUND,
         false,
         {CREATE}},
        {"on with the executable's path unknown runs nothing",
         true,
         {},
         false,
         "Acceso denegado. (os error 5)",
         false,
         {}},
        {"off deletes the task, then removes the Run value",
         false,
         {},
         true,
         "<ok>",
         false,
         {DELETE, QUERY_EARLIER, RUN_VALUE}},
        {"off with no task is no failure",
         false,
         {{"schtasks.exe /Delete", exits(1, "ERROR: El sistema no puede encontrar el archivo "
                                            "especificado.")},
          {"schtasks.exe /Query", exits(1)}},
         true,
         "<ok>",
         false,
         {DELETE, QUERY, QUERY_EARLIER, RUN_VALUE}},
        {"off with the task still there reports the delete's text",
         false,
         {{"schtasks.exe /Delete", exits(1, "ERROR: Acceso denegado.")}},
         true,
         "ERROR: Acceso denegado.",
         true,
         {DELETE, QUERY}},
        {"off with schtasks missing reports the launch failure",
         false,
         {{"schtasks.exe /Delete", missing}},
         true,
         NOT_FOUND,
         true,
         {DELETE}},
    };
    for (const auto& c : cases) {
        auto runner = std::make_shared<FakeRunner>();
        runner->answers = c.answers;
        Harness h({}, [&](app::Services& s) {
            s.system.runner = runner;
            if (!c.exe_known) {
                s.system.executable_path = []() -> Result<std::string> {
                    return fail("Acceso denegado. (os error 5)");
                };
            }
        });
        // Starting from the opposite value makes every call a real change.
        h.state().write([&](auto& f) { f.settings.launch_on_startup = !c.value; });
        EXPECT_EQ(h.error_of(h.call("cmd_set_launch_on_startup", {{"value", c.value}})), c.reply)
            << c.fault;
        EXPECT_EQ(settings_of(h).launch_on_startup, c.setting_after) << c.fault;
        // A save is expected exactly when the setting changed. With value true and success,
        // setting_after is true and the start was false, so a save is expected. On failure
        // setting_after equals the start, so none is.
        EXPECT_EQ(h.world->called("save_settings"), c.setting_after != !c.value) << c.fault;
        EXPECT_EQ(runner->runs, c.runs) << c.fault;
        for (const auto& command : runner->commands) {
            EXPECT_EQ(platform::parent_path(command.program), "C:\\Windows\\System32")
                << c.fault << ": tools come from the system folder";
        }
        EXPECT_TRUE(h.world->tool_files.empty()) << c.fault << ": the task file was left behind";
    }
}

// The task file must hold exactly the login-task XML for the installed executable and the user's
// SID, encoded by utf16le_file. It must exist while the create runs and be gone afterwards.
TEST(LaunchOnStartup, SchtasksReadsTheTaskDefinitionWrittenForIt) {
    auto runner = std::make_shared<FakeRunner>();
    std::string written;
    Harness h({}, [&](app::Services& s) {
        s.system.runner = runner;
        s.system.write_tool_file = [&, write = s.system.write_tool_file](const std::string& name,
                                                                         std::string_view bytes) {
            written = std::string(bytes);
            return write(name, bytes);
        };
    });
    std::optional<bool> present_at_run;
    runner->on_run = [&](const platform::Command& command) {
        if (command.program.ends_with("schtasks.exe") && command.args.at(0) == "/Create") {
            // tool_files is read under the world's mutex, since the runner is called while the
            // command is still running.
            std::lock_guard lock(h.world->m);
            present_at_run = h.world->tool_files.contains(TASK_FILE);
        }
    };
    EXPECT_EQ(h.error_of(h.call("cmd_set_launch_on_startup", {{"value", true}})), "<ok>");
    EXPECT_EQ(written, app::utf16le_file(app::login_task_xml(
                           "C:\\Program Files\\Halvoro\\Halvoro.exe", "S-1-5-21-1-2-3-1001")));
    EXPECT_EQ(present_at_run, true);
    EXPECT_TRUE(h.world->tool_files.empty());
}

// The setting and the task agree whatever fails: a save that fails after the task was changed
// puts the task back as the setting still says.
TEST(LaunchOnStartup, AFailedSaveUndoesTheTaskChange) {
    // Each direction runs its change, then, once the save fails, runs the opposite change. So the
    // runs are the forward sequence followed by its reverse, and the setting keeps its starting
    // value.
    for (const bool value : {true, false}) {
        auto runner = std::make_shared<FakeRunner>();
        Harness h({}, [&](app::Services& s) {
            s.system.runner = runner;
            s.state.save_settings = [](const state::Settings&) -> Status {
                return fail("Acceso denegado. (os error 5)");
            };
        });
        h.state().write([&](auto& f) { f.settings.launch_on_startup = !value; });
        EXPECT_EQ(h.error_of(h.call("cmd_set_launch_on_startup", {{"value", value}})),
                  "Acceso denegado. (os error 5)")
            << value;
        EXPECT_EQ(settings_of(h).launch_on_startup, !value) << value;
        // For value true, the create and its follow-ups are followed by the delete and the same
        // follow-ups.
        const std::vector<std::string> expected =
            value ? std::vector<std::string>{CREATE, QUERY_EARLIER, RUN_VALUE,
                                             DELETE, QUERY_EARLIER, RUN_VALUE}
                  : std::vector<std::string>{DELETE, QUERY_EARLIER, RUN_VALUE,
                                             CREATE, QUERY_EARLIER, RUN_VALUE};
        EXPECT_EQ(runner->runs, expected) << value;
    }
}

// cmd_get_status replies with the tunnel service's status as camel-case JSON, with null for a
// missing address or handshake. It copies the connected flag into the app state, which starts
// opposite so a stale value would show.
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
        // The service is asked with the wg.exe path from the harness's tool paths.
        EXPECT_EQ(asked, "R/bin/wg.exe") << c.fault;
        EXPECT_EQ(h.state().read([](const auto& f) { return f.connected; }), c.status.connected)
            << c.fault;
    }
}

// Both commands run the tunnel teardown with the wireguard.exe path, clear connected and reply
// null.
TEST(Teardown, DisconnectAndPrepareUpdateTearDownWhateverConnectedSays) {
    for (const char* cmd : {"cmd_disconnect", "cmd_prepare_update"}) {
        Harness h;
        h.state().write([](auto& f) { f.connected = true; });
        EXPECT_EQ(h.call(cmd)["value"], nullptr) << cmd;
        EXPECT_TRUE(h.world->called("disconnect_tunnel R/bin/wireguard.exe")) << cmd;
        EXPECT_FALSE(h.state().read([](const auto& f) { return f.connected; })) << cmd;
    }
}

// mode is captured by reference, so resetting it between calls changes the service's answer;
// nullopt replies JSON null.
TEST(ConnectionMode, AnswersTheModeOrNull) {
    std::optional<std::string> mode = "relay";
    Harness h({},
              [&](app::Services& s) { s.tunnel.current_connection_mode = [&] { return mode; }; });
    EXPECT_EQ(h.call("cmd_get_connection_mode")["value"], "relay");
    mode.reset();
    EXPECT_EQ(h.call("cmd_get_connection_mode")["value"], nullptr);
}

// Connects run as tasks off the loop, so two can be held at a gate together while the loop still
// answers. A disconnect runs inline, so while its teardown is held no later command is answered.
// Every reply is still delivered on the loop thread.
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
    // No reply within 50 ms is taken as the loop being held.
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

// The harness starts with nobody signed in, so cmd_get_user answers null; the login and public-IP
// answers are the harness's own defaults.
TEST(ApiCommands, ReplyWhatTheApiCallsReturn) {
    Harness h;
    EXPECT_EQ(h.call("cmd_get_user")["value"], nullptr);
    EXPECT_EQ(h.call("cmd_login", {{"username", "ana"}, {"password", "x"}})["value"].dump(),
              R"({"id":"u1","username":"ana","role":"user"})");
    EXPECT_EQ(h.call("cmd_get_public_ip")["value"], "198.51.100.7");
}

// Connect needs a signed-in user, fetches the config with that user's id and cookie, then starts
// the tunnel with the kill switch on. API and tunnel errors come back prefixed [API] and [WG]. A
// connect while already connected runs again, and a failed connect keeps the user signed in, even
// after an expired-session answer.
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
            // Each wrapper first calls the harness's own service so the world records the call,
            // then discards that result for the case's.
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
        // The config is fetched only when someone is signed in, and the tunnel is started only
        // when the config arrived.
        EXPECT_EQ(h.world->called("fetch_config u7 sid=ana"), c.signed_in) << c.fault;
        EXPECT_EQ(h.world->called("connect_tunnel - kill"), c.signed_in && c.config.has_value())
            << c.fault;
        EXPECT_EQ(h.state().read([](const auto& f) { return f.user.has_value(); }), c.signed_in)
            << c.fault;
    }
}

// Guest connect replaces the signed-in user with a stored guest session before the tunnel runs. So
// a tunnel failure leaves the guest in memory and in the shared World, and a new harness over that
// World loads it back.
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
        // The guest's id, name and role come from the harness's default guest session.
        EXPECT_EQ(user, (state::UserInfo{"g1", "guest-1", "guest"})) << "the guest replaces ana";
        EXPECT_TRUE(world->called("fetch_config g1 sid=guest"));
        EXPECT_FALSE(h.state().read([](const auto& f) { return f.connected; }));
    }
    // A second harness on the same World, built after the first has gone out of scope.
    Harness restarted(world);
    EXPECT_EQ(restarted.call("cmd_get_user")["value"].dump(),
              R"({"id":"g1","username":"guest-1","role":"guest"})");
}

// When the service call or the session store fails, the previous user and cookie stay and no
// config is fetched. The error comes back, prefixed [API] only for the service failure.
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

// Whichever step the guest access is held at, the sign-out ends with nobody signed in, no stored
// session, no config fetched and no connection.
TEST(GuestConnect, ASignOutWhileTheGuestSessionIsMadeLeavesNobody) {
    struct Case {
        const char* held_at;
        bool at_creation; // else while the session is stored, in the session turn
        const char* reply;
    };
    const Case cases[] = {{"its creation at the service", true, "No has iniciado sesión"},
                          // The sign-out waits for the guest to be signed in, then signs it out;
                          // its teardown has cancelled the guest's connect.
                          {"the credential store's write", false, "[WG] Conexión cancelada"}};
    for (const auto& c : cases) {
        Gate held;
        Harness h({}, [&](app::Services& s) {
            // The second case's expected reply is the cancelled-connect error this teardown setup
            // produces.
            cancel_connects_at_teardown(s.tunnel);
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
        const int logout = h.send("cmd_logout");
        if (c.at_creation) {
            EXPECT_EQ(h.reply(logout)["value"], nullptr) << c.held_at;
        } else {
            EXPECT_FALSE(h.desktop.wait_reply(logout, std::chrono::milliseconds(50)))
                << c.held_at << ": the sign-out must wait for the guest's session turn";
        }
        held.open();

        EXPECT_EQ(h.reply(logout)["value"], nullptr) << c.held_at;
        EXPECT_EQ(h.error_of(h.reply(guest)), c.reply) << c.held_at;
        EXPECT_EQ(h.state().read([](const auto& f) { return f.user.has_value() || f.cookie; }),
                  false)
            << c.held_at;
        EXPECT_EQ(h.world->stored, std::nullopt) << c.held_at << ": no stored session";
        // The guest's session is written to the store only when the hold is at the write, before
        // the sign-out clears it.
        EXPECT_EQ(h.world->called("save_session g1 sid=guest"), !c.at_creation) << c.held_at;
        EXPECT_FALSE(h.world->called("fetch_config g1 sid=guest")) << c.held_at;
        EXPECT_FALSE(h.state().read([](const auto& f) { return f.connected; })) << c.held_at;
    }
}

// A user check held at its /api/me request while a sign-out completes must bring nobody back,
// whatever the request answers, and must not delete the check's stored session.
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
        // Only /api/me is held at the gate; any other request gets an empty 204.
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
            s.api.get_user = [&](state::AppState& st) { return api::revalidate_user(st, store); };
        });
        sign_in(h);
        const int check = h.send("cmd_get_user");
        ASSERT_TRUE(me_held.wait_arrived(1)) << c.name;
        EXPECT_EQ(h.call("cmd_logout")["value"], nullptr) << c.name;
        me_held.open();

        // Even an accepted reply for the same user id is dropped, since the sign-out landed first.
        EXPECT_EQ(h.reply(check)["value"], nullptr) << c.name << ": nobody is signed in now";
        EXPECT_EQ(h.state().read([](const auto& f) { return f.user.has_value() || f.cookie; }),
                  false)
            << c.name << ": no user left without a cookie";
        EXPECT_FALSE(deleted) << c.name;
    }
}

// Sign-in, guest access and sign-out over one credential store, the first held at its
// store call while the second lands: the second waits for the first's turn, and afterwards
// the stored session and the signed-in user name the same user.
TEST(SessionTurn, TheStoredSessionAndTheSignedInUserAgreeAfterAnyInterleaving) {
    // Which store hook holds the first command: right after its write, or as its delete starts.
    enum class Hold { after_write, at_delete };
    struct Case {
        const char* name;
        const char* held;
        Hold at;
        const char* lands;
        const char* held_reply;
        const char* lands_reply;
    };
    const Case cases[] = {
        {"a sign-in while the guest's session is stored", "cmd_guest_connect", Hold::after_write,
         "cmd_login", "<ok>", "<ok>"},
        {"a guest access while the sign-in's session is stored", "cmd_login", Hold::after_write,
         "cmd_guest_connect", "<ok>", "No has iniciado sesión"},
        {"a sign-in between the sign-out's state write and its delete", "cmd_logout",
         Hold::at_delete, "cmd_login", "<ok>", "<ok>"},
    };
    const state::UserInfo bea{"u2", "bea", "user"};
    const Json credentials = {{"username", "bea"}, {"password", "pw"}};
    for (const auto& c : cases) {
        FakeCredentialStore store;
        ASSERT_TRUE(state::save_session(store, {"u7", "ana", "user"}, "sid=ana").has_value());
        Gate held;
        // exchange lets only the first hook call reach the gate, so the second command's own store
        // call runs freely.
        std::atomic<bool> holding{true};
        const auto hold_first = [&] {
            if (holding.exchange(false)) {
                held.pass();
            }
        };
        (c.at == Hold::after_write ? store.on_written : store.on_delete) = hold_first;
        // Every request, guest creation included, answers with the same user and cookie, which is
        // the state each case must end in.
        auto client = std::make_shared<ScriptedClient>([](const platform::HttpRequest&) {
            return platform::HttpResult(
                platform::HttpResponse{200,
                                       {{"Set-Cookie", "sid=bea"}},
                                       R"({"id":"u2","username":"bea","role":"user"})",
                                       true});
        });
        Harness h({}, [&](app::Services& s) {
            s.state.load_session = [&] { return state::load_session(store); };
            s.state.save_session = [&](const state::UserInfo& u, const std::string& k) {
                return state::save_session(store, u, k);
            };
            s.state.clear_session = [&] { state::clear_session(store); };
            s.api.make_http_client = [client]() -> Result<app::HttpClientHandle> { return client; };
            s.api.login = [&](state::AppState& st, const std::string& u, const std::string& p) {
                return api::login(st, store, u, p);
            };
        });
        const auto args = [&](const char* cmd) {
            return std::string(cmd) == "cmd_login" ? credentials : Json::object();
        };

        // The second command is sent only once the first holds the gate, and must not be answered
        // within 50 ms.
        const int first = h.send(c.held, args(c.held));
        ASSERT_TRUE(held.wait_arrived(1)) << c.name;
        const int second = h.send(c.lands, args(c.lands));
        EXPECT_FALSE(h.desktop.wait_reply(second, std::chrono::milliseconds(50)))
            << c.name << ": answered while the first held the session turn";
        held.open();

        EXPECT_EQ(h.error_of(h.reply(first)), c.held_reply) << c.name;
        EXPECT_EQ(h.error_of(h.reply(second)), c.lands_reply) << c.name;
        // Tasks the commands started are awaited before the final state is read.
        h.builder.wait_for_tasks();
        EXPECT_EQ(h.state().read([](const auto& f) { return f.user; }), bea) << c.name;
        // The store, read back directly, must name the same user as the app state.
        EXPECT_EQ(state::load_session(store), (state::StoredSession{bea, "sid=bea"})) << c.name;
    }
}

// Sign-out runs the tunnel teardown when connected, then the service sign-out with the cookie,
// then clears the stored session; the recorded calls are filtered down to those three kinds.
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

// When not connected there is no teardown, and with nobody signed in the sign-out is still sent,
// with an empty cookie, and the stored session is still cleared.
TEST(Logout, NotConnectedSkipsTheTeardownAndSendsAnEmptyCookie) {
    Harness h;
    EXPECT_EQ(h.call("cmd_logout")["value"], nullptr);
    EXPECT_FALSE(h.world->called("disconnect_tunnel R/bin/wireguard.exe"));
    EXPECT_TRUE(h.world->called("sign_out "));
    EXPECT_TRUE(h.world->called("clear_session"));
}

} // namespace
} // namespace halvoro::testing
