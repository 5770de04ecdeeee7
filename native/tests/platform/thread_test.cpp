#include "platform/thread.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace halvoro::platform {
namespace {

// Uses most of the stack asked for: more than Windows gives a thread by default (1 MiB).
char use_stack(std::size_t bytes) {
    volatile char block[6 * 1024 * 1024];
    block[0] = 1;
    block[bytes - 1] = 2;
    return static_cast<char>(block[0] + block[bytes - 1]);
}

TEST(Thread, RunsTheBodyOnAThreadOfItsOwnWithTheStackAsked) {
    std::thread::id ran_on;
    const auto status = run_on_thread_with_stack(8 * 1024 * 1024, [&] {
        ran_on = std::this_thread::get_id();
        EXPECT_EQ(use_stack(6 * 1024 * 1024), 3);
    });
    ASSERT_TRUE(status) << status.error();
    EXPECT_NE(ran_on, std::thread::id());
    EXPECT_NE(ran_on, std::this_thread::get_id());
}

} // namespace
} // namespace halvoro::platform
