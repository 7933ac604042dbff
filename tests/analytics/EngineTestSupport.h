#pragma once

#include "AnalyticsTestSupport.h"

#include "analytics/AnWorker.h"
#include "analytics/TallyInternal.h"
#include "analytics/TallyJob.h"
#include "analytics/TallySession.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "tools/collector/Collector.h"

namespace antest {

inline constexpr const char* kAppKey = "3f9c2a7e51d84b06c1e7a935";

// The collector of the engine's tests. Its front waits far beyond the watchdog for a
// connection's first request, for the rest of a request begun and for an answer to leave:
// a post held up on a busy machine meets none of those time-outs (its own are seconds),
// and a test that waited for one would fail at its watchdog instead of passing slowly.
inline collector::CollectorConfig patientCollectorConfig() {
    collector::CollectorConfig config;
    config.http.readTimeoutSeconds = 10 * fwtest::kWatchdogSeconds;
    config.http.keepAliveTimeoutSeconds = 10 * fwtest::kWatchdogSeconds;
    config.http.writeTimeoutSeconds = 10 * fwtest::kWatchdogSeconds;
    return config;
}

// The engine on the virtual clock, posting to a collector on a free loopback port (the
// fallback host is a port where nothing listens, unless a test says otherwise). A post
// waits for the collector's answer far beyond the watchdog too (the network's clock is
// real, and the collector may take long over a large envelope on a busy machine).
class EngineTest : public AnalyticsTest {
protected:
    void SetUp() override {
        AnalyticsTest::SetUp();
        m_clock = std::make_unique<fwtest::VirtualClockScope>(fnd::kTestEpoch);
        AnWorker::setRequestTimeoutForTesting(10 * fwtest::kWatchdogSeconds);
        m_collector = std::make_unique<collector::Collector>(patientCollectorConfig());
        ASSERT_TRUE(m_collector->start(0));
        pointHostsAt(m_collector->port(), 1);
    }
    void TearDown() override {
        drain();
        waitForUpload();
        m_collector.reset();
        AnWorker::setRequestTimeoutForTesting(0);
        m_clock.reset();
        AnalyticsTest::TearDown();
    }

    static void pointHostsAt(int primary, int fallback) {
        TallyConfig::setConfigure(fnd::DefaultsValue("127.0.0.1:" + std::to_string(primary)),
                                  AnWorker::kPrimaryHostKey);
        TallyConfig::setConfigure(fnd::DefaultsValue("127.0.0.1:" + std::to_string(fallback)),
                                  AnWorker::kFallbackHostKey);
    }

    static void post(const char* name) { fnd::NotificationCenter::defaultCenter().post(name); }

    // Runs the main loop until the queued messages are applied and no upload runs.
    static void settle() {
        drain();
        waitForUpload();
        drain();
    }
    static void waitForUpload() {
        EXPECT_TRUE(fwtest::runMainUntil([] { return !TallyJob::sharedInstance().jobRunning(); }));
        TallyInternal::sharedInstance().sendLogQueue().waitUntilAllOperationsAreFinished();
    }

    void startApp(uint32_t policy = 0) {
        Tally::setCrashReportEnabled(false); // the test process keeps its own handlers
        Tally::startWithAppkey(kAppKey, policy, std::nullopt);
        settle();
    }
    void advance(double seconds) { m_clock->advance(seconds); }

    std::unique_ptr<fwtest::VirtualClockScope> m_clock;
    std::unique_ptr<collector::Collector> m_collector;
};

} // namespace antest
