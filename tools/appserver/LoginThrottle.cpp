#include "tools/appserver/LoginThrottle.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace appsrv {

double LoginThrottle::waitSeconds(const std::string& phone, const std::string& address, double now) {
    std::lock_guard lock(m_mutex);
    return std::max(waitFor(m_byPhone, phone, m_policy.freeFailures, now),
                    waitFor(m_byAddress, address, m_policy.freeAddressFailures, now));
}

void LoginThrottle::failed(const std::string& phone, const std::string& address, double now) {
    std::lock_guard lock(m_mutex);
    if (!phone.empty()) {
        count(m_byPhone, phone, now);
    }
    count(m_byAddress, address, now);
}

void LoginThrottle::succeeded(const std::string& phone) {
    std::lock_guard lock(m_mutex);
    m_byPhone.erase(phone);
}

double LoginThrottle::waitFor(Records& records, const std::string& key, size_t freeFailures, double now) {
    auto it = records.find(key);
    if (it == records.end()) {
        return 0;
    }
    const Record& record = it->second;
    if (now - record.lastFailure >= m_policy.forgetAfterSeconds) {
        records.erase(it);
        return 0;
    }
    if (record.failures < freeFailures) {
        return 0;
    }
    double exponent = static_cast<double>(record.failures - freeFailures);
    double delay =
        std::min(m_policy.firstDelaySeconds * std::pow(2.0, std::min(exponent, 30.0)), m_policy.maxDelaySeconds);
    return std::max(0.0, record.lastFailure + delay - now);
}

void LoginThrottle::count(Records& records, const std::string& key, double now) {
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
    Record& record = records[key];
    if (now - record.lastFailure >= m_policy.forgetAfterSeconds) {
        record.failures = 0;
    }
    ++record.failures;
    record.lastFailure = now;
}

} // namespace appsrv
