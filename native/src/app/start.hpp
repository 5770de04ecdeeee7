#pragma once

// The program's start, in order: the builder with the updater, the setup hook and the
// command handler; the built-in context, built on a thread of its own with an 8 MiB stack;
// then the shell's run, which makes the calling thread the event-loop thread.

#include "app/assets.hpp"
#include "app/services.hpp"
#include "common/result.hpp"
#include "shell/shell.hpp"

#include <cstddef>
#include <functional>
#include <memory>

namespace halvoro::app {

inline constexpr std::size_t CONTEXT_THREAD_STACK_BYTES = 8 * 1024 * 1024;

using ThreadRunner = std::function<Status(std::size_t, const std::function<void()>&)>;

void assemble(shell::Builder& builder, std::shared_ptr<const Services> services,
              std::unique_ptr<shell::Plugin> updater);

// Fatal when the thread cannot be created or the context cannot be built on it.
shell::Context build_context(const EmbeddedAssets& assets, const ThreadRunner& run_on_thread);

// Gives the exit status once the loop has ended; fatal when the application cannot be built.
int run_application(shell::Builder& builder, shell::Context context, shell::Desktop& desktop);

} // namespace halvoro::app
