#pragma once

#include <algorithm>
#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace appsrv {

// When password guesses are slowed down. Past its free failures each count makes the
// next attempt wait a delay that starts at firstDelaySeconds and doubles with each
// further failure, up to maxDelaySeconds.
struct LoginPolicy {
    size_t freeFailures { 5 };         // failures of a number from one client before that client waits
    size_t freeAddressFailures { 20 }; // failures from one address, for any numbers, before it waits
    // Failures of a number from all clients together before the clients past their own
    // free failures wait together: many addresses get no more guesses than a few.
    size_t freeNumberFailures { 20 };
    // Addresses that have failed on one number within the forgetting time that make every
    // client new to the number wait on it: so a crowd of addresses gets few guesses each.
    size_t crowdAddresses { 16 };
    double firstDelaySeconds { 1 };    // the wait after the last free failure; it doubles with each further one
    double maxDelaySeconds { 30 };     // the longest wait
    double forgetAfterSeconds { 900 }; // failures this old no longer count (but see below)
    // A number that has had no attempt for this long forgets its failures, and with them
    // every client's on it; until then a client that failed on it meanwhile stays counted,
    // however long ago (its own count, and as one of a crowd), so that no address's free
    // failures come back while the number is still being guessed at.
    double forgetNumberAfterSeconds { 3600 };
    // A client that logged in to a number stays known to it this long after its last
    // login (the device cookie lives as long), and a number knows this many at most (the
    // longest unseen go first).
    double knownForSeconds { 30 * 86400 };
    size_t knownPerNumber { 16 };
    // Records of each kind at most, and numbers with known clients: a new one takes the
    // place of the one unused longest.
    size_t maxTracked { 100000 };
};

// Who makes an attempt: its address (service::clientKey), the device token its cookie
// carries (empty for none), and for a logged-in person's attempt the token of the session
// it comes through.
struct LoginClient {
    std::string address;
    std::string device;
    std::string session {};
};

// A client a number knows, as a store keeps it: "a" + its address, or "d" + the SHA-256 (in
// hex) of a device token the number issued, never the token itself; and when it last
// logged in.
struct KnownClient {
    std::string client;
    double seen { 0 };
};

// Counts password attempts by client and number, by number and by address, so that a
// stranger's guesses slow the stranger and not the number's owner:
//   1. a client on a number: past freeFailures it waits on that number. The client is its
//      address, or, for a device the number knows (see below), its device token, or for a
//      logged-in person's attempt, its session;
//   2. an address: past freeAddressFailures it waits on every number. A known device's
//      attempts and a session's are neither held nor counted by their address: they have
//      their own records, and would only hold up the others behind that address;
//   3. a number: past freeNumberFailures every client past its own free failures waits
//      (one wait for all), and once crowdAddresses addresses have failures counted on it
//      every client the number does not know waits too, newcomers and those within their
//      free failures alike. The crowd is counted from the addresses' live records, so an
//      address whose failures are forgotten is no longer part of it.
// A client's record on a number lives while the number's does (forgetNumberAfterSeconds
// after the number's last attempt) or for forgetAfterSeconds after its own last attempt:
// so however the addresses take turns, each gets its free failures once while the number
// is being guessed at, and the number's wait bounds the rest.
// A client that has logged in to a number (by its device token, or from its address)
// is known to it: held only by its own failures (1 and, for an address, 2), never by the
// number's. A device token is known only when the server issued it to that number at a
// login (remember() answers the token to hand out), and only until the password changes
// (forgetClients()).
// A logged-in person's attempt (Attempt::LoggedIn, the old password at a change) counts
// against the session it comes through and is held by that session's failures alone:
// whoever holds a copy of the session gets the same few guesses from one address or from
// many, and no one without it (a stranger behind the owner's address, a thief with only
// the device's cookie) holds it up. A session comes only from a login with the password,
// so the guesses of a stolen one are bounded by its own record; the change ends it.
//
// An attempt is counted as a failure the moment it is let in, before its password is
// checked, so that attempts running at once see one another: a burst gets no more checks
// than one attempt after another would. Its ticket then settles it: a wrong password
// leaves it counted, a good one gives it back (and clears the client's own count on the
// number), an unknown number leaves it on the address alone, and a ticket dropped
// unsettled (the password was never checked) gives it back. Attempts refused during a
// wait count nothing. Thread-safe.
class LoginThrottle {
public:
    enum class Attempt {
        Login,
        // The old password of a logged-in person, counted against its session
        // (LoginClient::session): neither the number's waits nor its address's apply.
        LoggedIn
    };

    // One admitted attempt until it is settled, or a refusal with its wait.
    class Ticket {
    public:
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket(); // gives the attempt back when it was not settled

        bool admitted() const { return m_throttle != nullptr; }
        // Seconds until the number may be tried again by the client; 0 when admitted.
        double waitSeconds() const { return m_wait; }
        void failed();
        void succeeded();
        void unknownNumber();

    private:
        friend class LoginThrottle;
        enum class Settle { Failed, Succeeded, UnknownNumber, GivenBack };
        explicit Ticket(double wait) : m_wait(wait) {}
        void settle(Settle how);

        LoginThrottle* m_throttle { nullptr }; // set when admitted
        bool m_settled { false };
        double m_wait { 0 };
        std::string m_phone;
        std::string m_own; // the key of the client's record on the number
        std::string m_address;
        bool m_onAddress { false }; // counted on its address's record too
        double m_at { 0 };          // when it was let in
    };

    explicit LoginThrottle(LoginPolicy policy = {}) : m_policy(policy) {}

    // Lets the attempt in when no wait holds it, counting it at once.
    Ticket admit(const std::string& phone, const LoginClient& client, double now, Attempt attempt = Attempt::Login);
    // The client has logged in to the number: it is known to it from now on, by its address
    // and by a device token. Answers that token: the client's own when the number issued it
    // before, else `freshDevice` (so a client cannot choose the token it is known by).
    std::string remember(const std::string& phone, const LoginClient& client, double now,
                         const std::string& freshDevice);
    // The name under which other counts than the throttle's (wrong verification codes) may
    // count a device the number knows apart from its address: "#" and the SHA-256 of its
    // token in hex (no address begins with '#'); empty when the number does not know it.
    std::string knownDevice(const std::string& phone, const std::string& device, double now);
    // The number's password changed: every client it knew is a stranger again (the failures
    // counted against its devices and sessions go with them: the change ends the sessions).
    // The client that made the change through its session is remembered anew by its caller.
    void forgetClients(const std::string& phone);
    // What the number knows now, for a store to keep; and what a store kept, known again
    // (the counts of failures are not kept: they start afresh).
    std::vector<KnownClient> knownClients(const std::string& phone);
    void restoreKnown(const std::string& phone, const std::vector<KnownClient>& clients, double now);
    // Clears the address's own failures on the number (its password was recovered).
    void clear(const std::string& phone, const std::string& address);

private:
    struct Record {
        size_t count { 0 };                   // attempts counted and not given back: failures and those being checked
        size_t inFlight { 0 };                // of them, those not settled yet
        double lastFailure { 0 };             // when the newest failure was let in
        double lastAttempt { 0 };             // when the newest attempt was let in
        double since { 0 };                   // when the first attempt it counts was let in
        std::list<std::string>::iterator use; // its place in its table's order (UseTable)

        // What a wait runs from: the newest attempt while any is being checked (it may
        // be a failure), else the newest failure (one given back counts for nothing).
        double waitsFrom() const { return inFlight > 0 ? std::max(lastFailure, lastAttempt) : lastFailure; }
        double lastUsed() const { return std::max(lastFailure, lastAttempt); }
    };
    // Entries by key, at most a bound, in the order of their last use: a new key finds room
    // by dropping the entry unused longest (which only ever shortens a wait or forgets a
    // client), so that no attempt sweeps a whole table. Each value keeps its place in the
    // order (`use`).
    template <typename Map>
    struct UseTable {
        Map entries;
        std::list<std::string> order; // keys, the one unused longest first

        // The key's entry, made when missing, and now the one used last.
        typename Map::mapped_type& use(const std::string& key, size_t limit);
        typename Map::iterator erase(typename Map::iterator it) {
            order.erase(it->second.use);
            return entries.erase(it);
        }
    };
    using Records = UseTable<std::unordered_map<std::string, Record>>;
    // By number and client: "<number>\n<address>", "<number>\n#d<device>" or
    // "<number>\n#s<session>" (digests in hex), ordered so that a number's clients lie
    // together.
    using ClientRecords = UseTable<std::map<std::string, Record>>;
    struct KnownList {
        std::vector<KnownClient> clients;
        std::list<std::string>::iterator use;
    };

    enum class Standing { New, KnownAddress, KnownDevice, Session };
    // `device` is the key of the client's device token ("d" + its digest), empty for none.
    Standing standingOf(const std::string& phone, const std::string& address, const std::string& device, double now);
    // The number's list of known clients, with room made for it among the numbers.
    std::vector<KnownClient>& knownList(const std::string& phone);
    // Marks the client known as of `seen`; then the list drops the expired and, past its
    // bound, the longest unseen.
    void know(std::vector<KnownClient>& list, const std::string& client, double seen, double now) const;
    // The live record of the key, or null; a forgotten one (unused for `forgetAfter`) is
    // dropped.
    Record* liveRecord(Records& records, const std::string& key, double forgetAfter, double now);
    // The live record of a client on the number whose live record is `number` (or null).
    Record* liveClient(const std::string& key, const Record* number, double now);
    bool forgotten(const Record& client, const Record* number, double now) const;
    // The addresses with failures counted on the number, up to `enough` (forgotten records
    // met on the way are dropped).
    size_t liveAddresses(const std::string& phone, const Record* number, size_t enough, double now);
    double waitFor(const Record* record, size_t freeFailures, double now) const;
    // Counts an attempt on a live record or a new one (the caller dropped a forgotten one).
    template <typename Table>
    void count(Table& records, const std::string& key, double now);
    // Settles a record's part of an attempt let in at `at`: no longer in flight, and given
    // back when asked (`clear`: with the failures settled before), else a failure. A record
    // left empty is dropped.
    template <typename Table>
    void release(Table& records, const std::string& key, double at, bool giveBack, bool clear);
    void settle(const Ticket& ticket, Ticket::Settle how);
    static std::string pairKey(const std::string& phone, const std::string& address);

    LoginPolicy m_policy;
    std::mutex m_mutex; // guards the records and m_known
    ClientRecords m_byClient;
    Records m_byPhone;
    Records m_byAddress;
    UseTable<std::unordered_map<std::string, KnownList>> m_known; // by number
};

} // namespace appsrv
