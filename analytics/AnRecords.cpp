/*
 * Builds, logs and serialises the analytics records and restores them from the cache file. A
 * record stamps itself with the current time when constructed, has its fields filled in by its
 * owner, and can have its duration measured by updateDu(). From there it takes one of two forms:
 * attributes() gives a JSON object, while encodeWithCoder() gives the archived form that
 * archiveRecords() collects. unarchiveRecords() goes the other way and picks the initWithCoder()
 * to run by the archived class name. The key strings in each encoder and its decoder are the file
 * format, so they must change together.
 */
#include "analytics/AnRecords.h"

#include "analytics/AnProtocolData.h"
#include "analytics/AnUtil.h"
#include "analytics/TallyApp.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"

#include <cmath>
#include <limits>

namespace {

// The pointer belongs to `text` and is good only while that optional is unchanged, so use it
// directly in a format call and do not keep it.
const char* orNull(const std::optional<std::string>& text) {
    return text ? text->c_str() : "(null)";
}

// Keeps the kind of each value, so that valuesFrom() can restore the same variant alternative. The
// last branch can only be a double, because TallyValue has three alternatives.
fnd::ArchiveValue archiveValues(const TallyAttributes& values) {
    fnd::ArchiveValue::Dictionary out;
    for (const auto& [key, value] : values) {
        if (const auto* text = std::get_if<std::string>(&value)) {
            out[key] = fnd::ArchiveValue(*text);
        } else if (const auto* integer = std::get_if<int64_t>(&value)) {
            out[key] = fnd::ArchiveValue(*integer);
        } else {
            out[key] = fnd::ArchiveValue(std::get<double>(value));
        }
    }
    return fnd::ArchiveValue(std::move(out));
}

// Inverse of archiveValues(). Anything but a dictionary gives an empty map, and an entry that is
// neither text nor a number is skipped without affecting its neighbours.
TallyAttributes valuesFrom(const fnd::ArchiveValue& value) {
    TallyAttributes out;
    if (const auto* dictionary = value.dictionary()) {
        for (const auto& [key, item] : *dictionary) {
            if (const auto* text = item.text()) {
                // The integer is asked for before the general number, so an entry that answers to
                // both comes back as int64_t and not as a double.
                out[key] = *text;
            } else if (auto integer = item.integer()) {
                out[key] = *integer;
            } else if (auto number = item.number()) {
                out[key] = *number;
            }
        }
    }
    return out;
}

// Missing and non-text values both become nullopt, which leaves the caller to choose between ""
// through value_or() and a field that stays unset.
std::optional<std::string> optionalText(const fnd::ArchiveValue& value) {
    if (const auto* text = value.text()) {
        return *text;
    }
    return std::nullopt;
}

// For log lines only: a = "x" and b = 2 give "{ a = x; b = 2; }", and an empty map gives "{ }".
// Doubles go through %g, which keeps six significant digits.
std::string describeValues(const TallyAttributes& values) {
    std::string out = "{";
    for (const auto& [key, value] : values) {
        out += " " + key + " = ";
        if (const auto* text = std::get_if<std::string>(&value)) {
            out += *text;
        } else if (const auto* integer = std::get_if<int64_t>(&value)) {
            out += std::to_string(*integer);
        } else {
            out += fnd::stringFormat("%g", std::get<double>(value));
        }
        out += ";";
    }
    return out + " }";
}

AnJsonValue jsonOf(const TallyValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return AnJsonValue(*text);
    }
    if (const auto* integer = std::get_if<int64_t>(&value)) {
        return AnJsonValue(*integer);
    }
    return AnJsonValue(std::get<double>(value));
}

// Milliseconds from `ts` to now, cut toward zero and held within 32 bits.
int64_t millisecondsSince(double ts) {
    const double ms = std::trunc((fnd::now() - ts) * 1000);
    // The limits are tested while the value is still a double, before the cast. A ts of 1.5
    // seconds ago gives 1500; one more than about 24.8 days old gives 2147483647. The result is
    // negative when the clock has been set back behind ts.
    if (ms > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    if (ms < std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int64_t>(ms);
}

} // namespace

// The decoders also come through here, since they start from a default-constructed record;
// decodeBase() then replaces the present time with the stored one.
AnBaseEvent::AnBaseEvent(std::string kind)
    : ts(fnd::now()), type(std::move(kind)), date(AnProtocolData::dateString()), time(AnProtocolData::timeString()) {}

// ts is left to the derived kinds, which decide whether and how to add it. An unset session_id
// produces no key at all, not an empty text.
AnJsonValue::Object AnBaseEvent::attributes() const {
    AnJsonValue::Object out;
    out["date"] = AnJsonValue(date);
    out["time"] = AnJsonValue(time);
    if (session_id) {
        out["session_id"] = AnJsonValue(*session_id);
    }
    return out;
}

// typeid looks at the dynamic type, so an AnEvent and an AnEkv created at the same instant differ.
// Nothing but ts is compared within a kind: two events with different event_id values and the same
// ts are equal.
bool AnBaseEvent::operator==(const AnBaseEvent& other) const {
    return typeid(*this) == typeid(other) && ts == other.ts;
}

void AnBaseEvent::encodeBase(fnd::KeyedArchiver& coder) const {
    coder.encodeDouble(ts, "self.ts");
    coder.encodeObject(type, "self.type");
    coder.encodeObject(date, "self.date");
    coder.encodeObject(time, "self.time");
    // Written only when set, so that decodeBase() finds no value and restores an unset session
    // instead of an empty one.
    if (session_id) {
        coder.encodeObject(*session_id, "self.session_id");
    }
    coder.encodeBool(sendingFlag, "self.sendingFlag");
}

void AnBaseEvent::decodeBase(fnd::KeyedUnarchiver& coder) {
    ts = coder.decodeDoubleForKey("self.ts");
    // Without a stored type the one given by the constructor stays. For AnEkv the stored text
    // matters: it is what tells a "gkv" record from an "ekv" one after reading.
    if (auto text = optionalText(coder.decodeObjectForKey("self.type"))) {
        type = *text;
    }
    // A missing date or time is set to "" here; otherwise the record would keep the moment of
    // decoding, which the constructor put there.
    date = optionalText(coder.decodeObjectForKey("self.date")).value_or("");
    time = optionalText(coder.decodeObjectForKey("self.time")).value_or("");
    session_id = optionalText(coder.decodeObjectForKey("self.session_id"));
    sendingFlag = coder.decodeBoolForKey("self.sendingFlag");
}

// ---- AnEvent ----

void AnEvent::updateDu() {
    // Measures from the record's creation, so ts must not be changed in between. A second call
    // replaces the earlier duration and does not add to it.
    du = millisecondsSince(ts);
}

void AnEvent::outputUMLog() const {
    if (!anLogEnabled()) {
        return;
    }
    // Label and duration are added only when they carry something: an empty label or a du below 1
    // leaves no trace in the line.
    std::string text = fnd::stringFormat("session_id=%s, event=%s", orNull(session_id), event_id.c_str());
    if (label && !label->empty()) {
        text += ", label=" + *label;
    }
    if (du >= 1) {
        text += fnd::stringFormat(", du=%lld", static_cast<long long>(du));
    }
    fnd::log("ANLOG: event: " + text);
}

// Extends the base dictionary. Optional parts are left out when empty or below 1, so a reader has
// to treat a missing "label", "values", "acc" or "du" as not given. The attributes sit in their
// own "values" object here, unlike in AnEkv, where they are laid flat beside the record's fields.
AnJsonValue::Object AnEvent::attributes() const {
    AnJsonValue::Object out = AnBaseEvent::attributes();
    if (label && !label->empty()) {
        std::string text = *label;
        // size() counts bytes, not characters. Only the local copy is cut; the member keeps its
        // full length, so the warning is repeated on each call for the same record.
        if (text.size() > 256) {
            fnd::log(fnd::stringFormat("(Warning) Tally event label (%s) max bytes length > %d", text.c_str(), 256));
            text = AnUtil::getString(text, 256);
        }
        out["label"] = AnJsonValue(text);
    }
    if (!values.empty()) {
        AnJsonValue::Object items;
        for (const auto& [key, value] : values) {
            items[key] = jsonOf(value);
        }
        out["values"] = AnJsonValue(std::move(items));
    }
    // ts is cut to whole seconds before the test, so any time under one second counts as unset and
    // is omitted.
    if (static_cast<int64_t>(ts) != 0) {
        out["ts"] = AnJsonValue(static_cast<int64_t>(ts));
    }
    out["tag"] = AnJsonValue(event_id);
    if (acc >= 1) {
        out["acc"] = AnJsonValue(acc);
    }
    if (du >= 1) {
        out["du"] = AnJsonValue(du);
    }
    return out;
}

// Counts and durations keep their 64 bits in the cache file.
void AnEvent::encodeWithCoder(fnd::KeyedArchiver& coder) const {
    encodeBase(coder);
    coder.encodeObject(event_id, "self.event_id");
    // An empty label is still written and comes back as an empty text; only an unset one is
    // skipped.
    if (label) {
        coder.encodeObject(*label, "self.label");
    }
    coder.encodeInt64(acc, "self.acc");
    coder.encodeInt64(du, "self.du");
    coder.encodeObject(archiveValues(values), "self.values");
}

// decodeBase() has to read the same keys encodeBase() wrote; the fields of this kind follow, with
// "" or an unset label where the archive holds no text.
AnEvent AnEvent::initWithCoder(fnd::KeyedUnarchiver& coder) {
    AnEvent event;
    event.decodeBase(coder);
    event.event_id = optionalText(coder.decodeObjectForKey("self.event_id")).value_or("");
    event.label = optionalText(coder.decodeObjectForKey("self.label"));
    event.acc = coder.decodeInt64ForKey("self.acc");
    event.du = coder.decodeInt64ForKey("self.du");
    event.values = valuesFrom(coder.decodeObjectForKey("self.values"));
    return event;
}

// ---- AnEkv ----

std::shared_ptr<AnEkv> AnEkv::initWithId(const std::string& id, const std::optional<std::string>& key,
                                         const TallyAttributes& values, bool isGKV) {
    // attributes() puts the entries on the same level as the record's own "id", "ts" and "du", so
    // an entry with one of these names would collide with them. The whole record is refused, not
    // just the entry, and callers must be ready for a null pointer.
    for (const char* reserved : { "id", "ts", "du" }) {
        if (values.count(reserved)) {
            fnd::log("ANLOG: (ERROR) 关键字id, ts, du是友盟SDK保留字段，不能作为key使用。");
            return nullptr;
        }
    }
    auto record = std::make_shared<AnEkv>();
    record->id = id;
    record->key = key;
    // The constructor always sets "ekv", so the kind is settled here. attributes() later reads it
    // back from `type` to choose the rules for the values.
    record->type = isGKV ? "gkv" : "ekv";
    record->values = processDictionary(values, isGKV);
    return record;
}

// 64 or 128 is only the number quoted in the log line; the cut itself is made at 128 bytes for
// both kinds.
TallyAttributes AnEkv::processDictionary(const TallyAttributes& values, bool isGKV) {
    return processDictionary(values, isGKV, isGKV ? 64 : 128);
}

TallyAttributes AnEkv::processDictionary(const TallyAttributes& values, bool isGKV, int keyLimitWording) {
    const std::string refused = fnd::stringFormat("ANLOG: (ERROR) Tally event's keys and values must be string ,key's "
                                                  "max length %d and value's max length 256",
                                                  keyLimitWording);
    // An entry named "__ct__" raises the allowance by one, from 10 to 11.
    const size_t allowed = values.count("__ct__") ? 11 : 10;
    TallyAttributes out;
    size_t seen = 0;
    for (const auto& [key, value] : values) {
        // The map is walked in key order, so the entries with the smallest keys are the ones kept.
        // With twelve keys "a" to "l" and no "__ct__", "a" to "j" are looked at and "k" and "l"
        // are dropped without a log line. An entry refused further down has already used up its
        // place.
        if (seen++ >= allowed) {
            break;
        }
        // Two long keys that agree after the cut end up under one entry, and the later one in key
        // order replaces the earlier.
        const std::string cutKey = AnUtil::getString(AnUtil::utf8Text(key), 128);
        const auto* text = std::get_if<std::string>(&value);
        // Game events keep their numbers as they are, and their texts are converted but not
        // shortened. The stricter rules below, text only and at most 256 bytes, apply to the other
        // kind.
        if (isGKV) {
            out[cutKey] = text ? TallyValue(AnUtil::utf8Text(*text)) : value;
            continue;
        }
        if (!text) {
            fnd::log(refused);
            continue;
        }
        out[cutKey] = AnUtil::getString(AnUtil::utf8Text(*text), 256);
    }
    return out;
}

void AnEkv::updateDu() {
    // millisecondsSince() already holds its result within 32 bits, so this narrowing loses
    // nothing.
    du = static_cast<int32_t>(millisecondsSince(ts));
}

void AnEkv::outputUMLog() const {
    if (!anLogEnabled()) {
        return;
    }
    std::string text = fnd::stringFormat("session_id=%s, id=%s", orNull(session_id), id.c_str());
    if (du >= 1) {
        text += fnd::stringFormat(", duration=%d", du);
    }
    if (key && !key->empty()) {
        text += ",key=" + *key;
    }
    if (!values.empty()) {
        text += ",values=" + describeValues(values);
    }
    // `type` names the line, so game events appear as "gkv" and the others as "ekv".
    fnd::log("ANLOG: " + type + ": " + text);
}

// Does not call the base version: "date", "time" and "session_id" are not part of this form. "du"
// and "ts" are stored after the entries and would therefore replace entries of the same name,
// whereas "id" is stored before them.
AnJsonValue::Object AnEkv::attributes() const {
    AnJsonValue::Object out;
    out["id"] = AnJsonValue(id);
    TallyAttributes firstTen;
    for (const auto& [name, value] : values) {
        // Takes at most ten entries, again the smallest keys first, before the rules are applied
        // to them.
        if (firstTen.size() == 10) {
            break;
        }
        firstTen[name] = value;
    }
    // The rules run again although initWithId() applied them, because `values` is a public field
    // and can also have been filled from the cache file, where nothing checks it.
    for (const auto& [name, value] : processDictionary(firstTen, type == "gkv", 64)) {
        out[name] = jsonOf(value);
    }
    if (du >= 1) {
        out["du"] = AnJsonValue(static_cast<int64_t>(du));
    }
    out["ts"] = AnJsonValue(static_cast<int64_t>(ts));
    return out;
}

void AnEkv::encodeWithCoder(fnd::KeyedArchiver& coder) const {
    encodeBase(coder);
    // Stored as 32 bits to match the field, and read back with the 32-bit call; AnEvent uses the
    // 64-bit pair under the same key name.
    coder.encodeInt32(du, "self.du");
    coder.encodeObject(id, "self.id");
    if (key) {
        coder.encodeObject(*key, "self.key");
    }
    coder.encodeObject(archiveValues(values), "self.values");
}

AnEkv AnEkv::initWithCoder(fnd::KeyedUnarchiver& coder) {
    AnEkv record;
    record.decodeBase(coder);
    record.du = coder.decodeInt32ForKey("self.du");
    record.id = optionalText(coder.decodeObjectForKey("self.id")).value_or("");
    record.key = optionalText(coder.decodeObjectForKey("self.key"));
    record.values = valuesFrom(coder.decodeObjectForKey("self.values"));
    return record;
}

// ---- AnError ----

void AnError::outputUMLog() const {
    if (anLogEnabled()) {
        // The context is appended after formatting, so a percent sign in the crash text is not
        // taken for a format directive by stringFormat().
        fnd::log("ANLOG: error: " + fnd::stringFormat("session_id=%s, context=", orNull(session_id)) + context);
    }
}

// The context goes in whole; unlike labels and attribute texts, it is not cut to a byte limit.
AnJsonValue::Object AnError::attributes() const {
    AnJsonValue::Object out = AnBaseEvent::attributes();
    out["message_type"] = AnJsonValue("error");
    out["context"] = AnJsonValue(context);
    return out;
}

void AnError::encodeWithCoder(fnd::KeyedArchiver& coder) const {
    encodeBase(coder);
    coder.encodeObject(context, "self.context");
}

AnError AnError::initWithCoder(fnd::KeyedUnarchiver& coder) {
    AnError record;
    record.decodeBase(coder);
    record.context = optionalText(coder.decodeObjectForKey("self.context")).value_or("");
    return record;
}

// ---- AnTerminate ----

void AnTerminate::outputUMLog() const {
    if (!anLogEnabled()) {
        return;
    }
    std::string text = fnd::stringFormat("session_id=%s, duration=%f", orNull(session_id), duration);
    if (!pageViews.empty()) {
        // The retain count is given as a fixed 1. The hash joins name and seconds, and since
        // std::hash differs between library implementations, the printed numbers serve only for
        // comparing lines from the same build.
        text += ",pageViews=" + mutableArrayDescription(pageViews, 1, [](const std::pair<std::string, int64_t>& view) {
                    return std::hash<std::string>()(view.first) ^ static_cast<uint64_t>(view.second);
                });
    }
    fnd::log("ANLOG: session: " + text);
}

AnJsonValue::Object AnTerminate::attributes() const {
    AnJsonValue::Object out = AnBaseEvent::attributes();
    out["duration"] = AnJsonValue(duration);
    if (!pageViews.empty()) {
        AnJsonValue::Array activities;
        // Each page view becomes a two-element array, so ("Home", 12) and ("Cart", 5) give
        // [["Home",12],["Cart",5]]. The order of the views is kept.
        for (const auto& [name, seconds] : pageViews) {
            activities.emplace_back(AnJsonValue::Array { AnJsonValue(name), AnJsonValue(seconds) });
        }
        out["activities"] = AnJsonValue(std::move(activities));
    }
    // Zero stands for an unknown coordinate, and the two are sent together or not at all. gps_time
    // is judged separately below, so it can appear without a position.
    if (latitude != 0 && longitude != 0) {
        out["lat"] = AnJsonValue(latitude);
        out["lng"] = AnJsonValue(longitude);
    }
    if (gps_time >= 1) {
        out["gps_time"] = AnJsonValue(gps_time);
    }
    return out;
}

void AnTerminate::encodeWithCoder(fnd::KeyedArchiver& coder) const {
    encodeBase(coder);
    coder.encodeDouble(duration, "self.duration");
    // Stored as an array of [name, seconds] pairs, in that order, which the decoder relies on. The
    // array is written even when there are no views.
    fnd::ArchiveValue::Array views;
    for (const auto& [name, seconds] : pageViews) {
        fnd::ArchiveValue::Array pair;
        pair.reserve(2);
        pair.emplace_back(name);
        pair.emplace_back(seconds);
        views.emplace_back(std::move(pair));
    }
    coder.encodeObject(fnd::ArchiveValue(std::move(views)), "self.pageViews");
    coder.encodeDouble(latitude, "self.latitude");
    coder.encodeDouble(longitude, "self.longitude");
    coder.encodeInt64(gps_time, "self.gps_time");
}

AnTerminate AnTerminate::initWithCoder(fnd::KeyedUnarchiver& coder) {
    AnTerminate record;
    record.decodeBase(coder);
    record.duration = coder.decodeDoubleForKey("self.duration");
    if (const auto* views = coder.decodeObjectForKey("self.pageViews").array()) {
        for (const auto& view : *views) {
            const auto* pair = view.array();
            // The size is tested before the elements are indexed. A pair of the wrong length or
            // with the wrong kinds is left out alone; the views around it are still restored.
            if (pair && pair->size() == 2 && (*pair)[0].text() && (*pair)[1].integer()) {
                record.pageViews.emplace_back(*(*pair)[0].text(), *(*pair)[1].integer());
            }
        }
    }
    record.latitude = coder.decodeDoubleForKey("self.latitude");
    record.longitude = coder.decodeDoubleForKey("self.longitude");
    record.gps_time = coder.decodeInt64ForKey("self.gps_time");
    return record;
}

// ---- Containers ----

fnd::Result<fnd::Data> archiveRecords(const std::vector<AnRecord>& records) {
    // Each record archives itself through the virtual archive(), so a mixed list needs no switch
    // here. The pointers are used unchecked and must not be null. A failure to archive is handed
    // to the caller in the Result.
    fnd::ArchiveValue::Array array;
    array.reserve(records.size());
    for (const auto& record : records) {
        array.push_back(record->archive());
    }
    return fnd::archivedData(fnd::ArchiveValue(std::move(array)));
}

namespace {

// Turns a failed decode into a null pointer, which unarchiveRecords() takes as a record to drop.
template <typename T>
AnRecord decodeAs(const fnd::ArchiveValue& value) {
    auto object = fnd::objectFromValue<T>(value);
    if (!object) {
        return nullptr;
    }
    return std::make_shared<T>(std::move(*object));
}

} // namespace

std::vector<AnRecord> unarchiveRecords(const fnd::Data& bytes) {
    std::vector<AnRecord> out;
    auto root = fnd::unarchiveValue(bytes);
    // Unreadable bytes and a root that is not an array both give an empty list, so the caller
    // cannot tell them from a cache without records.
    if (!root || !root->array()) {
        return out;
    }
    for (const auto& item : *root->array()) {
        const auto* object = item.object();
        if (!object) {
            continue;
        }
        AnRecord record;
        // A new record kind needs its own branch here. With no match `record` stays null and the
        // item is dropped, even though it was archived correctly.
        if (object->className == AnEvent::kClassName) {
            record = decodeAs<AnEvent>(item);
        } else if (object->className == AnEkv::kClassName) {
            record = decodeAs<AnEkv>(item);
        } else if (object->className == AnError::kClassName) {
            record = decodeAs<AnError>(item);
        } else if (object->className == AnTerminate::kClassName) {
            record = decodeAs<AnTerminate>(item);
        }
        if (record) {
            out.push_back(std::move(record));
        }
    }
    return out;
}
