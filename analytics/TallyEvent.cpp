/*
 * Turns event, timed event, attribute and page calls into records or plain values and passes them
 * to AnWorkDispatch::sendEvent, with a type that tells TallyInternal::workEvent how to read them.
 * The short overloads fill in defaults and end in eventJob, sendTimedEvent or attributeEvent,
 * where the id is converted and checked before a record is made. Nothing is kept here: a begin and
 * its end are two separate messages, paired later in TallyInternal by id and label, id and primary
 * key, or page name.
 */
#include "analytics/TallyEvent.h"

#include "analytics/AnUtil.h"
#include "analytics/AnWorkDispatch.h"
#include "platform/foundation/Log.h"

namespace {

// Every text of a record passes through here as it enters (see AnUtil::utf8Text).
std::string text(const std::string& given) {
    return AnUtil::utf8Text(given);
}

std::optional<std::string> text(const std::optional<std::string>& given) {
    return given ? std::optional<std::string>(AnUtil::utf8Text(*given)) : std::nullopt;
}

// The start or the end of a timed event, with its label when it has one.
void sendTimedEvent(const std::string& eventId, const std::optional<std::string>& label, AnEventType type) {
    // The end record serves as a lookup key: TallyInternal::eventEnd finds the newest begin with
    // the same id and label, sets the duration on that begin and stores it. Both calls must
    // therefore convert their texts alike.
    const std::string id = text(eventId);
    if (!TallyEvent::validEventID(id)) {
        return;
    }
    auto record = std::make_shared<AnEvent>();
    record->event_id = id;
    // An empty label counts as none, so a begin with "" and an end without a label meet under the
    // same key.
    if (!AnUtil::isEmptyString(label)) {
        record->label = text(label);
    }
    AnWorkDispatch::sendEvent(record, type);
}
} // namespace

// The limit is in bytes, not characters: 42 three-byte characters (126 bytes) pass, 43 (129 bytes)
// do not. The methods here pass the converted id, so what is measured is what the record carries.
// An empty id is refused without a log line.
bool TallyEvent::validEventID(const std::string& eventId) {
    if (AnUtil::isEmptyString(eventId)) {
        return false;
    }
    if (eventId.size() <= 128) {
        return true;
    }
    fnd::log(fnd::stringFormat("ANLOG: (Warning) event_id (%s) max bytes length > %d", eventId.c_str(), 128));
    return false;
}

void TallyEvent::event(const std::string& eventId) {
    eventJob(eventId, std::nullopt, 1, 0);
}

void TallyEvent::event(const std::string& eventId, const std::string& label) {
    eventJob(eventId, label, 1, 0);
}

void TallyEvent::event(const std::string& eventId, int64_t acc) {
    eventJob(eventId, std::nullopt, acc, 0);
}

void TallyEvent::event(const std::string& eventId, const std::string& label, int64_t acc) {
    eventJob(eventId, label, acc, 0);
}

void TallyEvent::event_durations(const std::string& eventId, int32_t milliseconds) {
    eventJob(eventId, std::nullopt, 1, milliseconds);
}

void TallyEvent::event_label_durations(const std::string& eventId, const std::string& label, int32_t milliseconds) {
    eventJob(eventId, label, 1, milliseconds);
}

void TallyEvent::eventJob(const std::string& eventId, const std::optional<std::string>& label, int64_t acc,
                          int64_t du) {
    const std::string id = text(eventId);
    if (!validEventID(id)) {
        return;
    }
    auto record = std::make_shared<AnEvent>();
    record->event_id = id;
    if (label && !label->empty()) {
        record->label = text(label);
    }
    record->acc = acc;
    record->du = du;
    // A duration at the limit or over it drops the whole event, not the duration alone: 7199999 is
    // sent, 7200000 is not.
    if (du < kTallyMaxDurationMs) {
        AnWorkDispatch::sendEvent(record, AnEventType::Event);
    }
}

void TallyEvent::beginEvent(const std::string& eventId) {
    beginEvent(eventId, std::optional<std::string>());
}

void TallyEvent::endEvent(const std::string& eventId) {
    endEvent(eventId, std::optional<std::string>());
}

void TallyEvent::beginEvent(const std::string& eventId, const std::optional<std::string>& label) {
    sendTimedEvent(eventId, label, AnEventType::EventBegin);
}

void TallyEvent::endEvent(const std::string& eventId, const std::optional<std::string>& label) {
    sendTimedEvent(eventId, label, AnEventType::EventEnd);
}

void TallyEvent::beginEvent(const std::string& eventId, const std::string& primaryKey,
                            const TallyAttributes& attributes) {
    const std::string id = text(eventId);
    if (!validEventID(id) || AnUtil::isEmptyString(primaryKey) || attributes.empty()) {
        return;
    }
    if (auto record = AnEkv::initWithId(id, text(primaryKey), attributes, false)) {
        AnWorkDispatch::sendEvent(record, AnEventType::EkvBegin);
    }
}

void TallyEvent::endEvent_primarykey(const std::string& eventId, const std::string& primaryKey) {
    const std::string id = text(eventId);
    if (!validEventID(id)) {
        return;
    }
    // The end needs no attributes: ekvEnd matches on id and primary key, and the begin it finds,
    // with its own attributes, is the record stored. An empty key matches nothing there.
    if (auto record = AnEkv::initWithId(id, text(primaryKey), {}, false)) {
        AnWorkDispatch::sendEvent(record, AnEventType::EkvEnd);
    }
}

void TallyEvent::event(const std::string& eventId, const TallyAttributes& attributes) {
    attributeEvent(eventId, attributes, 0, false);
}

void TallyEvent::event(const std::string& eventId, const TallyAttributes& attributes, int32_t milliseconds) {
    attributeEvent(eventId, attributes, milliseconds, false);
}

void TallyEvent::gameEvent(const std::string& eventId, const TallyAttributes& attributes, int32_t milliseconds) {
    attributeEvent(eventId, attributes, milliseconds, true);
}

void TallyEvent::attributeEvent(const std::string& eventId, const TallyAttributes& attributes, int32_t milliseconds,
                                bool isGKV) {
    const std::string id = text(eventId);
    if (!validEventID(id) || attributes.empty()) {
        return;
    }
    // "__ct__" has a place beyond the ten ordinary attributes, except in a game event, where it
    // counts as one of them.
    const bool counted = !isGKV && attributes.count("__ct__");
    const size_t allowed = counted ? 11 : 10;
    TallyAttributes kept;
    if (attributes.size() <= allowed) {
        kept = attributes;
    } else {
        // With 12 attributes, "__ct__" among them, allowed is 11: it is copied first, then 10 of
        // the 11 others in iteration order, and the last is left out. The loop may stop before it
        // reaches "__ct__", hence the copy ahead of it.
        if (counted) {
            kept["__ct__"] = attributes.at("__ct__");
        }
        size_t others = 0;
        for (const auto& [key, value] : attributes) {
            if (others == 10) {
                break;
            }
            if (counted && key == "__ct__") {
                continue;
            }
            kept[key] = value;
            ++others;
        }
    }
    auto record = AnEkv::initWithId(id, std::nullopt, kept, isGKV);
    if (record && milliseconds >= 1) {
        record->du = milliseconds;
    }
    AnWorkDispatch::sendEvent(std::shared_ptr<AnEkv>(record), AnEventType::Ekv);
}

void TallyEvent::logPageView(const std::string& pageName, int32_t seconds) {
    if (AnUtil::isEmptyString(pageName) || seconds < 1) {
        return;
    }
    // The widening gives the pair the exact type workEvent looks for, as std::any_cast does not
    // convert between integer types.
    AnWorkDispatch::sendEvent(std::make_pair(text(pageName), static_cast<int64_t>(seconds)), AnEventType::PageView);
}

void TallyEvent::beginLogPageView(const std::string& pageName) {
    if (AnUtil::isEmptyString(pageName)) {
        return;
    }
    // The time is taken when workEvent handles the message; a second begin for the same page
    // overwrites the first.
    AnWorkDispatch::sendEvent(text(pageName), AnEventType::PageBegin);
}

void TallyEvent::endLogPageView(const std::string& pageName) {
    // An empty name needs no check here, since TallyInternal::pageEnd returns at once on one.
    AnWorkDispatch::sendEvent(text(pageName), AnEventType::PageEnd);
}
