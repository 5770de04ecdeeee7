#include "app/start.hpp"

#include "app/commands.hpp"
#include "app/context.hpp"
#include "app/setup.hpp"
#include "app/tray.hpp"
#include "platform/files.hpp"
#include "shell/fatal.hpp"
#include "state/settings.hpp"

#include <exception>
#include <optional>

namespace halvoro::app {

RunningCopy claim_running_copy(platform::Clock& clock, const InstanceClaimer& claim) {
    // On Linux the settings folder is the claim's scope, so that each HOME and APPDATA
    // (a test's world, the demo) has its own copy; the Windows claim ignores it.
    const std::string folder = platform::parent_path(state::settings_path());
    // Steady time, which counts attempts that wait on a copy that does not answer too.
    const auto deadline = clock.steady_now() + CLAIM_WAIT;
    for (;;) {
        auto claimed = claim(APP_IDENTIFIER, folder);
        if (!claimed) {
            return {};
        }
        if (claimed->first) {
            return {.instance = std::move(claimed->first)};
        }
        if (claimed->asked) {
            return {.another_was_asked = true, .reply = std::move(claimed->reply)};
        }
        if (clock.steady_now() >= deadline) {
            return {};
        }
        (void)clock.sleep_for(CLAIM_RETRY_PAUSE, {});
    }
}

void assemble(shell::Builder& builder, std::shared_ptr<const Services> services,
              std::unique_ptr<shell::Plugin> updater,
              std::shared_ptr<platform::SingleInstance> instance) {
    builder.plugin(std::move(updater));
    builder.setup([services, instance](shell::App& app) -> Status {
        HALVORO_TRY(setup_app(app, services));
        if (instance) {
            // Any thread: the window is shown on the event-loop thread.
            instance->on_show_request([&app] { app.post([&app] { show_main_window(app); }); });
            // For the handlers that end the program, which tell it first.
            app.manage(instance);
        }
        return ok();
    });
    builder.invoke_handler([services](shell::App& app, shell::Invoke& call) {
        return invoke_handler(app, call, services);
    });
}

shell::Context build_context(const EmbeddedAssets& assets, const ThreadRunner& run_on_thread) {
    std::optional<shell::Context> context;
    const auto build_context_thread_main = [&] {
        try {
            context = generate_context(assets);
        } catch (const std::exception& e) {
            shell::fatal(std::string("failed to build the application context: ") + e.what());
        }
    };
    if (!run_on_thread(CONTEXT_THREAD_STACK_BYTES, build_context_thread_main)) {
        shell::fatal("unable to create thread with 8MiB stack");
    }
    if (!context) {
        shell::fatal("failed to build the application context");
    }
    return std::move(*context);
}

int run_application(shell::Builder& builder, shell::Context context, shell::Desktop& desktop) {
    auto status = builder.run(std::move(context), desktop);
    if (!status) {
        shell::fatal("error while running the application: " + status.error());
    }
    return *status;
}

} // namespace halvoro::app
