#pragma once

#include "analytics/AnRecords.h"
#include "analytics/AnWorkDispatch.h"
#include "analytics/TallyCacheFile.h"
#include "platform/foundation/DefaultsValue.h"
#include "platform/foundation/NotificationCenter.h"

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fnd {
class OperationQueue;
}
class TallyHandOver;

// The analytics engine: applies every recording message on the main thread to its
// containers, keeps them in the cache file across restarts, packs them into envelope files
// and starts the upload worker.
class TallyInternal {
public:
    static TallyInternal& sharedInstance();
    static void resetSharedInstance(); // tests

    void workEvent(const AnDispatchEvent& event);

    std::vector<AnRecord>* arrayWithEventType(int32_t type);
    void addEvent(const AnRecord& record, std::vector<AnRecord>* container);
    void setEventSessionID(AnBaseEvent& record) const;
    bool checkEventLimit();
    void eventBegin(const std::shared_ptr<AnEvent>& event);
    void eventEnd(const std::shared_ptr<AnEvent>& event);
    void ekvBegin(const std::shared_ptr<AnEkv>& event);
    void ekvEnd(const std::shared_ptr<AnEkv>& event);
    void stopSession(double seconds);
    bool hasJob() const;
    bool generateEnvelopeFile();
    void beginPerformJob();
    void validateEnvelopeFiles(std::vector<std::string>& paths) const;
    // The collector found the envelope read from the file at the path (`sent`) too large: it
    // is remade as two that share its records (handed over as packing does), or dropped when
    // it holds one record.
    void splitEnvelopeFile(const std::string& path, const fnd::Data& sent);
    // Keeps the containers in the cache file (archiveCacheToFile), then forgets the begins of
    // timed events. The containers stay as they are: the file holds them as well.
    void saveAndCleanCache();
    // Brings the cache file in line with the containers (tmpContainer included): adds what
    // it does not hold yet, or, when it holds records the containers no longer have (packed,
    // withheld), is damaged or of the earlier format, writes it over with them; removes it
    // when they are empty. With the names of envelope files it is written over, and names
    // them (the hand-over of their records); so it is while it names the taken crash files
    // whose records the containers hold, which are removed once it is written. A file an
    // earlier process left and no start folded back is folded back first. False when it
    // could not be written.
    bool archiveCacheToFile(const TallyCacheFile::HandOver& envelopes = {});
    // The cache file's dictionary of the four containers ({"body": ...}); none when they
    // are all empty or cannot be archived. With the flag it also holds a "header" of the
    // device's and the application's facts.
    std::optional<fnd::DefaultsValue::Dictionary> archiveObjectsWithHeader(bool withHeader) const;
    // Folds the cache file's records back into the containers, once a process: later the
    // containers hold them still.
    void loadCache();
    void loadCacheFromTempContainer();
    void removeCacheData();
    void removeSessions();
    void removeInstanceMsgs();
    void buildDummySession();
    // Drops what the collector's defence level keeps out of the log: the instant messages
    // from level 1, the sessions at 2 (a stand-in session goes instead) and 3.
    void dropWithheldRecords(int32_t defcon);

    static std::optional<std::string> imprintValueWithKey(const std::string& key);
    static void setErrorSupportInfo(const std::map<std::string, std::string>& info);
    static void installUncaughtExceptionHandler();
    void error(const std::optional<std::string>& report);
    void saveCrashInfo(const fnd::Notification& notification);
    // Folds the records the crashes of earlier runs left into the containers: takes the
    // crash file, and reads every taken file the cache file did not name. A taken file stays
    // until a write of the cache file named it (crashRecordsKept), so a crash or a kill
    // before that loses none of them, and one after it cannot fold them in again.
    void loadCrashRecord();

    const std::string& sessionID() const { return m_sessionID; }
    void setSessionID(std::string id) { m_sessionID = std::move(id); }
    const std::optional<std::string>& wrapperType() const { return m_wrapperType; }
    const std::optional<std::string>& wrapperVersion() const { return m_wrapperVersion; }
    void setWrapperType(std::string type) { m_wrapperType = std::move(type); }
    void setWrapperVersion(std::string version) { m_wrapperVersion = std::move(version); }
    const std::optional<std::map<std::string, std::string>>& errorSupportInfo() const { return m_errorSupportInfo; }
    fnd::OperationQueue& sendLogQueue() { return *m_sendLogQueue; }
    // A queue of at most two operations beside the send queue; nothing runs on it.
    fnd::OperationQueue& otherQueue() { return *m_otherQueue; }

    std::string json; // nothing uses it

    // The records (main thread only).
    std::vector<AnRecord> terminates;
    std::vector<AnRecord> events;
    std::vector<AnRecord> errors;
    std::vector<AnRecord> ekv;
    std::vector<AnRecord> tmpContainer;
    std::map<std::string, std::deque<std::shared_ptr<AnEvent>>> eventBeginTimes; // newest first
    std::map<std::string, std::deque<std::shared_ptr<AnEkv>>> ekvBeginTimes;     // newest first
    std::vector<std::pair<std::string, int64_t>> pageItems;
    std::map<std::string, double> pageItemsHash; // page -> start, seconds since 1970

private:
    TallyInternal();
    void pageEnd(const std::string& name);
    void profileChange(const std::optional<std::pair<std::string, std::string>>& signIn);
    // {"body": {key: keyed archive of the records}} of the non-empty lists; none when all
    // are empty or one cannot be archived (logged).
    static std::optional<fnd::DefaultsValue::Dictionary>
    archiveBody(const std::map<std::string, std::vector<AnRecord>>& entries);
    void markCrashRecorded();
    // A write of the cache file named the taken crash files: it holds their records, or
    // handed them to envelopes. Removes the files (keeps aside one that holds damage too).
    void crashRecordsKept();
    // At the first reading of the cache file: retires the taken crash files it names; when
    // it was damaged, keeps the others aside (it may have named them).
    void settleTakenCrashFiles(const std::vector<std::string>& named, bool journalDamaged);
    // The containers the cache file mirrors, tmpContainer last.
    std::array<std::vector<AnRecord>*, 5> cachedContainers();
    // Reads the cache file into the front of the containers.
    void foldBackCacheFile();
    // Records left the containers otherwise than into the cache file: it may hold them.
    void cachedRecordsDropped();
    // Writes the cache file with the hand-over's names and completes it; false (the
    // hand-over abandoned) when the file could not be written.
    bool handOverTo(TallyHandOver& handOver);

    std::string m_sessionID;
    std::vector<std::string> m_closedSessions; // ids whose record is made (each once)
    // The taken crash files whose records are in the containers and that no write of the
    // cache file named yet.
    std::vector<std::string> m_takenCrashFiles;
    // What the cache file holds, as this process knows it. Unread: nothing yet, it may hold
    // what an earlier process left. Mirrored: exactly the leading m_cacheSaved records of
    // each container (cachedContainers), in whole frames up to m_cacheEnd (0: no file). Stale:
    // records the containers no longer have, or the earlier format; every record of it that
    // is still wanted is in the containers, and the next save writes it over. NotOwn: it lies
    // in a folder that a link leads to, and is neither read nor written (nor is anything packed).
    enum class CacheFile { Unread, Mirrored, Stale, NotOwn };
    CacheFile m_cacheFile { CacheFile::Unread };
    uint64_t m_cacheEnd { 0 };
    std::array<size_t, 5> m_cacheSaved {};
    std::optional<std::map<std::string, std::string>> m_errorSupportInfo;
    std::optional<std::string> m_wrapperType;
    std::optional<std::string> m_wrapperVersion;
    std::shared_ptr<fnd::OperationQueue> m_sendLogQueue;
    std::shared_ptr<fnd::OperationQueue> m_otherQueue;
};
