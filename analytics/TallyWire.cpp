/*
 * Builds one log entry from the engine's records and the stored settings, turns it into bytes, and
 * takes in the settings a reply brings back. entityData compresses what toData returns; when
 * either gives none, entryTooLarge tells whether fewer records would help. In the other direction
 * verifyResponseData parses a reply and hands an imprint with a valid checksum to updateImprint,
 * which merges it into the store, where the next toData finds it. The entry object lives on
 * between builds, so a part that no longer applies has to be unset. saveIdTracking and
 * setActivateMsgFlag take out of it what needs reporting once, so they belong after the build that
 * carried it.
 */
#include "analytics/TallyWire.h"

#include "analytics/AnUtil.h"
#include "analytics/TallyApp.h"
#include "analytics/TallyConfig.h"
#include "analytics/TallyEnvelope.h"
#include "analytics/TallyInternal.h"
#include "analytics/TallyJob.h"
#include "analytics/wire/AtBinaryProtocol.h"
#include "analytics/wire/AtException.h"
#include "analytics/wire/AtMemoryBuffer.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"

#include <utility>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>

// Design notes.
//  1. The device, application and miscellaneous facts, the activation marker and the
//     identity tracking are made once per process; everything else is refilled by toData.
//  2. An imprint is used or applied only when its checksum holds; the values it carries
//     are read by the send gate and the settings, each within its own range.
//  3. The reply check runs on the upload worker's thread; one mutex keeps it apart from a
//     build on the main thread.
//  4. A stored imprint or identity tracking that does not read back is dropped with a log
//     line (the tracking is then made afresh); it never stops the launch.
//  5. An entry never holds more than the collector takes in one (AtEntryCaps, and the size
//     bounds): toData refuses to build a larger one and says so (entryTooLarge), and the
//     engine then packs its records into more envelopes.

namespace {

// Guards the pointer below, that is, making and deleting the instance. Work on the instance itself
// is kept apart by its own m_mutex.
std::mutex s_wireMutex;
TallyWire* s_wire = nullptr; // never destroyed at exit: an upload may still be running

int64_t nowMs() {
    return static_cast<int64_t>(fnd::now() * 1000);
}

// The cast cuts the fraction off: 1.2345 seconds become 1234.
int64_t ms(double seconds) {
    return static_cast<int64_t>(seconds * 1000);
}

// An AtException does not leave this function: the bytes written up to it are returned with
// *complete false. Check the flag before storing or sending the result. The element count is
// filled in either way.
template <typename T>
fnd::Data serialize(const T& object, bool* complete, std::int64_t* elements = nullptr) {
    auto buffer = std::make_shared<AtMemoryBuffer>();
    AtBinaryProtocol protocol(buffer);
    *complete = true;
    try {
        object.write(protocol);
    } catch (const AtException& e) {
        anLog("Exception occurred: %s, (null)", e.what());
        *complete = false;
    }
    if (elements) {
        *elements = protocol.elementsWritten();
    }
    return buffer->getBuffer();
}

// The most container elements read from one reply: an imprint holds a few dozen properties.
constexpr std::int64_t kReplyElementLimit = 4096;

// The value the bytes hold whole; none when reading them fails anywhere (logged).
template <typename T>
std::optional<T> deserialize(const fnd::Data& bytes, std::int64_t elementLimit = 0) {
    auto buffer = std::make_shared<AtMemoryBuffer>(bytes);
    AtBinaryProtocol protocol(buffer);
    // Set before the read starts, so that it holds for the whole object. Of the callers here only
    // the reply check passes a limit.
    protocol.setElementLimit(elementLimit);
    T object;
    try {
        object.read(protocol);
    } catch (const AtException& e) {
        anLog("Exception occurred: %s, (null)", e.what());
        return std::nullopt;
    }
    return object;
}

// A stored value that does not read back whole is dropped: the failure is logged, the value
// is removed from the store, and it counts as absent. Partly read settings would be used
// against their checksum or journal, and the next read would fail the same way.
template <typename T>
std::optional<T> readStored(const char* key) {
    auto stored = TallyConfig::configureWithKey(key);
    // A value of another kind than bytes counts as absent too, but stays in the store; only bytes
    // that fail to parse are removed.
    if (!stored || !stored->data()) {
        return std::nullopt;
    }
    auto value = deserialize<T>(*stored->data());
    if (!value) {
        anLog("stored %s is unreadable and dropped", key);
        TallyConfig::removeConfigureWithKey(key);
    }
    return value;
}

// Imprint checksums are compared with case-sensitive string equality, so the digits have to be
// brought to lower case first.
std::string lowerHexMd5(const std::string& text) {
    std::string upper = AnUtil::md5(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::tolower(c); });
    return upper;
}

// Keys that differ only in case compare as equal here. The characters are taken as unsigned
// because std::tolower is undefined for negative values other than EOF, which bytes above 127
// could otherwise become.
bool caseInsensitiveLess(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) < std::tolower(y);
    });
}

} // namespace

// The lock is held while the constructor runs, so two first callers cannot make two instances. For
// the same reason nothing the constructor calls may come back here: the mutex is not recursive.
TallyWire& TallyWire::sharedInstance() {
    std::lock_guard lock(s_wireMutex);
    if (!s_wire) {
        s_wire = new TallyWire();
    }
    return *s_wire;
}

// References handed out earlier dangle after this. The next sharedInstance() builds a new object
// from what the store holds then.
void TallyWire::resetSharedInstance() {
    std::lock_guard lock(s_wireMutex);
    delete std::exchange(s_wire, nullptr);
}

// Empty means the domain has no value at present, and buildIdTracking then skips it. An idfv of
// zeros is mapped to empty for that reason. Any domain other than "mc" and "idfv", so also "oid",
// gets the shared UDID string.
std::string TallyWire::currentIdentity(const std::string& domain) {
    if (domain == "mc") {
        return AnUtil::deviceMacAddressString();
    }
    if (domain == "idfv") {
        const std::string idfv = AnUtil::idfv();
        return idfv == "00000000-0000-0000-0000-000000000000" ? std::string() : idfv;
    }
    return AnUtil::sharedUDIDString();
}

// The app id, channel and wrapper are read here once, so they have to be set before the first
// sharedInstance() call; a later change does not reach the entry.
TallyWire::TallyWire() {
    AtDeviceInfo device;
    device.setDevice_id(AnUtil::sharedUDIDString());
    device.setMac_address(AnUtil::deviceMacAddressString());
    device.setModel(AnUtil::deviceModelString());
    device.setOs(AnUtil::osString());
    device.setOs_version(AnUtil::osVersionString());
    device.setIs_jailbroken(AnUtil::isDeviceJailBreak());
    device.setResolution(AtResolution::initWithHeight(AnUtil::resolutionHeight(), AnUtil::resolutionWidth()));
    m_entry.setDevice_info(device);

    TallyApp& app = TallyApp::sharedInstance();
    TallyInternal& engine = TallyInternal::sharedInstance();
    AtAppInfo appInfo;
    appInfo.setKey(app.appid().value_or(""));
    appInfo.setVersion(AnUtil::appVersionString());
    appInfo.setPackage_name(AnUtil::appPackageNameString());
    appInfo.setSdk_type(1);
    appInfo.setSdk_version(AnUtil::sdkVersionString());
    appInfo.setChannel(app.channel());
    if (engine.wrapperType() && !engine.wrapperType()->empty()) {
        appInfo.setWrapper_type(*engine.wrapperType());
    }
    if (engine.wrapperVersion() && !engine.wrapperVersion()->empty()) {
        appInfo.setWrapper_version(*engine.wrapperVersion());
    }
    m_entry.setApp_info(appInfo);

    AtMiscInfo misc;
    misc.setTime_zone(AnUtil::timezone());
    // The locale comes from the environment, where any bytes may stand.
    misc.setLanguage(AnUtil::utf8Text(AnUtil::languageString()));
    misc.setCountry(AnUtil::utf8Text(AnUtil::countryString()));
    misc.setCarrier(AnUtil::carrierString());
    misc.setDisplay_name(AnUtil::appDisplayNameString());
    const std::string access = AnUtil::accessString();
    // The names are matched exactly, case included; any other text, an empty one too, gives 0.
    misc.setAccess_type(access == "WiFi" ? 2 : access == "CellNetwork" ? 1 : 0);
    m_entry.setMisc_info(misc);

    // The marker is made at each launch, with that launch's time, until setActivateMsgFlag has
    // written the key.
    if (!TallyConfig::configureWithKey("anActivateMsg")) {
        m_entry.setActivate_msg(AtActivateMsg::initWithTs(nowMs()));
    }
    buildIdTracking();
}

// With nothing stored, every domain that has a value gets a snapshot at version 1 and a journal,
// and the result is saved at once. Otherwise the current values are compared with the stored
// snapshots and only differences are journaled. That second path does not save the tracking: until
// saveIdTracking runs, the store keeps the old identities and the next launch finds the same
// differences again.
void TallyWire::buildIdTracking() {
    const int64_t ts = nowMs();
    auto stored = readStored<AtIdTracking>("anIDTracking");
    if (!stored) {
        AtIdTracking fresh;
        std::map<std::string, AtIdSnapshot> snapshots;
        std::vector<AtIdJournal> journals;
        for (const char* domain : kDomains) {
            const std::string value = currentIdentity(domain);
            if (value.empty()) {
                continue;
            }
            snapshots[domain] = AtIdSnapshot::initWithIdentity(value, ts, 1);
            AtIdJournal journal;
            journal.setDomain(domain);
            journal.setNew_id(value);
            journal.setTs(ts);
            journals.push_back(journal);
        }
        fresh.setSnapshots(snapshots);
        fresh.setJournals(journals);
        fresh.setChecksum("checksum");
        bool complete = false;
        const auto bytes = serialize(fresh, &complete);
        if (complete) {
            TallyConfig::setConfigure(fnd::DefaultsValue(bytes), "anIDTracking");
        }
        m_idTracking = fresh;
        m_entry.setId_tracking(m_idTracking);
        return;
    }
    m_idTracking = std::move(*stored);
    // Journals describe the changes found in this launch, so those read back are cleared. This and
    // the check below also make sure both containers are set before they are dereferenced.
    m_idTracking.setJournals(std::vector<AtIdJournal> {});
    if (!m_idTracking.snapshots()) {
        m_idTracking.setSnapshots(std::map<std::string, AtIdSnapshot> {});
    }
    auto& snapshots = *m_idTracking.snapshots();
    auto& journals = *m_idTracking.journals();
    for (const char* domain : kDomains) {
        const std::string versionKey = std::string("an") + domain + "VersionNum";
        // This counter is kept outside the tracking, so a domain whose snapshot is missing goes on
        // from its number instead of starting over. Absent or zero counts as 1.
        int64_t n = TallyConfig::integerWithKey(versionKey).value_or(1);
        if (n == 0) {
            n = 1;
        }
        const std::string v = currentIdentity(domain);
        auto it = snapshots.find(domain);
        if (it != snapshots.end()) {
            const std::string old = it->second.identity().value_or("");
            // An identity that cannot be had this time is not a change: the snapshot keeps the
            // last known value and no journal is written.
            if (v.empty() || v == old) {
                continue;
            }
            AtIdJournal journal;
            journal.setDomain(domain);
            journal.setNew_id(v);
            journal.setOld_id(old);
            journal.setTs(ts);
            journals.push_back(journal);
            // The snapshot always names the current value: the collector finds an
            // envelope's identity there. Only the counts stop at their bound.
            it->second.setIdentity(v);
            // Version 19 becomes 20, and 20 stays 20 because min(21, 20) is taken. The stored
            // counter stops at the same bound through the check below.
            it->second.setVersion(std::min<int32_t>(it->second.version() + 1, kMaxIdentityVersions));
            it->second.setTs(ts);
            if (n < kMaxIdentityVersions) {
                TallyConfig::setConfigure(fnd::DefaultsValue(n + 1), versionKey);
            }
        } else if (!v.empty()) {
            // The bound is applied while the number still has 64 bits, so the narrowing cannot
            // overflow: a stored 50 gives version 20. The journal that follows has no old id, as
            // there is no earlier value.
            snapshots[domain] =
                AtIdSnapshot::initWithIdentity(v, ts, static_cast<int32_t>(std::min<int64_t>(n, kMaxIdentityVersions)));
            AtIdJournal journal;
            journal.setDomain(domain);
            journal.setNew_id(v);
            journal.setTs(ts);
            journals.push_back(journal);
        }
    }
    m_idTracking.setChecksum("checksum");
    m_entry.setId_tracking(m_idTracking);
}

// Clears the journals in the entry as well as in the tracking, then stores the snapshots as the
// base for the next launch's comparison. Called before an entry with the journals was built, it
// would lose them. If serialising fails, the store keeps its earlier bytes.
void TallyWire::saveIdTracking() {
    std::lock_guard lock(m_mutex);
    if (!m_idTracking.snapshots() || m_idTracking.snapshots()->empty()) {
        return;
    }
    m_idTracking.setJournals(std::vector<AtIdJournal> {});
    m_entry.setId_tracking(m_idTracking);
    bool complete = false;
    const auto bytes = serialize(m_idTracking, &complete);
    if (complete) {
        TallyConfig::setConfigure(fnd::DefaultsValue(bytes), "anIDTracking");
    }
}

// Stores the marker's time and takes the marker out of the entry. Called too early, it would lose
// the activation for good, since the stored key keeps later launches from making another marker. A
// time already stored is not overwritten.
void TallyWire::setActivateMsgFlag() {
    std::lock_guard lock(m_mutex);
    if (m_entry.activate_msgIsSet() && m_entry.activate_msg()) {
        if (!TallyConfig::configureWithKey("anActivateMsg")) {
            TallyConfig::setConfigure(fnd::DefaultsValue(m_entry.activate_msg()->ts()), "anActivateMsg");
        }
        m_entry.unsetActivate_msg();
    }
}

// Makes one session from each AnTerminate record and leaves the engine's list as it is, so a later
// build can use the same records. Pages and locations stay unset when the record has none.
std::vector<AtSession> TallyWire::buildSessions() const {
    std::vector<AtSession> sessions;
    for (const auto& record : TallyInternal::sharedInstance().terminates) {
        const auto* terminate = dynamic_cast<const AnTerminate*>(record.get());
        if (!terminate) {
            continue;
        }
        AtSession session;
        session.setId(terminate->session_id.value_or(""));
        session.setEnd_time(ms(terminate->ts));
        // The start is worked out from the end: ts 1000.5 and duration 20.25 give start 980250,
        // end 1000500 and duration 20250. Each is cut to whole milliseconds by itself, so with
        // other fractions start plus duration can miss the end by one.
        session.setStart_time(ms(terminate->ts - terminate->duration));
        session.setDuration(ms(terminate->duration));
        if (!terminate->pageViews.empty()) {
            std::vector<AtPage> pages;
            for (const auto& [name, seconds] : terminate->pageViews) {
                pages.push_back(AtPage::initWithPage_name(name, seconds * 1000));
            }
            session.setPages(pages);
        }
        if (terminate->hasGPSInfo()) {
            session.setLocations(std::vector<AtLocation> {
                AtLocation::initWithLat(terminate->latitude, terminate->longitude, terminate->gps_time) });
        }
        sessions.push_back(session);
    }
    return sessions;
}

// Groups events and key-value records into messages by session id, while each error gets a message
// of its own. The lists are taken in the order events, errors, key-values, and the search runs
// from the back. So an event, an error and a key-value record of session "s1" give two messages:
// the first with the event, the second with the error and the key-value event.
std::vector<AtInstantMsg> TallyWire::buildInstantMessages() const {
    std::vector<AtInstantMsg> messages;
    // The reference points into the vector and is valid only until the next push_back, so finish
    // with it before asking for another message.
    auto messageFor = [&](const std::string& id) -> AtInstantMsg& {
        for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
            if (it->id() == id) {
                return *it;
            }
        }
        AtInstantMsg message;
        message.setId(id);
        message.setEvents(std::vector<AtEvent> {});
        messages.push_back(message);
        return messages.back();
    };
    // Messages made for errors start without an event list, and a key-value record of the same
    // session can land in one, hence the check.
    auto addEvent = [](AtInstantMsg& message, AtEvent event) {
        if (!message.events()) {
            message.setEvents(std::vector<AtEvent> {});
        }
        message.events()->push_back(std::move(event));
    };
    TallyInternal& engine = TallyInternal::sharedInstance();
    for (const auto& record : engine.events) {
        const auto* event = dynamic_cast<const AnEvent*>(record.get());
        if (!event) {
            continue;
        }
        AtPropertyValue label;
        label.setString_value(event->label.value_or(""));
        AtEvent out;
        out.setName(event->event_id);
        // The label travels as a property named after the event itself: event "login" with label
        // "vip" gives { login: "vip" }. A missing label is sent as an empty string.
        out.setProperties(std::map<std::string, AtPropertyValue> { { event->event_id, label } });
        out.setDuration(event->du);
        // Clamped before the cast, so a count of 3,000,000,000 is sent as 2,147,483,647 and does
        // not wrap to a negative number.
        out.setAcc(static_cast<int32_t>(std::clamp<int64_t>(event->acc, INT32_MIN, INT32_MAX)));
        out.setTs(ms(event->ts));
        addEvent(messageFor(event->session_id.value_or("")), std::move(out));
    }
    for (const auto& record : engine.errors) {
        const auto* error = dynamic_cast<const AnError*>(record.get());
        if (!error) {
            continue;
        }
        AtError out;
        out.setTs(ms(error->ts));
        out.setContext(error->context);
        AtInstantMsg message;
        message.setId(error->session_id.value_or(""));
        message.setErrors(std::vector<AtError> { out });
        messages.push_back(message);
    }
    for (const auto& record : engine.ekv) {
        const auto* kv = dynamic_cast<const AnEkv*>(record.get());
        if (!kv) {
            continue;
        }
        AtInstantMsg& message = messageFor(kv->session_id.value_or(""));
        if (kv->type != "ekv") {
            continue;
        }
        std::map<std::string, AtPropertyValue> properties;
        for (const auto& [key, value] : kv->values) {
            AtPropertyValue property;
            if (const auto* text = std::get_if<std::string>(&value)) {
                property.setString_value(*text);
            } else if (const auto* integer = std::get_if<int64_t>(&value)) {
                property.setLong_value(*integer);
            } else {
                // A double is sent as a whole number without its fraction: 2.75 becomes 2.
                property.setLong_value(static_cast<int64_t>(std::get<double>(value)));
            }
            properties[key] = property;
        }
        AtEvent out;
        out.setName(kv->id);
        out.setProperties(properties);
        out.setDuration(kv->du);
        out.setTs(ms(kv->ts));
        addEvent(message, std::move(out));
    }
    return messages;
}

// The lock is held for the whole build, so a reply's imprint cannot be applied halfway through. A
// counter missing from the store is left unset, which keeps it distinct from a counted zero.
std::optional<fnd::Data> TallyWire::toData() {
    std::lock_guard lock(m_mutex);
    TallyInternal& engine = TallyInternal::sharedInstance();
    TallyJob& job = TallyJob::sharedInstance();

    AtClientStats stats;
    if (auto v = TallyConfig::integerWithKey("anSuccessfulRequests")) {
        stats.setSuccessful_requests(static_cast<int32_t>(*v));
    }
    if (auto v = TallyConfig::integerWithKey("anFailedRequests")) {
        stats.setFailed_requests(static_cast<int32_t>(*v));
    }
    if (auto v = TallyConfig::integerWithKey("anLastRequestSpentMS")) {
        stats.setLast_request_spent_ms(static_cast<int32_t>(*v));
    }
    m_entry.setClient_stats(stats);

    // Read once, so that the dropping, the messages and the control policy all follow the same
    // level. The dropping has to come before the two builders, which read the engine's lists. At
    // any level but 0 the message list is empty, while sessions are still built.
    const int32_t defcon = TallyJob::defcon();
    engine.dropWithheldRecords(defcon);
    m_entry.setInstant_msgs(defcon == 0 ? buildInstantMessages() : std::vector<AtInstantMsg> {});
    m_entry.setSessions(buildSessions());

    if (auto imprint = storedImprint(); imprint && validateImprintChecksum(imprint)) {
        m_entry.setImprint(*imprint);
    }

    // An elapsed time of zero or less is sent as 0, so the policy carries no negative duration.
    if (defcon == 0 && (job.bDisguisedLatency() || job.latency() >= 1)) {
        const double elapsed = TallyJob::elapsedTimeFromPost();
        AtControlPolicy policy;
        policy.setLatent(AtLatent::initWithLatency(job.latency(), elapsed > 0 ? ms(elapsed) : 0));
        m_entry.setControl_policy(policy);
    } else {
        // Without this a policy set by an earlier build would go out again in this entry.
        m_entry.unsetControl_policy();
    }

    // Unset first, so that no stored groups, an empty dictionary or test mode all leave the field
    // absent. Values that are not integers are passed over.
    m_entry.unsetGroup_info();
    if (auto groups = TallyConfig::configureWithKey("anExperimentGroupInfo");
        groups && groups->dictionary() && !groups->dictionary()->empty() && !TallyApp::isIntegratedTestModel()) {
        std::map<std::string, int64_t> info;
        for (const auto& [key, value] : *groups->dictionary()) {
            if (auto number = value.integer()) {
                info[key] = *number;
            }
        }
        m_entry.setGroup_info(info);
    }

    if (auto puid = TallyConfig::stringWithKey("AnProfilePUID")) {
        m_entry.setActive_user(
            AtActiveUser::initWithProvider(TallyConfig::stringWithKey("AnProfileProvider").value_or(""), *puid));
    } else {
        m_entry.unsetActive_user();
    }

    // Cleared before the attempt: if writing the entry fails, the flag stays false and the caller
    // can tell that packing fewer records would not help.
    m_entryTooLarge = false;
    bool complete = false;
    std::int64_t elements = 0;
    fnd::Data bytes = serialize(m_entry, &complete, &elements);
    // A partly written entry would not be read back as the records it stands for.
    if (!complete) {
        return std::nullopt;
    }
    const AtEntryCaps caps;
    // The byte bound is exclusive and the element bound inclusive: an entry of exactly
    // kMaxEntryBytes is refused, one with exactly caps.elements elements passes.
    if (bytes.size() >= kMaxEntryBytes || elements > static_cast<std::int64_t>(caps.elements) ||
        atExceededRecordCap(m_entry, caps)) {
        m_entryTooLarge = true;
        return std::nullopt;
    }
    // This is the size before compression, recorded only for an entry that passed all the bounds.
    TallyEnvelope::sharedInstance().setLength(static_cast<int32_t>(bytes.size()));
    return bytes;
}

// Applies a second bound, to the compressed size, after toData has bounded the plain size. When
// the compression itself fails, entryTooLarge stays false, as toData left it.
std::optional<fnd::Data> TallyWire::entityData() {
    auto bytes = toData();
    if (!bytes) {
        return std::nullopt;
    }
    auto compressed = AnUtil::deflatedData(*bytes);
    if (!compressed) {
        return std::nullopt;
    }
    // The largest entity that passes has 209,919 bytes. That leaves 52,224 bytes up to the largest
    // envelope file the store counts as valid, 262,143 bytes, for whatever else the envelope
    // holds.
    if (compressed->size() >= kMaxEntityBytes) {
        m_entryTooLarge = true;
        return std::nullopt;
    }
    return compressed;
}

// The inverse of toData, not of entityData: the bytes have to be inflated already.
std::optional<AtUALogEntry> TallyWire::fromData(const fnd::Data& bytes) {
    return deserialize<AtUALogEntry>(bytes);
}

std::optional<AtImprint> TallyWire::storedImprint() {
    // The imprint is read at every send decision; it is parsed again only after a write
    // to the store.
    static std::mutex cacheMutex;
    static uint64_t cachedGeneration = 0;
    static std::optional<AtImprint> cached;
    // Taken before the store is read. If a write comes in between, the cache is filed under the
    // older number and the next call parses again; taken afterwards, it could pair an old imprint
    // with the new number.
    const uint64_t generation = TallyConfig::generation();
    {
        std::lock_guard lock(cacheMutex);
        if (generation == cachedGeneration) {
            return cached;
        }
    }
    std::optional<AtImprint> imprint = readStored<AtImprint>("anImprint");
    std::lock_guard lock(cacheMutex);
    cachedGeneration = generation;
    cached = imprint;
    return imprint;
}

// A property that is there without a value reads the same as one that is missing.
std::optional<std::string> TallyWire::imprintPropertyValueWithKey(const std::string& key) {
    auto imprint = storedImprint();
    if (!imprint || !imprint->property()) {
        return std::nullopt;
    }
    auto it = imprint->property()->find(key);
    if (it == imprint->property()->end() || !it->second.valueIsSet() || !it->second.value()) {
        return std::nullopt;
    }
    return *it->second.value();
}

// Joins key, value, ts and guid of each property in key order, appends the version and hashes the
// text. One property a = "1" with ts 5 and guid "g" under version 2 gives the text "a15g2". A
// missing value adds nothing, a missing guid adds "(null)". Any change to the order or the text
// makes stored and received checksums fail.
std::string TallyWire::generateImprintChecksum(const AtImprint& imprint) {
    std::vector<std::string> keys;
    if (imprint.property()) {
        for (const auto& [key, value] : *imprint.property()) {
            keys.push_back(key);
        }
    }
    // The map yields its keys in byte order, "B" before "a"; the checksum needs "a" before "B". A
    // stable sort keeps keys that differ only in case in the map's order, so the text is the same
    // on each run.
    std::stable_sort(keys.begin(), keys.end(), caseInsensitiveLess);
    std::string text;
    for (const auto& key : keys) {
        const AtImprintValue& value = imprint.property()->at(key);
        text += key;
        if (value.valueIsSet() && value.value()) {
            text += *value.value();
        }
        text += std::to_string(value.ts());
        text += value.guid().value_or("(null)");
    }
    text += std::to_string(imprint.version());
    return lowerHexMd5(text);
}

// An imprint without properties does not pass, even with a matching checksum, so a reply that
// brings only a new version changes nothing.
bool TallyWire::validateImprintChecksum(const std::optional<AtImprint>& imprint) {
    if (!imprint || !imprint->property() || imprint->property()->empty()) {
        return false;
    }
    return imprint->checksum() && generateImprintChecksum(*imprint) == *imprint->checksum();
}

TallyWire::Reply TallyWire::verifyResponseData(const fnd::Data& bytes) {
    // Only a reply read whole is the collector's: the upload goes over plain http, and a
    // body cut short or put in its place must not pass for the answer to the envelope.
    auto response = deserialize<AtResponse>(bytes, kReplyElementLimit);
    if (!response || !response->resp_codeIsSet()) {
        return Reply::NotAnAnswer;
    }
    // Checked before the imprint is looked at: a refusal changes no settings, whatever else it
    // carries.
    if (response->resp_code() != 1) {
        return Reply::Refused;
    }
    // A wrong checksum costs only the imprint; the envelope still counts as taken.
    if (response->imprint() && validateImprintChecksum(response->imprint())) {
        // updateImprint takes no lock itself, so m_mutex is held around it to keep it apart from a
        // build. The parsing above runs without it.
        std::lock_guard lock(m_mutex);
        updateImprint(*response->imprint());
    }
    return Reply::Taken;
}

// Merges the received properties into the stored ones: one with a value is added or replaced, one
// without is deleted, and those not mentioned stay. Stored { a: 1, b: 2 } with received { b: no
// value, c: 3 } gives { a: 1, c: 3 }.
void TallyWire::updateImprint(const AtImprint& received) {
    AtImprint stored = storedImprint().value_or(AtImprint());
    if (!stored.property()) {
        stored.setProperty(std::map<std::string, AtImprintValue> {});
    }
    const auto& incoming = received.property() ? *received.property() : std::map<std::string, AtImprintValue> {};
    if (auto it = incoming.find("defcon"); it != incoming.end()) {
        if (!it->second.valueIsSet() || !it->second.value()) {
            TallyConfig::removeConfigureWithKey("anDefcon");
        } else {
            char* end = nullptr;
            const long level = std::strtol(it->second.value()->c_str(), &end, 10);
            // "2" is kept as received, while "7", out of range, and "abc", with no digits, are
            // both stored as "0". A property without a value removes the setting instead.
            const bool inRange = end != it->second.value()->c_str() && level >= 0 && level <= 3;
            TallyConfig::setConfigure(fnd::DefaultsValue(inRange ? *it->second.value() : std::string("0")), "anDefcon");
        }
    }
    for (const auto& [key, value] : incoming) {
        if (value.valueIsSet() && value.value()) {
            (*stored.property())[key] = value;
        } else {
            stored.property()->erase(key);
        }
    }
    stored.setVersion(received.version());
    // Computed anew because the received checksum covers only the received properties, not the
    // merged set; with that one, the next validation would fail.
    stored.setChecksum(generateImprintChecksum(stored));
    bool complete = false;
    const auto bytes = serialize(stored, &complete);
    if (complete) {
        TallyConfig::setConfigure(fnd::DefaultsValue(bytes), "anImprint");
    }
    // In test mode the experiment settings are left alone; the imprint itself has been stored
    // either way.
    const bool testMode = TallyApp::isIntegratedTestModel();
    if (!testMode) {
        if (auto it = incoming.find("client_test"); it != incoming.end()) {
            if (!it->second.valueIsSet() || !it->second.value()) {
                TallyConfig::removeConfigureWithKey("anExperimentGroupInfo");
                TallyConfig::removeConfigureWithKey("anExperimentRPT");
            } else {
                configureExperimentWithString(*it->second.value());
            }
        }
    }
    // Comes after the store writes above, so a refresh that reads the store meets the new values.
    // In test mode only report_interval leads to one.
    if ((!testMode && (incoming.count("client_test") || incoming.count("test_report_interval"))) ||
        incoming.count("report_interval")) {
        TallyApp::sharedInstance().refreshLogSendInterval();
    }
}

// Maps three signature bytes to a number from 0 up to but not including 1: the top 20 bits times 2
// to the power of -20. Bytes 80 00 0F (hex) give 0x80000, that is 524288, and so 0.5. A missing or
// short signature gives 0, which falls into the first group with a share above zero.
double TallyWire::calcProbWithSigIndex(size_t index) const {
    const auto signature = TallyEnvelope::sharedInstance().signature();
    if (!signature || signature->size() < index + 5) {
        return 0;
    }
    // The first five hex digits of the five bytes: the first two and a half bytes.
    const uint32_t value = (uint32_t { (*signature)[index] } << 12) | (uint32_t { (*signature)[index + 1] } << 4) |
                           ((*signature)[index + 2] >> 4);
    return value * 9.5367431640625e-07;
}

namespace {
// std::getline reports no empty part after a final separator, so it is added by hand: "a|b|" gives
// three parts, the last one empty. This keeps the field count right when the last field is blank.
// Empty text gives no parts.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator)) {
        out.push_back(part);
    }
    if (!text.empty() && text.back() == separator) {
        out.emplace_back();
    }
    return out;
}
} // namespace

// Takes six fields split by '|', for example "SIG7|0.3,0.7|SIG13|0.5|RPT|30,60". With a first
// number of 0.4 the first share ends at 0.3 and the second at 1.0, so group 2 is chosen. With a
// second number of 0.2, below 0.5, that group's value applies: RPT is stored as 2 in the group
// info and anExperimentRPT as 60. Empty text or another number of fields leaves the earlier
// settings as they are.
void TallyWire::configureExperimentWithString(const std::string& text) {
    if (text.empty()) {
        return;
    }
    const auto fields = split(text, '|');
    if (fields.size() != 6) {
        fnd::log("ERROR: experiment params invalid.");
        return;
    }
    const auto shares = split(fields[1], ',');
    const auto values = split(fields[5], ',');
    std::optional<size_t> group;
    // Groups count from 1. Equal list lengths here, and the range check in the FIXED branch, keep
    // values[*group - 1] inside the list.
    if (fields[0] == "SIG7" && shares.size() == values.size()) {
        const double p = calcProbWithSigIndex(6);
        double sum = 0;
        for (size_t i = 0; i < shares.size(); ++i) {
            const double share = std::strtod(shares[i].c_str(), nullptr);
            // The small tolerance keeps a number right on a border from falling between two groups
            // through rounding in the sum. When the shares add up to less than p, no group is
            // chosen.
            if (p > sum - 0.000001 && p < sum + share) {
                group = i + 1;
                break;
            }
            sum += share;
        }
    } else if (fields[0] == "FIXED" && shares.size() <= values.size()) {
        const long chosen = std::strtol(fields[1].c_str(), nullptr, 10);
        if (chosen >= 1 && static_cast<size_t>(chosen) <= values.size()) {
            group = static_cast<size_t>(chosen);
        }
    } else {
        fnd::log("ERROR: unknow experiment group key");
    }
    std::optional<int64_t> chosenValue;
    if (group && fields[2] == "SIG13") {
        const double q = calcProbWithSigIndex(12);
        // Only part of the group takes part: 0.5 admits numbers below one half. Text that is not a
        // number reads as 0 and admits nobody.
        if (q < std::strtod(fields[3].c_str(), nullptr)) {
            if (fields[4] == "RPT") {
                chosenValue = std::strtoll(values[*group - 1].c_str(), nullptr, 10);
            } else {
                fnd::log("ERROR: unknow experiment test key");
            }
        }
    }
    // Starts from the stored dictionary, so entries under other keys survive the write at the end.
    fnd::DefaultsValue::Dictionary info;
    if (auto stored = TallyConfig::configureWithKey("anExperimentGroupInfo"); stored && stored->dictionary()) {
        info = *stored->dictionary();
    }
    if (fields[4] == "RPT") {
        if (group && chosenValue) {
            info.insert_or_assign("RPT", fnd::DefaultsValue(static_cast<int64_t>(*group)));
            TallyConfig::setConfigure(fnd::DefaultsValue(*chosenValue), "anExperimentRPT");
        } else {
            // Not being chosen ends an earlier participation: the group and its value are removed
            // together, so neither is left without the other.
            info.erase("RPT");
            TallyConfig::removeConfigureWithKey("anExperimentRPT");
        }
    }
    TallyConfig::setConfigure(fnd::DefaultsValue(info), "anExperimentGroupInfo");
}
