#include "app/login_task.hpp"

#include <gtest/gtest.h>

#include <string>

namespace halvoro::app {
namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(LoginTask, StartsTheQuotedProgramAtThisUsersSignInWithTheHighestRunLevel) {
    const std::string xml =
        login_task_xml("C:\\Program Files\\Halvoro\\Halvoro.exe", "S-1-5-21-1-2-3-1001");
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
    };
    for (const auto& p : parts) {
        EXPECT_TRUE(has(xml, p.part)) << p.what << "\n" << xml;
    }
}

TEST(LoginTask, APathOutsideAsciiOrWithMarkupStaysThePathInAnAsciiFile) {
    const std::string xml =
        login_task_xml("C:\\Usuarios\\Ñandú & <Co>\\😀\\Halvoro.exe", "S-1-5-21-1-2-3-1001");
    EXPECT_TRUE(has(xml, "<Command>\"C:\\Usuarios\\&#xD1;and&#xFA; &amp; &lt;Co&gt;\\&#x1F600;"
                         "\\Halvoro.exe\"</Command>"))
        << xml;
    for (char c : xml) {
        ASSERT_LT(static_cast<unsigned char>(c), 0x80) << xml;
    }
    EXPECT_EQ(utf16le_file("<a/>"), std::string("\xFF\xFE<\0a\0/\0>\0", 10));
}

} // namespace
} // namespace halvoro::app
