#include "tools/appserver/AppServerConfig.h"

#include "tools/appserver/WireCodec.h"

#include <cstdlib>
#include <optional>
#include <string_view>

namespace appsrv {

namespace {

bool parseNumber(const std::string& text, double minimum, double maximum, double* out) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !(value >= minimum && value <= maximum)) {
        return false;
    }
    *out = value;
    return true;
}

// A port: decimal digits only, 0 to 65535.
std::optional<int> parsePort(std::string_view text) {
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value <= 65535 ? std::optional(value) : std::nullopt;
}

} // namespace

std::string homeDatabasePath(const std::string& home, const std::string& userHome) {
    std::string base = !home.empty() ? home : userHome + "/.local/share/flowwallet";
    return base + "/appserver/appserver.db";
}

std::string usageText() {
    return "usage: appserver [options]\n"
           "  --port N             port to listen on (default 9099; 0 picks a free port)\n"
           "  --host ADDRESS       address to listen on (default 127.0.0.1)\n"
           "  --db FILE            SQLite database file (default: in memory)\n"
           "  --home-db            keep the database in $FLOWWALLET_HOME/appserver/appserver.db\n"
           "                       (FLOWWALLET_HOME defaults to ~/.local/share/flowwallet)\n"
           "  --key-lifetime S     seconds a session key stays valid (default 1800)\n"
           "  --bootstrap-key K    Base64 DES key that wraps the session keys\n"
           "                       (default: the application's; or FW_APPSERVER_BOOTSTRAP_KEY)\n"
           "  --seed-demo          fill an empty database with the demo accounts and data\n"
           "  --password-iterations N\n"
           "                       cost of the password hashes made from now on (default 100000)\n"
           "  --help               this text\n"
           "Object-store settings for avatars come from FW_APPSERVER_CS_BUCKET, FW_APPSERVER_CS_ENDPOINT,\n"
           "FW_APPSERVER_CS_KEY, FW_APPSERVER_CS_SECRET and FW_APPSERVER_CS_DIR.\n";
}

std::variant<CommandLine, std::string> parseCommandLine(int argc, const char* const* argv,
                                                        const std::function<const char*(const char*)>& environment) {
    CommandLine line;
    AppServerConfig& config = line.config;
    auto fromEnvironment = [&](const char* name, std::string* target) {
        if (const char* value = environment(name); value && *value) {
            *target = value;
        }
    };
    fromEnvironment("FW_APPSERVER_BOOTSTRAP_KEY", &config.bootstrapKey);
    fromEnvironment("FW_APPSERVER_CS_BUCKET", &config.objectStore.bucketName);
    fromEnvironment("FW_APPSERVER_CS_ENDPOINT", &config.objectStore.endPoint);
    fromEnvironment("FW_APPSERVER_CS_KEY", &config.objectStore.accessKey);
    fromEnvironment("FW_APPSERVER_CS_SECRET", &config.objectStore.secretKey);
    fromEnvironment("FW_APPSERVER_CS_DIR", &config.objectStore.headImgDirectory);

    for (int i = 1; i < argc; ++i) {
        std::string_view option = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (option == "--help" || option == "-h") {
            line.help = true;
        } else if (option == "--seed-demo") {
            config.seedDemo = true;
        } else if (option == "--port") {
            const char* text = value();
            auto port = text ? parsePort(text) : std::nullopt;
            if (!port) {
                return std::string("--port needs a decimal number from 0 to 65535");
            }
            line.port = *port;
        } else if (option == "--host") {
            const char* text = value();
            if (!text || !*text) {
                return std::string("--host needs an address");
            }
            config.host = text;
        } else if (option == "--db") {
            const char* text = value();
            if (!text || !*text) {
                return std::string("--db needs a file name");
            }
            config.databasePath = text;
            line.homeDatabase = false;
        } else if (option == "--home-db") {
            const char* home = environment("FLOWWALLET_HOME");
            const char* userHome = environment("HOME");
            if ((!home || !*home) && (!userHome || !*userHome)) {
                return std::string("--home-db needs FLOWWALLET_HOME or HOME to be set");
            }
            config.databasePath = homeDatabasePath(home ? home : "", userHome ? userHome : "");
            line.homeDatabase = true;
        } else if (option == "--key-lifetime") {
            const char* text = value();
            if (!text || !parseNumber(text, 1, 365 * 86400.0, &config.keyLifetimeSeconds)) {
                return std::string("--key-lifetime needs a number of seconds from 1 to 31536000");
            }
        } else if (option == "--password-iterations") {
            const char* text = value();
            double iterations = 0;
            if (!text || !parseNumber(text, 1, 100000000, &iterations) || iterations != static_cast<int>(iterations)) {
                return std::string("--password-iterations needs a whole number from 1 to 100000000");
            }
            config.passwordIterations = static_cast<int>(iterations);
        } else if (option == "--bootstrap-key") {
            const char* text = value();
            if (!text) {
                return std::string("--bootstrap-key needs a key");
            }
            config.bootstrapKey = text;
        } else {
            return "unknown option " + std::string(option);
        }
    }
    auto key = wire::base64Decode(config.bootstrapKey);
    if (!key || key->size() < 8) {
        return std::string("the bootstrap key must be the Base64 text of at least 8 bytes");
    }
    return line;
}

} // namespace appsrv
