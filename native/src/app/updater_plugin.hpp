#pragma once

#include "app/shell/shell.hpp"

#include <memory>

namespace halvoro::app {

// The updater, in the shell's plugin slot: it answers "shell.updater.*" and reads its
// settings from the context's "updater" section.
std::unique_ptr<shell::Plugin> make_updater_plugin();

} // namespace halvoro::app
