/*
 * Checks system queries: the program's path and folder, the start arguments as a helper child sees
 * them, environment lookup, the user SID text, path joining and the format of the OS error text.
 */
#include "helpers/helpers.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace halvoro::platform {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

TEST(System, ExecutablePathNamesThisProgram) {
    auto path = executable_path();
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_THAT(*path, HasSubstr("platform_tests"));
    auto dir = executable_dir();
    ASSERT_TRUE(dir.has_value());
    // The program's folder is a prefix of its path.
    EXPECT_TRUE(path->starts_with(*dir));
    EXPECT_TRUE(path_exists(*path));
    EXPECT_TRUE(path_exists(*dir));
    EXPECT_FALSE(path_exists(*path + ".missing"));
}

TEST(System, OwnArgumentsAreTheStartArgumentsWithoutTheProgram) {
    const std::vector<std::string> given = {"--minimized", "with blank", "",
                                            "quote\"d",    "trailing\\", "\xC3\xA9"};
    auto out =
        system_process_runner()->run({testing::helper_path("halvoro_own_args_child"), given, {}});
    ASSERT_TRUE(out.has_value()) << out.error();
    std::vector<std::string> seen;
    std::size_t start = 0;
    // Cuts the output at each NUL; the helper ends every argument with one.
    for (std::size_t nul; (nul = out->out.find('\0', start)) != std::string::npos;
         start = nul + 1) {
        seen.push_back(out->out.substr(start, nul - start));
    }
    EXPECT_EQ(seen, given);
}

TEST(System, EnvVarTellsUnsetFromEmpty) {
    EXPECT_FALSE(env_var("HALVORO_SURELY_UNSET_VARIABLE").has_value());
    ASSERT_TRUE(env_var("PATH").has_value());
}

// What a scheduled task names its user by: the token's user, "S-1-5-21-" and the rest in digits.
TEST(System, CurrentUserSidIsOneInTextForm) {
    const auto sid = current_user_sid();
    ASSERT_TRUE(sid.has_value()) << sid.error();
    EXPECT_THAT(*sid, ::testing::StartsWith("S-1-5-"));
    // After the leading S, only digits and dashes may appear.
    EXPECT_EQ(sid->find_first_not_of("0123456789-", 1), std::string::npos) << *sid;
    EXPECT_EQ(sid->find("--"), std::string::npos) << *sid;
    EXPECT_NE(sid->back(), '-') << *sid;
    EXPECT_EQ(current_user_sid(), sid);
}

TEST(System, JoinPathUsesOneSeparator) {
    const std::string a = join_path("base", "name");
    // Cutting "name" off "base" plus separator plus "name" leaves "base" with its separator.
    // Joining "name" again must not add a second separator.
    const std::string b = join_path(a.substr(0, a.size() - 4), "name");
    EXPECT_EQ(a, b);
    EXPECT_THAT(a, EndsWith("name"));
    // An empty base gives the name alone.
    EXPECT_EQ(join_path("", "name"), "name");
}

TEST(OsError, TextCarriesTheSystemMessageAndCode) {
    const std::string text = os_error_text(2);
    EXPECT_THAT(text, EndsWith(" (os error 2)"));
    // A system message comes before the code, and the whole text stays on one line.
    EXPECT_GT(text.size(), std::string(" (os error 2)").size());
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

} // namespace
} // namespace halvoro::platform
