/*
 * Checks the system process runner against a helper child program. The run() tests cover argument
 * passing, separate capture of the two output streams, exit codes, large output, environment
 * overrides and missing programs. The start() tests cover terminate, wait and bounded waits.
 * SystemMachine connects the system's process table to the shared contract cases, which the macro
 * at the end sets up under the name System.
 */
#include "helpers/helpers.hpp"
#include "platform/foreign_process.hpp"
#include "platform/process.hpp"
#include "platform/process_table_contract.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace halvoro::platform {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

const std::string CHILD = testing::helper_path("halvoro_test_child");

ProcessOutput run_child(std::vector<std::string> args, std::vector<EnvOverride> env = {}) {
    auto result = system_process_runner()->run({CHILD, std::move(args), std::move(env)});
    EXPECT_TRUE(result.has_value()) << result.error();
    // A failed run is recorded as a failure and gives exit code -999 with empty output, so the
    // later checks fail visibly and never read an empty result.
    return result.value_or(ProcessOutput{-999, {}, {}});
}

// Text after the last NUL is dropped, so each piece must end in a NUL.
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
    // These place blanks, an empty argument, quotes and backslashes wherever command-line quoting
    // treats them specially, next to a PowerShell-style argument.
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
    // The first argument picks the child's mode; the rest must come back unchanged.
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
    // 2147483648 wraps to the lowest int, which is written as -2147483647 - 1 because 2147483648
    // does not fit in an int.
    EXPECT_EQ(run_child({"exit", "2147483648"}).exit_code, -2147483647 - 1);
#endif
}

TEST(ProcessRun, LargeOutputOnBothStreamsDoesNotHang) {
    // 4 MiB on each stream, far more than a pipe holds, so reading one stream to its end before
    // the other would stall the child.
    const ProcessOutput out = run_child({"flood", "4194304"});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.out.size(), 4194304u);
    EXPECT_EQ(out.err.size(), 4194304u);
}

TEST(ProcessRun, EnvironmentOverridesReachTheChildOnly) {
    EXPECT_EQ(run_child({"env", "HALVORO_TEST_VAR"}, {{"HALVORO_TEST_VAR", "C:\\mods"}}).out,
              "C:\\mods");
    // The override applies only to the run that names it.
    EXPECT_EQ(run_child({"env", "HALVORO_TEST_VAR"}).out, "<unset>");
}

TEST(ProcessRun, MissingProgramGivesOsErrorTextWithCode2) {
    auto result = system_process_runner()->run({CHILD + "-missing", {}, {}});
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error(), HasSubstr("(os error 2)"));
    // The error text has no leading blank.
    EXPECT_THAT(result.error(), ::testing::Not(StartsWith(" ")));
}

TEST(ProcessStart, TerminateEndsTheChildWithCode1AndRepeatsHarmlessly) {
    auto child = system_process_runner()->start({CHILD, {"wait"}, {}});
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_TRUE((*child)->terminate().has_value());
    auto code = (*child)->wait();
    ASSERT_TRUE(code.has_value()) << code.error();
    // A terminated child reports code 1.
    EXPECT_EQ(*code, 1);
    // A second terminate after the child has ended still succeeds.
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

TEST(ProcessStart, BoundedWaitGivesNoneWhileTheChildRunsAndItsCodeOnceEnded) {
    auto child = system_process_runner()->start({CHILD, {"wait"}, {}});
    ASSERT_TRUE(child.has_value()) << child.error();
    // The system's own wait with a limit, so a short one keeps the test cheap.
    const auto running = (*child)->wait_for(20ms);
    ASSERT_TRUE(running.has_value()) << running.error();
    // An empty inner value means the child is still running.
    EXPECT_EQ(running->value_or(-999), -999) << "expected: still running";

    ASSERT_TRUE((*child)->terminate().has_value());
    const auto ended = (*child)->wait_for(60s);
    ASSERT_TRUE(ended.has_value()) << ended.error();
    EXPECT_EQ(ended->value_or(-999), 1);
    const auto again = (*child)->wait_for(0ms);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->value_or(-999), 1) << "an ended child answers at once";

    auto exits = system_process_runner()->start({CHILD, {"exit", "7"}, {}});
    ASSERT_TRUE(exits.has_value()) << exits.error();
    const auto code = (*exits)->wait_for(60s);
    ASSERT_TRUE(code.has_value()) << code.error();
    EXPECT_EQ(code->value_or(-999), 7);
}

// The system's table over real children of the test child program, a thread of this process
// and, on Windows, a child that no one may open.
class SystemMachine final : public testing::ProcessMachine {
public:
    // Ends every child this machine started so none outlives it. Errors are ignored because some
    // children are already stopped.
    ~SystemMachine() override {
        for (auto& child : children_) {
            (void)child->terminate();
            (void)child->wait();
        }
    }
    ProcessTable& table() override { return *table_; }
    ProcessStamp start() override {
        auto started = system_process_runner()->start({CHILD, {"wait"}, {}});
        EXPECT_TRUE(started.has_value()) << started.error();
        if (!started) {
            return {};
        }
        children_.push_back(std::move(*started));
        // The stamp comes from the table, not from the runner. If the table cannot find the child,
        // an empty stamp is returned.
        return table_->find(children_.back()->id()).value_or(ProcessStamp{});
    }
    void stop(const ProcessStamp& stamp) override {
        for (auto& child : children_) {
            // Only this machine's children are stopped; a stamp whose id matches none of them does
            // nothing.
            if (child->id() == stamp.id) {
                ASSERT_TRUE(child->terminate().has_value());
                ASSERT_TRUE(child->wait().has_value());
            }
        }
    }
    std::uint32_t thread_id() override { return thread_.id(); }
    std::optional<std::uint32_t> unopenable_id() override {
        // Kept in a member so the process lives as long as the machine. It is empty where the
        // system has no such process.
        unopenable_ = testing::start_unopenable_process();
        if (!unopenable_) {
            return std::nullopt;
        }
        return unopenable_->id();
    }

private:
    std::shared_ptr<ProcessTable> table_ = system_process_table();
    std::vector<std::unique_ptr<ChildProcess>> children_;
    testing::RunningThread thread_;
    std::unique_ptr<testing::UnopenableProcess> unopenable_;
};

} // namespace
} // namespace halvoro::platform

namespace halvoro::testing {

std::unique_ptr<ProcessMachine> process_machine_under_test() {
    // A fresh machine for each call, so every contract case gets its own children.
    return std::make_unique<platform::SystemMachine>();
}

} // namespace halvoro::testing

HALVORO_PROCESS_TABLE_CONTRACT(System);
