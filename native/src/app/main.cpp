/*
 * The program's start: it claims the running copy before anything else and ends at once with code
 * 0 when another_was_asked is set. Otherwise it assembles the builder, builds the context from the
 * embedded assets, makes the desktop and ends the process with run_application's result.
 */
#include "app/context.hpp"
#include "app/services.hpp"
#include "app/start.hpp"
#include "app/updater_plugin.hpp"
#include "platform/clock.hpp"
#include "platform/thread.hpp"
#include "shell/desktop.hpp"
#include "shell/fatal.hpp"

using namespace halvoro;

int main() {
    // First of all: a second copy would remove the first's kill-switch rules in its setup.
    const app::RunningCopy running = app::claim_running_copy(*platform::system_clock());
    if (running.another_was_asked) {
        shell::end_process(0);
    }
    shell::Builder builder;
    app::assemble(builder, app::system_services(), app::make_updater_plugin(), running.instance);
    shell::Context context =
        app::build_context(EMBEDDED_ASSETS, platform::run_on_thread_with_stack);
    auto desktop = shell::make_desktop(app::ASSET_SCHEME);
    // No desktop means no window, so this is fatal rather than a silent exit.
    if (!desktop) {
        shell::fatal("error while running the application: " + desktop.error());
    }
    shell::end_process(app::run_application(builder, std::move(context), **desktop));
}
