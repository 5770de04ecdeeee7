/*
 * Runs a table of cases that check how a desktop's loop treats posted work, and a table of jobs
 * that throw. Each case gets a new desktop and a Script that jobs write notes into, with an Events
 * whose ready() records the loop thread and then runs the case's in_ready step. KeepsTheContract
 * runs the steps in this order: before, run() under a Watchdog, joining helpers, after, then the
 * dropped-job summary. It then compares run()'s status and the full list of notes with the row. A
 * dropped job shows up in two ways: a "ran" note if it executes anyway, and a release counter when
 * the desktop lets its last copy go.
 */
#pragma once

// The contract for work posted to a desktop's loop (shell/desktop.hpp) as one table of cases,
// run against every desktop: each desktop's test program includes this header in one of its
// sources, defines desktop_under_test() there and instantiates the table under the desktop's
// name with HALVORO_POSTED_WORK_CONTRACT(Name).

#include "helpers/watchdog.hpp"
#include "shell/desktop.hpp"
#include "shell/fatal.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace halvoro::testing {

// A new desktop each call, its loop not yet run; none when it cannot be made.
std::unique_ptr<shell::Desktop> desktop_under_test();

namespace posted_work {

// The time given to each run() through the Watchdog, for both the ordinary cases and the fault
// cases.
constexpr std::chrono::seconds LIMIT{30};

// What a case drives, and what the jobs it posts note as they run, from whichever thread.
class Script {
public:
    explicit Script(shell::Desktop& d) : desktop(d) {}
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    // Locked because notes come from the loop thread, from helper threads and from the test's
    // thread after run().
    void note(std::string entry) {
        std::lock_guard lock(mutex_);
        notes_.push_back(std::move(entry));
    }
    // Returns a copy taken under the lock, so the comparison never reads while another thread is
    // writing.
    std::vector<std::string> notes() {
        std::lock_guard lock(mutex_);
        return notes_;
    }

    // A job that notes its name (and where it ran, when that was not the loop thread), then
    // does `then`.
    void post(std::string name, std::function<void()> then = {}) {
        // The job captures `this`, so the Script must still exist whenever the desktop runs the
        // job.
        desktop.post([this, name = std::move(name), then = std::move(then)] {
            note(name);
            // Any job run off the loop thread adds an extra note, so it cannot match a row's
            // expected notes.
            if (std::this_thread::get_id() != loop_thread) {
                note(name + ": off the loop thread");
            }
            if (then) {
                then();
            }
        });
    }

    // A job the contract drops: it notes if it runs all the same, and counts its release.
    void post_dropped(std::string name) {
        // Counted when posted, before the desktop sees the job, so the count also includes jobs
        // the desktop turns away at once.
        ++dropped_;
        // A null shared_ptr still calls its deleter when its last copy is destroyed. So released_
        // goes up once the desktop has destroyed every copy of the job, whether or not it ran.
        auto held = std::shared_ptr<void>(nullptr, [this](void*) { ++released_; });
        // "ran" plus the name appears in the notes only if the desktop ran a job it should have
        // dropped.
        desktop.post([this, name = std::move(name), held] { note("ran " + name); });
    }
    // Gives, for example, "1 dropped, 1 released". A job the desktop still holds would show as "1
    // dropped, 0 released".
    std::string dropped_summary() const {
        return std::to_string(dropped_.load()) + " dropped, " + std::to_string(released_.load()) +
               " released";
    }

    // Runs `what` on a thread of its own and waits for it: what it posts is ordered after all
    // that was posted here before and before all that is posted here after.
    static void elsewhere(const std::function<void()>& what) { std::thread(what).join(); }

    shell::Desktop& desktop;
    std::thread::id loop_thread;      // set in ready(), before any job can run
    std::vector<std::thread> helpers; // joined once run() has returned
    // Indexed by poster number, 0 or 1. Each vector holds job indices in the order the loop ran
    // them.
    std::vector<int> seen[2];         // the loop thread's alone

private:
    std::mutex mutex_;
    std::vector<std::string> notes_;
    std::atomic<int> dropped_ = 0;
    std::atomic<int> released_ = 0;
};

// Connects the desktop's callbacks to a Script. Only ready() does anything. close_requested always
// refuses, and asset always finds nothing.
class Events final : public shell::DesktopEvents {
public:
    Events(Script& script, std::function<void(Script&)> in_ready)
        : script_(script), in_ready_(std::move(in_ready)) {}

    void ready() override {
        // Recorded before in_ready runs, so every job posted from ready() or later can compare its
        // thread against it.
        script_.loop_thread = std::this_thread::get_id();
        script_.note("ready");
        if (in_ready_) {
            in_ready_(script_);
        }
    }
    void page_message(std::string_view, std::string_view, std::string_view) override {}
    void tray_icon_event(const shell::TrayIconEvent&) override {}
    void menu_event(std::string_view) override {}
    bool close_requested(std::string_view) override { return false; }
    std::optional<shell::Asset> asset(std::string_view) override { return std::nullopt; }

private:
    Script& script_;
    std::function<void(Script&)> in_ready_;
};

// Every field has a default, so each row names only the steps and results it uses.
struct Case {
    const char* name = "";
    std::function<void(Script&)> before = {};   // the test's thread, before run()
    std::function<void(Script&)> in_ready = {}; // the loop thread, in ready()
    std::function<void(Script&)> after = {};    // once run() has returned
    int status = 0;                             // what run() gives
    std::vector<std::string> notes = {};        // what ran, in order, then the dropped jobs' count
};

// The number of jobs each poster thread sends. order_of accepts exactly this count, no more and no
// fewer.
constexpr int JOBS_PER_THREAD = 300;

// "in order" requires exactly 300 entries, where the entry at position i equals i. With 299
// entries the result is "thread 0: 299 out of order".
inline std::string order_of(const std::vector<int>& seen, int thread) {
    bool in_order = seen.size() == JOBS_PER_THREAD;
    for (std::size_t i = 0; in_order && i < seen.size(); ++i) {
        in_order = seen[i] == static_cast<int>(i);
    }
    return "thread " + std::to_string(thread) + ": " + std::to_string(seen.size()) +
           (in_order ? " in order" : " out of order");
}

// Built once on the first call. ValuesIn reads the Case rows from this static table.
inline const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {.name = "PostedBeforeTheLoopRunsRunsAfterReadyInOrder",
         .before =
             [](Script& s) {
                 // Posted before the loop exists, yet the row expects both jobs after "ready".
                 s.post("before run 1");
                 s.post("before run 2");
             },
         .in_ready = [](Script& s) { s.post("quits", [&s] { s.desktop.quit(0); }); },
         .status = 0,
         .notes = {"ready", "before run 1", "before run 2", "quits", "0 dropped, 0 released"}},

        {.name = "PostedFromSeveralThreadsRunsOnTheLoopThreadInPostingOrder",
         .in_ready =
             [](Script& s) {
                 s.post("loop 1");
                 // elsewhere joins its thread before returning, so thread A's job falls between
                 // "loop 1" and "loop 2".
                 Script::elsewhere([&s] { s.post("thread A"); });
                 Script::elsewhere([&s] { s.post("thread B"); });
                 s.post("loop 2");
                 Script::elsewhere([&s] { s.post("quits", [&s] { s.desktop.quit(0); }); });
             },
         .status = 0,
         .notes = {"ready", "loop 1", "thread A", "thread B", "loop 2", "quits",
                   "0 dropped, 0 released"}},

        {.name = "PostedByTwoThreadsAtOnceWhileTheLoopRunsAllRunEachThreadsInOrder",
         .in_ready =
             [](Script& s) {
                 // The posting happens on a helper thread, so ready() returns and the loop runs
                 // jobs while the two posters are still adding them. The test joins this helper
                 // after run().
                 s.helpers.emplace_back([&s] {
                     const auto poster = [&s](int thread) {
                         for (int i = 0; i < JOBS_PER_THREAD; ++i) {
                             s.desktop.post([&s, thread, i] {
                                 // Jobs run off the loop thread are not recorded, which leaves
                                 // fewer than 300 entries and gives "out of order".
                                 if (std::this_thread::get_id() == s.loop_thread) {
                                     s.seen[thread].push_back(i);
                                 }
                             });
                         }
                     };
                     std::thread first(poster, 0);
                     std::thread second(poster, 1);
                     first.join();
                     second.join();
                     // Posted only after both posters have joined, so it queues behind all 600 of
                     // their jobs.
                     s.post("after both", [&s] {
                         s.note(order_of(s.seen[0], 0));
                         s.note(order_of(s.seen[1], 1));
                         s.desktop.quit(0);
                     });
                 });
             },
         .status = 0,
         .notes = {"ready", "after both", "thread 0: 300 in order", "thread 1: 300 in order",
                   "0 dropped, 0 released"}},

        {.name = "PostedByAJobRunsAfterWhatWasQueuedBeforeIt",
         .in_ready =
             [](Script& s) {
                 // "third" is posted while "first" runs, so it goes behind "second", which was
                 // already queued.
                 s.post("first", [&s] { s.post("third", [&s] { s.desktop.quit(0); }); });
                 s.post("second");
             },
         .status = 0,
         .notes = {"ready", "first", "second", "third", "0 dropped, 0 released"}},

        {.name = "QuitInAJobLetsItFinishAndDropsTheJobsQueuedBehindIt",
         .in_ready =
             [](Script& s) {
                 s.post("asks to quit", [&s] {
                     // Quitting does not cut the job short: the row expects "the rest of the job"
                     // and status 5.
                     s.desktop.quit(5);
                     s.note("the rest of the job");
                 });
                 s.post_dropped("queued behind");
             },
         .status = 5,
         .notes = {"ready", "asks to quit", "the rest of the job", "1 dropped, 1 released"}},

        {.name = "QuitFromAnotherThreadDropsTheJobsQueuedWhenItIsAsked",
         .in_ready =
             [](Script& s) {
                 s.post("holds the loop", [&s] {
                     Script::elsewhere([&s] {
                         // This job is queued while the loop is busy inside "holds the loop",
                         // before the quit is asked for, and it must still be dropped.
                         s.post_dropped("queued before the quit");
                         if (!s.desktop.quit(6)) {
                             s.note("the quit was refused");
                         }
                     });
                     s.note("the job goes on");
                 });
             },
         .status = 6,
         .notes = {"ready", "holds the loop", "the job goes on", "1 dropped, 1 released"}},

        {.name = "PostedAfterQuitFromAnyThreadOrAfterTheLoopEndedIsDroppedAndReleased",
         .in_ready =
             [](Script& s) {
                 s.post("asks to quit", [&s] {
                     s.desktop.quit(0);
                     // Together with the post from another thread and the one in after, this makes
                     // the row's "3 dropped, 3 released".
                     s.post_dropped("from the loop");
                     Script::elsewhere([&s] { s.post_dropped("from another thread"); });
                 });
             },
         .after = [](Script& s) { s.post_dropped("after the loop ended"); },
         .status = 0,
         .notes = {"ready", "asks to quit", "3 dropped, 3 released"}},

        {.name = "QuitInReadyRunsNothingPosted",
         .before = [](Script& s) { s.post_dropped("before run"); },
         .in_ready =
             [](Script& s) {
                 // Both this job and the one from before stay unrun once ready() quits, and run()
                 // returns 4.
                 s.post_dropped("in ready");
                 s.desktop.quit(4);
             },
         .status = 4,
         .notes = {"ready", "2 dropped, 2 released"}},

        {.name = "TheFirstQuitNamesTheStatusAndAQuitAfterTheLoopEndedIsRefused",
         .in_ready =
             [](Script& s) {
                 s.post("quits twice", [&s] {
                     s.desktop.quit(3);
                     // The first quit's status, 3, is the one that counts. In after, quit(0) must
                     // then return false.
                     s.desktop.quit(4);
                 });
             },
         .after =
             [](Script& s) {
                 s.note(s.desktop.quit(0) ? "a late quit was accepted" : "a late quit was refused");
             },
         .status = 3,
         .notes = {"ready", "quits twice", "a late quit was refused", "0 dropped, 0 released"}},
    };
    return table;
}

class PostedWork : public ::testing::TestWithParam<Case> {};

TEST_P(PostedWork, KeepsTheContract) {
    const Case& row = GetParam();
    auto desktop = desktop_under_test();
    // Stops the case when no desktop could be made.
    ASSERT_TRUE(desktop);
    Script script(*desktop);
    Events events(script, row.in_ready);
    if (row.before) {
        row.before(script);
    }
    int status = -1;
    {
        // Scoped to run() alone, so the watchdog is gone before the helpers are joined and after
        // runs.
        Watchdog watchdog(*desktop, LIMIT);
        status = desktop->run(events);
    }
    // Joined before after and the summary, so no helper can add notes once the notes are compared.
    for (auto& helper : script.helpers) {
        helper.join();
    }
    if (row.after) {
        row.after(script);
    }
    // Appended last, which matches the last entry of every row.
    script.note(script.dropped_summary());
    // The extra text appears only when run() returned TIMED_OUT.
    EXPECT_EQ(status, row.status) << (status == TIMED_OUT ? "the loop never ended" : "");
    EXPECT_EQ(script.notes(), row.notes);
}

// gtest uses this as the test's name suffix, so every case name must be made only of letters,
// digits and underscores.
template <class Row> std::string row_name(const ::testing::TestParamInfo<Row>& row) {
    return row.param.name;
}
// Makes gtest print a row by its name rather than as raw bytes.
inline void PrintTo(const Case& row, std::ostream* out) {
    *out << row.name;
}

// A job that throws: the program ends through the fatal path with the job's text, never with
// an uncaught exception (terminate) and never going on with the loop.
struct Fault {
    const char* name;
    std::function<void()> job;
    const char* says; // on standard error
};

// One job throws a std::exception and the other throws an int. The int row expects only the fixed
// prefix, because an int carries no text.
inline const std::vector<Fault>& faults() {
    static const std::vector<Fault> table = {
        {"StandardException", [] { throw std::runtime_error("no window to show"); },
         "posted work failed: no window to show"},
        {"AnythingElse", [] { throw 42; }, "posted work failed"},
    };
    return table;
}

// Runs in the death test's child. If no desktop can be made, it returns, the child exits normally,
// and EXPECT_EXIT then fails on the exit code.
inline void run_until_fault(const std::function<void()>& job) {
    auto desktop = desktop_under_test();
    if (!desktop) {
        return;
    }
    Script script(*desktop);
    Events events(script, [&job](Script& s) {
        s.desktop.post(job);
        // Queued behind the throwing job. If the loop carried on, this job would quit with status
        // 0 and the exit check would fail.
        s.post("after the fault", [&s] { s.desktop.quit(0); });
    });
    Watchdog watchdog(*desktop, LIMIT);
    (void)desktop->run(events);
}

class PostedWorkFault : public ::testing::TestWithParam<Fault> {};

TEST_P(PostedWorkFault, EndsTheProgramThroughTheFatalPath) {
    // The threadsafe style starts the test program again for the child rather than forking a
    // process that already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The expected text is matched as a regular expression against what the child writes to
    // standard error.
    EXPECT_EXIT(run_until_fault(GetParam().job),
                ::testing::ExitedWithCode(shell::FATAL_EXIT_STATUS), GetParam().says);
}

inline void PrintTo(const Fault& row, std::ostream* out) {
    *out << row.name;
}

} // namespace posted_work
} // namespace halvoro::testing

// Instantiates both suites under the desktop's name. The static_assert(true) at the end takes the
// semicolon written after the macro call.
#define HALVORO_POSTED_WORK_CONTRACT(desktop)                                                      \
    namespace halvoro::testing::posted_work {                                                      \
    INSTANTIATE_TEST_SUITE_P(desktop, PostedWork, ::testing::ValuesIn(cases()), row_name<Case>);   \
    INSTANTIATE_TEST_SUITE_P(desktop, PostedWorkFault, ::testing::ValuesIn(faults()),              \
                             row_name<Fault>);                                                     \
    }                                                                                              \
    static_assert(true)
