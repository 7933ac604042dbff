#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace fnd {

// A thread-safe map from text keys to values that drops entries on its own to stay
// within a total cost and an object count.
//
// Design notes:
//  1. Each entry carries the cost its owner gave it (bytes, pixels: the cache does not
//     care). A limit of 0 means no limit; both limits start at 0.
//  2. When an insertion or a lowered limit takes the cache over either limit, the least
//     recently used entries leave first until both hold again. Reading an entry counts
//     as using it. An entry that alone costs more than the limit is not kept at all.
//  3. Values are copied in and out under the lock; caches hold shared pointers, so a
//     copy is cheap and an evicted value lives on with whoever still holds it.
template <class Value>
class Cache {
public:
    explicit Cache(std::string name = {}) : m_name(std::move(name)) {}

    void setObject(const std::string& key, Value value, uint64_t cost = 0) {
        std::lock_guard lock(m_mutex);
        removeLocked(key);
        if (m_totalCostLimit > 0 && cost > m_totalCostLimit) {
            return;
        }
        m_order.push_front(key);
        m_entries.emplace(key, Entry { std::move(value), cost, m_order.begin() });
        m_totalCost += cost;
        trimLocked();
    }

    std::optional<Value> object(const std::string& key) {
        std::lock_guard lock(m_mutex);
        auto it = m_entries.find(key);
        if (it == m_entries.end()) {
            return std::nullopt;
        }
        m_order.splice(m_order.begin(), m_order, it->second.position);
        return it->second.value;
    }

    void removeObject(const std::string& key) {
        std::lock_guard lock(m_mutex);
        removeLocked(key);
    }

    void removeAllObjects() {
        std::lock_guard lock(m_mutex);
        m_entries.clear();
        m_order.clear();
        m_totalCost = 0;
    }

    uint64_t totalCostLimit() const {
        std::lock_guard lock(m_mutex);
        return m_totalCostLimit;
    }
    void setTotalCostLimit(uint64_t limit) {
        std::lock_guard lock(m_mutex);
        m_totalCostLimit = limit;
        trimLocked();
    }
    uint64_t countLimit() const {
        std::lock_guard lock(m_mutex);
        return m_countLimit;
    }
    void setCountLimit(uint64_t limit) {
        std::lock_guard lock(m_mutex);
        m_countLimit = limit;
        trimLocked();
    }

    uint64_t totalCost() const {
        std::lock_guard lock(m_mutex);
        return m_totalCost;
    }
    size_t count() const {
        std::lock_guard lock(m_mutex);
        return m_entries.size();
    }

    std::string name() const {
        std::lock_guard lock(m_mutex);
        return m_name;
    }
    void setName(std::string name) {
        std::lock_guard lock(m_mutex);
        m_name = std::move(name);
    }

private:
    struct Entry {
        Value value;
        uint64_t cost;
        std::list<std::string>::iterator position; // in m_order
    };

    void removeLocked(const std::string& key) {
        auto it = m_entries.find(key);
        if (it == m_entries.end()) {
            return;
        }
        m_totalCost -= it->second.cost;
        m_order.erase(it->second.position);
        m_entries.erase(it);
    }

    void trimLocked() {
        while (!m_order.empty() && ((m_totalCostLimit > 0 && m_totalCost > m_totalCostLimit) ||
                                    (m_countLimit > 0 && m_entries.size() > m_countLimit))) {
            std::string victim = m_order.back();
            removeLocked(victim);
        }
    }

    mutable std::mutex m_mutex; // guards everything below
    std::string m_name;
    std::unordered_map<std::string, Entry> m_entries;
    std::list<std::string> m_order; // most recently used first
    uint64_t m_totalCost { 0 };
    uint64_t m_totalCostLimit { 0 };
    uint64_t m_countLimit { 0 };
};

} // namespace fnd
