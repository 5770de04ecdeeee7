// The bridge and the shell's own facilities, through the headless desktop.

#include "harness.hpp"
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace halvoro::testing {
namespace {

// Each case sends one command with a chosen window label and origin, then compares the reply's
// error text with the expected one. From the cases, the origin must match the local page's scheme,
// host and port exactly, with letter case and a written-out port 80 ignored. App commands are
// admitted from any window of that origin. Shell built-ins pass only when granted, and only from
// "main".
TEST(Admission, ByOriginWindowAndGrant) {
    struct Case {
        const char* fault;
        const char* origin;
        const char* label;
        const char* cmd;
        // A null error means the reply must be ok; the loop compares it against "<ok>", which
        // error_of returns for an admitted call.
        const char* error; // nullptr: admitted
    };
    const std::vector<Case> cases = {
        {"own command from the local page", LOCAL, "main", "cmd_get_status", nullptr},
        {"own command from another window of the local page", LOCAL, "other", "cmd_get_status",
         nullptr},
        {"own command from a remote page", "https://evil.example", "main", "cmd_get_status",
         "Command cmd_get_status not allowed by ACL"},
        {"origin that only starts like the local one", "http://halvoro.localhost.evil.example",
         "main", "cmd_get_status", "Command cmd_get_status not allowed by ACL"},
        {"local host on another port", "http://halvoro.localhost:8080", "main", "cmd_get_status",
         "Command cmd_get_status not allowed by ACL"},
        {"local host over https", "https://halvoro.localhost", "main", "cmd_get_status",
         "Command cmd_get_status not allowed by ACL"},
        {"opaque origin", "null", "main", "cmd_get_status",
         "Command cmd_get_status not allowed by ACL"},
        {"default port written out", "HTTP://Halvoro.LOCALHOST:80", "main", "cmd_get_status",
         nullptr},
        {"granted built-in", LOCAL, "main", "shell.window.show", nullptr},
        {"granted built-in from another window", LOCAL, "other", "shell.window.show",
         "Command shell.window.show not allowed by ACL"},
        {"granted built-in from a remote page", "https://evil.example", "main", "shell.app.version",
         "Command shell.app.version not allowed by ACL"},
        {"hide is not granted", LOCAL, "main", "shell.window.hide",
         "Command shell.window.hide not allowed by ACL"},
        {"close is not granted", LOCAL, "main", "shell.window.close",
         "Command shell.window.close not allowed by ACL"},
        {"resize is not granted", LOCAL, "main", "shell.window.set_size",
         "Command shell.window.set_size not allowed by ACL"},
        {"unknown built-in", LOCAL, "main", "shell.window.explode",
         "Command shell.window.explode not allowed by ACL"},
    };
    // The third Harness argument edits the shell context before startup. Adding a window labelled
    // "other" gives the cross-window cases a real window to call from.
    Harness h({}, {}, [](shell::Context& context) {
        shell::WindowConfig other;
        other.label = "other";
        context.windows.push_back(other);
    });
    // All cases share one harness, so their effects add up. The admitted show must leave main
    // visible, and the refused close must leave it undestroyed; the two checks after the loop
    // confirm both.
    for (const auto& c : cases) {
        const Json r = h.call(c.cmd, Json::object(), c.label, c.origin);
        EXPECT_EQ(h.error_of(r), c.error ? c.error : "<ok>") << c.fault;
    }
    EXPECT_TRUE(h.desktop.window("main")->visible) << "the admitted show ran";
    EXPECT_FALSE(h.desktop.window("main")->destroyed) << "the refused close did not run";
}

// With no window or origin given, each call uses the harness defaults. is_visible turns true only
// after show, so it is read from the window at the time of the call.
TEST(Builtins, AnswerForTheCallingWindow) {
    Harness h;
    EXPECT_EQ(h.call("shell.app.version")["value"], "0.6.6");
    EXPECT_EQ(h.call("shell.app.name")["value"], "Halvoro");
    EXPECT_EQ(h.call("shell.window.title")["value"], "Halvoro");
    EXPECT_EQ(h.call("shell.window.is_visible")["value"], false);
    h.call("shell.window.show");
    EXPECT_EQ(h.call("shell.window.is_visible")["value"], true);
    // No plugin fills the updater slot here, so the command is reported as not found rather than
    // refused by the ACL.
    EXPECT_EQ(h.call("shell.updater.check").value("error", Json()),
              "Command shell.updater.check not found")
        << "no updater in the slot";
}

// Raw texts are delivered as a page would send them, without the harness's call helper, to check
// how the bridge parses and answers each shape.
TEST(Bridge, MessageShapes) {
    Harness h;
    // With "args" missing, the command still runs, and its null value shows it was dispatched.
    h.desktop.deliver_call("main", LOCAL, R"({"id": 7, "cmd": "cmd_get_connection_mode"})");
    EXPECT_EQ(h.reply(7).dump(), R"({"id":7,"ok":true,"value":null})")
        << "absent args are an empty object";
    h.desktop.deliver_call("main", LOCAL, R"({"id": 8, "cmd": "nope", "args": {}})");
    EXPECT_EQ(h.reply(8).dump(), R"({"id":8,"ok":false,"error":"Command nope not found"})");
    // A "bytes" field that is not valid base64 turns the call into an error reply rather than
    // dropping it.
    h.desktop.deliver_call("main", LOCAL,
                           R"({"id": 9, "cmd": "cmd_get_settings", "bytes": "not base64!"})");
    EXPECT_FALSE(h.reply(9)["ok"].get<bool>());
    // Neither this call nor the unparseable text below can be answered. The sync is asserted
    // first, so the missing disconnect afterwards shows it never ran.
    h.desktop.deliver_call("main", LOCAL, R"({"cmd": "cmd_disconnect"})");
    h.desktop.deliver_call("main", LOCAL, "not json");
    ASSERT_TRUE(h.desktop.sync());
    EXPECT_FALSE(h.world->called("disconnect_tunnel R/bin/wireguard.exe"))
        << "a call without an id never runs";
}

// Gives `levels` opening brackets followed by as many closing ones, e.g. nested(3) is "[[[]]]", an
// array nested three deep.
std::string nested(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// Gives an object with `count` keys "k0" onward, each set to 0, e.g. {"k0":0,"k1":0} for count 2.
// `last` is pasted before the closing brace, so after any keys it must begin with a comma.
std::string many_keys(std::size_t count, std::string_view last = "") {
    std::string out = "{";
    for (std::size_t i = 0; i < count; ++i) {
        out += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":0";
    }
    return out + std::string(last) + "}";
}

// Gives an array of `count` empty objects, e.g. many_values(2) is "[{},{}]".
std::string many_values(std::size_t count) {
    std::string out = "[";
    for (std::size_t i = 0; i < count; ++i) {
        out += i == 0 ? "{}" : ",{}";
    }
    return out + "]";
}

// Each case delivers one oversized or borderline call, then an ordinary status call. The status
// call must always succeed, which shows the loop went on after the hostile text. The expected
// error names which of the depth, key or value limits tripped.
TEST(Bridge, CallsPastTheLimitsAreRefusedAndTheLoopGoesOn) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string& id)> text;
        // Three outcomes: nullptr expects an ok reply, a non-empty text is the expected error, and
        // an empty text expects no reply at all.
        const char* error; // none: admitted; "": refused unanswered
    };
    // Wraps an args text into a cmd_get_status call that takes its id as text, so each case gets
    // its id only when it is sent.
    const auto status_call = [](std::string args) {
        return [args = std::move(args)](const std::string& id) {
            return R"({"id":)" + id + R"(,"cmd":"cmd_get_status","args":)" + args + "}";
        };
    };
    // The call's own object is one level and a value, and holds three keys with a value each.
    const std::vector<Case> cases = {
        {"a million levels", status_call(nested(1'000'000)),
         "invalid bridge message: nested too deep"},
        {"300,000 keys", status_call(many_keys(300'000)), "invalid bridge message: too many keys"},
        {"300,000 keys before the id: nobody to answer",
         [](const std::string& id) {
             // The keys come before "cmd" and "id", so the key limit trips before any id is read
             // and nothing can be answered.
             return many_keys(300'000, R"(,"cmd":"cmd_get_status","id":)" + id);
         },
         ""},
        {"one level past", status_call(nested(shell::MAX_CALL_DEPTH)),
         "invalid bridge message: nested too deep"},
        {"the deepest admitted", status_call(nested(shell::MAX_CALL_DEPTH - 1)), nullptr},
        {"one key past", status_call(many_keys(shell::MAX_CALL_KEYS - 2)),
         "invalid bridge message: too many keys"},
        {"the most keys admitted", status_call(many_keys(shell::MAX_CALL_KEYS - 3)), nullptr},
        {"a million empty objects", status_call(many_values(1'000'000)),
         "invalid bridge message: too many values"},
        // The call, its id and name, the array and its objects.
        {"one value past", status_call(many_values(shell::MAX_CALL_VALUES - 3)),
         "invalid bridge message: too many values"},
        {"the most values admitted", status_call(many_values(shell::MAX_CALL_VALUES - 4)), nullptr},
    };
    Harness h;
    // Each hostile call gets its own id, counted up from 1000.
    int id = 1000;
    for (const auto& c : cases) {
        const int hostile = id++;
        h.desktop.deliver_call("main", LOCAL, c.text(std::to_string(hostile)));
        // send returns the status call's id, and reply waits for its answer.
        const int status = h.send("cmd_get_status");
        EXPECT_EQ(h.error_of(h.reply(status)), "<ok>") << c.name;
        // Calls are handled in order: the status reply came after the hostile call's.
        const auto answer = h.desktop.wait_reply(hostile, std::chrono::milliseconds(0));
        // An empty expected error means the hostile call must have gone unanswered.
        if (c.error && *c.error == '\0') {
            EXPECT_FALSE(answer) << c.name;
        } else {
            ASSERT_TRUE(answer) << c.name;
            EXPECT_EQ(h.error_of(*answer), c.error ? c.error : "<ok>") << c.name;
        }
    }
}

// Events that take only texts still get the calls a desktop parsed itself, written out again.
TEST(Bridge, ParsedCallReachesTextOnlyEventsWrittenOut) {
    // Only the text-based page_message is implemented. page_call is not overridden, so the call
    // below runs the base version, which must hand the parsed call on as text.
    struct TextOnly final : shell::DesktopEvents {
        std::vector<std::string> texts;
        void ready() override {}
        void page_message(std::string_view, std::string_view, std::string_view text) override {
            texts.emplace_back(text);
        }
        void tray_icon_event(const shell::TrayIconEvent&) override {}
        void menu_event(std::string_view) override {}
        bool close_requested(std::string_view) override { return false; }
        std::optional<shell::Asset> asset(std::string_view) override { return std::nullopt; }
    } events;
    // One call carries JSON args and the other base64 bytes, so both payload forms are written
    // out.
    for (const std::string text : {R"({"id":3,"cmd":"cmd_set_kill_switch","args":{"value":true}})",
                                   R"({"id":4,"cmd":"cmd_set_kill_switch","bytes":"AQID"})"}) {
        auto call = shell::parse_call(text);
        ASSERT_TRUE(call) << text;
        events.page_call("main", LOCAL, std::move(*call));
        ASSERT_FALSE(events.texts.empty());
        // The texts are compared as parsed JSON, because the written-out text may differ from the
        // original in key order or spacing.
        EXPECT_EQ(shell::CallJson::parse(events.texts.back()), shell::CallJson::parse(text));
    }
}

// The round trips cover inputs of length 0 to 3, and so every padding length, plus bytes that
// include NUL and 0xff. The refused inputs have short padding, an inner space, too much padding,
// and padding at the start.
TEST(Bridge, Base64) {
    for (const std::string& bytes :
         std::vector<std::string>{"", "a", "ab", "abc", std::string("\0\xff\x10", 3)}) {
        EXPECT_EQ(shell::decode_base64(shell::encode_base64(bytes)), bytes);
    }
    EXPECT_EQ(shell::encode_base64("hola"), "aG9sYQ==");
    for (const char* bad : {"aG9sYQ=", "aG9s YQ==", "a===", "=aG9"}) {
        EXPECT_FALSE(shell::decode_base64(bad)) << bad;
    }
}

// A plugin in the slot: it answers its own built-ins and pushes on the page's channel.
class EchoUpdater final : public shell::Plugin {
public:
    std::string name() const override { return "updater"; }
    // Keeps the settings the shell hands the plugin, so that check can answer from them.
    Status initialize(shell::App&, const Json& settings) override {
        settings_ = settings;
        return ok();
    }
    // Returns true only for the two commands it answers. Any other command, install among them, is
    // left unhandled and falls through to not found.
    bool handle(shell::App& app, shell::Invoke& call) override {
        if (call.cmd == "shell.updater.check") {
            // Answers with the windows installMode from the plugin's settings; the next test
            // expects "passive".
            call.reply.resolve(settings_["windows"]["installMode"]);
            return true;
        }
        if (call.cmd == "shell.updater.download") {
            // The page names a channel number in "onEvent", and the plugin turns it into a channel
            // it can push messages on.
            const auto channel = call.channel(
                std::get<shell::CallJson>(call.payload)["onEvent"].get<std::uint64_t>());
            // The work runs in a spawned task holding copies of the channel and the reply. The
            // event is sent before the reply settles, so the Finished message is already pushed
            // when the reply arrives.
            app.spawn([channel, reply = call.reply] {
                channel.send({{"event", "Finished"}});
                reply.resolve(nullptr);
            });
            return true;
        }
        return false;
    }
    Json settings_;
};

// The real builder runs on its own thread against the headless desktop. At the end the test quits
// the desktop, joins the loop, and waits for spawned tasks, so the download task is done before
// the objects go.
TEST(PluginSlot, AnswersItsBuiltinsAndPushesOnAChannel) {
    shell::HeadlessDesktop desktop;
    shell::Builder builder;
    builder.plugin(std::make_unique<EchoUpdater>());
    shell::Context context = app::generate_context(TEST_ASSETS);
    std::thread loop([&] { (void)builder.run(std::move(context), desktop); });
    desktop.deliver_call("main", LOCAL, R"({"id":1,"cmd":"shell.updater.check","args":{}})");
    EXPECT_EQ(desktop.wait_reply(1)->dump(), R"({"id":1,"ok":true,"value":"passive"})");
    desktop.deliver_call("main", LOCAL,
                         R"({"id":2,"cmd":"shell.updater.download","args":{"rid":1,"onEvent":5}})");
    EXPECT_TRUE(desktop.wait_reply(2));
    // Copies what was pushed to main's page; the plugin's event must be among it, wrapped with its
    // channel number.
    const auto to_page = desktop.window("main")->to_page;
    EXPECT_NE(std::find(to_page.begin(), to_page.end(),
                        R"({"channel":5,"message":{"event":"Finished"}})"),
              to_page.end());
    // The plugin does not handle install, so this reaches not found.
    desktop.deliver_call("main", LOCAL, R"({"id":3,"cmd":"shell.updater.install","args":{}})");
    EXPECT_EQ(desktop.wait_reply(3)->value("error", Json()),
              "Command shell.updater.install not found");
    desktop.quit(0);
    loop.join();
    builder.wait_for_tasks();
}

// "dropped" is moved into a task that ends without replying, so the shell must reject the call
// itself. "twice" resolves two times, and only the first must count.
TEST(Reply, DroppedCallIsRejectedAndSettlesOnce) {
    shell::HeadlessDesktop desktop;
    shell::Builder builder;
    builder.invoke_handler([](shell::App& app, shell::Invoke& call) {
        if (call.cmd == "twice") {
            call.reply.resolve(1);
            call.reply.resolve(2);
            return true;
        }
        // The moved call is destroyed when the empty task ends, with its reply never settled; the
        // test expects the "ended without a reply" rejection from that.
        app.spawn([dropped = std::move(call)] {});
        return true;
    });
    std::thread loop([&] { (void)builder.run(app::generate_context(TEST_ASSETS), desktop); });
    desktop.deliver_call("main", LOCAL, R"({"id":1,"cmd":"dropped"})");
    EXPECT_EQ(desktop.wait_reply(1)->dump(),
              R"({"id":1,"ok":false,"error":"the command ended without a reply"})");
    desktop.deliver_call("main", LOCAL, R"({"id":2,"cmd":"twice"})");
    ASSERT_TRUE(desktop.wait_reply(2));
    ASSERT_TRUE(desktop.sync());
    // The last message pushed is the reply with value 1, so the second resolve sent nothing.
    EXPECT_EQ(desktop.window("main")->to_page.back(), R"({"id":2,"ok":true,"value":1})");
    desktop.quit(0);
    loop.join();
    builder.wait_for_tasks();
}

} // namespace
} // namespace halvoro::testing
