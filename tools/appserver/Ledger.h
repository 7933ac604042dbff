#pragma once

#include "tools/appserver/LoginThrottle.h"
#include "tools/appserver/Outcome.h"
#include "tools/appserver/SqliteDb.h"

#include "platform/foundation/Data.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace appsrv {

// A registered account as the store keeps it (the password only in its hashed form).
struct UserRecord {
    std::string phone;
    std::string passwordHash;
    std::string nickname;
    std::string sex;
    std::string birthday;
    std::string address;
    std::string qq;
    std::string headImg;
    int64_t discount { 0 }; // percent of a package's 岚币 value paid out on exchange
    int64_t balance { 0 };  // hundredths of a 岚币
    double createdAt { 0 };
};

// A page of a dated list: records from `begin` (inclusive) to `end` (exclusive).
struct ListWindow {
    double begin { 0 };
    double end { 0 };
    int64_t page { 1 }; // from 1
    int64_t pageSize { 15 };
};

// How verification codes are handed out and checked. Codes sent count against the address
// that asked and the number they went to, each within its own window: a request refused
// counts for nothing, and one address's requests never refuse another's. Wrong tries
// count against the client they came from (its address, or a phone the number knows) and
// against the code they were made at: one client's tries end the number's codes for that
// client only (for a while, whatever new codes are asked), and all clients' together end
// one code for everyone, never the next.
struct SmsPolicy {
    double lifetimeSeconds { 300 };
    double resendSeconds { 60 }; // between two codes for one number
    // Codes one address is sent within its window, whatever the numbers, and codes one
    // number is sent within its window, whatever the addresses.
    int64_t codesPerAddress { 10 };
    double addressCodesWindowSeconds { 3600 };
    int64_t codesPerNumber { 10 };
    double numberCodesWindowSeconds { 86400 };
    int64_t triesPerAddress { 5 };        // wrong tries at a number's codes from one client within the window
    double addressWindowSeconds { 3600 }; // how long a client's wrong tries at a number count
    int64_t triesPerCode { 10 };          // wrong tries at one code from all clients before it refuses everyone
};

// The server's business state in SQLite: accounts, stocked packages (every package a
// number ever received, with its state), products, 岚币 balances, activities, banners,
// messages, data and 岚币 records, check-ins and SMS codes. Every operation that moves
// packages or 岚币 runs in one transaction, so it happens whole or not at all.
//
// Not thread-safe: one caller at a time (the server holds a lock around each use).
class Ledger {
public:
    Ledger(SqliteDb& db, SmsPolicy smsPolicy = {});

    void createSchema();
    bool hasUsers();
    // Demo accounts, packages of all three carriers, products, activities, banners,
    // messages and a year of records, all dated relative to `now`; the demo passwords
    // hashed with `passwordIterations`.
    void seedDemo(double now, int passwordIterations);
    // For long lists: `count` more data records and as many 岚币 records for `phone`, of
    // every form, spread over the last 360 days.
    void addDemoRecords(const std::string& phone, int64_t count, double now);

    // Accounts.
    std::optional<UserRecord> user(const std::string& phone);
    // The password in its stored form (password::hash). False when the number is taken.
    bool createUser(const std::string& phone, const std::string& passwordHash, int64_t discount, double now);
    // A new password forgets, in the same transaction, every client the number knew.
    void setPasswordHash(const std::string& phone, const std::string& passwordHash);

    // The clients the numbers know (LoginThrottle), kept so that a restart does not make
    // strangers of them: those seen after `seenAfter`, with their numbers, the longest
    // unseen first.
    std::vector<std::pair<std::string, KnownClient>> knownClients(double seenAfter);
    // Keeps what the number knows now in place of what it knew, and drops every number's
    // clients last seen at or before `seenAfter`.
    void keepKnownClients(const std::string& phone, const std::vector<KnownClient>& clients, double seenAfter);
    void updateProfile(const std::string& phone, const nlohmann::json& fields);

    // SMS verification codes: one live code per number, kept only as a keyed hash whose
    // key lives in memory, so the database file never holds a usable code. `client`
    // (service::clientKey) asked for it; a code is made only within the limits (SmsPolicy),
    // else empty with the refusal.
    std::string issueSmsCode(const std::string& phone, const std::string& client, double now, Outcome* refusal);
    // Checks a code entered from `client` (service::clientKey, or the name of a phone the
    // number knows: LoginThrottle::knownDevice); Consume uses a good code
    // up. A wrong code counts against the live code, for the client and in all (SmsPolicy).
    enum class SmsUse { Check, Consume };
    Outcome checkSmsCode(const std::string& phone, const std::string& code, const std::string& client, double now,
                         SmsUse use);

    // Balance and per-carrier sums ("korbi", "u1".."u3" used, "un1".."un3" stocked).
    nlohmann::json balances(const std::string& phone);
    // The stocked packages of a number ("hb").
    nlohmann::json stockedPackages(const std::string& phone);

    // Package operations; `code` names a stocked package of `phone`.
    Outcome recharge(const std::string& phone, const std::string& code, double now);
    Outcome gift(const std::string& phone, const std::string& code, const std::string& receiver, double now);
    Outcome exchange(const std::string& phone, const std::string& code, double now);
    Outcome purchase(const std::string& phone, int64_t model, int64_t count, double now);

    // Data lists by type: 0 received red envelopes, 1..7 records of that type, 8 all
    // records (the data statement).
    nlohmann::json flowList(const std::string& phone, int64_t type, const ListWindow& window);
    // 岚币 lists: 0 all, 1..4 records of that kind.
    nlohmann::json coinList(const std::string& phone, int64_t type, const ListWindow& window);

    Outcome checkIn(const std::string& phone, double now);
    nlohmann::json checkInHistory(const std::string& phone, double begin, double end);

    nlohmann::json products();
    nlohmann::json banners();
    nlohmann::json activities(const std::string& type, const std::string& carrier, int64_t page, int64_t pageSize);

    // Messages of a kind ("friend" or "activity"); status 0 unread, 1 read, 2 all.
    nlohmann::json messages(const std::string& phone, const std::string& kind, int64_t status, int64_t page,
                            int64_t pageSize);
    // action 0: mark one message (or all, with an empty id) read; action 1: delete one.
    Outcome updateMessages(const std::string& phone, const std::string& kind, const std::string& messageId,
                           int64_t action);

private:
    // Adds a package to a number and the matching "received" record; returns its code.
    std::string addPackage(const std::string& owner, const std::string& isp, int64_t volume, int64_t lbPrice,
                           const std::string& source, const std::string& fromPhone, const std::string& fromName,
                           double at);
    void addFlowRecord(const std::string& owner, int64_t type, const std::string& isp, int64_t volume,
                       const std::string& fromPhone, const std::string& fromName, const std::string& toPhone,
                       const std::string& toName, const std::string& packageCode, double at,
                       const std::string& opeType = "1");
    void addCoinRecord(const std::string& owner, const std::string& evttype, int64_t amount, const std::string& event,
                       double at);
    void addMessage(const std::string& owner, const std::string& kind, int64_t volume, const std::string& isp,
                    const std::string& fromPhone, const std::string& sendName, const std::string& remark,
                    int64_t status, double at);
    std::string nicknameOf(const std::string& phone);

    struct PackageRow {
        std::string code;
        std::string isp;
        int64_t volume { 0 };
        int64_t lbPrice { 0 };
    };
    // The package `code` of `owner` while it is still stocked.
    std::optional<PackageRow> stockedPackage(const std::string& owner, const std::string& code);

    std::string smsCodeHash(const std::string& phone, const std::string& code) const;

    SqliteDb& m_db;
    SmsPolicy m_smsPolicy;
    fnd::Data m_smsKey; // random, for this process only
};

} // namespace appsrv
