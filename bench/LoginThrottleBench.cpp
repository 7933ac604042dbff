// The login throttle at its bound: its tables full (100,000 records of each kind, and as
// many numbers with known clients), each further attempt from a new address at a new number
// needs room in every table. Prints the mean of such an admit and, as the counter
// "worst_ms", the longest one took: that is how long it held the throttle's lock, which
// every login of every number waits for.

#include "tools/appserver/LoginThrottle.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace {

std::string numberOf(size_t i) {
    return std::to_string(13000000000 + i);
}

appsrv::LoginClient clientOf(size_t i) {
    return { "10." + std::to_string((i >> 16) & 255) + "." + std::to_string((i >> 8) & 255) + "." +
                 std::to_string(i & 255),
             {} };
}

void BM_AdmitAtTheBound(benchmark::State& state) {
    appsrv::LoginPolicy policy;
    appsrv::LoginThrottle throttle(policy);
    double now = 1767225600;
    size_t made = 0;
    // Every attempt is a failure, a thousandth of a second after the one before: nothing is
    // old enough to be forgotten, so room is made from live records.
    auto fail = [&] {
        appsrv::LoginThrottle::Ticket ticket = throttle.admit(numberOf(made), clientOf(made), now);
        ticket.failed();
        throttle.remember(numberOf(made), clientOf(made), now, {});
        ++made;
        now += 0.001;
    };
    while (made < policy.maxTracked) {
        fail();
    }
    double worst = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        fail();
        worst = std::max(worst, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["worst_ms"] = worst * 1000;
}

// More than the half that a sweep of the whole table used to leave room for.
BENCHMARK(BM_AdmitAtTheBound)->Iterations(120000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
