#pragma once

// Start at sign-in. The program asks for administrator rights, and Windows starts no program
// that needs them from the Run key or the Startup folder at sign-in; a scheduled task with the
// highest run level starts it without a prompt. The setting is each user's, and so is the task.

#include "app/services.hpp"
#include "common/result.hpp"

#include <string>
#include <string_view>

namespace halvoro::app {

// This user's task is the prefix and the user's SID.
inline constexpr std::string_view LOGIN_TASK_PREFIX = "Halvoro-";
// The one task of earlier versions for the whole machine, whichever account made it.
inline constexpr std::string_view EARLIER_LOGIN_TASK_NAME = "Halvoro";
inline constexpr std::string_view INVALID_USER_SID_TEXT =
    "El identificador de seguridad del usuario no es válido";
// The task's definition, written where only the system and administrators can change it
// before schtasks reads it: the task runs elevated what it names.
inline constexpr std::string_view LOGIN_TASK_FILE = "login-task.xml";
// Where earlier versions asked to be started; removed whenever the setting changes.
inline constexpr std::string_view RUN_KEY =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view RUN_VALUE_NAME = "Halvoro";

// "Halvoro-" and the SID, which must be "S-1-" and groups of ASCII digits joined by single
// dashes: anything else would change what the task name, and the command line, say.
Result<std::string> login_task_name(std::string_view user_sid);

// The task's definition as Task Scheduler reads it: started at the sign-in of this user
// alone, as this user with the highest run level at an interactive program's priority, on
// battery too and without a time limit, once at a time; its action the quoted path. Every
// character outside ASCII is written as a character reference.
std::string login_task_xml(std::string_view exe_path, std::string_view user_sid);

// The text as schtasks reads a task file: UTF-16LE after its byte-order mark.
std::string utf16le_file(std::string_view ascii_text);

// Whether a definition, as `schtasks /Query /XML` prints it, runs as the user of this SID
// (its principal's UserId).
bool task_runs_as(std::string_view definition, std::string_view user_sid);

// Event-loop thread (the setter). On: registers this user's task for the running executable,
// replacing one of that name; off: deletes it, a task that does not exist being no failure.
// A SID of another form, a tool that cannot start, or one that starts and fails, is a
// failure with its text, and then nothing has changed. Either way, once done, what earlier
// versions left is removed, its absence being no failure: the Run value, and the task
// "Halvoro" when it runs as this user (another account's stays).
Status set_start_at_login(const SystemServices& system, bool on);

} // namespace halvoro::app
