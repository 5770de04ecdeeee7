#pragma once

#include "shell/desktop.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace halvoro::testing {

// The exit status of a loop the watchdog ended.
inline constexpr int TIMED_OUT = 99;

// Ends a desktop's loop that would otherwise wait for ever on the window system, so a missing
// message or a hang fails the test instead of stalling the run.
class Watchdog {
public:
    Watchdog(shell::Desktop& desktop, std::chrono::seconds limit)
        : thread_([this, &desktop, limit] {
              std::unique_lock lock(mutex_);
              if (!done_changed_.wait_for(lock, limit, [&] { return done_; })) {
                  desktop.quit(TIMED_OUT);
              }
          }) {}
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread thread_;
};

} // namespace halvoro::testing
