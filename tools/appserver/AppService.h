#pragma once

#include "tools/appserver/AdaptiveMutex.h"
#include "tools/appserver/AppServerConfig.h"
#include "tools/appserver/HttpFront.h"
#include "tools/appserver/Ledger.h"
#include "tools/appserver/LoginThrottle.h"
#include "tools/appserver/PasswordHash.h"
#include "tools/appserver/SessionTable.h"
#include "tools/appserver/SqliteDb.h"

#include "platform/foundation/Error.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace appsrv {

// The application server's protocol without the HTTP around it: takes the request code
// of the URL, the form body and the request's cookies, answers the reply body. Safe to
// call from many threads at once: the store is used under its own lock, one operation at
// a time, and nothing else (opening envelopes, hashing passwords, sealing replies) holds
// a lock that other requests need.
class AppService {
public:
    using HttpReply = HttpAnswer;

    // The cookie that the key answer sets: it names the session, so that the server need
    // not look for the key that opens a request.
    static constexpr const char* kSessionCookie = "appsession";
    // The cookie a login sets: it names the device, so that the number knows it at its
    // next login (LoginThrottle): a stranger's guesses never make it wait.
    static constexpr const char* kDeviceCookie = "appdevice";

    // Opens (and creates) the database; seeds it when asked and it holds no account.
    static std::unique_ptr<AppService> make(const AppServerConfig& config, std::optional<fnd::Error>* error);

    // `now` is the wall time.
    HttpReply handle(const HttpCall& call, double now);
    // A request without cookies or client address: its session is found by the search.
    HttpReply handle(const std::string& code, const std::string& formBody, double now);
    // The answer, in clear, to a request refused before it was read: 413 (too large) or
    // 503 (busy). `code` may be empty.
    HttpReply refusal(const std::string& code, int status) const;

    // For tests and demos: the next request with this code is answered with `reply`
    // exactly as given (sealed when the code's replies are), whatever it asks. Several
    // replacements for one code answer its next requests in turn.
    void replaceNextReply(const std::string& code, nlohmann::json reply);

private:
    AppService(const AppServerConfig& config, std::unique_ptr<SqliteDb> db);

    struct Request;

    // One line of the request table (routeOf). To add a request code: write its handler
    // as a member below, then add its line to the table.
    struct Route {
        enum class Channel { Sealed, Plain }; // Plain: the request's JSON travels in clear
        enum class Account { Needed, NotNeeded };
        enum class Reply { Sealed, Clear }; // of a sealed request
        Channel channel;
        Account account;
        Reply reply;
        Outcome (*handler)(AppService&, Request&);
    };
    static const Route* routeOf(const std::string& code);

    // The store, locked for as long as the returned object lives: `ledger()->gift(...)`
    // holds the lock for that one call, `auto store = ledger();` for a scope.
    class LockedLedger {
    public:
        LockedLedger(AdaptiveMutex& mutex, Ledger& ledger) : m_lock(mutex), m_ledger(ledger) {}
        Ledger* operator->() { return &m_ledger; }
        Ledger& operator*() { return m_ledger; }

    private:
        std::unique_lock<AdaptiveMutex> m_lock;
        Ledger& m_ledger;
    };
    LockedLedger ledger() { return LockedLedger(m_dbMutex, m_ledger); }

    HttpReply process(const HttpCall& call, double now, std::string* user, std::string* status);
    HttpReply processSealed(const HttpCall& call, const Route& route, const std::string& paramText, double now,
                            std::string* user, std::string* status);
    HttpReply sealedReply(const SessionTable::Opened& opened, const Route& route, const nlohmann::json& reply);
    std::optional<nlohmann::json> takeReplacement(const std::string& code);
    // GET pictures and pages of the demo (DemoWeb.h).
    HttpReply demoWeb(const HttpCall& call, std::string* status);

    // Plain channel.
    Outcome issueSessionKey(Request& request);
    Outcome versionInfo(Request& request);
    Outcome advert(Request& request);
    Outcome directFlowSettings(Request& request);
    Outcome directFlowCard(Request& request);
    // Beside the protocol: the store's version lookup, and the advert picture's file.
    HttpReply storeLookup(const HttpCall& call) const;
    bool loadAdvert(std::optional<fnd::Error>* error);

    // Accounts (AppServiceAccount.cpp).
    Outcome login(Request& request);
    Outcome logout(Request& request);
    Outcome sendSmsCode(Request& request);
    Outcome signUp(Request& request);
    Outcome recoverPassword(Request& request);
    Outcome changePassword(Request& request);
    Outcome changeProfile(Request& request);
    // Remembers the client as a device of the number, in the store too (under its lock),
    // and sets its cookie to the token the number knows it by.
    void rememberDevice(Request& request, Ledger& store, const std::string& phone, const LoginClient& client);
    // Checks the new password (the request's member `passwordKey`) against the rule and
    // the SMS code ("ucode"), hashes it, then uses the code up and has `store` keep the
    // hash, both under the store's lock.
    Outcome setNewPassword(Request& request, const std::string& phone, const char* passwordKey,
                           const std::function<Outcome(Ledger&, const std::string& hash)>& store);

    // Wallet, records and messages.
    Outcome checkIn(Request& request);
    Outcome checkInHistory(Request& request);
    Outcome messagePage(Request& request, const char* kind);
    Outcome messageUpdate(Request& request, const char* kind);
    Outcome recharge(Request& request);
    Outcome gift(Request& request);
    Outcome products(Request& request);
    Outcome purchase(Request& request);
    Outcome exchange(Request& request);
    Outcome balances(Request& request);
    Outcome stockedPackages(Request& request);
    enum class RecordKind { Data, Coins };
    Outcome recordList(Request& request, RecordKind kind);
    Outcome banners(Request& request);
    Outcome activities(Request& request);

    AppServerConfig m_config;
    std::string m_advertBytes; // the advert picture served, empty for none
    std::string m_advertType;  // its content type
    std::string m_advertName;  // the last piece of its address
    std::unique_ptr<SqliteDb> m_db;
    AdaptiveMutex m_dbMutex; // guards m_ledger (and through it m_db)
    Ledger m_ledger;
    SessionTable m_sessions;
    LoginThrottle m_logins;
    password::Workers m_passwords;
    std::mutex m_replacementMutex; // guards m_replacements
    std::map<std::string, std::deque<nlohmann::json>> m_replacements;
    std::mutex m_pictureMutex;                     // guards m_pictures
    std::map<std::string, std::string> m_pictures; // drawn once, by name
};

} // namespace appsrv
