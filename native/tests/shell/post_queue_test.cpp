/*
 * Checks PostQueue's contract between posting threads and the loop. Work posted before open()
 * waits, and open() wakes the loop once if anything is queued. After that, one wake-up is made per
 * batch, when work lands in an empty queue. run_pending() runs only the work present when it
 * starts, in posting order, and stops as soon as its predicate turns true. After end(), pending
 * and later work is dropped without a wake-up.
 */
#include "shell/post_queue.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace halvoro::shell {
namespace {

// Runs what it is given when destroyed, like a reply that answers as it goes.
struct OnDestroy {
    // Empty by default, in which case destruction does nothing.
    std::function<void()> then;
    ~OnDestroy() {
        if (then) {
            then();
        }
    }
};

TEST(PostQueue, WakesTheOpenLoopOncePerBatchAndKeepsTheOrder) {
    PostQueue queue;
    std::vector<std::string> ran;
    int wakes = 0;
    queue.post([&] { ran.push_back("before the loop"); });
    EXPECT_EQ(wakes, 0) << "woke a loop that is not running";
    queue.open([&] { ++wakes; });
    EXPECT_EQ(wakes, 1) << "work waiting when the loop opened";
    queue.post([&] { ran.push_back("second"); });
    EXPECT_EQ(wakes, 1) << "woke again for work that joined a batch";
    // A predicate that never turns true lets the whole batch run.
    queue.run_pending([] { return false; });
    queue.post([&] { ran.push_back("third"); });
    queue.post([&] { ran.push_back("fourth"); });
    EXPECT_EQ(wakes, 2) << "a new batch after the queue was emptied";
    queue.run_pending([] { return false; });
    EXPECT_EQ(ran, (std::vector<std::string>{"before the loop", "second", "third", "fourth"}));
}

TEST(PostQueue, WorkPostedByABatchWaitsForTheNextWakeUp) {
    PostQueue queue;
    std::vector<std::string> ran;
    int wakes = 0;
    queue.open([&] { ++wakes; });
    queue.post([&] {
        ran.push_back("first");
        // Posted while the batch runs, so it lands after the batch was taken and starts a new one.
        queue.post([&] { ran.push_back("posted by the first"); });
    });
    queue.post([&] { ran.push_back("second"); });
    queue.run_pending([] { return false; });
    // Run in the same turn, a job that posts again would keep the loop from its other events.
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    // The job posted during the run found the queue empty, so it woke the loop once.
    EXPECT_EQ(wakes, 2) << "no wake-up for the work the batch posted";
    queue.run_pending([] { return false; });
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "posted by the first"}));
}

TEST(PostQueue, StopsRunningWhenTheLoopIsToEnd) {
    PostQueue queue;
    std::vector<int> ran;
    bool quit = false;
    queue.post([&] { ran.push_back(1); });
    queue.post([&] {
        ran.push_back(2);
        quit = true;
    });
    queue.post([&] { ran.push_back(3); });
    // The predicate is checked between jobs, so the third job never runs once the second sets
    // quit.
    queue.run_pending([&] { return quit; });
    EXPECT_EQ(ran, (std::vector<int>{1, 2})) << "work ran after the loop was asked to end";
}

TEST(PostQueue, DropsWorkOnceTheLoopHasEnded) {
    PostQueue queue;
    int wakes = 0;
    bool ran = false;
    queue.open([&] { ++wakes; });
    // Dropped work may post as it goes: that must neither deadlock nor be kept.
    auto reply = std::make_shared<OnDestroy>();
    reply->then = [&] { queue.post([&] { ran = true; }); };
    queue.post([reply] {});
    reply.reset();
    queue.end();
    queue.post([&] { ran = true; });
    // Neither the job posted by the destructor nor the one posted after end() may run.
    queue.run_pending([] { return false; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(wakes, 1) << "woke a loop that has ended";
}

} // namespace
} // namespace halvoro::shell
