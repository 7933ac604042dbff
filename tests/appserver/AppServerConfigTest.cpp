/*
 * Checks how the server's command line and environment become its configuration, without starting
 * a server. Each test hands parse() its arguments and a made-up environment, and gets either a
 * filled CommandLine or a message that refuses the input. Where a CommandLine is expected,
 * std::get throws on a message, so an unexpected refusal fails the test.
 */
#include "tools/appserver/AppServerConfig.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using appsrv::CommandLine;
using appsrv::parseCommandLine;

namespace {

// Runs the parser on the arguments with a program name put in front, as in a real argv. Variables
// are looked up in the given map alone, never in the environment of the test process, so a
// variable set on the machine cannot change a result. The pointers handed out belong to this
// call's own map and end with it.
std::variant<CommandLine, std::string> parse(std::vector<const char*> arguments,
                                             std::map<std::string, std::string> environment = {}) {
    arguments.insert(arguments.begin(), "appserver");
    return parseCommandLine(static_cast<int>(arguments.size()), arguments.data(), [&](const char* name) -> const char* {
        auto it = environment.find(name);
        // Null stands for an unset variable, as with getenv; a variable set to nothing would give
        // an empty string instead.
        return it == environment.end() ? nullptr : it->second.c_str();
    });
}

} // namespace

TEST(AppServerConfigTest, DefaultsListenOnLoopbackWithTheApplicationsBootstrapKey) {
    auto line = std::get<CommandLine>(parse({}));
    EXPECT_EQ(line.port, 9099);
    EXPECT_EQ(line.config.host, "127.0.0.1");
    EXPECT_EQ(line.config.bootstrapKey, "Rk4dPq7WmZs=");
    EXPECT_TRUE(line.config.databasePath.empty());
    EXPECT_FALSE(line.config.seedDemo);
}

TEST(AppServerConfigTest, OptionsWinOverTheEnvironment) {
    // The bootstrap key is given both ways, and the option's must win. The bucket and the secret
    // are given in the environment alone, so they show that it is still read when options are
    // present. Port 0 must be kept as given, not taken for unset and replaced by 9099.
    auto line = std::get<CommandLine>(parse({ "--port", "0", "--db", "/tmp/x.db", "--key-lifetime", "60", "--seed-demo",
                                              "--bootstrap-key", "AAAAAAAAAAA=" },
                                            { { "FW_APPSERVER_BOOTSTRAP_KEY", "BBBBBBBBBBA=" },
                                              { "FW_APPSERVER_CS_BUCKET", "avatars" },
                                              { "FW_APPSERVER_CS_SECRET", "s3cret" } }));
    EXPECT_EQ(line.port, 0);
    EXPECT_EQ(line.config.databasePath, "/tmp/x.db");
    EXPECT_EQ(line.config.keyLifetimeSeconds, 60);
    EXPECT_TRUE(line.config.seedDemo);
    EXPECT_EQ(line.config.bootstrapKey, "AAAAAAAAAAA=");
    EXPECT_EQ(line.config.objectStore.bucketName, "avatars");
    EXPECT_EQ(line.config.objectStore.secretKey, "s3cret");

    // Without the option, the same variable does set the key.
    auto fromEnvironment = std::get<CommandLine>(parse({}, { { "FW_APPSERVER_BOOTSTRAP_KEY", "BBBBBBBBBBA=" } }));
    EXPECT_EQ(fromEnvironment.config.bootstrapKey, "BBBBBBBBBBA=");
}

TEST(AppServerConfigTest, BadInputIsRefusedWithAMessage) {
    // Each row is one whole command line with a single fault: a missing value, a number out of
    // range or badly written, a malformed proxy or record, or an unknown option. The port forms
    // such as "0x10", "1e3", "+80" and " 80" are ones that common number parsers accept, so they
    // hold the port to plain digits. 65536 is the first number past the highest port.
    const std::vector<std::vector<const char*>> bad = {
        { "--port" },
        { "--port", "70000" },
        { "--port", "12x" },
        { "--port", "0x10" },
        { "--port", "1e3" },
        { "--port", "1.0" },
        { "--port", "+80" },
        { "--port", " 80" },
        { "--port", "-1" },
        { "--port", "65536" },
        { "--port", "" },
        { "--key-lifetime", "0" },
        { "--password-iterations", "0" },
        { "--password-iterations", "1.5" },
        { "--bootstrap-key", "short" },
        { "--db" },
        { "--verbose" },
        { "--cm-proxy", "nohost" },
        { "--cu-proxy", "host:0" },
        { "--cm-proxy", "a b:80" },
        { "--store-version" },
        { "--advert-image", "" },
        { "--records" },
        { "--records", "13800138000" },
        { "--records", "13800138000:" },
        { "--records", "12345:10" },
        { "--records", "13800138000:x" },
        { "--records", "13800138000:2000000" },
    };
    for (const auto& arguments : bad) {
        auto result = parse(arguments);
        // Stops here when a row is accepted, since the std::get below would throw. The output
        // names only the row's first argument, so rows of one option look alike in a failure.
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << arguments.front();
        EXPECT_FALSE(std::get<std::string>(result).empty());
    }
}

TEST(AppServerConfigTest, RecordsNameAnAccountAndACount) {
    // The value is split at the colon: the phone stays text, and the count becomes the number
    // 10000.
    auto line = std::get<CommandLine>(parse({ "--seed-demo", "--records", "13012345678:10000" }));
    EXPECT_EQ(line.config.extraRecordsPhone, "13012345678");
    EXPECT_EQ(line.config.extraRecordCount, 10000);
}

// 65535 is the highest port and must pass, next to the refused 65536. A leading zero does not mean
// octal: "080" is 80.
TEST(AppServerConfigTest, PortsAreDecimalAndHomeDatabaseFollowsTheHome) {
    EXPECT_EQ(std::get<CommandLine>(parse({ "--port", "65535" })).port, 65535);
    EXPECT_EQ(std::get<CommandLine>(parse({ "--port", "080" })).port, 80);

    // FLOWWALLET_HOME wins over HOME, and the appserver folder lies directly in it; under HOME the
    // path first goes through .local/share/flowwallet. With neither set there is no place for the
    // database, and the option is refused.
    auto home = std::get<CommandLine>(parse({ "--home-db" }, { { "FLOWWALLET_HOME", "/srv/fw" }, { "HOME", "/h" } }));
    EXPECT_EQ(home.config.databasePath, "/srv/fw/appserver/appserver.db");
    EXPECT_TRUE(home.homeDatabase);
    auto userHome = std::get<CommandLine>(parse({ "--home-db" }, { { "HOME", "/home/u" } }));
    EXPECT_EQ(userHome.config.databasePath, "/home/u/.local/share/flowwallet/appserver/appserver.db");
    EXPECT_TRUE(std::holds_alternative<std::string>(parse({ "--home-db" })));
}

TEST(AppServerConfigTest, PlainChannelAndStoreOptions) {
    auto line = std::get<CommandLine>(
        parse({ "--app-version", "V2.2.0", "--force-update", "--advert-image", "/tmp/a.png", "--store-version", "2.2.0",
                "--store-page", "http://store.test/p", "--store-id", "42", "--direct-flow-start", "--cm-proxy",
                "10.0.0.1:3128", "--cu-proxy", "proxy.test:8081", "--ct-key", "k" },
              { { "FW_APPSERVER_CT_SECRET", "ct-secret" } }));
    const appsrv::AppServerConfig& config = line.config;
    EXPECT_EQ(config.appVersion, "V2.2.0");
    EXPECT_TRUE(config.forceUpdate);
    EXPECT_EQ(config.advertImageFile, "/tmp/a.png");
    EXPECT_EQ(config.store.version, "2.2.0");
    EXPECT_EQ(config.store.pageUrl, "http://store.test/p");
    EXPECT_EQ(config.store.appId, "42");
    EXPECT_EQ(config.directFlow.isStart, "1");
    EXPECT_EQ(config.directFlow.host1, "10.0.0.1");
    EXPECT_EQ(config.directFlow.port1, "3128");
    EXPECT_EQ(config.directFlow.host3, "proxy.test");
    EXPECT_EQ(config.directFlow.port3, "8081");
    EXPECT_EQ(config.directFlow.dxKey, "k");
    EXPECT_EQ(config.directFlow.dxSecret, "ct-secret");

    // Without options the start flag is the text "0", not an empty string, and no update is
    // forced.
    auto defaults = std::get<CommandLine>(parse({}));
    EXPECT_FALSE(defaults.config.forceUpdate);
    EXPECT_EQ(defaults.config.directFlow.isStart, "0");
    EXPECT_TRUE(defaults.config.advertImage.empty());
    EXPECT_TRUE(defaults.config.advertImageFile.empty());
}
