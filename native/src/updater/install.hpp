#pragma once

#include "common/result.hpp"
#include "platform/process.hpp"
#include "updater/download.hpp"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace halvoro::updater {

// Passive NSIS mode (progress shown, nothing asked), marked as an update, then the
// program's own start arguments after "/ARGS".
inline constexpr std::array<std::string_view, 4> PASSIVE_INSTALL_ARGS = {"/P", "/R", "/UPDATE",
                                                                         "/ARGS"};

// `own_args`: the arguments this program was started with, its own path not included.
platform::Command installer_command(const std::string& installer_path,
                                    const std::vector<std::string>& own_args);

// Starts the verified installer. On success the caller ends the process with status 0 at
// once, keeping `installer` (and so its lock) alive until then.
Result<std::unique_ptr<platform::ChildProcess>>
start_installer(platform::ProcessRunner& runner, const VerifiedInstaller& installer,
                const std::vector<std::string>& own_args);

} // namespace halvoro::updater
