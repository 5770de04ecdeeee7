/*
 * Builds the installer command line, the four passive-install switches followed by the program's
 * own arguments, and starts it through the given runner from the verified installer's locked path.
 */
#include "updater/install.hpp"

namespace halvoro::updater {

platform::Command installer_command(const std::string& installer_path,
                                    const std::vector<std::string>& own_args) {
    platform::Command command{installer_path, {}, {}};
    // For own_args {"--x"} the arguments become /P /R /UPDATE /ARGS --x.
    command.args.assign(PASSIVE_INSTALL_ARGS.begin(), PASSIVE_INSTALL_ARGS.end());
    command.args.insert(command.args.end(), own_args.begin(), own_args.end());
    return command;
}

Result<std::unique_ptr<platform::ChildProcess>>
start_installer(platform::ProcessRunner& runner, const VerifiedInstaller& installer,
                const std::vector<std::string>& own_args) {
    return runner.start(installer_command(installer.file->path(), own_args));
}

} // namespace halvoro::updater
