/*
 * Checks when the engine may upload: the interval and policy that stored settings give, the waits
 * since the last post, and the random delay of a latent upload. The table tests store values under
 * their keys, ask for one decision and compare, so a case has to remove or overwrite what the one
 * before it left. Singletons keep state too, and the latency tests reset them between cases. The
 * tests at the end run an engine against a collector, with advance() to pass a delay and settle()
 * before results are read.
 */
#include "EngineTestSupport.h"

#include "analytics/TallyApp.h"
#include "analytics/TallyEnvelope.h"
#include "analytics/TallyWire.h"
#include "analytics/wire/AtBinaryProtocol.h"
#include "analytics/wire/AtMemoryBuffer.h"
#include "platform/foundation/Log.h"

namespace {

// Backdates the last post, so a case can stand on either side of a waiting time without waiting.
void postedSecondsAgo(double seconds) {
    TallyConfig::setConfigure(fnd::DefaultsValue(fnd::now() - seconds), "lastPostInterval");
}

using TallySettingsTest = antest::AnalyticsTest;

TEST_F(TallySettingsTest, ReportIntervalIsHeldWithinItsRange) {
    struct Case {
        std::optional<std::string> imprint;
        std::optional<double> stored;
        double expected;
    };
    // A value out of range is not moved to the nearest limit: 50, 100000 and a stored 86401 all
    // give the default of 90. A valid imprint value wins over the stored one, as 600 does over
    // 300.
    const Case cases[] = {
        { std::nullopt, std::nullopt, 90 },
        { "50", std::nullopt, 90 },
        { "100000", std::nullopt, 90 },
        { "600", 300.0, 600 },
        { std::nullopt, 300.0, 300 },
        { std::nullopt, 86401.0, 90 },
        { "", 300.0, 300 }, // an empty imprint value counts as absent
    };
    for (const auto& c : cases) {
        // Both keys go before a case, or a value stored by an earlier case would answer for one
        // that sets none.
        TallyConfig::removeConfigureWithKey("anImprint");
        TallyConfig::removeConfigureWithKey("ancReportInterval");
        if (c.imprint) {
            antest::storeImprint({ { "report_interval", *c.imprint } });
        }
        if (c.stored) {
            TallyConfig::setConfigure(fnd::DefaultsValue(*c.stored), "ancReportInterval");
        }
        EXPECT_EQ(TallyApp::minReportInterval(), c.expected) << c.imprint.value_or("-") << " " << c.stored.value_or(-1);
    }
}

TEST_F(TallySettingsTest, SetLogSendInterval) {
    fnd::LogCapture log;
    // Just below the minimum of 90, the call logs an error and stores nothing, rather than storing
    // 90.
    Tally::setLogSendInterval(89.9);
    EXPECT_TRUE(log.contains("ERROR: can't less 90s for log send interval."));
    EXPECT_FALSE(TallyConfig::configureWithKey("ancReportInterval"));
    Tally::setLogSendInterval(100);
    EXPECT_EQ(TallyConfig::doubleWithKey("ancReportInterval"), 100);
    EXPECT_EQ(TallyApp::sharedInstance().logSendInterval(), 100);
    antest::storeImprint({ { "report_interval", "200" } });
    Tally::setLogSendInterval(100);
    EXPECT_EQ(TallyApp::sharedInstance().logSendInterval(), 200); // the collector's interval wins
}

TEST_F(TallySettingsTest, ReportPolicyIsOneOfFourValues) {
    struct Case {
        std::map<std::string, std::string> imprint;
        std::optional<int64_t> given;
        std::optional<int64_t> experiment;
        int32_t expected;
    };
    const Case cases[] = {
        { {}, 0, std::nullopt, 1 },                             // 0 means 1 outside test mode
        { { { "integrated_test", "1" } }, 0, std::nullopt, 0 }, // real time in test mode
        { { { "integrated_test", "2" } }, 0, std::nullopt, 1 }, // only 1 switches it on
        { {}, 6, std::nullopt, 6 },
        { {}, 8, std::nullopt, 8 },
        { {}, 7, std::nullopt, 1 },
        { {}, 4294967297, std::nullopt, 1 },                   // out of 32 bits
        { { { "report_policy", "6" } }, 1, std::nullopt, 6 },  // the collector's wins
        { { { "report_policy", "99" } }, 6, std::nullopt, 1 }, // out of range: 1
        { {}, 1, 8, 8 },                                       // an experiment's wins
        { { { "integrated_test", "1" } }, 1, 8, 1 },           // but not in test mode
    };
    for (const auto& c : cases) {
        // Test mode is part of the imprint, so removing it also ends the test mode of the case
        // before.
        TallyConfig::removeConfigureWithKey("anImprint");
        TallyConfig::removeConfigureWithKey("anExperimentRPT");
        if (!c.imprint.empty()) {
            antest::storeImprint(c.imprint);
        }
        // Every case gives a policy, so the optional is read without a check.
        TallyConfig::setConfigure(fnd::DefaultsValue(*c.given), "ancReportPolicy");
        if (c.experiment) {
            TallyConfig::setConfigure(fnd::DefaultsValue(*c.experiment), "anExperimentRPT");
        }
        EXPECT_EQ(TallyApp::sharedInstance().reportPolicy(), c.expected) << *c.given;
    }
}

TEST_F(TallySettingsTest, FacadeLimits) {
    // 5000 is held to the ceiling of 1,800, while 30 is kept as given.
    Tally::setLatency(5000);
    EXPECT_EQ(TallyJob::sharedInstance().latency_sdk(), 1800);
    Tally::setLatency(30);
    EXPECT_EQ(TallyJob::sharedInstance().latency_sdk(), 30);
    Tally::startWithAppkey("", 0, std::nullopt); // no key: nothing starts
    EXPECT_FALSE(TallySession::sharedInstance().observerRegistered());
}

// Tests of the upload decision and its delay, with a started application and a collector where
// they need one.
class TallyJobTest : public antest::EngineTest {
protected:
    // Leaves an upload of the event "late" waiting 4 s for its latency; the collector's
    // count of envelopes before it.
    int64_t queueLatentUpload() {
        startApp();
        // Counted after the start, so that envelopes the launch itself sent are not taken for the
        // latent upload.
        const auto envelopes = m_collector->counts().envelopes;
        // Sixteen days is long enough for a real latent upload; after 37 hours it would only be a
        // disguised one, as LatentRule shows.
        postedSecondsAgo(16 * 86400);
        // The same 4 answers both draws of the latency: as the first it is not 0, so the rare long
        // wait is not chosen, and as the second it is the delay itself, below the default ceiling
        // of 10. It has to be set before the notifications that lead to the upload.
        TallyJob::setRandomSourceForTesting([] { return 4u; }); // a delay of 4 s
        Tally::event("late");
        post(ui::kApplicationWillResignActiveNotification);
        settle();
        post(ui::kApplicationDidBecomeActiveNotification);
        settle();
        return envelopes;
    }
};

TEST_F(TallyJobTest, DefenceLevelsWaitTheirTime) {
    struct Case {
        int level;
        double sincePost;
        bool passes;
    };
    // Levels 1, 2 and 3 wait 4, 8 and 24 hours, and the exact second already passes: 14,400 does,
    // 14,399 does not. Level 0 passes after 10 s, and with no last post even level 3 passes.
    const Case cases[] = {
        { 0, 10, true },    { 1, 14399, false }, { 1, 14400, true }, { 2, 28799, false },
        { 2, 28800, true }, { 3, 86399, false }, { 3, 86400, true }, { 3, -1, true },
    };
    for (const auto& c : cases) {
        TallyConfig::setConfigure(fnd::DefaultsValue(std::to_string(c.level)), "anDefcon");
        if (c.sincePost < 0) {
            TallyConfig::removeConfigureWithKey("lastPostInterval");
        } else {
            postedSecondsAgo(c.sincePost);
        }
        EXPECT_EQ(TallyJob::defconPass(), c.passes) << c.level << " " << c.sincePost;
    }
    // The level shown is the 3 that the last case stored.
    EXPECT_EQ(TallyJob::sharedInstance().description(), "<TallyJob: self.defcon=3, self.latency=0, self.jobRunning=0>");
}

TEST_F(TallyJobTest, PoliciesDecideWhenToCommit) {
    startApp();
    struct Case {
        int64_t policy;
        bool integratedTest;
        bool background;
        bool backgroundTasks;
        double sincePost;
        int trigger;
        bool commits;
    };
    // Policy 1 commits on trigger 0 and not on 1. On trigger 1 the others go by time: policy 6
    // turns between 89 and 91 s, policy 0 in test mode between 14 and 16 s. Policy 8 commits in
    // the background when background tasks are enabled; in the foreground it turns at about 36
    // hours (129,600 s) with them, and has committed by 10,801 s without them.
    const Case cases[] = {
        { 1, false, false, true, 100, 0, true },    { 1, false, false, true, 100, 1, false },
        { 6, false, false, true, 91, 1, true },     { 6, false, false, true, 89, 1, false },
        { 0, true, false, true, 16, 1, true },      { 0, true, false, true, 14, 1, false },
        { 8, false, true, true, 10, 1, true },      { 8, false, true, false, 10, 1, false },
        { 8, false, false, true, 129601, 1, true }, { 8, false, false, true, 129599, 1, false },
        { 8, false, false, false, 10801, 1, true }, { 6, false, false, true, -1, 1, true },
    };
    for (const auto& c : cases) {
        Tally::setBackgroundTaskEnabled(c.backgroundTasks);
        post(c.background ? ui::kApplicationWillResignActiveNotification : ui::kApplicationDidBecomeActiveNotification);
        settle();
        TallyConfig::removeConfigureWithKey("anImprint");
        // Without test mode a stored policy of 0 would be read as 1, and the cases for policy 0
        // would test the wrong rule.
        if (c.integratedTest) {
            antest::storeImprint({ { "integrated_test", "1" } });
        }
        TallyConfig::setConfigure(fnd::DefaultsValue(c.policy), "ancReportPolicy");
        if (c.sincePost < 0) {
            TallyConfig::removeConfigureWithKey("lastPostInterval");
        } else {
            postedSecondsAgo(c.sincePost);
        }
        EXPECT_EQ(TallyJob::shouldCommitJob(c.trigger), c.commits)
            << "policy " << c.policy << " since " << c.sincePost << " trigger " << c.trigger;
    }
    antest::deviceSettings(R"("model": "iPhone7,2", "interfaces": [])"); // a phone without a network
    TallyConfig::setConfigure(fnd::DefaultsValue(int64_t { 1 }), "ancReportPolicy");
    // The first case committed with this same policy and trigger, so the refusal comes from the
    // device's lack of a network.
    EXPECT_FALSE(TallyJob::shouldCommitJob(0));
}

TEST_F(TallyJobTest, LatentRule) {
    startApp();
    struct Case {
        std::optional<std::string> latentHours;
        double sincePost;
        bool latent;
        bool disguised;
    };
    // By default an upload is latent at 37 hours but not at 35, disguised at first and real by 16
    // days. A collector's "72" makes it real from exactly 259,200 s; one second less is still
    // disguised. "47" is not taken as a threshold, since 14 days would then be real and not
    // disguised. With no last post there is no latency.
    const Case cases[] = {
        { std::nullopt, 37 * 3600, true, true },
        { std::nullopt, 35 * 3600, false, false },
        { std::nullopt, 16 * 86400, true, false },
        { "47", 14 * 86400, true, true },
        { "72", 259200, true, false },
        { "72", 259199, true, true },
        { std::nullopt, -1, false, false },
    };
    for (const auto& c : cases) {
        // The flags read below stay on the instance, so a new one is needed or an earlier case's
        // result could show through.
        TallyJob::resetSharedInstance();
        TallyConfig::removeConfigureWithKey("anImprint");
        if (c.latentHours) {
            antest::storeImprint({ { "latent_hours", *c.latentHours } });
        }
        if (c.sincePost < 0) {
            TallyConfig::removeConfigureWithKey("lastPostInterval");
        } else {
            postedSecondsAgo(c.sincePost);
        }
        // Asked before the two flags, which report what this check decided.
        EXPECT_EQ(TallyJob::checkLatentCondition(), c.latent) << c.sincePost;
        EXPECT_EQ(TallyJob::sharedInstance().bDisguisedLatency(), c.disguised) << c.sincePost;
        // A latent upload is either disguised or a real latency job, not both.
        EXPECT_EQ(TallyJob::sharedInstance().bLatencyJob(), c.latent && !c.disguised) << c.sincePost;
    }
}

TEST_F(TallyJobTest, LatencyDrawsStayBounded) {
    struct Case {
        std::optional<std::string> latent;
        std::vector<uint32_t> draws;
        int32_t expected;
    };
    // The first draw chooses the kind of wait, where 0 means the rare long one, and the second
    // gives its length. With "200", a second draw of 150 or 199 falls in the barred range and
    // becomes 127, while 100 stays as it is.
    const Case cases[] = {
        { "5000", { 5, 1799 }, 1799 }, // a ceiling of 1,800
        { "200", { 5, 150 }, 127 },    // 128 to 255 become 127
        { "200", { 5, 199 }, 127 },        { "200", { 5, 100 }, 100 },
        { "-3", { 5, 1799 }, 1799 },       // a negative ceiling is the largest
        { std::nullopt, { 5, 9 }, 9 },     // the application's ceiling, 10 by default
        { std::nullopt, { 0, 127 }, 255 }, // one in a thousand, with no signature: 128 + 127
    };
    for (const auto& c : cases) {
        TallyJob::resetSharedInstance();
        TallyConfig::removeConfigureWithKey("anImprint");
        if (c.latent) {
            antest::storeImprint({ { "latent", *c.latent } });
        }
        // Shared with the lambda, which stays installed after this pass of the loop has ended. A
        // third draw would read an empty vector, so a case must list as many draws as the
        // calculation takes.
        auto draws = std::make_shared<std::vector<uint32_t>>(c.draws);
        TallyJob::setRandomSourceForTesting([draws] {
            const uint32_t next = draws->front();
            draws->erase(draws->begin());
            return next;
        });
        EXPECT_EQ(TallyJob::sharedInstance().calculateLatency(), c.expected) << c.latent.value_or("none");
    }

    // With a signature the rare long wait reaches up to its seed: bit 7 and the middle two hex
    // digits of bytes 4 and 5 ("1234" -> 0x23 | 0x80 = 163).
    fnd::Data signature(32, 0xEE);
    signature[4] = 0x12;
    signature[5] = 0x34;
    TallyConfig::setConfigure(fnd::DefaultsValue(signature), "anSignature");
    // Both instances are made anew after the signature is stored, so that the seed is worked out
    // from it.
    TallyEnvelope::resetSharedInstance();
    TallyJob::resetSharedInstance();
    EXPECT_EQ(TallyJob::sharedInstance().latencySeed(), 163);
    auto draws = std::make_shared<std::vector<uint32_t>>(std::vector<uint32_t> { 0, 1000 });
    TallyJob::setRandomSourceForTesting([draws] {
        const uint32_t next = draws->front();
        draws->erase(draws->begin());
        return next;
    });
    // The long wait runs from 128 to the seed, 163, which is 36 values: 1000 % 36 is 28, giving
    // 156.
    EXPECT_EQ(TallyJob::sharedInstance().calculateLatency(), 128 + 1000 % 36);
}

TEST_F(TallyJobTest, ALatentUploadWaitsForItsDelay) {
    const auto envelopes = queueLatentUpload();
    EXPECT_TRUE(TallyJob::sharedInstance().bLatencyJob());
    // The upload is queued but nothing has reached the collector yet.
    EXPECT_EQ(m_collector->counts().envelopes, envelopes);
    EXPECT_FALSE(TallyJob::shouldCommitJob(0)); // nothing else starts meanwhile
    // Exactly the drawn delay; the upload it releases has to settle before the collector is read.
    advance(4);
    settle();
    EXPECT_FALSE(TallyJob::sharedInstance().bLatencyJob());
    EXPECT_EQ(m_collector->eventNames(), std::vector<std::string> { "late" });
}

// A reset of the engine (between tests) drops what the engine had handed to the main
// thread: a launch queued there, and a latent upload's timer, do nothing after it. Before,
// each woke a new engine that uploaded for the old one, with whatever stores and collector
// came next, and the upload could still run as the test program ended, which then crashed
// on its way out (1 run in 30 of a launch's test on a busy machine).
TEST_F(TallyJobTest, WhatTheEngineLeftQueuedIsDroppedWithItsReset) {
    Tally::setCrashReportEnabled(false);
    Tally::startWithAppkey(antest::kAppKey, 0, std::nullopt); // the first start posts the activation
    // The reset comes before settle(), while the launch is still queued; the other way round the
    // launch would run and there would be nothing to drop.
    Tally::resetForTesting();
    settle();
    EXPECT_EQ(m_collector->counts().envelopes, 0) << "the queued launch";

    // This starts the application again, so the second half has an engine of its own after the
    // reset above.
    const auto envelopes = queueLatentUpload();
    // Without a waiting latent upload the check at the end would pass and prove nothing.
    ASSERT_TRUE(TallyJob::sharedInstance().bLatencyJob());
    Tally::resetForTesting();
    // Time passes the point at which the timer of the dropped engine was due.
    advance(4);
    settle();
    EXPECT_EQ(m_collector->counts().envelopes, envelopes) << "the latent upload's timer";
}

} // namespace
