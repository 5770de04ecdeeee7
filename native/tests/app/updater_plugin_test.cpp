#include "app/updater_plugin.hpp"

#include "api/loopback_server.hpp"
#include "app/context.hpp"
#include "helpers/headless.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/system.hpp"
#include "state/app_state.hpp"
#include "updater/fixtures.hpp"
#include "updater/minisign.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace halvoro {
extern const app::EmbeddedAssets TEST_ASSETS;
}

namespace halvoro::app {
namespace {

using shell::Json;
using ::testing::ElementsAre;
using testing::fixture;
using testing::LoopbackServer;
using testing::Received;

// The origin every call is delivered from.
constexpr const char* LOCAL = "http://halvoro.localhost";
constexpr const char* ENDPOINT_PATH = "/downloads/latest.json?channel=stable";
constexpr const char* INSTALLER_URL = "https://dl.example/Halvoro-setup.exe";

// Builds a manifest text for windows-x86_64 pointing at INSTALLER_URL, with the given version and
// signature. The notes and date are fixed, and the check test expects them back.
std::string manifest(const std::string& version, const std::string& signature) {
    return Json{
        {"version", version},
        {"notes", "Mejoras"},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms", {{"windows-x86_64", {{"url", INSTALLER_URL}, {"signature", signature}}}}}}
        .dump();
}

// Serves the manifest at any URL but the installer's, and the installer in the given pieces.
class ScriptedClient final : public platform::HttpClient {
public:
    std::string manifest_body;
    std::vector<std::string> pieces;
    bool announce_length = true;

    // Records each URL and calling thread under the mutex. Any URL but the installer's gets the
    // manifest in one 200 response. The installer's gets a head, with Content-Length set to the
    // sum of the piece sizes when announced, then each piece through on_chunk. A false return from
    // on_chunk stops the stream and returns a response whose last field is false.
    platform::HttpResult send(const platform::HttpRequest& request) override {
        {
            std::lock_guard lock(m);
            urls.push_back(request.url);
            threads.push_back(std::this_thread::get_id());
        }
        if (request.url != INSTALLER_URL) {
            return platform::HttpResponse{200, {}, manifest_body, true};
        }
        std::vector<platform::HttpHeader> headers;
        std::size_t total = 0;
        for (const auto& piece : pieces) {
            total += piece.size();
        }
        if (announce_length) {
            headers.push_back({"Content-Length", std::to_string(total)});
        }
        request.on_head(200, headers);
        for (const auto& piece : pieces) {
            if (!request.on_chunk(piece)) {
                return platform::HttpResponse{200, headers, "", false};
            }
        }
        return platform::HttpResponse{200, headers, "", true};
    }

    // Guards urls and threads, which the download test reads under the same lock.
    std::mutex m;
    std::vector<std::string> urls;
    std::vector<std::thread::id> threads;
};

// Starts the stand-in installer, which records its arguments, and waits for it, so the test
// can read the record at once.
class RecordingRunner final : public platform::ProcessRunner {
public:
    explicit RecordingRunner(std::string record) : record_(std::move(record)) {}
    Result<platform::ProcessOutput> run(const platform::Command& command) override {
        return real_->run(command);
    }
    Result<std::unique_ptr<platform::ChildProcess>>
    start(const platform::Command& command) override {
        if (desktop != nullptr) {
            const auto log = desktop->log();
            quit_before_start = std::find(log.begin(), log.end(), "quit 0") != log.end();
        }
        platform::Command with_record = command;
        with_record.env.push_back({"HALVORO_INSTALLER_RECORD", record_});
        auto child = real_->start(with_record);
        if (child) {
            installer_exit = (*child)->wait();
        }
        return child;
    }
    shell::HeadlessDesktop* desktop = nullptr;
    bool quit_before_start = false;
    // Stays a failure unless a child was started and waited for.
    Result<std::int32_t> installer_exit = fail("not started");

private:
    std::string record_;
    std::shared_ptr<platform::ProcessRunner> real_ = platform::system_process_runner();
};

// The shell on the headless desktop with only the updater in it, its settings pointed at
// `endpoint` and the test key, and the given client in the application state.
class UpdaterShell {
public:
    // The plugin gets the runner, restart arguments that include one with a space (the install
    // test expects it back whole), and the temp directory.
    UpdaterShell(std::shared_ptr<platform::HttpClient> client, std::string endpoint,
                 std::shared_ptr<platform::ProcessRunner> runner = nullptr)
        : desktop("R") {
        builder.plugin(
            make_updater_plugin({std::move(runner),
                                 [] {
                                     return std::vector<std::string>{"--minimized", "with blank"};
                                 },
                                 platform::temp_dir}));
        // Setup puts an AppState holding the given client into the app.
        builder.setup([client](shell::App& a) {
            state::AppStateFields fields;
            fields.client = client;
            a.manage(std::make_shared<state::AppState>(std::move(fields)));
            return ok();
        });
        shell::Context context = generate_context(TEST_ASSETS);
        context.plugins["updater"]["endpoints"] = Json::array({endpoint});
        context.plugins["updater"]["pubkey"] = fixture("key.pub");
        // The loop runs on its own thread. status stays -1 until run returns, then takes its
        // value, or -2 if run failed.
        loop = std::thread([this, context = std::move(context)]() mutable {
            auto ran = builder.run(std::move(context), desktop);
            status = ran.value_or(-2);
        });
        // The sync confirms the loop is answering before any call is made.
        EXPECT_TRUE(desktop.sync()) << "the loop did not start";
    }
    // Quits with 1 only if the loop still runs; the install test joins the loop itself after the
    // shell exits with 0.
    ~UpdaterShell() {
        if (loop.joinable()) {
            desktop.quit(1);
            loop.join();
        }
        builder.wait_for_tasks();
    }

    // Ids count up from 1 per shell, so each shell's first call has id 1, as the check test's
    // expected text assumes. A missing reply gives a null Json.
    Json call(const std::string& cmd, Json args = Json::object()) {
        const int id = next_id++;
        desktop.deliver_call("main", LOCAL,
                             Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump());
        return desktop.wait_reply(id).value_or(Json());
    }

    // The messages pushed on a channel, in order.
    std::vector<std::string> channel_messages(std::uint64_t channel) {
        std::vector<std::string> out;
        const auto window = desktop.window("main");
        // A missing window yields no messages, and texts that do not parse come back discarded and
        // are skipped.
        for (const auto& text : window ? window->to_page : std::vector<std::string>{}) {
            const Json message = Json::parse(text, nullptr, false);
            if (message.is_object() && message.value("channel", Json()) == channel) {
                out.push_back(message["message"].dump());
            }
        }
        return out;
    }

    shell::HeadlessDesktop desktop;
    shell::Builder builder;
    std::thread loop;
    int status = -1;
    int next_id = 1;
};

// The error value is dumped as JSON, so a string error keeps its quotes; expected errors are
// written with them for this reason.
std::string error_of(const Json& reply) {
    return reply.value("ok", false) ? "<ok>" : reply.value("error", Json()).dump();
}

// Each case gets a fresh loopback server that always gives the case's answer, and a fresh shell
// pointed at it. Whatever the outcome, exactly one GET must reach the exact path with its query.
TEST(UpdaterCheck, AsksTheEndpointExactlyAndOffersOnlyANewerRelease) {
    const std::string signature = fixture("stand-in-installer.minisig");
    struct Case {
        const char* name;
        testing::Reply answer;
        bool update; // else no update, or a failure when `fails`
        bool fails;
    };
    const Case cases[] = {
        {"204 is no update", testing::reply(204), false, false},
        {"a newer version is an update", testing::reply(200, manifest("0.7.0", signature)), true,
         false},
        {"the running version is no update", testing::reply(200, manifest("0.6.6", signature)),
         false, false},
        {"a server error fails the check", testing::reply(500, "busy"), false, true},
        {"a manifest without what it needs fails", testing::reply(200, R"({"version":"0.7.0"})"),
         false, true},
    };
    // One real HTTP client is shared by all the cases.
    auto made = platform::make_http_client();
    ASSERT_TRUE(made.has_value()) << made.error();
    for (const auto& c : cases) {
        LoopbackServer server([&](const Received&) { return c.answer; });
        UpdaterShell run(*made, server.url() + ENDPOINT_PATH);
        const Json reply = run.call("shell.updater.check");
        if (c.fails) {
            EXPECT_EQ(reply.value("ok", true), false) << c.name << ": " << reply.dump();
        } else if (!c.update) {
            EXPECT_EQ(reply.dump(), R"({"id":1,"ok":true,"value":null})") << c.name;
        } else {
            const Json value = reply.value("value", Json());
            EXPECT_EQ(value.value("version", Json()), "0.7.0") << c.name;
            EXPECT_EQ(value.value("notes", Json()), "Mejoras") << c.name;
            EXPECT_EQ(value.value("pub_date", Json()), "2026-12-01T10:00:00Z") << c.name;
            EXPECT_TRUE(value.value("rid", Json()).is_number_unsigned()) << c.name;
        }
        const auto seen = server.requests();
        ASSERT_EQ(seen.size(), 1u) << c.name;
        EXPECT_EQ(seen[0].method, "GET") << c.name;
        EXPECT_EQ(seen[0].target, ENDPOINT_PATH) << c.name;
    }
}

// Each case checks the download's result, the events pushed on channel 7, and how many requests
// were made. A download pushes Started, with the length or null, then one Progress per piece with
// that piece's size, then Finished, even when verification fails afterwards. A wrong key or a
// malformed signature is refused before any download, with no events and only the manifest
// request.
TEST(UpdaterDownload, ReportsProgressPerBlockAndKeepsOnlyAVerifiedInstaller) {
    const std::string installer = fixture("stand-in-installer");
    const std::size_t half = installer.size() / 2;
    const std::string first = installer.substr(0, half);
    const std::string second = installer.substr(half);
    std::string tampered = installer;
    // Flipping one bit keeps the file's size but breaks its signature.
    tampered[tampered.size() / 3] ^= 0x20;
    const std::string length = std::to_string(installer.size());
    const std::string progress_1 =
        R"({"event":"Progress","data":{"chunkLength":)" + std::to_string(first.size()) + "}}";
    const std::string progress_2 =
        R"({"event":"Progress","data":{"chunkLength":)" + std::to_string(second.size()) + "}}";
    const std::string finished = R"({"event":"Finished"})";

    struct Case {
        const char* name;
        std::string signature;
        std::vector<std::string> pieces;
        bool announce_length;
        std::string error; // "<ok>" when it succeeds
        std::vector<std::string> messages;
        bool requested;
    };
    const Case cases[] = {
        {"two pieces with a length",
         fixture("stand-in-installer.minisig"),
         {first, second},
         true,
         "<ok>",
         {R"({"event":"Started","data":{"contentLength":)" + length + "}}", progress_1, progress_2,
          finished},
         true},
        {"no announced length gives a null one",
         fixture("stand-in-installer.minisig"),
         {first, second},
         false,
         "<ok>",
         {R"({"event":"Started","data":{"contentLength":null}})", progress_1, progress_2, finished},
         true},
        {"a changed file fails verification",
         fixture("stand-in-installer.minisig"),
         {tampered},
         true,
         "\"" + std::string(updater::VERIFICATION_FAILED) + "\"",
         {R"({"event":"Started","data":{"contentLength":)" + length + "}}",
          R"({"event":"Progress","data":{"chunkLength":)" + length + "}}", finished},
         true},
        {"another key is refused before downloading",
         fixture("payload.other-key.minisig"),
         {installer},
         true,
         "\"" + std::string(updater::OTHER_KEY) + "\"",
         {},
         false},
        {"a malformed signature is refused before downloading",
         "not a signature",
         {installer},
         true,
         "\"" + std::string(updater::INVALID_ENCODING) + "\"",
         {},
         false},
    };
    for (const auto& c : cases) {
        auto client = std::make_shared<ScriptedClient>();
        client->manifest_body = manifest("0.7.0", c.signature);
        client->pieces = c.pieces;
        client->announce_length = c.announce_length;
        UpdaterShell run(client, "https://updates.example/latest.json");
        const Json found = run.call("shell.updater.check");
        ASSERT_TRUE(found.value("value", Json()).is_object()) << c.name << ": " << found.dump();
        const Json rid = found["value"]["rid"];

        const Json downloaded = run.call("shell.updater.download", {{"rid", rid}, {"onEvent", 7}});
        EXPECT_EQ(error_of(downloaded), c.error) << c.name;
        EXPECT_EQ(run.channel_messages(7), c.messages) << c.name;
        {
            std::lock_guard lock(client->m);
            // A download requests both the manifest and the installer, while a refusal requests
            // only the manifest. No request may run on the loop thread.
            EXPECT_EQ(client->urls.size(), c.requested ? 2u : 1u) << c.name;
            for (const auto& thread : client->threads) {
                EXPECT_NE(thread, run.desktop.loop_thread()) << c.name << ": request on the loop";
            }
        }
        // After any failed download, install must refuse, since no verified installer was kept.
        if (c.error != "<ok>") {
            EXPECT_EQ(error_of(run.call("shell.updater.install", {{"rid", rid}})),
                      "\"the update has not been downloaded\"")
                << c.name << ": an unverified installer must never start";
        }
    }
}

TEST(UpdaterInstall, StartsTheInstallerPassivelyThenEndsWithStatusZero) {
    auto client = std::make_shared<ScriptedClient>();
    client->manifest_body = manifest("0.7.0", fixture("stand-in-installer.minisig"));
    client->pieces = {fixture("stand-in-installer")};
    const std::string record =
        platform::join_path(platform::temp_dir(), "halvoro-plugin-installer-record.bin");
    (void)platform::remove_file(record);
    auto runner = std::make_shared<RecordingRunner>(record);

    UpdaterShell run(client, "https://updates.example/latest.json", runner);
    runner->desktop = &run.desktop;
    const Json found = run.call("shell.updater.check");
    ASSERT_TRUE(found.value("value", Json()).is_object()) << found.dump();
    const Json rid = found["value"]["rid"];
    ASSERT_EQ(error_of(run.call("shell.updater.download", {{"rid", rid}, {"onEvent", 1}})), "<ok>");
    EXPECT_EQ(error_of(run.call("shell.updater.install", {{"rid", rid}})), "<ok>");

    EXPECT_EQ(run.desktop.wait_exit(), 0);
    run.loop.join();
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(runner->quit_before_start) << "the loop ended before the installer started";
    ASSERT_TRUE(runner->installer_exit.has_value()) << runner->installer_exit.error();
    EXPECT_EQ(*runner->installer_exit, 0);
    const auto recorded = platform::read_file(record);
    ASSERT_TRUE(recorded.has_value()) << recorded.error();
    std::vector<std::string> args;
    // Splits the record at each NUL. Text after the last NUL is dropped, so every argument is
    // expected to end with one.
    std::size_t start = 0;
    for (std::size_t nul; (nul = recorded->find('\0', start)) != std::string::npos;
         start = nul + 1) {
        args.push_back(recorded->substr(start, nul - start));
    }
    // The installer flags come first, then the restart arguments, each as its own argument with
    // its space kept.
    EXPECT_THAT(args, ElementsAre("/P", "/R", "/UPDATE", "/ARGS", "--minimized", "with blank"));
    (void)platform::remove_file(record);
}

} // namespace
} // namespace halvoro::app
