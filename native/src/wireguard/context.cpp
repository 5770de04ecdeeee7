/*
 * Builds the machine-facing TunnelContext and the commands run through it. Tools and PowerShell
 * are run by full paths under ctx.system_dir, not through a search path. pause hands all waiting
 * to the context's clock, so a test clock decides how long a pause lasts.
 */
#include "wireguard/context.hpp"

#include "platform/system.hpp"

namespace halvoro::wireguard {

TunnelContext system_tunnel_context() {
    return {platform::system_process_runner(), platform::system_clock(),
            platform::program_data_dir(), platform::system_dir(), platform::system_process_table()};
}

platform::Command system_tool(const TunnelContext& ctx, std::string_view exe,
                              std::vector<std::string> args) {
    // The third member, empty here, holds the environment entries that powershell sets.
    return {platform::join_path(ctx.system_dir, exe), std::move(args), {}};
}

platform::Command powershell(const TunnelContext& ctx, std::string script) {
    const std::string home =
        platform::join_path(platform::join_path(ctx.system_dir, "WindowsPowerShell"), "v1.0");
    return {platform::join_path(home, "powershell.exe"),
            {"-NonInteractive", "-NoProfile", "-Command", std::move(script)},
            {{"PSModulePath", platform::join_path(home, "Modules")}}};
}

bool pause(const TunnelContext& ctx, std::chrono::milliseconds duration, std::stop_token stop) {
    return ctx.clock->sleep_for(duration, std::move(stop));
}

} // namespace halvoro::wireguard
