#pragma once

// Test doubles of tunnel control: a process runner that records each call and answers
// from a script, the machine's process table, and a virtual clock whose pauses take no
// real time.

#include "helpers/test_dir.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "state/tool_paths.hpp"
#include "wireguard/config.hpp"
#include "wireguard/context.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace halvoro::wireguard::testing {

using namespace std::chrono_literals;

// Virtual time: a pause advances the clock at once. A gated pause instead blocks until
// the test releases it or a stop request (a teardown) ends it.
class VirtualClock final : public platform::Clock {
public:
    static constexpr std::int64_t START = 1'700'000'000; // Unix seconds
    using Gate = std::function<bool(std::size_t index, std::chrono::milliseconds duration)>;

    std::chrono::system_clock::time_point now() override {
        std::lock_guard lock(mutex_);
        return std::chrono::system_clock::time_point(std::chrono::seconds(START)) + elapsed_;
    }
    std::chrono::steady_clock::time_point steady_now() override {
        std::lock_guard lock(mutex_);
        return std::chrono::steady_clock::time_point(elapsed_);
    }

    bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        pauses_.push_back(duration);
        if (gate_ && gate_(pauses_.size(), duration)) {
            ++blocked_;
            changed_.notify_all();
            changed_.wait(lock, stop, [&] { return !gate_; });
            --blocked_;
        }
        if (stop.stop_requested()) {
            return false;
        }
        elapsed_ += duration;
        return true;
    }

    // Pauses for which `gate(n, duration)` holds (n counted from 1) block.
    void gate(Gate gate) {
        std::lock_guard lock(mutex_);
        gate_ = std::move(gate);
    }
    void release() {
        std::lock_guard lock(mutex_);
        gate_ = nullptr;
        changed_.notify_all();
    }
    // Whether a pause blocked within a bound that only a hung test reaches.
    bool wait_until_blocked() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return blocked_ > 0; });
    }

    std::chrono::milliseconds elapsed() {
        std::lock_guard lock(mutex_);
        return elapsed_;
    }
    std::vector<std::chrono::milliseconds> pauses() {
        std::lock_guard lock(mutex_);
        return pauses_;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::chrono::milliseconds elapsed_{0};
    std::vector<std::chrono::milliseconds> pauses_;
    Gate gate_;
    int blocked_ = 0;
};

// Whether `holds` comes true within a bound that only a hung test reaches, asked every
// millisecond: for a state that no event announces.
template <typename Predicate> [[nodiscard]] bool eventually(Predicate holds) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// One recorded call: the program's file name and its arguments joined by blanks, as in
// "sc.exe query WireGuardTunnel$quillon", with the virtual time it was made at.
struct Call {
    std::string line;
    platform::Command command;
    std::chrono::milliseconds at;
    bool started = false; // start(), not run()
};

// The machine's processes by id: the relay clients that the runner starts, and any a test
// plants. As the system's table, it ends only the very process of a stamp, and an id under
// which none runs (a thread's, one this program may not open) names no process; ending one
// logs "end <id>".
class FakeProcessTable final : public platform::ProcessTable {
public:
    std::function<void(std::string)> log = [](std::string) {};
    std::optional<std::string> refusal; // the OS error text every ending fails with
    // Every process told to end (through the table or its child's handle) outlives any wait,
    // as one that the system is slow to end does, and ends only once this is cleared.
    bool linger = false;

    std::uint32_t spawn() {
        std::lock_guard lock(mutex_);
        const std::uint32_t id = next_id_++;
        running_[id] = "start-" + std::to_string(id);
        return id;
    }
    // Ends the process, or only tells it to end while processes linger.
    void exit(std::uint32_t id) {
        std::lock_guard lock(mutex_);
        if (linger) {
            told_.insert(id);
        } else {
            running_.erase(id);
        }
    }
    // Whatever was told to end ends now.
    void stop_lingering() {
        std::lock_guard lock(mutex_);
        linger = false;
        for (const auto id : told_) {
            running_.erase(id);
        }
        told_.clear();
    }
    bool runs(std::uint32_t id) {
        std::lock_guard lock(mutex_);
        return running_.contains(id);
    }
    std::size_t running() {
        std::lock_guard lock(mutex_);
        return running_.size();
    }

    std::optional<platform::ProcessStamp> find(std::uint32_t id) override {
        std::lock_guard lock(mutex_);
        const auto it = running_.find(id);
        if (it == running_.end()) {
            return std::nullopt;
        }
        return platform::ProcessStamp{id, it->second};
    }
    Result<bool> end(const platform::ProcessStamp& stamp, std::chrono::milliseconds) override {
        {
            std::lock_guard lock(mutex_);
            const auto it = running_.find(stamp.id);
            if (it == running_.end() || it->second != stamp.started) {
                return true;
            }
            if (refusal) {
                return fail(*refusal);
            }
            if (linger) {
                told_.insert(stamp.id);
                return false;
            }
            running_.erase(it);
        }
        log("end " + std::to_string(stamp.id));
        return true;
    }

private:
    std::mutex mutex_;
    std::uint32_t next_id_ = 4000;
    std::map<std::uint32_t, std::string> running_;
    std::set<std::uint32_t> told_;
};

// A relay client of the fake machine: it runs, under an id of the table, until terminated.
// Its waits end only once it has ended, as the system's do.
class FakeChild final : public platform::ChildProcess {
public:
    FakeChild(std::function<void(std::string)> log, std::shared_ptr<FakeProcessTable> table)
        : log_(std::move(log)), table_(std::move(table)), id_(table_->spawn()) {}
    Status terminate() override {
        log_("terminate");
        table_->exit(id_);
        return ok();
    }
    Result<std::int32_t> wait() override {
        log_("wait");
        if (table_->runs(id_)) {
            return fail("a wait without a limit for a child that does not end");
        }
        return 1;
    }
    Result<std::optional<std::int32_t>> wait_for(std::chrono::milliseconds) override {
        log_("wait");
        if (table_->runs(id_)) {
            return std::optional<std::int32_t>();
        }
        return 1;
    }
    std::uint32_t id() const override { return id_; }

private:
    std::function<void(std::string)> log_;
    std::shared_ptr<FakeProcessTable> table_;
    std::uint32_t id_;
};

inline std::string file_name(const std::string& path) {
    const auto sep = path.find_last_of("\\/");
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

inline std::string call_line(const platform::Command& command) {
    std::string line = file_name(command.program);
    for (const auto& arg : command.args) {
        line += " " + arg;
    }
    return line;
}

inline platform::ProcessOutput output(std::string out, std::int32_t code = 0,
                                      std::string err = "") {
    return {code, std::move(out), std::move(err)};
}

class ScriptedRunner final : public platform::ProcessRunner {
public:
    using Answer = std::function<Result<platform::ProcessOutput>(const Call&)>;
    using StartAnswer = std::function<Result<std::unique_ptr<platform::ChildProcess>>(const Call&)>;

    ScriptedRunner(std::shared_ptr<VirtualClock> clock, std::shared_ptr<FakeProcessTable> table)
        : clock_(std::move(clock)), table_(std::move(table)) {}

    // The script: called for every run; the default answers exit code 0 and no output.
    void answer(Answer script) {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }
    void answer_start(StartAnswer script) {
        std::lock_guard lock(mutex_);
        start_script_ = std::move(script);
    }

    Result<platform::ProcessOutput> run(const platform::Command& command) override {
        const Call call = record(command, false);
        Answer script;
        {
            std::lock_guard lock(mutex_);
            script = script_;
        }
        return script ? script(call) : Result<platform::ProcessOutput>(output(""));
    }

    Result<std::unique_ptr<platform::ChildProcess>>
    start(const platform::Command& command) override {
        const Call call = record(command, true);
        StartAnswer script;
        {
            std::lock_guard lock(mutex_);
            script = start_script_;
        }
        if (script) {
            return script(call);
        }
        return std::unique_ptr<platform::ChildProcess>(std::make_unique<FakeChild>(
            [this](std::string what) { log(std::move(what)); }, table_));
    }

    // Marks an event in the log, such as the relay child's terminate and wait.
    void log(std::string what) {
        std::lock_guard lock(mutex_);
        calls_.push_back({std::move(what), {}, clock_->elapsed(), false});
    }

    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const auto& c : calls()) {
            out.push_back(c.line);
        }
        return out;
    }

private:
    Call record(const platform::Command& command, bool started) {
        std::lock_guard lock(mutex_);
        calls_.push_back({call_line(command), command, clock_->elapsed(), started});
        return calls_.back();
    }

    std::shared_ptr<VirtualClock> clock_;
    std::shared_ptr<FakeProcessTable> table_;
    std::mutex mutex_;
    Answer script_;
    StartAnswer start_script_;
    std::vector<Call> calls_;
};

using halvoro::testing::TestDir;

// A context over the doubles, its program-data folder a fresh one, with tool files that
// exist (the runner never really runs them).
struct Fixture {
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<FakeProcessTable> processes = std::make_shared<FakeProcessTable>();
    std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>(clock, processes);
    TestDir folder;
    std::string dir = folder.path();
    TunnelContext ctx{runner, clock, dir, "SYS", processes};
    state::ToolPaths tools{tool("wireguard.exe"), tool("wg.exe"), tool("wstunnel.exe")};

    Fixture() {
        processes->log = [log = runner.get()](std::string what) { log->log(std::move(what)); };
    }

    std::string tool(const std::string& name) {
        const std::string path = platform::join_path(dir, name);
        (void)platform::write_file(path, "");
        return path;
    }
    std::string sys(const std::string& exe) const { return platform::join_path("SYS", exe); }
    // The configuration file as a connect writes it (and then no longer holds it).
    bool write_config(std::string_view text) const {
        return write_tunnel_config(ctx, text).has_value();
    }
};

} // namespace halvoro::wireguard::testing
