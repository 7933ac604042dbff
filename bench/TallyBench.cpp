// Recording analytics events on the main thread and packing them into envelopes, against
// the same events written as a JSON array by nlohmann::json and compressed with zlib.
// Prints events/s and envelope bytes per event; the median cost of recording one event
// (the call and its handling on the main thread) must stay under 5 microseconds.
// Also sessions recorded without network, 1,000 and 5,000 of them in one run of the
// application: every session's end keeps what it adds in the cache file, so the ratio of
// the two should stay near 5 (at most 6), not grow with what the file already holds.

#include "analytics/AnWorker.h"
#include "analytics/Tally.h"
#include "analytics/TallyConfig.h"
#include "analytics/TallyInternal.h"
#include "analytics/TallySession.h"
#include "analytics/TallyUtility.h"
#include "bench/BenchRatio.h"
#include "platform/device/Device.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"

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
        // The store writes itself out as it goes, before its directory does.
        TallyConfig::setStoreForTesting(nullptr);
        store.reset();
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

// A fresh installation without network goes through `sessions` sessions, each with a page
// view, in one run of the application; what they record waits in the cache file.
void BM_TallyOfflineSessions(benchmark::State& state) {
    home();
    const auto sessions = state.range(0);
    // Runs the main loop until what is queued there has run, as the application's loop
    // would before the next notification.
    auto settle = [] {
        auto reached = std::make_shared<bool>(false);
        fnd::RunLoop::main().post([reached] { *reached = true; });
        while (!*reached) {
            fnd::RunLoop::main().runMode(fnd::kDefaultRunLoopMode, 0.001);
        }
    };
    auto post = [&](const char* name) {
        fnd::NotificationCenter::defaultCenter().post(name);
        settle();
    };
    for (auto _ : state) {
        state.PauseTiming();
        Tally::resetForTesting();
        for (const auto& path : TallyUtility::envelopeFiles()) {
            TallyUtility::removeFile(path);
        }
        TallyUtility::removeFile(TallyUtility::cacheFilePath());
        fnd::FileManager::writeAtomically(dev::settingsPath(),
                                          std::string(R"({"model": "iPhone7,2", "interfaces": []})"), 0600);
        Tally::startWithAppkey("3f9c2a7e51d84b06c1e7a935", 1, std::nullopt);
        settle();
        settle();
        state.ResumeTiming();
        for (int64_t i = 0; i < sessions; ++i) {
            Tally::logPageView("home", 3);
            post(ui::kApplicationWillResignActiveNotification);
            post(ui::kApplicationDidBecomeActiveNotification);
        }
        state.PauseTiming();
        const size_t held = TallyInternal::sharedInstance().terminates.size();
        TallyUtility::removeFile(dev::settingsPath());
        if (held != static_cast<size_t>(sessions)) {
            state.SkipWithError(("sessions held: " + std::to_string(held)).c_str());
            break;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * sessions);
}

BENCHMARK(BM_TallyRecordEvent)->Iterations(100000);
BENCHMARK(BM_TallyEnvelopes)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_JsonZlibEnvelopes)->Unit(benchmark::kMillisecond)->Iterations(2);
// Last: it starts the component afresh, under its own device.
BENCHMARK(BM_TallyOfflineSessions)->Arg(1000)->Arg(5000)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    return benchratio::runWithRatios(
        argc, argv,
        { { "BM_TallyEnvelopes/iterations:2", "BM_JsonZlibEnvelopes/iterations:2" },
          { "BM_TallyOfflineSessions/5000/iterations:1", "BM_TallyOfflineSessions/1000/iterations:1" } });
}
