#pragma once

#include "analytics/AnJson.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// An attribute value of an event: text, or a number for game events.
using TallyValue = std::variant<std::string, int64_t, double>;
using TallyAttributes = std::map<std::string, TallyValue>;

// What every analytics record has: its creation time, its kind and the session it belongs
// to. Records are archived into the cache file under the keys named in each encoder.
class AnBaseEvent {
public:
    virtual ~AnBaseEvent() = default;

    double ts { 0 };  // seconds since 1970
    std::string type; // "event", "ekv", "gkv", "error", "terminate"
    std::string date; // "yyyy-MM-dd" at creation
    std::string time; // "HH:mm:ss" at creation
    std::optional<std::string> session_id;
    bool sendingFlag { false };

    virtual void outputUMLog() const {}
    virtual fnd::ArchiveValue archive() const = 0;
    // The record as a dictionary: "date", "time" and "session_id" (when set) here, with
    // what each kind adds.
    virtual AnJsonValue::Object attributes() const;
    bool operator==(const AnBaseEvent& other) const;
    // ts as an unsigned integer: records of one kind and time are equal.
    uint64_t hash() const { return static_cast<uint64_t>(ts); }

protected:
    explicit AnBaseEvent(std::string kind);
    void encodeBase(fnd::KeyedArchiver& coder) const;
    void decodeBase(fnd::KeyedUnarchiver& coder);
};

class AnEvent : public AnBaseEvent {
public:
    static constexpr const char* kClassName = "AnEvent";
    AnEvent() : AnBaseEvent("event") {}

    std::string event_id;
    std::optional<std::string> label;
    int64_t acc { 0 };
    int64_t du { 0 }; // milliseconds
    TallyAttributes values;

    void updateDu();
    void outputUMLog() const override;
    AnJsonValue::Object attributes() const override;
    fnd::ArchiveValue archive() const override { return fnd::archiveObject(*this); }
    void encodeWithCoder(fnd::KeyedArchiver& coder) const;
    static AnEvent initWithCoder(fnd::KeyedUnarchiver& coder);
};

class AnEkv : public AnBaseEvent {
public:
    static constexpr const char* kClassName = "AnEkv";
    AnEkv() : AnBaseEvent("ekv") {}

    // None when a key of the values is reserved ("id", "ts" or "du").
    static std::shared_ptr<AnEkv> initWithId(const std::string& id, const std::optional<std::string>& key,
                                             const TallyAttributes& values, bool isGKV);
    // The accepted entries, keys and texts cut to their byte limits. A refused entry is
    // logged with the key's limit as `keyLimitWording` (128 or 64) names it.
    static TallyAttributes processDictionary(const TallyAttributes& values, bool isGKV);
    static TallyAttributes processDictionary(const TallyAttributes& values, bool isGKV, int keyLimitWording);

    std::string id;
    std::optional<std::string> key;
    TallyAttributes values;
    int32_t du { 0 }; // milliseconds

    void updateDu();
    void outputUMLog() const override;
    AnJsonValue::Object attributes() const override;
    fnd::ArchiveValue archive() const override { return fnd::archiveObject(*this); }
    void encodeWithCoder(fnd::KeyedArchiver& coder) const;
    static AnEkv initWithCoder(fnd::KeyedUnarchiver& coder);
};

class AnError : public AnBaseEvent {
public:
    static constexpr const char* kClassName = "AnError";
    AnError() : AnBaseEvent("error") {}

    std::string context; // the crash report

    void outputUMLog() const override;
    AnJsonValue::Object attributes() const override;
    fnd::ArchiveValue archive() const override { return fnd::archiveObject(*this); }
    void encodeWithCoder(fnd::KeyedArchiver& coder) const;
    static AnError initWithCoder(fnd::KeyedUnarchiver& coder);
};

class AnTerminate : public AnBaseEvent {
public:
    static constexpr const char* kClassName = "AnTerminate";
    explicit AnTerminate(double seconds = 0) : AnBaseEvent("terminate"), duration(seconds) {}

    double duration { 0 };                                  // seconds
    std::vector<std::pair<std::string, int64_t>> pageViews; // name and seconds
    double latitude { 0 };
    double longitude { 0 };
    int64_t gps_time { 0 }; // milliseconds since 1970

    bool hasGPSInfo() const { return latitude != 0 && longitude != 0 && gps_time > 0; }
    void outputUMLog() const override;
    AnJsonValue::Object attributes() const override;
    fnd::ArchiveValue archive() const override { return fnd::archiveObject(*this); }
    void encodeWithCoder(fnd::KeyedArchiver& coder) const;
    static AnTerminate initWithCoder(fnd::KeyedUnarchiver& coder);
};

using AnRecord = std::shared_ptr<AnBaseEvent>;

// How every mutable array of the component describes itself (a log line never shows the
// elements themselves): "<retain count,element count,address>," and then "[address--hash] "
// for each element, the hash cut to 32 bits.
template <typename T>
const void* anElementAddress(const std::shared_ptr<T>& element) {
    return element.get();
}
template <typename T>
const void* anElementAddress(const T& element) {
    return &element;
}

template <typename Element, typename Hash>
std::string mutableArrayDescription(const std::vector<Element>& array, long retainCount, Hash hashOf) {
    std::string items;
    for (const auto& element : array) {
        items += fnd::stringFormat("[%p--%d] ", anElementAddress(element),
                                   static_cast<int>(static_cast<uint32_t>(hashOf(element))));
    }
    return fnd::stringFormat("<%d,%d,%p>,", static_cast<int>(retainCount), static_cast<int>(array.size()),
                             static_cast<const void*>(&array)) +
           items;
}

// The cache file's form of a container: a keyed archive of the records in order. Reading
// keeps the records that decode and drops the others.
fnd::Result<fnd::Data> archiveRecords(const std::vector<AnRecord>& records);
std::vector<AnRecord> unarchiveRecords(const fnd::Data& bytes);
