// The parse of the page's calls: its time for calls of 10^4, 10^5 and 10^6 empty objects in
// one array (the limits lifted, so each is parsed whole), each against the one ten times
// smaller; and, with the bridge's own limits, the time to refuse calls far past them.
//
//   halvoro_bridge_parse_bench [ROUNDS]   the best of ROUNDS parses each (default 5)

#include "shell/bridge.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace {

using namespace halvoro::shell;
using Clock = std::chrono::steady_clock;

std::string call_of(std::size_t objects) {
    std::string text = R"({"id":1,"cmd":"cmd_get_status","args":[)";
    text.reserve(text.size() + objects * 3 + 2);
    for (std::size_t i = 0; i < objects; ++i) {
        text += i == 0 ? "{}" : ",{}";
    }
    return text + "]}";
}

struct Timing {
    double ms = std::numeric_limits<double>::infinity();
    std::string outcome;
};

Timing best_of(int rounds, const std::string& text, const CallLimits& limits) {
    Timing timing;
    for (int i = 0; i < rounds; ++i) {
        const auto begin = Clock::now();
        const auto call = parse_call(text, limits);
        const std::chrono::duration<double, std::milli> took = Clock::now() - begin;
        timing.ms = std::min(timing.ms, took.count());
        timing.outcome = call ? "parsed" : call.error().text;
    }
    return timing;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const CallLimits lifted{MAX_CALL_DEPTH, std::numeric_limits<std::size_t>::max(),
                            std::numeric_limits<std::size_t>::max()};
    std::printf("calls of n empty objects in one array, limits lifted, best of %d\n", rounds);
    std::printf("%12s %12s %10s %14s  %s\n", "n", "bytes", "ms", "x the n/10 one", "outcome");
    double previous = 0;
    for (const std::size_t n : {10'000UL, 100'000UL, 1'000'000UL}) {
        const std::string text = call_of(n);
        const Timing timing = best_of(rounds, text, lifted);
        char ratio[32] = "";
        if (previous > 0) {
            std::snprintf(ratio, sizeof ratio, "%.1f", timing.ms / previous);
        }
        std::printf("%12zu %12zu %10.2f %14s  %s\n", n, text.size(), timing.ms, ratio,
                    timing.outcome.c_str());
        previous = timing.ms;
    }
    std::printf("\nwith the bridge's limits (%zu values, %zu keys, %d levels)\n", MAX_CALL_VALUES,
                MAX_CALL_KEYS, MAX_CALL_DEPTH);
    std::printf("%12s %12s %10s  %s\n", "n", "bytes", "ms", "outcome");
    for (const std::size_t n : {1'000'000UL, 5'500'000UL}) {
        const std::string text = call_of(n);
        const Timing timing = best_of(rounds, text, {});
        std::printf("%12zu %12zu %10.2f  %s\n", n, text.size(), timing.ms, timing.outcome.c_str());
    }
    return 0;
}
