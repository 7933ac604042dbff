/*
 * Turns the server's command line and environment into one CommandLine value, or into an error
 * text for the user. Settings start from the defaults in AppServerConfig, then take the
 * environment's values, then the options from left to right, so a later source overwrites an
 * earlier one. Small parsers check numbers, ports and proxy addresses and report failure by return
 * value, and parseCommandLine words the error. The bootstrap key is checked last, once its final
 * source is known. Nothing is opened or created here: the database path and the advert file name
 * are only stored.
 */
#include "tools/appserver/AppServerConfig.h"

#include "tools/appserver/Formats.h"
#include "tools/appserver/WireCodec.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace appsrv {

namespace {

// Reads with strtod, so "1.5" and "1e5" both count as numbers. `out` is written only on success,
// which lets callers pass a config field directly and keep its default on bad input.
bool parseNumber(const std::string& text, double minimum, double maximum, double* out) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // The end pointer must reach the end of the text, so "30s" fails instead of reading as 30. The
    // range test is negated as a whole because NaN compares false with everything: written as
    // value < minimum || value > maximum, it would let "nan" through.
    if (text.empty() || end != text.c_str() + text.size() || !(value >= minimum && value <= maximum)) {
        return false;
    }
    *out = value;
    return true;
}

// A port: decimal digits only, 0 to 65535.
std::optional<int> parsePort(std::string_view text) {
    // Five digits at most keep the sum below at 99999, so the int cannot overflow. Leading zeros
    // count towards the five: "00080" is port 80, "000080" is refused.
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
    // Five digits can still be too large: "70000" gets through the loop and is refused here.
    return value <= 65535 ? std::optional(value) : std::nullopt;
}

// HOST:PORT with a host of letters, digits, "-", "." (or an IPv6 address in brackets)
// and a port from 1 to 65535.
std::optional<std::pair<std::string, std::string>> parseHostPort(std::string_view text) {
    // The last colon splits the text, so the colons inside an IPv6 address stay with the host:
    // "[::1]:8080" gives "[::1]" and "8080". A colon in first place would mean an empty host.
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) {
        return std::nullopt;
    }
    std::string_view host = text.substr(0, colon);
    auto port = parsePort(text.substr(colon + 1));
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    bool hostOk = std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == ':' || c == '[' || c == ']';
    });
    // parsePort lets 0 through for --port, where it asks for a free port; a proxy needs a real
    // one, so 0 is refused here.
    if (!hostOk || !port || *port == 0) {
        return std::nullopt;
    }
    // The port goes back as the text that was typed, since DirectFlowSettings keeps ports as
    // strings.
    return std::pair(std::string(host), std::string(text.substr(colon + 1)));
}

// The setting that an option taking one text sets, or null for other options.
std::string* textOption(std::string_view option, AppServerConfig& config) {
    // The pointer returned leads into the caller's config, so it is good only while that object
    // lives. A new option that takes one non-empty text needs just an entry here and a line in
    // usageText.
    if (option == "--app-version") {
        return &config.appVersion;
    }
    if (option == "--advert-image") {
        return &config.advertImageFile;
    }
    if (option == "--advert-url") {
        return &config.advertImage;
    }
    if (option == "--store-version") {
        return &config.store.version;
    }
    if (option == "--store-page") {
        return &config.store.pageUrl;
    }
    if (option == "--store-id") {
        return &config.store.appId;
    }
    if (option == "--ct-key") {
        return &config.directFlow.dxKey;
    }
    return nullptr;
}

} // namespace

std::string homeDatabasePath(const std::string& home, const std::string& userHome) {
    // With both arguments empty the path would start at the file system's root, so
    // parseCommandLine refuses that case before calling. A home of "/data" gives
    // "/data/appserver/appserver.db", and userHome is then ignored.
    std::string base = !home.empty() ? home : userHome + "/.local/share/flowwallet";
    return base + "/appserver/appserver.db";
}

std::string usageText() {
    // The defaults named here are plain text, not taken from the structs: a changed initial value,
    // such as CommandLine::port or keyLifetimeSeconds, must be changed here too.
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
           "  --records PHONE:N    with --seed-demo: N more data and 岚币 records for that demo account\n"
           "  --password-iterations N\n"
           "                       cost of the password hashes made from now on (default 100000)\n"
           "  --read-timeout S     seconds for a request's head to arrive or its body to fall silent (default 10),\n"
           "                       and for an idle connection's next request (default 5)\n"
           "Plain channel and store lookup:\n"
           "  --app-version V      version the version answer names (default V2.1.0)\n"
           "  --force-update       the version answer asks for a forced update\n"
           "  --advert-image FILE  serve this PNG, JPEG or GIF as the start-up advert\n"
           "  --advert-url URL     name this address as the advert instead\n"
           "                       (neither: the advert answer removes the application's advert)\n"
           "  --store-version V    newest version the store lookup (POST /lookup?id=) names (default 1.0.0)\n"
           "  --store-page URL     store page the lookup names (default: an address on this server)\n"
           "  --store-id ID        the application's store id (default 1083162457)\n"
           "  --direct-flow-start  the carrier settings answer asks the application to start the carrier SDK\n"
           "  --cm-proxy HOST:PORT China Mobile proxy of the carrier settings (default 127.0.0.1:8080)\n"
           "  --cu-proxy HOST:PORT China Unicom proxy of the carrier settings (default 127.0.0.1:8080)\n"
           "  --ct-key KEY         China Telecom token key of the carrier settings\n"
           "  --help               this text\n"
           "Object-store settings for avatars come from FW_APPSERVER_CS_BUCKET, FW_APPSERVER_CS_ENDPOINT,\n"
           "FW_APPSERVER_CS_KEY, FW_APPSERVER_CS_SECRET and FW_APPSERVER_CS_DIR (every login gets the key:\n"
           "give an avatar key of the store, never its own); the China Telecom token secret from\n"
           "FW_APPSERVER_CT_SECRET.\n";
}

// The first bad option ends the parsing with its error, and the rest are not looked at. An option
// given twice keeps its last value.
std::variant<CommandLine, std::string> parseCommandLine(int argc, const char* const* argv,
                                                        const std::function<const char*(const char*)>& environment) {
    CommandLine line;
    AppServerConfig& config = line.config;
    auto fromEnvironment = [&](const char* name, std::string* target) {
        // A variable set to an empty text counts as unset, so defaults such as "headimg" survive
        // it.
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
    fromEnvironment("FW_APPSERVER_CT_SECRET", &config.directFlow.dxSecret);

    for (int i = 1; i < argc; ++i) {
        std::string_view option = argv[i];
        // Takes the next argument and moves `i` past it, so the loop does not read it as an
        // option. Call it once per option. It returns null when the arguments have run out, and
        // does not look at what it takes: "--host --port" makes "--port" the host.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (option == "--help" || option == "-h") {
            // Only sets the flag; parsing goes on, so a bad option after it still returns an
            // error.
            line.help = true;
        } else if (option == "--seed-demo") {
            config.seedDemo = true;
        } else if (option == "--records") {
            const char* text = value();
            std::string_view spec = text ? text : "";
            size_t colon = spec.find(':');
            auto count =
                colon == std::string_view::npos ? std::nullopt : format::parseCount(spec.substr(colon + 1), 1000000);
            // Without a colon the count is already null, so the test stops before the part in
            // front of the colon is used.
            if (!count || !format::isMobileNumber(spec.substr(0, colon))) {
                return std::string("--records needs PHONE:N, a mobile number and a count up to 1000000");
            }
            // AppService::make uses these two only when seedDemo is set, so the order of --records
            // and --seed-demo does not matter.
            config.extraRecordsPhone = std::string(spec.substr(0, colon));
            config.extraRecordCount = *count;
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
            // --db and --home-db each set both the path and this flag, so the later one wins
            // completely and the flag always matches the path.
            line.homeDatabase = false;
        } else if (option == "--home-db") {
            const char* home = environment("FLOWWALLET_HOME");
            const char* userHome = environment("HOME");
            if ((!home || !*home) && (!userHome || !*userHome)) {
                return std::string("--home-db needs FLOWWALLET_HOME or HOME to be set");
            }
            // A null pointer must not reach std::string, so an unset variable becomes an empty
            // text.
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
            // The range check comes first because converting a double too large for int is
            // undefined. The comparison then refuses fractions: "2.5" becomes 2 and differs, while
            // "1e5" passes as 100000.
            if (!text || !parseNumber(text, 1, 100000000, &iterations) || iterations != static_cast<int>(iterations)) {
                return std::string("--password-iterations needs a whole number from 1 to 100000000");
            }
            config.passwordIterations = static_cast<int>(iterations);
        } else if (option == "--read-timeout") {
            const char* text = value();
            if (!text || !tools::setReadTimeout(config.http, text)) {
                return std::string("--read-timeout needs a number of seconds above 0, at most 86400");
            }
        } else if (option == "--bootstrap-key") {
            const char* text = value();
            // Only a missing argument is refused here; the key's content is judged after the loop.
            if (!text) {
                return std::string("--bootstrap-key needs a key");
            }
            config.bootstrapKey = text;
        } else if (option == "--force-update") {
            config.forceUpdate = true;
        } else if (option == "--direct-flow-start") {
            config.directFlow.isStart = "1";
        } else if (option == "--cm-proxy" || option == "--cu-proxy") {
            const char* text = value();
            auto proxy = text ? parseHostPort(text) : std::nullopt;
            if (!proxy) {
                return std::string(option) + " needs HOST:PORT";
            }
            // Host and port are set as a pair, host1 and port1 or host3 and port3, and only once
            // the whole text has parsed.
            bool mobile = option == "--cm-proxy";
            (mobile ? config.directFlow.host1 : config.directFlow.host3) = proxy->first;
            (mobile ? config.directFlow.port1 : config.directFlow.port3) = proxy->second;
        } else if (auto target = textOption(option, config)) {
            const char* text = value();
            if (!text || !*text) {
                return std::string(option) + " needs a value";
            }
            *target = text;
        } else {
            // Words without dashes end up here too, as no option takes more than one value.
            return "unknown option " + std::string(option);
        }
    }
    // Checked after the loop so that it covers the key in force, whether default, environment or
    // option; a bad key in the environment does no harm when --bootstrap-key replaces it. "QUJD"
    // is valid Base64 but holds only three bytes, so it is refused.
    auto key = wire::base64Decode(config.bootstrapKey);
    if (!key || key->size() < 8) {
        return std::string("the bootstrap key must be the Base64 text of at least 8 bytes");
    }
    return line;
}

} // namespace appsrv
