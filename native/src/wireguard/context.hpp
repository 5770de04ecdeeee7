#pragma once

#include "platform/clock.hpp"
#include "platform/process.hpp"

#include <chrono>
#include <initializer_list>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace halvoro::wireguard {

// What tunnel control needs of the machine, handed in by its caller: every tool run,
// pause and clock reading goes through here, so tests drive every path in virtual time.
struct TunnelContext {
    std::shared_ptr<platform::ProcessRunner> runner;
    std::shared_ptr<platform::Clock> clock;
    // The machine's program-data folder (platform::program_data_dir()), under which the
    // configuration file's folder is made.
    std::string program_data_dir;
    std::string system_dir; // where the Windows tools are run from (platform::system_dir())
    // Where a relay client of an earlier run is found and ended.
    std::shared_ptr<platform::ProcessTable> processes;
};

// The context of the running program: the system's runner, clock and folders.
TunnelContext system_tunnel_context();

// A Windows tool of the system folder, run by its full path ("sc.exe", "route.exe", ...).
platform::Command system_tool(const TunnelContext& ctx, std::string_view exe,
                              std::vector<std::string> args);

// PowerShell of the system folder with one script. It runs elevated, so its module path is
// the system's module folder alone: a module planted in the user's Documents folder cannot
// stand in for the firewall and routing cmdlets.
platform::Command powershell(const TunnelContext& ctx, std::string script);

// One pause of a routine; false when a teardown has asked the routine to end (before or
// during the pause).
bool pause(const TunnelContext& ctx, std::chrono::milliseconds duration, std::stop_token stop);

// What an interrupted bring-up returns.
inline constexpr std::string_view CONNECT_CANCELLED_TEXT = "Conexión cancelada";

} // namespace halvoro::wireguard
