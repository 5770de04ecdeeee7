#pragma once

// The contract of a process table (platform/process.hpp) as tables of cases, run against the
// system's table and against the stand-in that the tunnel tests use, so the stand-in is never
// kinder than the real ones: each test program includes this header in one of its sources,
// defines process_machine_under_test() there and instantiates the cases under the table's
// name with HALVORO_PROCESS_TABLE_CONTRACT(Name).

#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace halvoro::testing {

// A process table and the machine it looks at.
class ProcessMachine {
public:
    virtual ~ProcessMachine() = default;
    virtual platform::ProcessTable& table() = 0;
    // Starts a process that runs until it is ended; its stamp, as the table gives it.
    virtual platform::ProcessStamp start() = 0;
    // Ends a process of start() without the table, and waits until it has ended.
    virtual void stop(const platform::ProcessStamp& stamp) = 0;
    // The id of a thread that runs while the machine lives.
    virtual std::uint32_t thread_id() = 0;
    // The id of a process that runs while the machine lives and that this program may not
    // open; none when the machine has none.
    virtual std::optional<std::uint32_t> unopenable_id() = 0;
};

// A new machine each call.
std::unique_ptr<ProcessMachine> process_machine_under_test();

namespace process_table {

// Only a hung test waits this long.
constexpr std::chrono::milliseconds LIMIT = std::chrono::seconds(60);

inline std::string text(const std::optional<platform::ProcessStamp>& stamp) {
    return stamp ? std::to_string(stamp->id) + " " + stamp->started : "none";
}

class ProcessTableContract : public ::testing::Test {
protected:
    std::unique_ptr<ProcessMachine> machine = process_machine_under_test();
    platform::ProcessTable& table = machine->table();
};

TEST_F(ProcessTableContract, FindsARunningProcessAndEndsItWithinTheLimit) {
    const auto stamp = machine->start();
    ASSERT_NE(stamp.id, 0u);
    EXPECT_FALSE(stamp.started.empty());
    EXPECT_EQ(text(table.find(stamp.id)), text(stamp)) << "the same stamp when asked again";

    const auto ended = table.end(stamp, LIMIT);
    ASSERT_TRUE(ended.has_value()) << ended.error();
    EXPECT_TRUE(*ended) << "ended within the limit";
    EXPECT_EQ(text(table.find(stamp.id)), "none") << "ended by the time end returns";
}

// An id that names no process this program may end. None is found as the stamp, ending it
// counts as done, and what runs under the id runs on.
struct NotOurs {
    const char* name;
    // The stamp to end; none when the machine has no such id.
    std::function<std::optional<platform::ProcessStamp>(ProcessMachine&)> stamp;
    bool another_runs; // a process of another start under the id; else none is found there
    friend void PrintTo(const NotOurs& row, std::ostream* os) { *os << row.name; }
};

class ProcessTableNotOurs : public ::testing::TestWithParam<NotOurs> {
protected:
    std::unique_ptr<ProcessMachine> machine = process_machine_under_test();
};

TEST_P(ProcessTableNotOurs, IsNotFoundAndEndingItEndsNothing) {
    const NotOurs& row = GetParam();
    const auto stamp = row.stamp(*machine);
    if (!stamp) {
        GTEST_SKIP() << "this system has no such id";
    }
    auto& table = machine->table();
    const auto found = table.find(stamp->id);
    if (row.another_runs) {
        ASSERT_TRUE(found.has_value());
        EXPECT_NE(found->started, stamp->started);
    } else {
        EXPECT_EQ(text(found), "none");
    }
    const auto ended = table.end(*stamp, LIMIT);
    ASSERT_TRUE(ended.has_value()) << "expected: ended, actual: " << ended.error();
    EXPECT_TRUE(*ended);
    EXPECT_EQ(text(table.find(stamp->id)), text(found)) << "what runs under the id runs on";
}

inline std::vector<NotOurs> not_ours() {
    using Stamp = std::optional<platform::ProcessStamp>;
    return {
        {"AnotherStartUnderTheId",
         [](ProcessMachine& m) -> Stamp {
             const auto running = m.start();
             return platform::ProcessStamp{running.id, running.started + "0"};
         },
         true},
        {"AnEndedProcess",
         [](ProcessMachine& m) -> Stamp {
             const auto ended = m.start();
             m.stop(ended);
             return ended;
         },
         false},
        // The id of a process that ended and passed to a thread.
        {"AThreadsId",
         [](ProcessMachine& m) -> Stamp {
             return platform::ProcessStamp{m.thread_id(), "1"};
         },
         false},
        {"AProcessThisProgramMayNotOpen",
         [](ProcessMachine& m) -> Stamp {
             const auto id = m.unopenable_id();
             if (!id) {
                 return std::nullopt;
             }
             return platform::ProcessStamp{*id, "1"};
         },
         false},
    };
}

} // namespace process_table
} // namespace halvoro::testing

#define HALVORO_PROCESS_TABLE_CONTRACT(table)                                                      \
    namespace halvoro::testing::process_table {                                                    \
    INSTANTIATE_TEST_SUITE_P(table, ProcessTableNotOurs, ::testing::ValuesIn(not_ours()),          \
                             [](const auto& row) { return std::string(row.param.name); });         \
    }
