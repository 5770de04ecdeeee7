#pragma once

#include "common/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvoro::platform {

// Full path of the running executable; characters that are not valid Unicode become U+FFFD.
Result<std::string> executable_path();

// The arguments this program was started with, its own path not included (an installer
// hands them back to the next version). Not Unicode: each becomes lossy UTF-8.
std::vector<std::string> own_arguments();

// The folder of the running executable (the resource folder).
Result<std::string> executable_dir();

// The user's temporary folder as the system reports it.
std::string temp_dir();

// The variable's value when it is set and valid Unicode; none when unset or not Unicode.
std::optional<std::string> env_var(std::string_view name);

// Something exists at the path: a file or folder whose attributes can be read.
bool path_exists(const std::string& path);

// The system folder that the Windows tools are run from (GetSystemDirectoryW). Tools are
// never looked up through PATH or the current folder: the program runs elevated, and an
// unelevated program could plant its own. On Linux this is HALVORO_SYSTEM_DIR, so that
// tests and the demo can put stand-in tools there.
std::string system_dir();

// The machine's folder for program data that no unelevated program may change
// (%ProgramData%, as the system keeps it, not the environment's value, which the user may
// set). The Linux stand-in is the temporary folder, so each test run and demo has its own.
std::string program_data_dir();

// The security identifier of the user this program runs as, in its text form ("S-1-5-21-…"),
// from the process's own token, not from the environment, which the user may set. Linux has
// none: its stand-in gives the user id in that form.
Result<std::string> current_user_sid();

// Joins a folder and a name with the system's separator (one separator, even when the
// folder already ends with one).
std::string join_path(std::string_view dir, std::string_view name);

// Hands an address (a mailto: or web address) to the program the user's system opens it
// with, outside this program and never with its rights: on Windows through the desktop
// shell's own process (Explorer's ShellExecute), so that it runs as the signed-in user, not
// elevated; without a desktop shell it is refused. The Linux build has no such facility: its
// GTK window opens addresses itself, and this stand-in refuses.
Status open_with_system(const std::string& address);

} // namespace halvoro::platform
