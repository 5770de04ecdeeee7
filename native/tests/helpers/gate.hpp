#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace halvoro::testing {

// A gate a stand-in waits at until the test opens it; counts who arrived.
class Gate {
public:
    void pass() {
        std::unique_lock lock(m_);
        ++arrived_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
    }
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    bool wait_arrived(int n) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return arrived_ >= n; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int arrived_ = 0;
    bool open_ = false;
};

} // namespace halvoro::testing
