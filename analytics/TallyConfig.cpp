/*
 * Typed reads, writes and running counts over one defaults store, the standard one unless a test
 * has set its own. The typed reads start from configureWithKey() and convert what they find; the
 * counters add to what integerWithKey() returns. Writes that go through end with synchronize() and
 * then a step of s_generation.
 */
#include "analytics/TallyConfig.h"

#include "analytics/AnProtocolData.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/UserDefaults.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<fnd::UserDefaults*> s_testStore { nullptr };
std::atomic<uint64_t> s_generation { 1 };
} // namespace

uint64_t TallyConfig::generation() {
    return s_generation.load();
}

fnd::UserDefaults& TallyConfig::store() {
    fnd::UserDefaults* store = s_testStore.load();
    return store ? *store : fnd::UserDefaults::standard();
}

void TallyConfig::setStoreForTesting(fnd::UserDefaults* store) {
    s_testStore.store(store);
    // Another store holds other values, so whatever was parsed from the previous one goes stale,
    // as after a write.
    ++s_generation;
}

std::optional<fnd::DefaultsValue> TallyConfig::configureWithKey(const std::string& key) {
    return store().object(key);
}

void TallyConfig::setConfigure(const fnd::DefaultsValue& value, const std::string& key) {
    if (key.empty()) {
        return;
    }
    store().setValue(key, value);
    store().synchronize();
    // Stepped after the write: stepped before it, a reader could parse the old value and keep it
    // under the new number.
    ++s_generation;
}

void TallyConfig::removeConfigureWithKey(const std::string& key) {
    if (key.empty()) {
        return;
    }
    store().removeObject(key);
    store().synchronize();
    ++s_generation;
}

std::optional<std::string> TallyConfig::stringWithKey(const std::string& key) {
    auto value = configureWithKey(key);
    if (!value) {
        return std::nullopt;
    }
    return value->textOrNumberText();
}

std::optional<int64_t> TallyConfig::integerWithKey(const std::string& key) {
    auto value = configureWithKey(key);
    if (!value) {
        return std::nullopt;
    }
    // Integers are taken directly, since a double holds whole numbers exactly only up to 2^53.
    if (auto integer = value->integer()) {
        return *integer;
    }
    if (auto number = value->number()) {
        return static_cast<int64_t>(*number);
    }
    if (const auto* text = value->text()) {
        char* end = nullptr;
        // Leading digits are enough: "12ab" gives 12. A text with none, such as "ab", gives 0, not
        // none.
        const long long parsed = std::strtoll(text->c_str(), &end, 10);
        if (end != text->c_str()) {
            return parsed;
        }
        return 0;
    }
    return std::nullopt;
}

std::optional<double> TallyConfig::doubleWithKey(const std::string& key) {
    auto value = configureWithKey(key);
    if (!value) {
        return std::nullopt;
    }
    if (auto number = value->number()) {
        return *number;
    }
    if (const auto* text = value->text()) {
        // A text that does not start with a number gives 0, not none.
        return std::strtod(text->c_str(), nullptr);
    }
    return std::nullopt;
}

void TallyConfig::incrementRequest(bool success, int32_t usedTimeMs) {
    const std::string key = success ? "anSuccessfulRequests" : "anFailedRequests";
    store().setInteger(key, integerWithKey(key).value_or(0) + 1);
    // A time below 1 ms leaves the last stored one in place.
    if (usedTimeMs >= 1) {
        store().setInteger("anLastRequestSpentMS", usedTimeMs);
    }
    store().synchronize();
    ++s_generation;
}

void TallyConfig::setLastPostDate() {
    store().setString("lastPostDate", AnProtocolData::dateString());
    store().setDouble("lastPostInterval", fnd::now());
    store().synchronize();
    ++s_generation;
}

void TallyConfig::accumulateCount(int64_t count, const std::string& key) {
    if (key.empty()) {
        return;
    }
    store().setInteger(key, integerWithKey(key).value_or(0) + count);
    store().synchronize();
    ++s_generation;
}
