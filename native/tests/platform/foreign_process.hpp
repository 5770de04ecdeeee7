#pragma once

// Ids that name no process this program may end, as a relay record of an earlier run may
// come to name them: a thread of the test process, and a process this program may not open.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace halvoro::testing {

// The system's id of the calling thread.
std::uint32_t current_thread_id();

// A thread of this process that runs while the value lives.
class RunningThread {
public:
    RunningThread() {
        std::unique_lock lock(mutex_);
        thread_ = std::thread([this] {
            std::unique_lock own(mutex_);
            id_ = current_thread_id();
            changed_.notify_all();
            changed_.wait(own, [this] { return done_; });
        });
        changed_.wait(lock, [this] { return id_ != 0; });
    }
    RunningThread(const RunningThread&) = delete;
    RunningThread& operator=(const RunningThread&) = delete;
    ~RunningThread() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    std::uint32_t id() const { return id_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint32_t id_ = 0;
    bool done_ = false;
    std::thread thread_;
};

// A process that runs while the value lives and that this program may not open.
class UnopenableProcess {
public:
    virtual ~UnopenableProcess() = default;
    virtual std::uint32_t id() const = 0;
};

// Windows: the test child, created with an access list that grants nothing, so only the
// creator's own handle reaches it. None on Linux, where a process descriptor asks for no
// access right and so every process can be opened.
std::unique_ptr<UnopenableProcess> start_unopenable_process();

} // namespace halvoro::testing
