#include "app/start.hpp"

#include "app/commands.hpp"
#include "app/context.hpp"
#include "app/setup.hpp"
#include "shell/fatal.hpp"

#include <exception>
#include <optional>

namespace halvoro::app {

void assemble(shell::Builder& builder, std::shared_ptr<const Services> services,
              std::unique_ptr<shell::Plugin> updater) {
    builder.plugin(std::move(updater));
    builder.setup([services](shell::App& app) { return setup_app(app, services); });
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
