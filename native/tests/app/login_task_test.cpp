/*
 * Checks how the sign-in start is set up on Windows: the scheduled-task XML, the task name built
 * from the user's SID, and the schtasks and reg.exe commands that set_start_at_login runs. The XML
 * tests look for fragments and check that every character outside ASCII or used by markup becomes
 * an entity. RecordingRunner turns each command into one line, the program's file name followed by
 * its arguments, and answers from a map keyed by that line, so a test can give scripted replies
 * and then compare the exact order of commands. system_of fixes every path, which lets the
 * expected command strings below be written out in full.
 */
#include "api/printing.hpp"
#include "app/login_task.hpp"
#include "common/format.hpp"
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace halvoro::app {
namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The SID used throughout; CREATE and DELETE below carry it in their task name.
const char* const SID = "S-1-5-21-1-2-3-1001";

// Maps success to "<ok>" so that a success and an error text can be compared as one string.
std::string text_of(const Status& status) {
    return status ? "<ok>" : status.error();
}

TEST(LoginTask, StartsTheQuotedProgramAtThisUsersSignInWithTheHighestRunLevel) {
    const std::string xml = login_task_xml("C:\\Program Files\\Halvoro\\Halvoro.exe", SID);
    const struct {
        const char* what;
        const char* part;
    } parts[] = {
        {"the action, quoted for its blank",
         "<Command>\"C:\\Program Files\\Halvoro\\Halvoro.exe\"</Command>"},
        {"at this user's sign-in, not anyone's", "<LogonTrigger>\n      <Enabled>true</Enabled>\n  "
                                                 "    <UserId>S-1-5-21-1-2-3-1001</UserId>"},
        {"as this user, signed in",
         "<UserId>S-1-5-21-1-2-3-1001</UserId>\n      <LogonType>InteractiveToken</LogonType>"},
        {"elevated without a prompt", "<RunLevel>HighestAvailable</RunLevel>"},
        {"on battery too", "<DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>"},
        {"not stopped on battery", "<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>"},
        {"not stopped after three days", "<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>"},
        {"once at a time", "<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>"},
        {"at an interactive priority, not the background default of 7",
         "<Priority>4</Priority>\n  </Settings>"},
    };
    // Each fragment is checked on its own; the line breaks and indents inside a fragment are part
    // of what is expected.
    for (const auto& p : parts) {
        EXPECT_TRUE(has(xml, p.part)) << p.what << "\n" << xml;
    }
}

TEST(LoginTask, APathOutsideAsciiOrWithMarkupStaysThePathInAnAsciiFile) {
    // The expected output escapes &, < and > as named entities and writes each non-ASCII character
    // as one hexadecimal reference by code point, such as &#xD1; for Ñ and a single &#x1F600; for
    // the emoji.
    const std::string xml = login_task_xml("C:\\Usuarios\\Ñandú & <Co>\\😀\\Halvoro.exe", SID);
    EXPECT_TRUE(has(xml, "<Command>\"C:\\Usuarios\\&#xD1;and&#xFA; &amp; &lt;Co&gt;\\&#x1F600;"
                         "\\Halvoro.exe\"</Command>"))
        << xml;
    for (char c : xml) {
        ASSERT_LT(static_cast<unsigned char>(c), 0x80) << xml;
    }
    // A little-endian BOM (FF FE) followed by each character as two bytes: the four characters of
    // "<a/>" become 2 + 8 = 10 bytes. The length is given explicitly because the bytes contain
    // NULs.
    EXPECT_EQ(utf16le_file("<a/>"), std::string("\xFF\xFE<\0a\0/\0>\0", 10));
}

TEST(LoginTask, TheNameIsThisUsersAndOnlyASidOfTheTextFormReachesIt) {
    // Accepted SIDs are placed after "Halvoro-" unchanged, including one with only an authority,
    // "S-1-5".
    for (const std::string sid : {"S-1-5-21-1-2-3-1001", "S-1-5-18", "S-1-5"}) {
        EXPECT_EQ(login_task_name(sid), Result<std::string>("Halvoro-" + sid)) << sid;
    }
    const struct {
        const char* fault;
        std::string sid;
    } refused[] = {
        {"empty", ""},
        {"no authority", "S-1-"},
        {"a trailing dash", "S-1-5-21-"},
        {"an empty group", "S-1-5--21"},
        {"another revision", "S-2-5-21"},
        {"lower case", "s-1-5-21"},
        {"a hexadecimal authority", "S-1-0x5-21"},
        {"a blank that splits the command line", "S-1-5-21 /F"},
        {"a quote", "S-1-5-21\"x"},
        {"a task folder", "S-1-5-21\\..\\Other"},
        {"a line break", "S-1-5-21\n"},
        {"a NUL", std::string("S-1-5-21\0-1", 11)},
        {"digits outside ASCII", "S-1-5-\xD9\xA1"},
    };
    // Every refused form produces the same error text, whatever was wrong with it.
    for (const auto& r : refused) {
        EXPECT_EQ(login_task_name(r.sid),
                  Result<std::string>(fail(std::string(INVALID_USER_SID_TEXT))))
            << r.fault;
    }
}

// Records each run as "<program's file name> <arguments>" and answers by that whole line;
// any other run exits 0 with nothing said.
class RecordingRunner final : public platform::ProcessRunner {
public:
    // Replies keyed by the whole recorded line; runs keeps every line in the order the commands
    // were run.
    std::map<std::string, Result<platform::ProcessOutput>> answers;
    std::vector<std::string> runs;
    Result<platform::ProcessOutput> run(const platform::Command& c) override {
        // With no separator, find_last_of gives npos and npos + 1 wraps to 0, so the whole program
        // string is kept; "C:\\Windows\\System32\\schtasks.exe" becomes "schtasks.exe".
        std::string line = c.program.substr(c.program.find_last_of("\\/") + 1);
        for (const auto& arg : c.args) {
            line += " " + arg;
        }
        runs.push_back(line);
        const auto found = answers.find(line);
        return found == answers.end() ? Result<platform::ProcessOutput>(platform::ProcessOutput{})
                                      : found->second;
    }
    // Always fails; the code tested here only calls run.
    Result<std::unique_ptr<platform::ChildProcess>> start(const platform::Command&) override {
        return fail("not used");
    }
};

// Every path exists and the folders are fixed. write_tool_file returns the ProgramData folder
// joined with the given name, which is how login-task.xml appears in CREATE. remove_file does
// nothing.
SystemServices system_of(std::shared_ptr<RecordingRunner> runner,
                         std::function<Result<std::string>()> user_sid) {
    SystemServices s;
    s.path_exists = [](const std::string&) { return true; };
    s.executable_path = []() -> Result<std::string> {
        return std::string("C:\\Program Files\\Halvoro\\Halvoro.exe");
    };
    s.system_dir = [] { return std::string("C:\\Windows\\System32"); };
    s.user_sid = std::move(user_sid);
    s.write_tool_file = [](const std::string& name, std::string_view) -> Result<std::string> {
        return "C:\\ProgramData\\Halvoro\\" + name;
    };
    s.remove_file = [](const std::string&) {};
    s.runner = std::move(runner);
    return s;
}

// CREATE is expected when the start is turned on and DELETE when it is turned off. The two EARLIER
// lines name the task "Halvoro" with no SID, and RUN_VALUE removes the Run registry value of the
// same name.
const std::string CREATE = "schtasks.exe /Create /TN Halvoro-S-1-5-21-1-2-3-1001 /XML "
                           "C:\\ProgramData\\Halvoro\\login-task.xml /F";
const std::string DELETE = "schtasks.exe /Delete /TN Halvoro-S-1-5-21-1-2-3-1001 /F";
const std::string QUERY_EARLIER = "schtasks.exe /Query /TN Halvoro /XML";
const std::string DELETE_EARLIER = "schtasks.exe /Delete /TN Halvoro /F";
const std::string RUN_VALUE =
    "reg.exe delete HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run /v Halvoro /f";

// For an unusable SID, or when the SID cannot be read, both on and off return the error and run no
// command, so the SID is checked before anything runs. A failed lookup's own error text is passed
// through unchanged.
TEST(LoginTask, ASidOfAnotherFormOrNoneRunsNothing) {
    const struct {
        const char* fault;
        Result<std::string> sid;
        std::string reply;
    } cases[] = {
        {"a SID that would split the command line", std::string("S-1-5-21 /F"),
         std::string(INVALID_USER_SID_TEXT)},
        {"no SID", fail("Acceso denegado. (os error 5)"), "Acceso denegado. (os error 5)"},
    };
    for (const auto& c : cases) {
        for (const bool on : {true, false}) {
            auto runner = std::make_shared<RecordingRunner>();
            // Copied so the lambda captures it by value.
            const auto sid = c.sid;
            EXPECT_EQ(text_of(set_start_at_login(system_of(runner, [sid] { return sid; }), on)),
                      c.reply)
                << c.fault << (on ? ", on" : ", off");
            EXPECT_EQ(runner->runs, std::vector<std::string>{})
                << c.fault << (on ? ", on" : ", off");
        }
    }
}

// As `schtasks /Query /XML` prints a task: the trigger's user by name, the principal by SID.
std::string exported(const std::string& principal, const std::string& trigger_user = "PC\\ana") {
    // fill puts trigger_user into the first {} and principal into the second; principal is a whole
    // line, either a UserId from user_id or a GroupId.
    return fill("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
                "<Task version=\"1.2\" "
                "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
                "  <RegistrationInfo>\r\n    <URI>\\Halvoro</URI>\r\n  </RegistrationInfo>\r\n"
                "  <Triggers>\r\n    <LogonTrigger>\r\n      <Enabled>true</Enabled>\r\n"
                "      <UserId>{}</UserId>\r\n    </LogonTrigger>\r\n  </Triggers>\r\n"
                "  <Principals>\r\n    <Principal id=\"Author\">\r\n{}"
                "      <LogonType>InteractiveToken</LogonType>\r\n"
                "    </Principal>\r\n  </Principals>\r\n</Task>\r\n",
                trigger_user, principal);
}

std::string user_id(const std::string& sid) {
    return "      <UserId>" + sid + "</UserId>\r\n";
}

// An exit code of 0, with out on standard output and nothing on standard error.
Result<platform::ProcessOutput> prints(const std::string& out) {
    return platform::ProcessOutput{0, out, ""};
}

TEST(LoginTask, AnEarlierMachineWideTaskGoesOnlyWhenItRunsAsThisUser) {
    const std::string missing = "ERROR: The system cannot find the file specified.\r\n";
    const struct {
        const char* fault;
        std::map<std::string, Result<platform::ProcessOutput>> answers;
        bool deleted;
    } cases[] = {
        {"this user's goes", {{QUERY_EARLIER, prints(exported(user_id(SID)))}}, true},
        {"another account's stays",
         {{QUERY_EARLIER, prints(exported(user_id("S-1-5-21-1-2-3-1002"), "PC\\luis"))}},
         false},
        {"a SID that only begins as this user's is another account's",
         {{QUERY_EARLIER, prints(exported(user_id(std::string(SID) + "0")))}},
         false},
        {"a trigger at this user's sign-in does not make it this user's",
         {{QUERY_EARLIER, prints(exported(user_id("S-1-5-21-1-2-3-1002"), SID))}},
         false},
        {"a task run as a group is no one user's",
         {{QUERY_EARLIER, prints(exported("      <GroupId>S-1-5-32-545</GroupId>\r\n", SID))}},
         false},
        {"none there", {{QUERY_EARLIER, platform::ProcessOutput{1, "", missing}}}, false},
        {"schtasks that cannot start", {{QUERY_EARLIER, fail("no schtasks")}}, false},
        {"a failed delete of it is no failure",
         {{QUERY_EARLIER, prints(exported(user_id(SID)))},
          {DELETE_EARLIER, platform::ProcessOutput{1, "", "ERROR: Access is denied.\r\n"}}},
         true},
    };
    for (const auto& c : cases) {
        for (const bool on : {true, false}) {
            auto runner = std::make_shared<RecordingRunner>();
            runner->answers = c.answers;
            // Every case reports success, even when the query cannot run or the earlier task
            // cannot be deleted.
            EXPECT_EQ(text_of(set_start_at_login(
                          system_of(runner, [] { return Result<std::string>(SID); }), on)),
                      "<ok>")
                << c.fault << (on ? ", on" : ", off");
            // The expected order is: the per-user create or delete, then the query for the earlier
            // task, then its delete only when the principal's UserId equals SID exactly, and
            // finally the Run value's removal in every case. A matching trigger user, a SID that
            // only starts with this one, or a GroupId does not lead to the delete.
            std::vector<std::string> runs = {on ? CREATE : DELETE, QUERY_EARLIER};
            if (c.deleted) {
                runs.push_back(DELETE_EARLIER);
            }
            runs.push_back(RUN_VALUE);
            EXPECT_EQ(runner->runs, runs) << c.fault << (on ? ", on" : ", off");
        }
    }
}

} // namespace
} // namespace halvoro::app
