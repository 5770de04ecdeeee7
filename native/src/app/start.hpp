#pragma once

// The program's start, in order: the claim of the one running copy, before anything else (a
// later start touches no settings, kill-switch rule, tunnel or tray); the builder with the
// updater, the setup hook and the command handler; the built-in context, built on a thread
// of its own with an 8 MiB stack; then the shell's run, which makes the calling thread the
// event-loop thread.

#include "app/assets.hpp"
#include "app/services.hpp"
#include "common/result.hpp"
#include "platform/clock.hpp"
#include "platform/single_instance.hpp"
#include "shell/shell.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace halvoro::app {

inline constexpr std::size_t CONTEXT_THREAD_STACK_BYTES = 8 * 1024 * 1024;

using ThreadRunner = std::function<Status(std::size_t, const std::function<void()>&)>;

using InstanceClaimer = std::function<Result<platform::InstanceClaim>(std::string_view identifier,
                                                                      const std::string& folder)>;

// A copy that holds the claim but takes no request is ending, and its claim is free in a
// moment: a later start tries again after each pause, for this long, before it runs.
inline constexpr std::chrono::milliseconds CLAIM_WAIT = std::chrono::seconds(10);
inline constexpr std::chrono::milliseconds CLAIM_RETRY_PAUSE = std::chrono::milliseconds(100);

struct RunningCopy {
    // Another copy runs and took the request to show its window: this start ends with
    // status 0, having touched nothing.
    bool another_was_asked = false;
    // Then what that copy sent back (the browser host: its address line), or nothing.
    std::string reply;
    // Otherwise the claim this copy holds for its whole life, or null when this copy runs
    // unguarded rather than not at all: no claim can be made (no folder for it, a name held by
    // another user), or the copy that holds it took no request for CLAIM_WAIT.
    std::shared_ptr<platform::SingleInstance> instance;
};

// The one running copy per user session (on Linux, per settings folder). Pauses through
// `clock`.
RunningCopy claim_running_copy(platform::Clock& clock,
                               const InstanceClaimer& claim = platform::claim_single_instance);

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
