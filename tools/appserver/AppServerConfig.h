#pragma once

#include "tools/appserver/HttpFront.h"
#include "tools/appserver/Ledger.h"
#include "tools/appserver/LoginThrottle.h"
#include "tools/appserver/PasswordHash.h"
#include "tools/appserver/SessionTable.h"

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

namespace appsrv {

// The fixed key the application decrypts the session key answer with (Base64 of 8 DES
// key bytes). It is a setting: --bootstrap-key or FW_APPSERVER_BOOTSTRAP_KEY replace it.
inline constexpr const char* kDefaultBootstrapKey = "Rk4dPq7WmZs=";
// The largest advert picture the server serves.
inline constexpr size_t kMaxAdvertBytes = 8 * 1024 * 1024;

// Carrier directed-flow settings handed out on the plain channel.
struct DirectFlowSettings {
    std::string host1 { "127.0.0.1" }; // China Mobile proxy
    std::string port1 { "8080" };
    std::string host3 { "127.0.0.1" }; // China Unicom proxy
    std::string port3 { "8080" };
    std::string dxKey; // China Telecom token service key and secret
    std::string dxSecret;
    std::string isStart { "0" }; // "1" makes the application start the carrier SDK
};

// Object-store access handed to a logged-in client for its avatar. With no bucket the
// login answer carries none of these and the client does not upload avatars. Every
// account holder gets the key, so it is one the store limits to the avatars' folder (an
// avatar key of tools/objectstore), never the store's own.
struct ObjectStoreSettings {
    std::string bucketName;
    std::string endPoint;
    std::string accessKey;
    std::string secretKey;
    std::string headImgDirectory { "headimg" };
};

// The application store's version lookup that the server stands in for (POST /lookup?id=).
struct StoreSettings {
    std::string appId { "1083162457" }; // the application's id in the store; other ids find nothing
    std::string version { "1.0.0" };    // the newest version in the store
    std::string pageUrl;                // the store page; empty: an address on this server
};

struct AppServerConfig {
    std::string host { "127.0.0.1" };
    std::string databasePath;           // empty: an in-memory database
    double keyLifetimeSeconds { 1800 }; // a session key is refused this long after it was issued
    std::string bootstrapKey { kDefaultBootstrapKey };
    bool seedDemo { false }; // fill an empty database with the demo data
    // With seedDemo, on a database being seeded: this demo account gets `extraRecordCount`
    // more data and 岚币 records (long statements for trying and measuring the lists).
    std::string extraRecordsPhone;
    int64_t extraRecordCount { 0 };
    std::string appVersion { "V2.1.0" }; // version answer "appv"
    bool forceUpdate { false };          // version answer "ismust"
    std::string advertImage;             // advert answer "img" as given (wins over the file)
    // A picture (PNG, JPEG or GIF, at most kMaxAdvertBytes) served at
    // /rezuvuDovirozuv/advert/<name>, which the advert answer then names. With neither
    // this nor advertImage the answer's "img" is empty: the application removes its advert.
    std::string advertImageFile;
    StoreSettings store;
    int64_t newUserDiscount { 85 }; // percent, for accounts made by sign-up
    SmsPolicy sms;
    LoginPolicy logins;
    SessionLimits sessions;
    HttpLimits http;
    size_t passwordThreads { 0 };                     // threads that hash passwords; 0: half the cores
    int passwordIterations { password::kIterations }; // of the password hashes made from now on
    DirectFlowSettings directFlow;
    ObjectStoreSettings objectStore;
    // Stands in for the SMS gateway: receives every verification code sent. The program
    // hands them on as tools/appserver/README.md says; tests read them here.
    std::function<void(const std::string& phone, const std::string& code)> smsSink;
    // Tests only: hears each hash or check queued and started (password::Hook).
    password::Hook passwordWorkHook;
};

// Where --home-db keeps the database: FLOWWALLET_HOME/appserver/appserver.db, with
// FLOWWALLET_HOME defaulting to ~/.local/share/flowwallet. `home` is FLOWWALLET_HOME's
// value (empty: unset), `userHome` the user's home directory.
std::string homeDatabasePath(const std::string& home, const std::string& userHome);

// What the command line asks for.
struct CommandLine {
    AppServerConfig config;
    int port { 9099 };
    bool help { false };
    bool homeDatabase { false }; // config.databasePath is the --home-db file; its directory may need making
};

// Reads the options (see usageText()) and the FW_APPSERVER_* environment variables (and
// FLOWWALLET_HOME and HOME for --home-db) through `environment`; the options win. Returns the error text for bad input.
std::variant<CommandLine, std::string> parseCommandLine(int argc, const char* const* argv,
                                                        const std::function<const char*(const char*)>& environment);
std::string usageText();

} // namespace appsrv
