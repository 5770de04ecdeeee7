#pragma once

// Start at sign-in. The program asks for administrator rights, and Windows starts no program
// that needs them from the Run key or the Startup folder at sign-in; a scheduled task with the
// highest run level starts it without a prompt.

#include "app/services.hpp"
#include "common/result.hpp"

#include <string>
#include <string_view>

namespace halvoro::app {

inline constexpr std::string_view LOGIN_TASK_NAME = "Halvoro";
// The task's definition, written where only the system and administrators can change it
// before schtasks reads it: the task runs elevated what it names.
inline constexpr std::string_view LOGIN_TASK_FILE = "login-task.xml";
// Where earlier versions asked to be started; removed whenever the setting changes.
inline constexpr std::string_view RUN_KEY =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view RUN_VALUE_NAME = "Halvoro";

// The task's definition as Task Scheduler reads it: started at the sign-in of this user
// alone, as this user with the highest run level, on battery too and without a time limit,
// once at a time; its action the quoted path. Every character outside ASCII is written as a
// character reference.
std::string login_task_xml(std::string_view exe_path, std::string_view user_sid);

// The text as schtasks reads a task file: UTF-16LE after its byte-order mark.
std::string utf16le_file(std::string_view ascii_text);

// Event-loop thread (the setter). On: registers the task for the running executable,
// replacing one of that name; off: deletes it, a task that does not exist being no failure.
// A tool that cannot start, or starts and fails, is a failure with its text, and then
// nothing has changed. Either way, once done, the old Run value is removed (its absence
// being no failure).
Status set_start_at_login(const SystemServices& system, bool on);

} // namespace halvoro::app
