#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

namespace appsrv {

// The fixed key the application decrypts the session key answer with (Base64 of 8 DES
// key bytes). It is a setting: --bootstrap-key or FW_APPSERVER_BOOTSTRAP_KEY replace it.
inline constexpr const char* kDefaultBootstrapKey = "Rk4dPq7WmZs=";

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
// login answer carries none of these and the client does not upload avatars.
struct ObjectStoreSettings {
    std::string bucketName;
    std::string endPoint;
    std::string accessKey;
    std::string secretKey;
    std::string headImgDirectory { "headimg" };
};

struct AppServerConfig {
    std::string host { "127.0.0.1" };
    std::string databasePath;           // empty: an in-memory database
    double keyLifetimeSeconds { 1800 }; // a session key is refused this long after it was issued
    std::string bootstrapKey { kDefaultBootstrapKey };
    bool seedDemo { false };             // fill an empty database with the demo data
    std::string appVersion { "V2.1.0" }; // version answer "appv"
    bool forceUpdate { false };          // version answer "ismust"
    std::string advertImage;             // advert answer "img"; empty removes the advert
    int64_t newUserDiscount { 85 };      // percent, for accounts made by sign-up
    double smsCodeLifetimeSeconds { 300 };
    double smsResendSeconds { 60 };
    DirectFlowSettings directFlow;
    ObjectStoreSettings objectStore;
    // Stands in for the SMS gateway: receives every verification code sent. The program
    // prints them; tests read them here.
    std::function<void(const std::string& phone, const std::string& code)> smsSink;
};

// What the command line asks for.
struct CommandLine {
    AppServerConfig config;
    int port { 9099 };
    bool help { false };
};

// Reads the options (see usageText()) and the FW_APPSERVER_* environment variables
// through `environment`; the options win. Returns the error text for bad input.
std::variant<CommandLine, std::string> parseCommandLine(int argc, const char* const* argv,
                                                        const std::function<const char*(const char*)>& environment);
std::string usageText();

} // namespace appsrv
