#include "tools/appserver/LoginThrottle.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace appsrv {

std::string LoginThrottle::pairKey(const std::string& phone, const std::string& address) {
    return phone + '\n' + address;
}

double LoginThrottle::waitSeconds(const std::string& phone, const std::string& address, double now, Attempt attempt) {
    std::lock_guard lock(m_mutex);
    const Record* pair = liveRecord(m_byPair, pairKey(phone, address), now);
    double wait = std::max(waitFor(pair, m_policy.freeFailures, now),
                           waitFor(liveRecord(m_byAddress, address, now), m_policy.freeAddressFailures, now));
    if (attempt == Attempt::Login) {
        const Record* number = liveRecord(m_byPhone, phone, now);
        // An address that has not failed on the number is not held up by those that have,
        // unless they are a crowd: then a fresh address would be a fresh guess.
        if (number && (pair || number->addresses >= m_policy.crowdAddresses)) {
            wait = std::max(wait, waitFor(number, m_policy.freeNumberFailures, now));
        }
    }
    return wait;
}

void LoginThrottle::failed(const std::string& phone, const std::string& address, double now) {
    std::lock_guard lock(m_mutex);
    if (!phone.empty()) {
        bool newAddress = count(m_byPair, pairKey(phone, address), now);
        count(m_byPhone, phone, now);
        if (newAddress) {
            ++m_byPhone[phone].addresses;
        }
    }
    count(m_byAddress, address, now);
}

void LoginThrottle::succeeded(const std::string& phone, const std::string& address) {
    std::lock_guard lock(m_mutex);
    m_byPair.erase(pairKey(phone, address));
}

LoginThrottle::Record* LoginThrottle::liveRecord(Records& records, const std::string& key, double now) {
    auto it = records.find(key);
    if (it == records.end()) {
        return nullptr;
    }
    if (now - it->second.lastFailure >= m_policy.forgetAfterSeconds) {
        records.erase(it);
        return nullptr;
    }
    return &it->second;
}

double LoginThrottle::waitFor(const Record* record, size_t freeFailures, double now) const {
    if (!record || record->failures < freeFailures) {
        return 0;
    }
    double exponent = static_cast<double>(record->failures - freeFailures);
    double delay =
        std::min(m_policy.firstDelaySeconds * std::pow(2.0, std::min(exponent, 30.0)), m_policy.maxDelaySeconds);
    return std::max(0.0, record->lastFailure + delay - now);
}

bool LoginThrottle::count(Records& records, const std::string& key, double now) {
    if (records.size() >= m_policy.maxTracked && !records.count(key)) {
        std::erase_if(records,
                      [&](const auto& item) { return now - item.second.lastFailure >= m_policy.forgetAfterSeconds; });
        // Still full: the oldest half goes, which only ever shortens a wait.
        if (records.size() >= m_policy.maxTracked) {
            std::vector<double> times;
            times.reserve(records.size());
            for (const auto& item : records) {
                times.push_back(item.second.lastFailure);
            }
            std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
            double median = times[times.size() / 2];
            std::erase_if(records, [&](const auto& item) { return item.second.lastFailure <= median; });
        }
    }
    auto [it, added] = records.try_emplace(key);
    Record& record = it->second;
    bool fresh = added || now - record.lastFailure >= m_policy.forgetAfterSeconds;
    if (fresh) {
        record = Record {};
    }
    ++record.failures;
    record.lastFailure = now;
    return fresh;
}

} // namespace appsrv
