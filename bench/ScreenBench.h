#pragma once

#include "platform/ui/Screen.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

// What the benchmarks of screens share: a per-operation time counter, and a main that runs
// them on a 375 x 667 phone with the application's files in a temporary home (screens read
// the settings and the list cache, which must stay out of the user's home).
namespace screenbench {

inline void perOperation(benchmark::State& state) {
    state.counters["per_op"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

inline int runInTemporaryHome(int argc, char** argv, const std::string& name) {
    auto home = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    setenv("FLOWWALLET_HOME", home.c_str(), 1);
    ui::Screen::main().configure({ 375, 667 }, 2);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(home);
    return 0;
}

} // namespace screenbench
