// The real halvoro-browser-host: started twice for one settings folder, the second start asks
// the first to show its window, prints the first's address and ends with status 0; the
// embedded page as it serves it.

#include "app/assets.hpp"
#include "helpers/raw_http.hpp"
#include "helpers/test_dir.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "shell/json.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The process environment, copied into the child's below; POSIX leaves its declaration to the
// program.
extern char** environ;

namespace halvoro::testing {
namespace {

using namespace std::chrono_literals;

// A spawned host and the read end of a pipe joined to its standard output; -1 in either field
// means not started.
struct Host {
    pid_t pid = -1;
    int out = -1; // its standard output
};

// Starts the host with the world's folders in place of the user's.
Host start_host(const std::string& world) {
    // Every inherited variable is kept except those the test sets itself, so each name appears
    // once in the child's environment; DISPLAY is dropped and not set again.
    std::vector<std::string> env;
    const auto replaced = [](std::string_view entry) {
        for (const char* name : {"APPDATA=", "TMPDIR=", "HALVORO_SYSTEM_DIR=",
                                 "DBUS_SESSION_BUS_ADDRESS=", "DISPLAY="}) {
            if (entry.starts_with(name)) {
                return true;
            }
        }
        return false;
    };
    for (char** e = environ; *e != nullptr; ++e) {
        if (!replaced(*e)) {
            env.emplace_back(*e);
        }
    }
    // APPDATA, TMPDIR and the system folder all point inside the world folder, so two hosts
    // started with the same world share one settings folder.
    env.push_back("APPDATA=" + platform::join_path(world, "appdata"));
    env.push_back("TMPDIR=" + world);
    env.push_back("HALVORO_SYSTEM_DIR=" + platform::join_path(world, "system"));
    // No credential store: nobody is signed in, at once.
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + platform::join_path(world, "no-bus"));
    // These pointers alias the strings in env, which must keep their size and stay alive until
    // posix_spawn has run.
    std::vector<char*> envp;
    for (std::string& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    const std::string program = platform::join_path(HALVORO_APP_DIR, "halvoro-browser-host");
    // Passed as --port 0; the test learns the real port only from the address the host prints.
    std::string port_flag = "--port";
    std::string port = "0";
    // argv needs non-const char*; the local strings keep their buffers alive through the spawn.
    char* argv[] = {const_cast<char*>(program.c_str()), port_flag.data(), port.data(), nullptr};
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    Host host;
    // A spawn failure is recorded as a test failure, but a Host is still returned.
    EXPECT_EQ(::posix_spawn(&host.pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0)
        << program;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    // The parent has already closed its write end, so reads here see end of file once the host's
    // copies of it are closed.
    host.out = pipe_fds[0];
    return host;
}

// Adds to `text` what the host printed within a second; false once it has closed its output.
bool read_more(const Host& host, std::string& text) {
    // Waits up to one second; a timeout or a poll error counts as still open, so callers keep
    // looping until their own deadline.
    pollfd entry{host.out, POLLIN, 0};
    if (::poll(&entry, 1, 1000) <= 0) {
        return true;
    }
    char buffer[512];
    const ssize_t n = ::read(host.out, buffer, sizeof buffer);
    // Zero is end of file; a read error also ends reading.
    if (n <= 0) {
        return false;
    }
    text.append(buffer, static_cast<std::size_t>(n));
    return true;
}

// The line "HALVORO_URL=…" the host prints once its loop is ready, or none when it ends first.
std::optional<std::string> announced_url(const Host& host) {
    // Reads until the marker and the newline after it have both arrived, the output closes, or 60
    // seconds pass. 12 is the marker's length, so the substring is exactly the text between the
    // marker and the newline.
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (const auto at = text.find("HALVORO_URL="); at != std::string::npos) {
            if (const auto end = text.find('\n', at); end != std::string::npos) {
                return text.substr(at + 12, end - at - 12);
            }
        }
        if (!read_more(host, text)) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// All the host prints until it closes its output, bounded.
std::string whole_output(const Host& host) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Loops until the pipe closes or 60 seconds pass; all the work happens in read_more.
    while (std::chrono::steady_clock::now() < deadline && read_more(host, text)) {
    }
    return text;
}

// Bounded: a host that does not end is killed and fails the test.
std::optional<int> exit_status(const Host& host) {
    // Polls without blocking every 20 ms. A reaped host has its pipe closed, and a normal exit
    // gives its code while death by a signal gives nullopt. After 60 s the host is killed and
    // reaped, so neither the process nor the pipe outlives the test.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(host.pid, &status, WNOHANG) == host.pid) {
            ::close(host.out);
            return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
        }
        std::this_thread::sleep_for(20ms);
    }
    ::kill(host.pid, SIGKILL);
    ::waitpid(host.pid, nullptr, 0);
    ::close(host.out);
    return std::nullopt;
}

struct Address {
    std::string origin; // http://127.0.0.1:<port>
    std::string token;
};

// Splits the printed address at "/#token=": the origin is what comes before, and the token starts
// 8 characters on, past the separator. The separator is expected to be present.
Address parse(const std::string& url) {
    const auto hash = url.find("/#token=");
    return {url.substr(0, hash), url.substr(hash + 8)};
}

// Reads the host's window state from its dev endpoint with the token in the query; a transport
// failure or a non-200 gives a default Json.
shell::Json window_of(const Address& a) {
    httplib::Client client(a.origin);
    const auto response = client.Get("/__dev/window?token=" + a.token);
    if (!response || response->status != 200) {
        return shell::Json();
    }
    return shell::Json::parse(response->body);
}

// Two hosts over one settings folder. The second must forward a show request to the first, print
// the exact notice and the first's address, and exit 0. The first starts hidden and is later seen
// visible and focused. Finally it is ended through its tray endpoint.
TEST(BrowserHostProgram, ASecondStartShowsTheFirstsWindowPrintsItsAddressAndEndsWithZero) {
    TestDir world;
    ASSERT_TRUE(platform::create_directories(platform::join_path(world.path(), "system")));
    Host first = start_host(world.path());
    const auto url = announced_url(first);
    ASSERT_TRUE(url) << "the first host did not start";
    const Address address = parse(*url);
    // The default of true makes a missing field fail this check rather than pass it.
    ASSERT_EQ(window_of(address).value("visible", true), false) << "hidden until asked";

    // It serves no page of its own: the address it prints is the first's.
    Host second = start_host(world.path());
    // Collects everything the second host prints until it closes its output; only then is its exit
    // awaited.
    const std::string said = whole_output(second);
    EXPECT_EQ(exit_status(second), 0);
    EXPECT_EQ(said, "halvoro-browser-host: a copy already runs for this settings folder; it was "
                    "asked to show its window\nHALVORO_URL=" +
                        *url + "\n");

    shell::Json window = window_of(address);
    // The first host may not have acted yet when the second exits, so its window is polled every
    // 20 ms for up to 20 s.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!(window.value("visible", false) && window.value("focused", false)) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        window = window_of(address);
    }
    EXPECT_TRUE(window.value("visible", false)) << window.dump();
    EXPECT_TRUE(window.value("focused", false)) << window.dump();

    // The tray's quit ends the first copy with status 0, as ever.
    httplib::Client client(address.origin);
    // The quit sends the token as a header, while the window endpoint above takes it in the query
    // string.
    const auto quit = client.Post("/__dev/tray", {{"X-Halvoro-Token", address.token}},
                                  R"({"menu":"quit"})", "application/json");
    ASSERT_TRUE(quit);
    EXPECT_EQ(exit_status(first), 0);
}

// The port of a host's origin, "http://127.0.0.1:<port>".
int port_of(const Address& a) {
    return std::stoi(a.origin.substr(a.origin.rfind(':') + 1));
}

// Every embedded file, asked for by a client accepting br, comes back with Content-Encoding br and
// exactly the stored Brotli bytes. Without br, or with br refused by q=0, the decoded file comes
// back with no encoding. The bridge and the event stream stay unencoded even for a client that
// accepts br.
TEST(BrowserHostProgram, ABrotliClientGetsEachFileAsEmbeddedAndNothingElseIsCompressed) {
    TestDir world;
    ASSERT_TRUE(platform::create_directories(platform::join_path(world.path(), "system")));
    Host host = start_host(world.path());
    const auto url = announced_url(host);
    ASSERT_TRUE(url) << "the host did not start";
    const Address address = parse(*url);

    const std::string browser = "Accept-Encoding: gzip, deflate, br, zstd\r\n";
    ASSERT_FALSE(EMBEDDED_ASSETS.files.empty());
    for (const app::EmbeddedAsset& file : EMBEDDED_ASSETS.files) {
        const std::string key(file.key);
        const RawReply stored = raw_request(port_of(address), get_request(key, browser));
        EXPECT_EQ(stored.header("content-encoding"), "br") << key;
        EXPECT_EQ(stored.header("content-length"), std::to_string(file.brotli.size())) << key;
        // Compares byte by byte, since the reply body holds char and the embedded stream unsigned
        // char.
        EXPECT_TRUE(std::ranges::equal(stored.body, file.brotli, [](char a, unsigned char b) {
            return static_cast<unsigned char>(a) == b;
        })) << key;
        const auto decoded = app::decompress_asset(EMBEDDED_ASSETS, key);
        ASSERT_TRUE(decoded) << key;
        for (const char* other :
             {"", "Accept-Encoding: gzip, deflate\r\n", "Accept-Encoding: gzip, br;q=0\r\n"}) {
            const RawReply plain = raw_request(port_of(address), get_request(key, other));
            EXPECT_EQ(plain.header("content-encoding"), std::nullopt) << key << ", " << other;
            EXPECT_EQ(plain.body, *decoded) << key << ", " << other;
        }
    }

    const std::string call = R"({"id":1,"cmd":"shell.app.version","args":{}})";
    // Built by hand so the browser-like Accept-Encoding header, the token and the Origin reach the
    // host exactly as written.
    const RawReply reply = raw_request(
        port_of(address),
        "POST /__bridge HTTP/1.1\r\nHost: 127.0.0.1\r\n" + browser +
            "X-Halvoro-Token: " + address.token + "\r\nOrigin: " + address.origin +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(call.size()) +
            "\r\nConnection: close\r\n\r\n" + call);
    EXPECT_EQ(reply.header("content-encoding"), std::nullopt) << "bridge reply";
    // Parsed with exceptions turned off, so a body that is not JSON does not throw here.
    const shell::Json answer = shell::Json::parse(reply.body, nullptr, false);
    EXPECT_EQ(answer.value("ok", false), true) << reply.body;
    const RawReply stream = raw_request(
        port_of(address), get_request("/__events?token=" + address.token, browser), ": open");
    EXPECT_TRUE(stream.head.starts_with("http/1.1 200")) << stream.head;
    EXPECT_EQ(stream.header("content-encoding"), std::nullopt) << "event stream";

    httplib::Client client(address.origin);
    const auto quit = client.Post("/__dev/tray", {{"X-Halvoro-Token", address.token}},
                                  R"({"menu":"quit"})", "application/json");
    ASSERT_TRUE(quit);
    EXPECT_EQ(exit_status(host), 0);
}

} // namespace
} // namespace halvoro::testing
