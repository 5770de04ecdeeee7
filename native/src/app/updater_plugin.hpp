#pragma once

#include "platform/process.hpp"
#include "shell/shell.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace halvoro::app {

// What the updater asks of the system, replaceable in tests.
struct UpdaterSystem {
    std::shared_ptr<platform::ProcessRunner> runner; // starts the installer
    std::function<std::vector<std::string>()> own_arguments;
    std::function<std::string()> download_dir; // the installer's private folder goes in here
};

// The updater, in the shell's plugin slot: it answers "shell.updater.*" and reads its
// settings from the context's "updater" section. Requests go through the one HTTP client of
// the application state.
std::unique_ptr<shell::Plugin> make_updater_plugin();
std::unique_ptr<shell::Plugin> make_updater_plugin(UpdaterSystem system);

} // namespace halvoro::app
