#include "helpers/helpers.hpp"
#include "platform/process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace halvoro::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string CHILD = testing::helper_path("halvoro_test_child");

ProcessOutput run_child(std::vector<std::string> args, std::vector<EnvOverride> env = {}) {
    auto result = system_process_runner()->run({CHILD, std::move(args), std::move(env)});
    EXPECT_TRUE(result.has_value()) << result.error();
    return result.value_or(ProcessOutput{-999, {}, {}});
}

std::vector<std::string> split_nul(const std::string& bytes) {
    std::vector<std::string> out;
    std::string current;
    for (char c : bytes) {
        if (c == '\0') {
            out.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return out;
}

TEST(ProcessRun, ArgumentsArriveIntact) {
    const std::vector<std::string> args = {
        "plain",
        "with blank",
        "",
        "quote\"inside",
        "\"quoted\"",
        "back\\slash",
        "trailing\\",
        "a\\\"b",
        "two\\\\\"x",
        "ends in blank\\",
        "tab\there",
        "-Command",
        "(Get-NetRoute -DestinationPrefix '0.0.0.0/0').NextHop",
    };
    std::vector<std::string> call = {"args"};
    call.insert(call.end(), args.begin(), args.end());
    const ProcessOutput out = run_child(call);
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(split_nul(out.out), args);
}

TEST(ProcessRun, CapturesBothStreamsSeparately) {
    const ProcessOutput out = run_child({"print", "to stdout", "to stderr"});
    EXPECT_EQ(out.out, "to stdout");
    EXPECT_EQ(out.err, "to stderr");
}

TEST(ProcessRun, ExitCodeIsAValueNotAFailure) {
    EXPECT_EQ(run_child({"exit", "3"}).exit_code, 3);
#ifdef _WIN32
    // Windows exit codes are 32-bit unsigned; above INT32_MAX they read as negative.
    EXPECT_EQ(run_child({"exit", "4294967295"}).exit_code, -1);
    EXPECT_EQ(run_child({"exit", "2147483648"}).exit_code, -2147483647 - 1);
#endif
}

TEST(ProcessRun, LargeOutputOnBothStreamsDoesNotHang) {
    const ProcessOutput out = run_child({"flood", "4194304"});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.out.size(), 4194304u);
    EXPECT_EQ(out.err.size(), 4194304u);
}

TEST(ProcessRun, EnvironmentOverridesReachTheChildOnly) {
    EXPECT_EQ(run_child({"env", "HALVORO_TEST_VAR"}, {{"HALVORO_TEST_VAR", "C:\\mods"}}).out,
              "C:\\mods");
    EXPECT_EQ(run_child({"env", "HALVORO_TEST_VAR"}).out, "<unset>");
}

TEST(ProcessRun, MissingProgramGivesOsErrorTextWithCode2) {
    auto result = system_process_runner()->run({CHILD + "-missing", {}, {}});
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error(), HasSubstr("(os error 2)"));
    EXPECT_THAT(result.error(), ::testing::Not(StartsWith(" ")));
}

TEST(ProcessStart, TerminateEndsTheChildWithCode1AndRepeatsHarmlessly) {
    auto child = system_process_runner()->start({CHILD, {"wait"}, {}});
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_TRUE((*child)->terminate().has_value());
    auto code = (*child)->wait();
    ASSERT_TRUE(code.has_value()) << code.error();
    EXPECT_EQ(*code, 1);
    EXPECT_TRUE((*child)->terminate().has_value());
}

TEST(ProcessStart, ChildThatAlreadyEndedCountsAsDone) {
    auto child = system_process_runner()->start({CHILD, {"exit", "0"}, {}});
    ASSERT_TRUE(child.has_value()) << child.error();
    ASSERT_EQ((*child)->wait().value_or(-1), 0);
    EXPECT_TRUE((*child)->terminate().has_value());
}

TEST(ProcessStart, MissingProgramGivesOsErrorText) {
    auto child = system_process_runner()->start({CHILD + "-missing", {}, {}});
    ASSERT_FALSE(child.has_value());
    EXPECT_THAT(child.error(), HasSubstr("(os error 2)"));
}

// The process table against its contract, with real children: a stamp is found while the
// process runs and only that very process is ever ended.
struct Waiting {
    std::unique_ptr<ChildProcess> child;
    ProcessStamp stamp;

    Waiting() {
        auto started = system_process_runner()->start({CHILD, {"wait"}, {}});
        EXPECT_TRUE(started.has_value()) << started.error();
        child = std::move(*started);
        stamp = system_process_table()->find(child->id()).value_or(ProcessStamp{});
    }
    ~Waiting() {
        (void)child->terminate();
        (void)child->wait();
    }
    bool runs() { return system_process_table()->find(stamp.id) == stamp; }
};

TEST(ProcessTable, FindsARunningChildByItsIdAndNotOnceItHasEnded) {
    Waiting w;
    ASSERT_NE(w.child->id(), 0u);
    EXPECT_EQ(w.stamp.id, w.child->id());
    EXPECT_FALSE(w.stamp.started.empty());
    EXPECT_TRUE(w.runs()) << "the same stamp when asked again";
    ASSERT_TRUE(w.child->terminate().has_value());
    ASSERT_TRUE(w.child->wait().has_value());
    EXPECT_EQ(system_process_table()->find(w.stamp.id), std::nullopt);
}

TEST(ProcessTable, EndEndsTheStampsProcessAndWaitsForIt) {
    Waiting w;
    ASSERT_TRUE(w.runs());
    const auto ended = system_process_table()->end(w.stamp);
    ASSERT_TRUE(ended.has_value()) << ended.error();
    EXPECT_FALSE(w.runs()) << "ended by the time end returns";
    EXPECT_TRUE(w.child->wait().has_value());
}

TEST(ProcessTable, EndLeavesAnotherProcessUnderTheIdAloneAndAnEndedOneIsDone) {
    Waiting w;
    const auto other = system_process_table()->end({w.stamp.id, w.stamp.started + "0"});
    ASSERT_TRUE(other.has_value()) << other.error();
    EXPECT_TRUE(w.runs()) << "a different start is another process";

    ASSERT_TRUE(w.child->terminate().has_value());
    ASSERT_TRUE(w.child->wait().has_value());
    const auto gone = system_process_table()->end(w.stamp);
    EXPECT_TRUE(gone.has_value()) << gone.error();
}

} // namespace
} // namespace halvoro::platform
