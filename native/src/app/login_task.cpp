#include "app/login_task.hpp"

#include "common/format.hpp"
#include "common/text.hpp"
#include "platform/system.hpp"

#include <algorithm>
#include <optional>

namespace halvoro::app {
namespace {

// Task Scheduler keeps levels 4 to 6 (the normal priority class) for interactive tasks and
// 7 and 8 for background ones. Its default, 7, would run the window, its browser processes
// and the relay client that carries the tunnel's traffic below normal, with low I/O
// priority; the program is the user's own window, so it takes 4, the first interactive level.
constexpr int INTERACTIVE_PRIORITY = 4;

std::string to_hex_digits(char32_t cp) {
    constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    do {
        out.insert(out.begin(), DIGITS[cp & 0xF]);
        cp >>= 4;
    } while (cp != 0);
    return out;
}

// Element text with `&`, `<` and `>` escaped and every character outside ASCII as a
// character reference, so the file's encoding cannot change what it says.
std::string xml_text(std::string_view text) {
    const std::string valid = decode_utf8_lossy(text);
    std::string out;
    char32_t cp = 0;
    // Valid UTF-8 throughout, so every step takes at least one byte.
    for (std::size_t i = 0, n = 0; i < valid.size(); i += std::max<std::size_t>(n, 1)) {
        n = code_point_at(valid, i, cp);
        switch (cp) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            if (cp < 0x80) {
                out += static_cast<char>(cp);
            } else {
                out += fill("&#x{};", to_hex_digits(cp));
            }
        }
    }
    return out;
}

// "S-1-", then groups of ASCII digits joined by single dashes.
bool is_sid(std::string_view sid) {
    constexpr std::string_view REVISION_1 = "S-1-";
    if (!sid.starts_with(REVISION_1)) {
        return false;
    }
    bool after_digit = false;
    for (const char c : sid.substr(REVISION_1.size())) {
        if (c >= '0' && c <= '9') {
            after_digit = true;
        } else if (c == '-' && after_digit) {
            after_digit = false;
        } else {
            return false;
        }
    }
    return after_digit;
}

// The text between <name> and its </name>, the first such element in `text`.
std::optional<std::string_view> element_text(std::string_view text, std::string_view name) {
    const std::string open = fill("<{}>", name);
    const std::size_t start = text.find(open);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t from = start + open.size();
    const std::size_t end = text.find(fill("</{}>", name), from);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return text.substr(from, end - from);
}

std::string schtasks(const SystemServices& system) {
    return platform::join_path(system.system_dir(), "schtasks.exe");
}

// A tool that could not start gives the launch's text; one that ran and failed, what it said.
Status outcome(const Result<platform::ProcessOutput>& run) {
    if (!run) {
        return fail(run.error());
    }
    if (run->exit_code == 0) {
        return ok();
    }
    for (const std::string& said : {run->err, run->out}) {
        const std::string text(trim_unicode(decode_utf8_lossy(said)));
        if (!text.empty()) {
            return fail(text);
        }
    }
    return fail(fill("schtasks terminó con el código {}", run->exit_code));
}

Status register_task(const SystemServices& system, const std::string& name,
                     const std::string& sid) {
    auto exe = system.executable_path();
    if (!exe) {
        return fail(exe.error());
    }
    auto file = system.write_tool_file(std::string(LOGIN_TASK_FILE),
                                       utf16le_file(login_task_xml(*exe, sid)));
    if (!file) {
        return fail(file.error());
    }
    const auto created =
        system.runner->run({schtasks(system), {"/Create", "/TN", name, "/XML", *file, "/F"}, {}});
    system.remove_file(*file);
    return outcome(created);
}

Status delete_task(const SystemServices& system, const std::string& name) {
    const auto deleted = system.runner->run({schtasks(system), {"/Delete", "/TN", name, "/F"}, {}});
    if (!deleted || deleted->exit_code == 0) {
        return outcome(deleted);
    }
    // Deleting a task that does not exist fails too: only a task still there is a failure.
    const auto query = system.runner->run({schtasks(system), {"/Query", "/TN", name}, {}});
    return query && query->exit_code == 0 ? outcome(deleted) : ok();
}

// The machine-wide task of earlier versions would go on starting the program at its
// account's sign-in whatever this user's switch says; it goes only when that account is
// this user, so another account's start at sign-in stays as it was.
void remove_earlier_task(const SystemServices& system, std::string_view sid) {
    const std::string name(EARLIER_LOGIN_TASK_NAME);
    const auto query = system.runner->run({schtasks(system), {"/Query", "/TN", name, "/XML"}, {}});
    if (query && query->exit_code == 0 && task_runs_as(query->out, sid)) {
        (void)system.runner->run({schtasks(system), {"/Delete", "/TN", name, "/F"}, {}});
    }
}

} // namespace

std::string login_task_xml(std::string_view exe_path, std::string_view user_sid) {
    const std::string user = xml_text(user_sid);
    return fill(R"(<?xml version="1.0" encoding="UTF-16"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <Triggers>
    <LogonTrigger>
      <Enabled>true</Enabled>
      <UserId>{}</UserId>
    </LogonTrigger>
  </Triggers>
  <Principals>
    <Principal id="Author">
      <UserId>{}</UserId>
      <LogonType>InteractiveToken</LogonType>
      <RunLevel>HighestAvailable</RunLevel>
    </Principal>
  </Principals>
  <Settings>
    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>
    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>
    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>
    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>
    <Priority>{}</Priority>
  </Settings>
  <Actions Context="Author">
    <Exec>
      <Command>"{}"</Command>
    </Exec>
  </Actions>
</Task>
)",
                user, user, INTERACTIVE_PRIORITY, xml_text(exe_path));
}

std::string utf16le_file(std::string_view ascii_text) {
    std::string out = "\xFF\xFE";
    for (char c : ascii_text) {
        out += c;
        out += '\0';
    }
    return out;
}

Result<std::string> login_task_name(std::string_view user_sid) {
    if (!is_sid(user_sid)) {
        return fail(std::string(INVALID_USER_SID_TEXT));
    }
    return std::string(LOGIN_TASK_PREFIX) + std::string(user_sid);
}

bool task_runs_as(std::string_view definition, std::string_view user_sid) {
    const auto principals = element_text(definition, "Principals");
    const auto user = principals ? element_text(*principals, "UserId") : std::nullopt;
    return user && trim_ascii(*user, ASCII_LINE_BLANKS) == user_sid;
}

Status set_start_at_login(const SystemServices& system, bool on) {
    auto sid = system.user_sid();
    if (!sid) {
        return fail(sid.error());
    }
    auto name = login_task_name(*sid);
    if (!name) {
        return fail(name.error());
    }
    HALVORO_TRY(on ? register_task(system, *name, *sid) : delete_task(system, *name));
    // What earlier versions left; neither being there is a failure.
    remove_earlier_task(system, *sid);
    (void)system.runner->run(
        {platform::join_path(system.system_dir(), "reg.exe"),
         {"delete", std::string(RUN_KEY), "/v", std::string(RUN_VALUE_NAME), "/f"},
         {}});
    return ok();
}

} // namespace halvoro::app
