#include "app/login_task.hpp"

#include "common/format.hpp"
#include "common/text.hpp"
#include "platform/system.hpp"

#include <algorithm>

namespace halvoro::app {
namespace {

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

Status register_task(const SystemServices& system) {
    auto exe = system.executable_path();
    if (!exe) {
        return fail(exe.error());
    }
    auto sid = system.user_sid();
    if (!sid) {
        return fail(sid.error());
    }
    auto file = system.write_tool_file(std::string(LOGIN_TASK_FILE),
                                       utf16le_file(login_task_xml(*exe, *sid)));
    if (!file) {
        return fail(file.error());
    }
    const auto created =
        system.runner->run({schtasks(system),
                            {"/Create", "/TN", std::string(LOGIN_TASK_NAME), "/XML", *file, "/F"},
                            {}});
    system.remove_file(*file);
    return outcome(created);
}

Status delete_task(const SystemServices& system) {
    const auto deleted = system.runner->run(
        {schtasks(system), {"/Delete", "/TN", std::string(LOGIN_TASK_NAME), "/F"}, {}});
    if (!deleted || deleted->exit_code == 0) {
        return outcome(deleted);
    }
    // Deleting a task that does not exist fails too: only a task still there is a failure.
    const auto query =
        system.runner->run({schtasks(system), {"/Query", "/TN", std::string(LOGIN_TASK_NAME)}, {}});
    return query && query->exit_code == 0 ? outcome(deleted) : ok();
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
  </Settings>
  <Actions Context="Author">
    <Exec>
      <Command>"{}"</Command>
    </Exec>
  </Actions>
</Task>
)",
                user, user, xml_text(exe_path));
}

std::string utf16le_file(std::string_view ascii_text) {
    std::string out = "\xFF\xFE";
    for (char c : ascii_text) {
        out += c;
        out += '\0';
    }
    return out;
}

Status set_start_at_login(const SystemServices& system, bool on) {
    HALVORO_TRY(on ? register_task(system) : delete_task(system));
    // Earlier versions' entry, which Windows never started; a missing one is no failure.
    (void)system.runner->run(
        {platform::join_path(system.system_dir(), "reg.exe"),
         {"delete", std::string(RUN_KEY), "/v", std::string(RUN_VALUE_NAME), "/f"},
         {}});
    return ok();
}

} // namespace halvoro::app
