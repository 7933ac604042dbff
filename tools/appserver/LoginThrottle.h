#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace appsrv {

// When password guesses are slowed down.
struct LoginPolicy {
    size_t freeFailures { 5 };         // failures of a number before any wait
    size_t freeAddressFailures { 20 }; // failures from one address before any wait
    double firstDelaySeconds { 1 };    // the wait after the last free failure; it doubles with each further one
    double maxDelaySeconds { 30 };     // the longest wait, so a stranger cannot lock a user out for long
    double forgetAfterSeconds { 900 }; // failures this old no longer count
    size_t maxTracked { 100000 };      // numbers and addresses remembered at most
};

// Counts failed password checks per phone number and per client address. Past the free
// failures, each further attempt must wait a delay that doubles up to a cap; attempts
// made during the wait are refused without checking the password and do not count. A
// good password clears the number's count. Thread-safe.
class LoginThrottle {
public:
    explicit LoginThrottle(LoginPolicy policy = {}) : m_policy(policy) {}

    // Seconds until the number may be tried again from the address; 0 when it may now.
    double waitSeconds(const std::string& phone, const std::string& address, double now);
    // An empty `phone` counts the failure against the address only (an unknown number).
    void failed(const std::string& phone, const std::string& address, double now);
    void succeeded(const std::string& phone);

private:
    struct Record {
        size_t failures { 0 };
        double lastFailure { 0 };
    };
    using Records = std::unordered_map<std::string, Record>;

    double waitFor(Records& records, const std::string& key, size_t freeFailures, double now);
    void count(Records& records, const std::string& key, double now);

    LoginPolicy m_policy;
    std::mutex m_mutex; // guards the records
    Records m_byPhone;
    Records m_byAddress;
};

} // namespace appsrv
