#pragma once

// Test doubles of tunnel control: a process runner that records each call and answers
// from a script, and a virtual clock whose pauses take no real time.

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
#include <mutex>
#include <random>
#include <string>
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
    void wait_until_blocked() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return blocked_ > 0; });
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

// One recorded call: the program's file name and its arguments joined by blanks, as in
// "sc.exe query WireGuardTunnel$quillon", with the virtual time it was made at.
struct Call {
    std::string line;
    platform::Command command;
    std::chrono::milliseconds at;
    bool started = false; // start(), not run()
};

class FakeChild final : public platform::ChildProcess {
public:
    explicit FakeChild(std::function<void(std::string)> log) : log_(std::move(log)) {}
    Status terminate() override {
        log_("terminate");
        return ok();
    }
    Result<std::int32_t> wait() override {
        log_("wait");
        return 1;
    }

private:
    std::function<void(std::string)> log_;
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

    explicit ScriptedRunner(std::shared_ptr<VirtualClock> clock) : clock_(std::move(clock)) {}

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
        return std::unique_ptr<platform::ChildProcess>(
            std::make_unique<FakeChild>([this](std::string what) { log(std::move(what)); }));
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
    std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>(clock);
    TestDir folder;
    std::string dir = folder.path();
    TunnelContext ctx{runner, clock, dir, "SYS"};
    state::ToolPaths tools{tool("wireguard.exe"), tool("wg.exe"), tool("wstunnel.exe")};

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
