#include "analytics/TallyInternal.h"

#include "analytics/AnProtocolData.h"
#include "analytics/AnUtil.h"
#include "analytics/AnWorker.h"
#include "analytics/TallyApp.h"
#include "analytics/TallyCacheFile.h"
#include "analytics/TallyConfig.h"
#include "analytics/TallyEnvelope.h"
#include "analytics/TallyEvent.h"
#include "analytics/TallyHandOver.h"
#include "analytics/TallyJob.h"
#include "analytics/TallySession.h"
#include "analytics/TallyUncaughtExceptionHandler.h"
#include "analytics/TallyUtility.h"
#include "analytics/TallyWire.h"
#include "analytics/wire/AtEntryCaps.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/OperationQueue.h"

#include <cerrno>
#include <utility>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <unistd.h>

// Design notes.
//  1. Everything here runs on the main thread, so the containers need no lock; only the
//     upload worker runs elsewhere, and it reads envelope files, never the containers.
//  2. Road of a record: message -> tmpContainer (no session yet, or in the background) or
//     its typed container -> the cache file at session end, or an envelope file when the
//     send gate allows -> upload. tmpContainer is folded back at the next session start.
//  3. Nothing is dropped from memory that is not on disk: a record leaves the containers
//     only once an envelope holding it was stored (or the collector's defence level
//     withholds it). The cache file mirrors the containers (tmpContainer included): a save
//     appends what it does not hold yet (TallyCacheFile: frames that a kill mid-write can
//     only cut short, never spoil the ones before), so a session's end costs what the
//     session added, not what the file holds. The file is written over whole only when it
//     holds records the containers no longer have (packed, withheld), is damaged (what of
//     it could not be read is kept aside first) or of the earlier format. One that an
//     earlier process left is kept with the new records.
//  4. A session is closed once: a second close of the same session (a terminate after a
//     resign) makes no second record.
//  5. A crash report waits for its delivery through any number of starts that send
//     nothing: folding it in marks it recorded for this version (so the cache restore
//     takes it back). Its file is taken (moved to a name of its own) before it is read and
//     stays until a write of the cache file names it: that write keeps the records, here or
//     in the envelopes it names, and a start removes the taken files the cache file names
//     instead of reading them again.
//  6. The cache file stays when a start folds it back (its records are then in the
//     containers, at their front, and stay there: it is folded back once a process) until
//     its records are packed; a packed record never stays in it, so none is sent twice.
//     Packing hands the records over in one step (TallyHandOver): the envelopes wait under
//     names the upload does not list until the cache file, written over without their
//     records, names them; a kill on either side of that write leaves every record in the
//     cache file or in an envelope, never in both and never in neither.
//  7. One envelope carries what the collector takes in one (AtEntryCaps and the size
//     bounds of the entry builder): a larger backlog goes out in several, up to the files
//     one upload takes, counting those that wait already; the rest waits in the cache file.
//     An upload takes the oldest files and leaves any beyond them for the next: no envelope is
//     deleted unsent.
//  8. Nothing is packed into an envelope folder that is a symbolic link or lies beyond one:
//     no upload reads there, so its records stay in the containers and the cache file.

namespace {

std::mutex s_internalMutex;
TallyInternal* s_internal = nullptr; // never destroyed at exit: an upload may still be running

constexpr int64_t kEventCap = 5000;
constexpr double kEventPeriodSeconds = 28800;
constexpr const char* kNoLabel = "(null)";

template <typename T>
std::shared_ptr<T> payload(const std::any& object) {
    if (const auto* value = std::any_cast<std::shared_ptr<T>>(&object)) {
        return *value;
    }
    return nullptr;
}

// The cache file's kind of a record; none for a record of no known class.
std::optional<TallyCacheFile::Kind> cacheKindOf(const AnRecord& record) {
    if (dynamic_cast<const AnTerminate*>(record.get())) {
        return TallyCacheFile::kTerminate;
    }
    if (dynamic_cast<const AnEvent*>(record.get())) {
        return TallyCacheFile::kEvent;
    }
    if (dynamic_cast<const AnError*>(record.get())) {
        return TallyCacheFile::kError;
    }
    if (dynamic_cast<const AnEkv*>(record.get())) {
        return TallyCacheFile::kEkv;
    }
    return std::nullopt;
}

constexpr size_t kTmpContainer = TallyCacheFile::kKinds; // its place in cachedContainers()

// Takes the newest begin kept under the key (nothing when there is none), forgetting the
// key with its last begin.
template <typename Record>
std::shared_ptr<Record> takeNewestBegin(std::map<std::string, std::deque<std::shared_ptr<Record>>>& begins,
                                        const std::string& key) {
    auto it = begins.find(key);
    if (it == begins.end() || it->second.empty()) {
        return nullptr;
    }
    auto begin = it->second.front();
    it->second.pop_front();
    if (it->second.empty()) {
        begins.erase(it);
    }
    return begin;
}

// The records waiting for an envelope, by kind, in the order the entry builder reads them.
enum Slot : size_t { kTerminates, kErrors, kEvents, kEkv, kSlots };
using Pending = std::array<std::vector<AnRecord>, kSlots>;

// How many of the leading records of each kind the next envelope takes: at most `budget` in
// all, within the record caps.
std::array<size_t, kSlots> nextSlice(const Pending& pending, size_t budget) {
    const AtEntryCaps caps;
    std::array<size_t, kSlots> taken {};
    size_t total = 0;
    size_t pages = 0;
    const auto& sessions = pending[kTerminates];
    while (taken[kTerminates] < sessions.size() && taken[kTerminates] < caps.sessions && total < budget) {
        const auto* terminate = dynamic_cast<const AnTerminate*>(sessions[taken[kTerminates]].get());
        const size_t more = terminate ? terminate->pageViews.size() : 0;
        if (pages + more > caps.pages) {
            break;
        }
        pages += more;
        ++taken[kTerminates];
        ++total;
    }
    auto takeUpTo = [&](size_t slot, size_t cap) {
        taken[slot] = std::min({ pending[slot].size(), cap, budget - total });
        total += taken[slot];
    };
    takeUpTo(kErrors, caps.errors);
    takeUpTo(kEvents, caps.events);
    takeUpTo(kEkv, caps.events - taken[kEvents]);
    if (total == 0) {
        // A record past a cap by itself still goes in alone: the entry builder then refuses it.
        for (size_t slot = 0; slot < pending.size(); ++slot) {
            if (!pending[slot].empty()) {
                taken[slot] = 1;
                break;
            }
        }
    }
    return taken;
}

} // namespace

TallyInternal& TallyInternal::sharedInstance() {
    std::lock_guard lock(s_internalMutex);
    if (!s_internal) {
        s_internal = new TallyInternal();
    }
    return *s_internal;
}

void TallyInternal::resetSharedInstance() {
    TallyInternal* old = nullptr;
    {
        std::lock_guard lock(s_internalMutex);
        old = std::exchange(s_internal, nullptr);
    }
    if (old) {
        old->m_sendLogQueue->waitUntilAllOperationsAreFinished();
        delete old;
    }
}

TallyInternal::TallyInternal()
    : m_sendLogQueue(fnd::OperationQueue::make("com.tally.sendLog")),
      m_otherQueue(fnd::OperationQueue::make("com.tally.other")) {
    m_sendLogQueue->setMaxConcurrentOperationCount(1);
    m_otherQueue->setMaxConcurrentOperationCount(2);
    m_sessionID = AnUtil::sessionId();
}

void TallyInternal::workEvent(const AnDispatchEvent& event) {
    TallySession& session = TallySession::sharedInstance();
    switch (static_cast<AnEventType>(event.eEventType)) {
    case AnEventType::SessionBegin:
        TallyUncaughtExceptionHandler::setSessionFacts(m_sessionID, session.lastLaunchTime());
        loadCacheFromTempContainer();
        loadCache();
        loadCrashRecord();
        if (!session.appInBackGround()) {
            TallyJob::preparePerformJob(0);
        }
        anLog("session begin:%s", m_sessionID.c_str());
        break;
    case AnEventType::SessionEnd: {
        const auto* seconds = std::any_cast<double>(&event.object);
        stopSession(seconds ? *seconds : 0);
        if (TallyApp::sharedInstance().reportPolicy() == 8 && TallyApp::sharedInstance().backgroundTaskEnabled()) {
            TallyJob::preparePerformJob(1);
        }
        saveAndCleanCache();
        anLog("session end:%s", m_sessionID.c_str());
        break;
    }
    case AnEventType::Event:
    case AnEventType::Error:
    case AnEventType::Ekv: {
        AnRecord record;
        if (auto e = payload<AnEvent>(event.object)) {
            record = e;
        } else if (auto err = payload<AnError>(event.object)) {
            record = err;
        } else if (auto kv = payload<AnEkv>(event.object)) {
            record = kv;
        }
        if (!record || !checkEventLimit()) {
            break;
        }
        setEventSessionID(*record);
        addEvent(record, arrayWithEventType(event.eEventType));
        break;
    }
    case AnEventType::EventBegin:
    case AnEventType::EventEnd:
        if (auto e = payload<AnEvent>(event.object)) {
            setEventSessionID(*e);
            event.eEventType == static_cast<int16_t>(AnEventType::EventBegin) ? eventBegin(e) : eventEnd(e);
        }
        break;
    case AnEventType::EkvBegin:
    case AnEventType::EkvEnd:
        if (auto kv = payload<AnEkv>(event.object)) {
            setEventSessionID(*kv);
            event.eEventType == static_cast<int16_t>(AnEventType::EkvBegin) ? ekvBegin(kv) : ekvEnd(kv);
        }
        break;
    case AnEventType::PageView:
        if (const auto* view = std::any_cast<std::pair<std::string, int64_t>>(&event.object)) {
            pageItems.push_back(*view);
            anLog("pageDuration:(%s, %lld)", view->first.c_str(), static_cast<long long>(view->second));
        }
        break;
    case AnEventType::PageBegin:
        if (const auto* name = std::any_cast<std::string>(&event.object)) {
            const double now = fnd::now();
            pageItemsHash[*name] = now;
            anLog("pageBegin=%s, beginTime:%f", name->c_str(), now);
        }
        break;
    case AnEventType::PageEnd:
        if (const auto* name = std::any_cast<std::string>(&event.object)) {
            pageEnd(*name);
        }
        break;
    case AnEventType::ProfileSignIn:
        if (const auto* pair = std::any_cast<std::pair<std::string, std::string>>(&event.object)) {
            profileChange(*pair);
        }
        break;
    case AnEventType::ProfileSignOff:
        profileChange(std::nullopt);
        break;
    default:
        anLog("WARNING: unkown event type");
        break;
    }
}

std::vector<AnRecord>* TallyInternal::arrayWithEventType(int32_t type) {
    const TallySession& session = TallySession::sharedInstance();
    if (session.appInBackGround() || session.sessionStatus() == 0) {
        return &tmpContainer;
    }
    switch (type) {
    case 1:
        return &terminates;
    case 2:
        return &events;
    case 3:
        return &errors;
    case 4:
        return &ekv;
    default:
        return nullptr;
    }
}

void TallyInternal::addEvent(const AnRecord& record, std::vector<AnRecord>* container) {
    if (!record || !container) {
        return;
    }
    container->push_back(record);
    record->outputUMLog();
    if (!TallySession::sharedInstance().appInBackGround()) {
        TallyJob::preparePerformJob(1);
    }
}

void TallyInternal::setEventSessionID(AnBaseEvent& record) const {
    if (m_sessionID.empty()) {
        anLog("WARNING: session id is empty");
        return;
    }
    record.session_id = m_sessionID;
}

bool TallyInternal::checkEventLimit() {
    const double now = fnd::now();
    auto separated = TallyConfig::doubleWithKey("anSeparatedTime");
    if (!separated) {
        TallyConfig::setConfigure(fnd::DefaultsValue(now), "anSeparatedTime");
        return true;
    }
    if (now - *separated > kEventPeriodSeconds) {
        TallyConfig::setConfigure(fnd::DefaultsValue(int64_t { 0 }), "anPeriodEvtCount");
        TallyConfig::setConfigure(fnd::DefaultsValue(now), "anSeparatedTime");
    }
    const int64_t count =
        static_cast<int64_t>(events.size() + ekv.size()) + TallyConfig::integerWithKey("anPeriodEvtCount").value_or(0);
    if (count >= kEventCap) {
        anLog("WARNING event max count %d per 8 hours.", static_cast<int>(kEventCap));
        return false;
    }
    return true;
}

void TallyInternal::eventBegin(const std::shared_ptr<AnEvent>& event) {
    const std::string key = event->event_id + event->label.value_or(kNoLabel);
    eventBeginTimes[key].push_front(event);
    anLog("eventBegin eventId=%s, label=%s", event->event_id.c_str(), event->label.value_or(kNoLabel).c_str());
}

void TallyInternal::eventEnd(const std::shared_ptr<AnEvent>& event) {
    if (event->event_id.empty()) {
        return;
    }
    auto begin = takeNewestBegin(eventBeginTimes, event->event_id + event->label.value_or(kNoLabel));
    if (!begin) {
        return;
    }
    begin->updateDu();
    if (begin->du < kTallyMaxDurationMs && checkEventLimit()) {
        addEvent(begin, arrayWithEventType(2));
    }
}

void TallyInternal::ekvBegin(const std::shared_ptr<AnEkv>& event) {
    const std::string key = event->id + event->key.value_or(kNoLabel);
    ekvBeginTimes[key].push_front(event);
    anLog("ekvBegin ekvEvent.id=%s, ekvEvent.key=%s", event->id.c_str(), event->key.value_or(kNoLabel).c_str());
}

void TallyInternal::ekvEnd(const std::shared_ptr<AnEkv>& event) {
    if (event->id.empty() || !event->key || event->key->empty()) {
        return;
    }
    auto begin = takeNewestBegin(ekvBeginTimes, event->id + *event->key);
    if (!begin) {
        return;
    }
    begin->updateDu();
    if (begin->du < kTallyMaxDurationMs && checkEventLimit()) {
        addEvent(begin, arrayWithEventType(4));
    }
}

void TallyInternal::pageEnd(const std::string& name) {
    if (name.empty()) {
        return;
    }
    auto it = pageItemsHash.find(name);
    if (it == pageItemsHash.end()) {
        return;
    }
    const auto seconds = static_cast<int64_t>(std::trunc(fnd::now() - it->second));
    if (seconds >= 1) {
        pageItems.emplace_back(name, seconds);
        anLog("pageEnd=%s, duration:%d", name.c_str(), static_cast<int>(seconds));
    }
    pageItemsHash.erase(it);
}

void TallyInternal::profileChange(const std::optional<std::pair<std::string, std::string>>& signIn) {
    TallySession& session = TallySession::sharedInstance();
    const auto storedProvider = TallyConfig::stringWithKey("AnProfileProvider");
    const auto storedPuid = TallyConfig::stringWithKey("AnProfilePUID");
    if (signIn) {
        if (storedProvider == signIn->first && storedPuid == signIn->second) {
            return;
        }
    } else if (!storedPuid) {
        return;
    }
    if (session.sessionStatus() != 0) {
        stopSession(session.endSessionTime());
        generateEnvelopeFile();
        session.beginSessionTime();
    }
    if (signIn) {
        TallyConfig::setConfigure(fnd::DefaultsValue(signIn->first), "AnProfileProvider");
        TallyConfig::setConfigure(fnd::DefaultsValue(signIn->second), "AnProfilePUID");
    } else {
        TallyConfig::removeConfigureWithKey("AnProfileProvider");
        TallyConfig::removeConfigureWithKey("AnProfilePUID");
    }
}

void TallyInternal::stopSession(double seconds) {
    if (std::find(m_closedSessions.begin(), m_closedSessions.end(), m_sessionID) != m_closedSessions.end()) {
        return; // this session has its record already
    }
    m_closedSessions.push_back(m_sessionID);
    auto record = std::make_shared<AnTerminate>(seconds);
    setEventSessionID(*record);
    TallyLocation& location = TallyLocation::sharedInstance();
    if (location.latitude != 0 && location.longitude != 0) {
        record->latitude = location.latitude;
        record->longitude = location.longitude;
        record->gps_time = static_cast<int64_t>(location.gps_time * 1000);
        location.latitude = 0;
        location.longitude = 0;
        location.gps_time = 0;
    }
    if (!pageItems.empty()) {
        record->pageViews.insert(record->pageViews.end(), pageItems.begin(), pageItems.end());
        pageItems.clear();
    }
    terminates.push_back(record);
    record->outputUMLog();
}

void TallyInternal::buildDummySession() {
    auto record = std::make_shared<AnTerminate>(60);
    setEventSessionID(*record);
    record->ts = fnd::now();
    terminates.push_back(record);
}

bool TallyInternal::hasJob() const {
    return !terminates.empty() || !events.empty() || !ekv.empty() || !errors.empty();
}

void TallyInternal::removeInstanceMsgs() {
    ekv.clear();
    events.clear();
    errors.clear();
    cachedRecordsDropped();
}

void TallyInternal::removeSessions() {
    terminates.clear();
    cachedRecordsDropped();
}

void TallyInternal::dropWithheldRecords(int32_t defcon) {
    if (defcon == 0) {
        return;
    }
    removeInstanceMsgs();
    if (defcon == 3) {
        removeSessions();
    } else if (defcon == 2) {
        removeSessions();
        buildDummySession();
    }
}

bool TallyInternal::generateEnvelopeFile() {
    // What an earlier process left comes first: it is older, and its hand-over is settled
    // before this one stages anything.
    loadCache();
    if (m_cacheFile == CacheFile::NotOwn) {
        return false;
    }
    // Envelopes written where a link leads would never be sent (the upload reads none there):
    // the records stay here and in the cache file.
    if (auto link = TallyUtility::linkToTallyDirectory()) {
        static fnd::LogOnce told;
        told.log("ANLOG: " + *link + " is a symbolic link: no envelope is written in the folder it leads to; " +
                 "the records are kept in the cache file");
        saveAndCleanCache();
        return false;
    }
    // No more envelopes than one upload takes: with as many waiting, the records wait in the
    // cache file for a later upload.
    const size_t waiting = TallyUtility::envelopeFiles().size();
    if (waiting >= TallyUtility::kMaxFilesPerUpload) {
        saveAndCleanCache();
        return false;
    }
    size_t room = TallyUtility::kMaxFilesPerUpload - waiting;
    const auto counted = static_cast<int64_t>(events.size() + ekv.size());
    dropWithheldRecords(TallyJob::defcon());
    // Everything to pack is set aside; the containers hold one slice of it at a time, which
    // the entry builder reads.
    const std::array<std::vector<AnRecord>*, kSlots> containers = { &terminates, &errors, &events, &ekv };
    Pending pending;
    for (size_t slot = 0; slot < containers.size(); ++slot) {
        pending[slot] = std::exchange(*containers[slot], {});
    }
    Pending taken; // what left: packed, or dropped as too large
    TallyHandOver handOver;
    size_t budget = SIZE_MAX; // records in one slice, halved while an entry is too large
    do {
        const auto slice = nextSlice(pending, budget);
        size_t records = 0;
        for (size_t slot = 0; slot < containers.size(); ++slot) {
            containers[slot]->assign(pending[slot].begin(), pending[slot].begin() + static_cast<long>(slice[slot]));
            records += slice[slot];
        }
        if (TallyEnvelope::sharedInstance().makeEnvelopeData(handOver)) {
            --room;
        } else if (!TallyWire::sharedInstance().entryTooLarge() || records == 0) {
            break; // the records stay for the next attempt
        } else if (records > 1) {
            budget = records / 2;
            continue;
        } else {
            fnd::log("ANLOG: a record too large for any envelope is dropped");
        }
        for (size_t slot = 0; slot < containers.size(); ++slot) {
            auto end = pending[slot].begin() + static_cast<long>(slice[slot]);
            taken[slot].insert(taken[slot].end(), pending[slot].begin(), end);
            pending[slot].erase(pending[slot].begin(), end);
        }
    } while (room > 0 && std::any_of(pending.begin(), pending.end(), [](const auto& list) { return !list.empty(); }));
    for (size_t slot = 0; slot < containers.size(); ++slot) {
        *containers[slot] = std::move(pending[slot]);
    }
    if (handOver.names().staged.empty() &&
        std::all_of(taken.begin(), taken.end(), [](const auto& list) { return list.empty(); })) {
        return false;
    }
    // The hand-over: the cache file, written over with what the envelopes could not take
    // and the names of the envelopes, no longer holds what they hold. Until it is written the
    // envelopes are not in the upload's list; when it cannot be, they go and every record
    // stays where it was.
    cachedRecordsDropped();
    const bool packed = !handOver.names().staged.empty();
    if (!handOverTo(handOver)) {
        for (size_t slot = 0; slot < containers.size(); ++slot) {
            containers[slot]->insert(containers[slot]->begin(), taken[slot].begin(), taken[slot].end());
        }
        return false;
    }
    TallyConfig::accumulateCount(counted - static_cast<int64_t>(events.size() + ekv.size()), "anPeriodEvtCount");
    ekvBeginTimes.clear();
    eventBeginTimes.clear();
    return packed;
}

bool TallyInternal::handOverTo(TallyHandOver& handOver) {
    handOver.settleStaged();
    if (!archiveCacheToFile(handOver.names())) {
        handOver.abandon();
        return false;
    }
    const bool named = !handOver.names().empty();
    handOver.complete();
    if (named && !hasJob() && tmpContainer.empty()) {
        // The file held nothing but the names: with the envelopes in place it is not needed.
        TallyUtility::removeFile(TallyUtility::cacheFilePath());
        m_cacheEnd = 0;
    }
    return true;
}

void TallyInternal::splitEnvelopeFile(const std::string& path, const fnd::Data& sent) {
    loadCache(); // an earlier hand-over is settled before this one stages anything
    // What is split is what was sent; only while the file still holds it: gone, it was split
    // or sent already; changed, it is no longer the envelope refused, and the next upload
    // looks at what it holds.
    auto bytes = TallyUtility::readOwnFile(path, TallyUtility::kMaxEnvelopeBytes);
    if (!bytes || *bytes != sent) {
        return;
    }
    auto parts = TallyEnvelope::splitEnvelopeData(sent);
    if (!parts) {
        fnd::log("ANLOG: an envelope too large for the collector is dropped: it cannot be split");
        TallyUtility::removeFile(path);
        return;
    }
    const auto milliseconds = static_cast<int64_t>(fnd::now() * 1000);
    TallyHandOver handOver;
    if (handOver.stage(parts->first, milliseconds) && handOver.stage(parts->second, milliseconds)) {
        handOver.replaces(path);
        handOverTo(handOver); // else the file stays, to be split at its next refusal
    }
}

void TallyInternal::beginPerformJob() {
    auto files = TallyUtility::envelopeFiles();
    validateEnvelopeFiles(files);
    if (files.empty() && (hasJob() || !TallyConfig::configureWithKey("anActivateMsg"))) {
        generateEnvelopeFile();
        files = TallyUtility::envelopeFiles();
        validateEnvelopeFiles(files);
    }
    if (files.empty()) {
        return;
    }
    // One upload takes the oldest files; the others wait for the next.
    if (files.size() > TallyUtility::kMaxFilesPerUpload) {
        files.resize(TallyUtility::kMaxFilesPerUpload);
    }
    anLog("prepare to post log data");
    auto worker = std::make_shared<AnWorker>(std::move(files));
    TallyJob::sharedInstance().setJobRunning(true);
    m_sendLogQueue->addOperation(worker);
}

void TallyInternal::validateEnvelopeFiles(std::vector<std::string>& paths) const {
    std::vector<std::string> kept;
    for (const auto& path : paths) {
        // A bound of no byte reads none of a regular file (too large at once, told by its
        // size) and tells anything else for what it is, a link among them: only what the
        // program wrote is sent.
        if (auto opened = TallyUtility::readOwnFile(path, 0);
            !opened && opened.error()->code != EFBIG && opened.error()->code != ENOENT) {
            // What is no file is no envelope: taken away, but for a folder, which may hold
            // what is not ours to remove, and is met again at every upload; and but for what
            // lies in a folder a link leads to, which is not ours either.
            static fnd::LogOnce toldFolder;
            static fnd::LogOnce toldLinkedFolder;
            const fnd::Error refusal = *opened.error();
            const std::string why = "ANLOG: an envelope file cannot be read (" + refusal.localizedDescription;
            if (refusal.code == EISDIR) {
                toldFolder.log(why + "); it is passed over");
            } else if (TallyUtility::inLinkedFolder(refusal, path)) {
                toldLinkedFolder.log("ANLOG: the envelope files in " + refusal.userInfo.at(fnd::kFilePathKey) +
                                     " are not sent: it is a symbolic link");
            } else {
                fnd::log(why + "); it is removed unsent");
                (void)::unlink(path.c_str());
            }
            continue;
        }
        if (TallyUtility::isValidEnvelopeFile(path)) {
            kept.push_back(path);
        } else {
            TallyUtility::removeFile(path);
        }
    }
    TallyUtility::sortFileWithCreatedTime(kept);
    paths = std::move(kept);
}

void TallyInternal::saveAndCleanCache() {
    const bool held = hasJob() || !tmpContainer.empty();
    if (!held && m_cacheFile != CacheFile::Stale) {
        return;
    }
    if (archiveCacheToFile() && held) {
        ekvBeginTimes.clear();
        eventBeginTimes.clear();
    }
}

std::array<std::vector<AnRecord>*, 5> TallyInternal::cachedContainers() {
    // In the order of the file's kinds, so a kind is also its container's place.
    return { &terminates, &events, &errors, &ekv, &tmpContainer };
}

void TallyInternal::cachedRecordsDropped() {
    if (m_cacheFile == CacheFile::Mirrored && m_cacheEnd > 0) {
        m_cacheFile = CacheFile::Stale;
    }
}

bool TallyInternal::archiveCacheToFile(const TallyCacheFile::HandOver& envelopes) {
    const std::string path = TallyUtility::cacheFilePath();
    if (m_cacheFile == CacheFile::Unread) {
        foldBackCacheFile(); // what an earlier process left is kept with the new records
    }
    if (m_cacheFile == CacheFile::NotOwn) {
        return false;
    }
    // The write that keeps the crash records (here, or in the envelopes it names) is the one
    // that takes them from their files.
    TallyCacheFile::HandOver handedOver = envelopes;
    handedOver.crashes = m_takenCrashFiles;
    const auto containers = cachedContainers();
    for (size_t slot = 0; slot < containers.size(); ++slot) {
        if (m_cacheSaved[slot] > containers[slot]->size()) {
            m_cacheFile = CacheFile::Stale; // records it holds were taken out of the containers
        }
    }
    auto recordsFrom = [&](bool all) {
        TallyCacheFile::Records records;
        for (size_t slot = 0; slot < containers.size(); ++slot) {
            const auto& list = *containers[slot];
            for (size_t i = all ? 0 : m_cacheSaved[slot]; i < list.size(); ++i) {
                if (auto kind = cacheKindOf(list[i])) {
                    records[*kind].push_back(list[i]);
                }
            }
        }
        return records;
    };
    const bool whole = m_cacheFile == CacheFile::Stale || m_cacheEnd == 0 || !handedOver.empty();
    const auto records = recordsFrom(whole);
    std::optional<uint64_t> end;
    if (handedOver.empty() &&
        std::all_of(records.begin(), records.end(), [](const auto& list) { return list.empty(); })) {
        if (!whole) {
            return true; // it holds them all already
        }
        TallyUtility::removeFile(path);
        end = 0;
    } else if (!whole) {
        end = TallyCacheFile::append(path, m_cacheEnd, records);
        if (!end) {
            end = TallyCacheFile::write(path, recordsFrom(true));
        }
    } else {
        end = TallyCacheFile::write(path, records, handedOver);
    }
    if (!end) {
        return false;
    }
    m_cacheFile = CacheFile::Mirrored;
    m_cacheEnd = *end;
    for (size_t slot = 0; slot < containers.size(); ++slot) {
        m_cacheSaved[slot] = containers[slot]->size();
    }
    crashRecordsKept();
    return true;
}

std::optional<fnd::DefaultsValue::Dictionary>
TallyInternal::archiveBody(const std::map<std::string, std::vector<AnRecord>>& entries) {
    fnd::DefaultsValue::Dictionary body;
    for (const char* key : TallyCacheFile::kKeys) {
        auto it = entries.find(key);
        if (it == entries.end() || it->second.empty()) {
            continue;
        }
        auto data = archiveRecords(it->second);
        if (!data) {
            fnd::log("ANLOG: cache not written: " + data.error()->debugDescription());
            return std::nullopt;
        }
        body.insert_or_assign(key, fnd::DefaultsValue(std::move(*data)));
    }
    if (body.empty()) {
        return std::nullopt;
    }
    fnd::DefaultsValue::Dictionary root;
    root.insert_or_assign("body", fnd::DefaultsValue(std::move(body)));
    return root;
}

std::optional<fnd::DefaultsValue::Dictionary> TallyInternal::archiveObjectsWithHeader(bool withHeader) const {
    auto root = archiveBody({ { "terminate", terminates }, { "event", events }, { "error", errors }, { "ekv", ekv } });
    if (!root || !withHeader) {
        return root;
    }
    fnd::DefaultsValue::Dictionary header;
    const std::pair<const char*, std::string> facts[] = {
        { "device_id", AnProtocolData::sharedUDIDString() },
        { "idfv", AnProtocolData::deviceIDVendorString() },
        { "mac_address", AnUtil::deviceMacAddressString() },
        { "model", AnProtocolData::deviceModelString() },
        { "os", AnProtocolData::osString() },
        { "os_version", AnProtocolData::osVersionString() },
        { "resolution", AnProtocolData::resolutionString() },
        { "is_jailbroken", AnProtocolData::deviceJailBreakString() },
        { "access", AnProtocolData::accessString() },
        { "carrier", AnProtocolData::carrierString() },
        { "country", AnProtocolData::countryString() },
        { "language", AnProtocolData::languageString() },
        { "timezone", AnProtocolData::timezoneString() },
        { "appkey", TallyApp::sharedInstance().appid().value_or("") },
        { "channel", TallyApp::sharedInstance().channel() },
        { "app_version", AnUtil::appVersionString() },
        { "package_name", AnProtocolData::appPackageNameString() },
        { "display_name", AnProtocolData::appDisplayNameString() },
        { "sdk_type", AnUtil::sdkTypeString() },
        { "sdk_version", AnUtil::sdkVersionString() },
    };
    for (const auto& [key, value] : facts) {
        header.insert_or_assign(key, fnd::DefaultsValue(AnUtil::utf8Text(value)));
    }
    root->insert_or_assign("header", fnd::DefaultsValue(std::move(header)));
    return root;
}

void TallyInternal::loadCache() {
    if (m_cacheFile == CacheFile::Unread) {
        foldBackCacheFile();
    }
}

void TallyInternal::foldBackCacheFile() {
    const std::string path = TallyUtility::cacheFilePath();
    m_cacheFile = CacheFile::Mirrored;
    m_cacheEnd = 0;
    m_cacheSaved = {};
    auto contents = TallyCacheFile::read(path);
    if (!contents && TallyUtility::inLinkedFolder(*contents.error(), path)) {
        // Neither read nor written over: what is there may not be ours, and is left as it is.
        m_cacheFile = CacheFile::NotOwn;
        fnd::log("ANLOG: the cache file is not read (" + contents.error()->localizedDescription +
                 "); this run keeps and sends no record");
        return;
    }
    // What a process that ended while it wrote left behind.
    fnd::FileManager::removeLeftoversOfAtomicWrites(path);
    if (!contents && contents.error()->code == ENOENT) {
        TallyHandOver::recover({}, false);
        return;
    }
    if (!contents) {
        TallyHandOver::recover({}, true);
        settleTakenCrashFiles({}, true);
        TallyCacheFile::keepAside(path, *contents.error()); // a damaged file is never read twice
        return;
    }
    TallyHandOver::recover(contents->handedOver, contents->damaged);
    settleTakenCrashFiles(contents->handedOver.crashes, contents->damaged);
    // The file stays until its records are packed into an envelope: a start that ends
    // before (a crash, a kill) leaves them to the next.
    auto& stored = contents->records;
    bool mirrored = contents->appendable;
    // Crash records come back only under the version that recorded them.
    const auto crashVersion = TallyConfig::stringWithKey("AnAppVersion");
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    if (!stored[TallyCacheFile::kError].empty() &&
        (!crashVersion || lower(*crashVersion) != lower(AnUtil::appVersionString()))) {
        stored[TallyCacheFile::kError].clear();
        mirrored = false; // it holds them still
    }
    const auto containers = cachedContainers();
    for (size_t kind = 0; kind < TallyCacheFile::kKinds; ++kind) {
        // In front of what this process recorded: they are older.
        containers[kind]->insert(containers[kind]->begin(), stored[kind].begin(), stored[kind].end());
        m_cacheSaved[kind] = stored[kind].size();
    }
    if (!stored[TallyCacheFile::kError].empty()) {
        errors.front()->outputUMLog();
    }
    if (mirrored) {
        m_cacheEnd = contents->end;
    } else {
        m_cacheFile = CacheFile::Stale;
    }
}

void TallyInternal::loadCacheFromTempContainer() {
    // The cache file may hold some of them: they stay counted as held where they go while
    // they can, or the file is written over at the next save.
    const auto containers = cachedContainers();
    const size_t saved =
        m_cacheFile == CacheFile::Mirrored ? std::min(m_cacheSaved[kTmpContainer], tmpContainer.size()) : 0;
    for (size_t i = 0; i < tmpContainer.size(); ++i) {
        const auto kind = cacheKindOf(tmpContainer[i]);
        if (!kind || *kind == TallyCacheFile::kTerminate) {
            if (i < saved) {
                m_cacheFile = CacheFile::Stale;
            }
            continue;
        }
        auto& container = *containers[*kind];
        if (i < saved) {
            if (m_cacheSaved[*kind] == container.size()) {
                ++m_cacheSaved[*kind];
            } else {
                m_cacheFile = CacheFile::Stale;
            }
        }
        container.push_back(tmpContainer[i]);
    }
    tmpContainer.clear();
    m_cacheSaved[kTmpContainer] = 0;
}

void TallyInternal::removeCacheData() {
    terminates.clear();
    events.clear();
    errors.clear();
    ekv.clear();
    ekvBeginTimes.clear();
    eventBeginTimes.clear();
    cachedRecordsDropped();
}

std::optional<std::string> TallyInternal::imprintValueWithKey(const std::string& key) {
    return TallyWire::imprintPropertyValueWithKey(key);
}

void TallyInternal::setErrorSupportInfo(const std::map<std::string, std::string>& info) {
    sharedInstance().m_errorSupportInfo = info;
}
