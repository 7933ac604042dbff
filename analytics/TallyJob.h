#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// The send gate: decides, at each session start and each new record, whether an upload
// starts now, later, or not at all.
class TallyJob {
public:
    static TallyJob& sharedInstance();
    static void resetSharedInstance(); // tests

    static void preparePerformJob(int32_t trigger);
    static void beginPerformJobDelay();
    static bool defconPass();
    static bool shouldCommitJob(int32_t trigger);
    static bool checkLatentCondition();
    static double elapsedTimeFromPost(); // seconds since the last post; -1 when never

    bool ready() const;
    int32_t calculateLatency();
    int32_t latencySeed() const;
    uint32_t randomNumFrom(uint32_t from, uint32_t to);

    bool jobRunning() const { return m_jobRunning.load(); }
    void setJobRunning(bool running) { m_jobRunning.store(running); }
    // The collector's defence level (0 to 3), as the store holds it: the one place it is
    // kept, so the upload worker that learns a new level and the main thread that gates on
    // it share nothing else.
    static int32_t defcon();
    int32_t latency() const { return m_latency; }
    int32_t latency_sdk() const { return m_latencySdk; }
    void setLatency_sdk(int32_t seconds) { m_latencySdk = seconds; }
    bool bLatencyJob() const { return m_latencyJob; }
    bool bDisguisedLatency() const { return m_disguisedLatency; }
    std::string description() const;

    // Tests fix the random numbers the gate draws.
    static void setRandomSourceForTesting(std::function<uint32_t()> source);

private:
    TallyJob() = default;

    std::atomic<bool> m_jobRunning { false };
    int32_t m_latency { 0 };
    int32_t m_latencySdk { 0 };
    bool m_latencyJob { false };
    bool m_disguisedLatency { false };
};
