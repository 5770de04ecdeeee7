#pragma once

// The program's start, in order: the claim of the one running copy, before anything else (a
// later start touches no settings, kill-switch rule, tunnel or tray); the builder with the
// updater, the setup hook and the command handler; the built-in context, built on a thread
// of its own with an 8 MiB stack; then the shell's run, which makes the calling thread the
// event-loop thread.

#include "app/assets.hpp"
#include "app/services.hpp"
#include "common/result.hpp"
#include "platform/single_instance.hpp"
#include "shell/shell.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvoro::app {

inline constexpr std::size_t CONTEXT_THREAD_STACK_BYTES = 8 * 1024 * 1024;

using ThreadRunner = std::function<Status(std::size_t, const std::function<void()>&)>;

using InstanceClaimer = std::function<Result<platform::InstanceClaim>(std::string_view identifier,
                                                                      const std::string& folder)>;

// The one running copy per user session (on Linux, per settings folder). None when this
// start is to end with status 0: another copy runs, and it has been asked to show its
// window. Otherwise the claim this copy holds for its whole life, or a null one when no
// claim can be made (no folder for it, a name held by another user): the copy then runs
// unguarded rather than not at all.
std::optional<std::shared_ptr<platform::SingleInstance>>
claim_running_copy(const InstanceClaimer& claim = platform::claim_single_instance);

// The later starts' requests reach `instance` (when there is one) and show the window "main"
// as the tray's "Mostrar ventana" does, once the setup hook has run: one that came earlier
// waits for it.
void assemble(shell::Builder& builder, std::shared_ptr<const Services> services,
              std::unique_ptr<shell::Plugin> updater,
              std::shared_ptr<platform::SingleInstance> instance = nullptr);

// Fatal when the thread cannot be created or the context cannot be built on it.
shell::Context build_context(const EmbeddedAssets& assets, const ThreadRunner& run_on_thread);

// Gives the exit status once the loop has ended; fatal when the application cannot be built.
int run_application(shell::Builder& builder, shell::Context context, shell::Desktop& desktop);

} // namespace halvoro::app
