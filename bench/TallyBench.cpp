// Recording analytics events on the main thread and packing them into envelopes, against
// the same events written as a JSON array by nlohmann::json and compressed with zlib.
// Prints events/s and envelope bytes per event; the median cost of recording one event
// (the call and its handling on the main thread) must stay under 5 microseconds.

#include "analytics/AnWorker.h"
#include "analytics/Tally.h"
#include "analytics/TallyConfig.h"
#include "analytics/TallyInternal.h"
#include "analytics/TallySession.h"
#include "analytics/TallyUtility.h"
#include "bench/BenchRatio.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kEvents = 100000;
constexpr int kBatch = 1000; // events per envelope

// A private home for the run: its own store and caches directory, hosts that refuse at once.
struct BenchHome {
    BenchHome() {
        dir = std::filesystem::temp_directory_path() / ("tally-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        setenv("FLOWWALLET_HOME", dir.c_str(), 1);
        store = std::make_unique<fnd::UserDefaults>((dir / "defaults.json").string());
        TallyConfig::setStoreForTesting(store.get());
        TallyUtility::setCacheDirectoryForTesting(dir.string());
        TallyConfig::setConfigure(fnd::DefaultsValue("127.0.0.1:1"), AnWorker::kPrimaryHostKey);
        TallyConfig::setConfigure(fnd::DefaultsValue("127.0.0.1:1"), AnWorker::kFallbackHostKey);
        TallyConfig::setConfigure(fnd::DefaultsValue("3f9c2a7e51d84b06c1e7a935"), "appkey");
        Tally::setCrashReportEnabled(false);
        TallySession::sharedInstance().appActivate();
        drain();
        TallyInternal::sharedInstance().sendLogQueue().waitUntilAllOperationsAreFinished();
    }
    ~BenchHome() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    static void drain() { fnd::RunLoop::main().runMode(fnd::kDefaultRunLoopMode, 0); }

    std::filesystem::path dir;
    std::unique_ptr<fnd::UserDefaults> store;
};

BenchHome& home() {
    static BenchHome instance;
    return instance;
}

// The event cap counts per eight hours; a benchmark records far more than a user would.
void resetPeriod() {
    TallyConfig::setConfigure(fnd::DefaultsValue(int64_t { 0 }), "anPeriodEvtCount");
}

void BM_TallyRecordEvent(benchmark::State& state) {
    home();
    std::vector<double> samples;
    samples.reserve(200000);
    int64_t recorded = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Tally::event("tap_button", "home_banner");
        BenchHome::drain();
        samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (++recorded % kBatch == 0) {
            state.PauseTiming();
            TallyInternal::sharedInstance().removeCacheData();
            resetPeriod();
            state.ResumeTiming();
        }
    }
    std::nth_element(samples.begin(), samples.begin() + static_cast<long>(samples.size() / 2), samples.end());
    state.counters["median_us"] = samples.empty() ? 0 : samples[samples.size() / 2];
    state.SetItemsProcessed(recorded);
}

void BM_TallyEnvelopes(benchmark::State& state) {
    home();
    size_t envelopeBytes = 0;
    for (auto _ : state) {
        envelopeBytes = 0;
        for (int batch = 0; batch < kEvents / kBatch; ++batch) {
            for (int i = 0; i < kBatch; ++i) {
                Tally::event("tap_button", "home_banner");
            }
            BenchHome::drain();
            TallyInternal::sharedInstance().generateEnvelopeFile();
            resetPeriod();
            for (const auto& path : TallyUtility::envelopeFiles()) {
                envelopeBytes += fnd::FileManager::fileSize(path).valueOr(0);
                TallyUtility::removeFile(path);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
    state.counters["bytes/event"] = static_cast<double>(envelopeBytes) / kEvents;
}

void BM_JsonZlibEnvelopes(benchmark::State& state) {
    size_t packedBytes = 0;
    const double ts = 1767225600.0;
    for (auto _ : state) {
        packedBytes = 0;
        for (int batch = 0; batch < kEvents / kBatch; ++batch) {
            nlohmann::json events = nlohmann::json::array();
            for (int i = 0; i < kBatch; ++i) {
                events.push_back({ { "name", "tap_button" },
                                   { "properties", { { "tap_button", "home_banner" } } },
                                   { "acc", 1 },
                                   { "ts", static_cast<int64_t>((ts + i) * 1000) },
                                   { "session", "0123456789ABCDEF0123456789ABCDEF" } });
            }
            const std::string text = events.dump();
            uLongf size = compressBound(static_cast<uLong>(text.size()));
            std::vector<Bytef> out(size);
            compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
                      Z_DEFAULT_COMPRESSION);
            packedBytes += size;
        }
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
    state.counters["bytes/event"] = static_cast<double>(packedBytes) / kEvents;
}

BENCHMARK(BM_TallyRecordEvent)->Iterations(100000);
BENCHMARK(BM_TallyEnvelopes)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_JsonZlibEnvelopes)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv) {
    return benchratio::runWithRatios(argc, argv,
                                     { { "BM_TallyEnvelopes/iterations:2", "BM_JsonZlibEnvelopes/iterations:2" } });
}
