// halvoro-browser-host [--port N]: the program's own start, with the browser host as its
// desktop; port 0 or none picks a free port. A second host for the same settings folder asks
// the first to show its window ("visible" and "focused" in /__dev/window), prints that a copy
// runs and the first's "HALVORO_URL=…" line (once the first has printed it), and ends with 0.

#include "app/context.hpp"
#include "app/services.hpp"
#include "app/start.hpp"
#include "app/updater_plugin.hpp"
#include "platform/clock.hpp"
#include "platform/thread.hpp"
#include "shell/desktop/host/browser_host.hpp"
#include "shell/fatal.hpp"

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace halvoro;

namespace {

constexpr int USAGE_EXIT_STATUS = 2;

std::optional<int> parse_port(std::string_view text) {
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

} // namespace

int main(int argc, char** argv) {
    desktop::host::BrowserHostOptions options;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto port =
            args[i] == "--port" && i + 1 < args.size() ? parse_port(args[++i]) : std::nullopt;
        if (!port) {
            std::fputs("usage: halvoro-browser-host [--port N]\n", stderr);
            return USAGE_EXIT_STATUS;
        }
        options.port = *port;
    }

    // Before anything else, as the program's own start: one copy per settings folder.
    const app::RunningCopy running = app::claim_running_copy(*platform::system_clock());
    if (running.another_was_asked) {
        std::fputs("halvoro-browser-host: a copy already runs for this settings folder; it was "
                   "asked to show its window\n",
                   stdout);
        if (!running.reply.empty()) {
            std::fputs((running.reply + "\n").c_str(), stdout);
        }
        std::fflush(stdout);
        shell::end_process(0);
    }
    // Only this copy knows its address: later starts learn it from the claim.
    options.announce = [instance = running.instance](const std::string& line) {
        if (instance) {
            instance->set_reply(line);
        }
        std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
    };
    shell::Builder builder;
    app::assemble(builder, app::system_services(), app::make_updater_plugin(), running.instance);
    shell::Context context =
        app::build_context(EMBEDDED_ASSETS, platform::run_on_thread_with_stack);
    auto desktop = desktop::host::make_browser_host(std::move(options));
    if (!desktop) {
        shell::fatal("error while running the application: " + desktop.error());
    }
    shell::end_process(app::run_application(builder, std::move(context), **desktop));
}
