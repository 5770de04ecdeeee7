#pragma once

// The program's fifteen commands behind one dispatcher.

#include "app/services.hpp"
#include "common/result.hpp"
#include "shell/shell.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace halvoro::app {

inline constexpr std::string_view NOT_SIGNED_IN = "No has iniciado sesión";

// Event-loop thread. Runs the nine commands without network traffic inline and hands the six
// with it (and their argument checks) to one-shot tasks; false for any other name.
bool invoke_handler(shell::App& app, shell::Invoke& call,
                    const std::shared_ptr<const Services>& services);

// Arguments by key, with the bridge's texts for a missing key, a raw-bytes call and a value
// of another JSON type.
Result<bool> bool_arg(const shell::Invoke& call, std::string_view key);
Result<std::string> string_arg(const shell::Invoke& call, std::string_view key);

} // namespace halvoro::app
