#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace appsrv {

// When password guesses are slowed down. Past its free failures each count makes the
// next attempt wait a delay that starts at firstDelaySeconds and doubles with each
// further failure, up to maxDelaySeconds.
struct LoginPolicy {
    size_t freeFailures { 5 };         // failures of a number from one address before that address waits
    size_t freeAddressFailures { 20 }; // failures from one address, for any numbers, before it waits
    // Failures of a number from all addresses together before the addresses that have
    // failed on it wait together: many addresses get no more guesses than a few.
    size_t freeNumberFailures { 20 };
    // Addresses that have failed on one number within the forgetting time that make every
    // address wait on it, newcomers too: so a crowd of addresses gets one guess each at most.
    size_t crowdAddresses { 16 };
    double firstDelaySeconds { 1 };    // the wait after the last free failure; it doubles with each further one
    double maxDelaySeconds { 30 };     // the longest wait
    double forgetAfterSeconds { 900 }; // failures this old no longer count
    size_t maxTracked { 100000 };      // records of each kind (number and address, number, address) at most
};

// Counts failed password checks by number and address, by number and by address, so that
// a stranger's failures slow the stranger and not the number's owner at another address:
//   1. a number and an address: past freeFailures that address waits on that number;
//   2. an address: past freeAddressFailures it waits on every number;
//   3. a number: past freeNumberFailures every address that has failed on it waits (one
//      wait for all), and once crowdAddresses addresses have failed on it every address
//      does, for the logins only (attempts of a logged-in person skip this rule).
// Attempts made during a wait are refused without checking the password and do not
// count. A good password clears its address's count on the number. Thread-safe.
class LoginThrottle {
public:
    enum class Attempt {
        Login,
        LoggedIn // the old password of a logged-in person: the number's own waits do not apply
    };

    explicit LoginThrottle(LoginPolicy policy = {}) : m_policy(policy) {}

    // Seconds until the number may be tried again from the address; 0 when it may now.
    double waitSeconds(const std::string& phone, const std::string& address, double now,
                       Attempt attempt = Attempt::Login);
    // An empty `phone` counts the failure against the address only (an unknown number).
    void failed(const std::string& phone, const std::string& address, double now);
    void succeeded(const std::string& phone, const std::string& address);

private:
    struct Record {
        size_t failures { 0 };
        double lastFailure { 0 };
        size_t addresses { 0 }; // of a number's record: the addresses that have failed on it
    };
    using Records = std::unordered_map<std::string, Record>;

    // The live record of the key, or null; a forgotten one is dropped.
    Record* liveRecord(Records& records, const std::string& key, double now);
    double waitFor(const Record* record, size_t freeFailures, double now) const;
    // Counts a failure; answers whether the key had no live record before.
    bool count(Records& records, const std::string& key, double now);
    static std::string pairKey(const std::string& phone, const std::string& address);

    LoginPolicy m_policy;
    std::mutex m_mutex; // guards the records
    Records m_byPair;   // by number and address
    Records m_byPhone;
    Records m_byAddress;
};

} // namespace appsrv
