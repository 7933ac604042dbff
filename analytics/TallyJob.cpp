/*
 * Decides whether an upload starts at once, after a delay or not at all, from the time of the last
 * post, the defence level, the report policy and the imprint values. preparePerformJob runs the
 * checks in turn and leaves packing and uploading to TallyInternal. The static checks share state
 * through the single instance: checkLatentCondition sets m_latencyJob, which closes
 * shouldCommitJob until beginPerformJobDelay clears it. Elapsed times are in seconds, and the -1
 * of "never posted" counts as due in defconPass and in the timed policies.
 */
#include "analytics/TallyJob.h"

#include "analytics/AnUtil.h"
#include "analytics/AnWorkDispatch.h"
#include "analytics/TallyApp.h"
#include "analytics/TallyConfig.h"
#include "analytics/TallyEnvelope.h"
#include "analytics/TallyInternal.h"
#include "analytics/TallySession.h"
#include "analytics/TallyUtility.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

#include <utility>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

// Design notes.
//  1. preparePerformJob applies, in order: ready (a session, no upload running), the
//     defence level, the report policy, then the latent rule; the first that fails ends it.
//  2. bLatencyJob is set from a latent decision until its delayed start fires; no other
//     upload starts in between. bDisguisedLatency lives within one decision.
//  3. Every delay is bounded: without an envelope signature the rare long draw uses the
//     highest seed a signature could give (255 s).

namespace {

std::mutex s_jobMutex;
TallyJob* s_job = nullptr; // never destroyed at exit: an upload may still be running
std::function<uint32_t()> s_random;

// When no random bytes can be had the result is 0, which makes randomNumFrom return its lower
// bound.
uint32_t drawRandom() {
    if (s_random) {
        return s_random();
    }
    uint32_t r = 0;
    if (auto bytes = pcrypto::randomBytes(sizeof r)) {
        std::memcpy(&r, bytes->data(), sizeof r);
    }
    return r;
}

} // namespace

TallyJob& TallyJob::sharedInstance() {
    TallyJob* job = nullptr;
    {
        std::lock_guard lock(s_jobMutex);
        if (!s_job) {
            s_job = new TallyJob();
        }
        job = s_job;
    }
    return *job;
}

// A level that is absent or outside 0 to 3 counts as 0, so a bad stored value cannot hold uploads
// back.
int32_t TallyJob::defcon() {
    const auto level = TallyConfig::integerWithKey("anDefcon");
    return level && *level >= 0 && *level <= 3 ? static_cast<int32_t>(*level) : 0;
}

void TallyJob::resetSharedInstance() {
    std::lock_guard lock(s_jobMutex);
    delete std::exchange(s_job, nullptr);
    s_random = nullptr;
}

void TallyJob::setRandomSourceForTesting(std::function<uint32_t()> source) {
    std::lock_guard lock(s_jobMutex);
    s_random = std::move(source);
}

bool TallyJob::ready() const {
    return TallySession::sharedInstance().sessionStatus() != 0 && !m_jobRunning.load();
}

double TallyJob::elapsedTimeFromPost() {
    auto last = TallyConfig::doubleWithKey("lastPostInterval");
    if (!last) {
        return -1;
    }
    return TallyUtility::durationNowWith1970TimeInterval(*last);
}

// Levels 1, 2 and 3 ask for 4, 8 and 24 hours since the last post. At level 2, a post 5 hours ago
// (18000 s) fails against 28800. No post yet (-1) passes at each level.
bool TallyJob::defconPass() {
    const double t = elapsedTimeFromPost();
    if (t <= 0) {
        return true;
    }
    switch (defcon()) {
    case 1:
        return t >= 14400;
    case 2:
        return t >= 28800;
    case 3:
        return t >= 86400;
    default:
        return true;
    }
}

// The trigger counts only under policies without a case of their own, which upload for trigger 0
// alone; the cases go by elapsed time or the background state.
bool TallyJob::shouldCommitJob(int32_t trigger) {
    const TallyJob& job = sharedInstance();
    const TallySession& session = TallySession::sharedInstance();
    TallyApp& app = TallyApp::sharedInstance();
    if (job.m_latencyJob || session.appBeKilling()) {
        return false;
    }
    const double t = elapsedTimeFromPost();
    bool byPolicy = false;
    switch (app.reportPolicy()) {
    case 8:
        // In the background the policy needs the background task enabled. In the foreground the
        // wait is 3 hours, or 36 hours when background tasks can do the sending.
        byPolicy = session.appInBackGround() ? app.backgroundTaskEnabled()
                                             : t < 0 || t > (app.backgroundTaskEnabled() ? 129600 : 10800);
        break;
    case 6:
        byPolicy = t < 0 || t > app.logSendInterval();
        break;
    case 0:
        byPolicy = t < 0 || t > 15;
        break;
    default:
        byPolicy = trigger == 0;
    }
    // The network is asked last: listing the interfaces costs far more than the rest, and
    // most decisions (a record added under the launch policy) end before it.
    return byPolicy && !AnUtil::accessString().empty();
}

// True means the upload is latent: m_disguisedLatency then tells whether it still goes out at once
// (set) or waits for a timer (clear, with m_latencyJob set). Envelope files already waiting, or a
// raised defence level, rule latency out.
bool TallyJob::checkLatentCondition() {
    TallyJob& job = sharedInstance();
    job.m_disguisedLatency = false;
    if (!TallyUtility::envelopeFiles().empty() || defcon() != 0) {
        return false;
    }
    double threshold = 1296000;
    if (auto hours = TallyInternal::imprintValueWithKey("latent_hours")) {
        const long value = std::strtol(hours->c_str(), nullptr, 10);
        // The default is 15 days; a value outside 48 hours to one year is ignored. Even the
        // lowest, 48 hours (172800 s), lies above the 129600 s below, so the disguised range is
        // never empty.
        if (value >= 48 && value <= 24 * 365) {
            threshold = static_cast<double>(value) * 3600;
        }
    }
    const double t = elapsedTimeFromPost();
    if (t >= threshold) {
        job.m_latencyJob = true;
        return true;
    }
    if (t > 129600) {
        job.m_disguisedLatency = true;
        return true;
    }
    return false;
}

// Both bounds are included: 128 to 255 has a span of 128, so a draw of 300 gives 128 + 44 = 172.
// The span wraps to 0 only for the full 32-bit range, where a remainder would divide by zero.
uint32_t TallyJob::randomNumFrom(uint32_t from, uint32_t to) {
    const uint32_t r = drawRandom();
    const uint32_t span = to - from + 1u;
    return span == 0 ? r + from : from + r % span;
}

int32_t TallyJob::latencySeed() const {
    const auto signature = TallyEnvelope::sharedInstance().signature();
    if (!signature || signature->size() < 6) {
        return 0;
    }
    // Digits 2 and 3 of the hex text of bytes 4 and 5: the low half of byte 4 and the high
    // half of byte 5.
    const unsigned value = (((*signature)[4] & 0x0Fu) << 4) | ((*signature)[5] >> 4);
    // The top bit keeps the seed within 128 to 255, so it is never below the lower bound of the
    // long draw and never mistaken for the 0 of a missing signature. Bytes 0x31 and 0x5F give
    // 0x15, then 0x95, which is 149.
    return static_cast<int32_t>(value | 0x80u);
}

// One draw in a thousand takes a delay from 128 up to the seed; the others stay below a ceiling
// given by the imprint or, without one, by m_latencySdk.
int32_t TallyJob::calculateLatency() {
    if (randomNumFrom(1, 1000) == 1) {
        int32_t seed = latencySeed();
        if (seed == 0) {
            seed = 255;
        }
        m_latency = static_cast<int32_t>(randomNumFrom(128, static_cast<uint32_t>(seed)));
        return m_latency;
    }
    int64_t ceiling = 0;
    if (auto latent = TallyInternal::imprintValueWithKey("latent")) {
        const long long value = std::strtoll(latent->c_str(), nullptr, 10);
        // A negative or too large value becomes 1800, while text that does not start with a number
        // parses as 0 and gives no delay.
        ceiling = value < 0 || value > 1800 ? 1800 : value;
    } else {
        if (m_latencySdk == 0) {
            m_latencySdk = 10;
        }
        ceiling = m_latencySdk;
    }
    // The test for zero comes first because ceiling - 1 would otherwise wrap to a huge unsigned
    // bound. The default ceiling of 10 gives 0 to 9 seconds.
    m_latency = ceiling <= 0 ? 0 : static_cast<int32_t>(randomNumFrom(0, static_cast<uint32_t>(ceiling - 1)));
    // Delays of 128 to 255 are left to the rare draw above, so an ordinary draw of 200 becomes
    // 127, while 300 stays as it is.
    if (m_latency >= 128 && m_latency <= 255) {
        m_latency = 127;
    }
    return m_latency;
}

void TallyJob::preparePerformJob(int32_t trigger) {
    TallyJob& job = sharedInstance();
    if (!job.ready() || !defconPass() || !shouldCommitJob(trigger)) {
        return;
    }
    TallyInternal& engine = TallyInternal::sharedInstance();
    if (checkLatentCondition()) {
        if (!job.m_disguisedLatency) {
            const int32_t delay = job.calculateLatency();
            // Packing comes before the wait, so the records drawn up to now are already in an
            // envelope file when the timer fires.
            if (engine.hasJob()) {
                engine.generateEnvelopeFile();
            }
            // The delay is already copied, so latency() reads 0 during the wait; bLatencyJob() is
            // what shows that an upload is pending.
            job.m_latency = 0;
            auto timer = fnd::Timer::make(
                delay, false,
                [begin = AnWorkDispatch::unlessReset(TallyJob::beginPerformJobDelay)](fnd::Timer&) { begin(); });
            timer->schedule(fnd::RunLoop::main(), fnd::kCommonModes);
            return;
        }
        job.m_latency = 0;
        if (engine.hasJob()) {
            engine.generateEnvelopeFile();
        }
        job.m_disguisedLatency = false;
    }
    engine.beginPerformJob();
}

// The flag is cleared even when the application is in the background and nothing is sent;
// otherwise shouldCommitJob would refuse each later upload. Envelope files left behind make
// checkLatentCondition return false, so the next permitted upload goes without a new delay.
void TallyJob::beginPerformJobDelay() {
    sharedInstance().m_latencyJob = false;
    if (!TallySession::sharedInstance().appInBackGround()) {
        TallyInternal::sharedInstance().beginPerformJob();
    }
}

std::string TallyJob::description() const {
    return fnd::stringFormat("<TallyJob: self.defcon=%i, self.latency=%i, self.jobRunning=%d>", defcon(), m_latency,
                             m_jobRunning.load());
}
