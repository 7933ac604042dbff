#include "tools/appclient/SealedClient.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The appserver program as a child process whose standard output the test reads.
class Program : public fwtest::ChildProgram {
public:
    explicit Program(std::vector<std::string> arguments, std::vector<std::string> environment = {})
        : ChildProgram(FW_APPSERVER_BINARY, std::move(arguments), std::move(environment)) {}

    // Sends SIGTERM and answers the exit status; -1 when the program has not ended within
    // the watchdog.
    int terminate() { return signalAndWait(SIGTERM); }
};

// The application's client, which waits as long as the watchdog to connect and for a reply
// (its own default is seconds).
appcli::SealedClient clientOf(int port) {
    return appcli::SealedClient(
        appcli::SealedClient::Options { .port = port, .timeoutSeconds = fwtest::kWatchdogSeconds });
}

} // namespace

TEST(AppServerProgramTest, PrintsItsPortServesAndStopsOnTerm) {
    fwtest::TempDir dir;
    Program program({ "--port", "0", "--seed-demo", "--password-iterations", "1000", "--db", dir.file("demo.db"),
                      "--read-timeout", fwtest::kStopTestReadTimeout });
    std::string line = program.readLine();
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(listening on 127\.0\.0\.1:(\d+))"))) << line;
    int port = std::stoi(match[1]);

    appcli::SealedClient client = clientOf(port);
    EXPECT_EQ(client.login("13800138000", "demo1234")["mc"], "DELIVRD");
    // Standard output, often a log, tells of a text message sent but never holds its code.
    EXPECT_EQ(client.sealed("100011", { { "uphone", "13900001111" } })["mc"], "DELIVRD");
    line = program.readLine();
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(sms to 13900001111: verification code sent \([^0-9]*\))")))
        << line;

    // Idle connections and one stuck inside its head do not hold the stop up.
    std::vector<int> sockets;
    for (int i = 0; i < 8; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        if (i == 0) {
            ASSERT_GT(send(fd, "POST /rezuvuDovirozuv/APP/200081 HTTP/1.1\r\n", 44, 0), 0);
        }
        sockets.push_back(fd);
    }
    EXPECT_EQ(program.terminate(), 0);
    for (int fd : sockets) {
        close(fd);
    }
}

TEST(AppServerProgramTest, APortInUseEndsTheProgramWithAMessage) {
    Program first({ "--port", "0" });
    std::smatch match;
    std::string line = first.readLine();
    ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(listening on 127\.0\.0\.1:(\d+))"))) << line;
    auto second = fwtest::runCommand(std::string(FW_APPSERVER_BINARY) + " --port " + match[1].str() + " 2>&1");
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.output.find("already in use"), std::string::npos) << second.output;
}

TEST(AppServerProgramTest, HomeDatabaseLivesUnderTheHomeOwnerOnly) {
    fwtest::TempDir dir;
    Program program({ "--port", "0", "--home-db", "--seed-demo", "--password-iterations", "1000" },
                    { "FLOWWALLET_HOME=" + dir.path().string() });
    ASSERT_NE(program.readLine().find("listening on"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat((dir.path() / "appserver" / "appserver.db").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u);
    ASSERT_EQ(stat((dir.path() / "appserver").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u);
    EXPECT_EQ(program.terminate(), 0);
}

// Links in the home (its data folder, the database or a journal of it, each leading outside)
// leave what they lead to as it was: modes are narrowed on the folder or file itself, never
// through a link, at the path or on the way from the home. Before, the folder or file a link
// led to became the owner's alone, and then the database in a folder a link led to.
TEST(AppServerProgramTest, NothingALinkInTheHomeLeadsToIsNarrowed) {
    namespace fs = std::filesystem;
    const struct {
        const char* name;
        const char* link; // under the home
        bool folder;
    } cases[] = {
        { "the data folder", "appserver", true },
        { "the database", "appserver/appserver.db", false },
        { "a journal of it", "appserver/appserver.db-journal", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fwtest::TempDir dir;
        const fs::path outside = dir.path() / "outside";
        if (c.folder) {
            fs::create_directory(outside);
            fwtest::writeFile((outside / "appserver.db").string(), ""); // an empty database
            fs::permissions(outside / "appserver.db", fs::perms(0666));
        } else {
            fwtest::writeFile(outside.string(), "");
        }
        fs::permissions(outside, fs::perms(0755));
        fs::create_directories((dir.path() / "home" / c.link).parent_path());
        fs::create_symlink(outside, dir.path() / "home" / c.link);
        Program program({ "--port", "0", "--home-db", "--password-iterations", "1000" },
                        { "FLOWWALLET_HOME=" + (dir.path() / "home").string() });
        (void)program.readLineOrEnd(); // listening, or ended (SQLite refuses a journal that is a link)
        program.terminate();
        EXPECT_EQ(fs::status(outside).permissions(), fs::perms(0755));
        if (c.folder) {
            EXPECT_EQ(fs::status(outside / "appserver.db").permissions(), fs::perms(0666));
        }
    }
}

// With --home-db the codes it sends go to an owner-only file of the data folder, the newest
// last, so that one script can ask for a code and type it; never through a link, and never
// to standard output, which is often a log that others can read.
TEST(AppServerProgramTest, SentCodesAreWrittenToAnOwnerOnlyFileOfTheDataFolder) {
    fwtest::TempDir dir;
    Program program({ "--port", "0", "--home-db", "--password-iterations", "1000" },
                    { "FLOWWALLET_HOME=" + dir.path().string() });
    std::smatch match;
    std::string line = program.readLine();
    ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(listening on 127\.0\.0\.1:(\d+))"))) << line;
    appcli::SealedClient client = clientOf(std::stoi(match[1]));
    ASSERT_TRUE(client.fetchKey());
    const std::string codes = (dir.path() / "appserver" / "verification-codes").string();
    for (const char* phone : { "13900001111", "13900002222" }) {
        ASSERT_EQ(client.sealed("100011", { { "uphone", phone } })["mc"], "DELIVRD");
        // The line says where the code is, not what it is.
        EXPECT_EQ(program.readLine(), "sms to " + std::string(phone) + ": verification code sent (in " + codes + ")");
        std::string text = fwtest::readFile(codes);
        EXPECT_TRUE(std::regex_match(text.substr(text.rfind('\n', text.size() - 2) + 1), std::regex("\\d{6}\n")))
            << text;
    }
    const std::string both = fwtest::readFile(codes);
    EXPECT_EQ(std::count(both.begin(), both.end(), '\n'), 2) << "one line a code";
    struct stat info {};
    ASSERT_EQ(stat(codes.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u);

    fwtest::writeFile(dir.file("elsewhere"), "");
    std::filesystem::remove(codes);
    std::filesystem::create_symlink(dir.file("elsewhere"), codes);
    ASSERT_EQ(client.sealed("100011", { { "uphone", "13900003333" } })["mc"], "DELIVRD");
    program.readLine();
    EXPECT_EQ(fwtest::readFile(dir.file("elsewhere")), "") << "a link is not followed";
    // Nor is a FIFO in its place waited on: the request is answered, its code written nowhere.
    std::filesystem::remove(codes);
    fwtest::makeNotAFile(codes, fwtest::NotAFile::Fifo);
    ASSERT_EQ(client.sealed("100011", { { "uphone", "13900004444" } })["mc"], "DELIVRD");
    program.readLine();
    EXPECT_EQ(program.terminate(), 0);
}

// A kill -9 leaves the demo and the last change in the -wal, beside a database file that holds
// little of them: the next start takes them up (its check reads through the -wal), neither
// refusing them nor seeding the demo again.
TEST(AppServerProgramTest, AStartAfterAKillTakesUpWhatTheWalHolds) {
    fwtest::TempDir dir;
    const std::string database = dir.file("demo.db");
    const std::vector<std::string> arguments = { "--port", "0",    "--seed-demo", "--password-iterations",
                                                 "1000",   "--db", database };
    auto portOf = [](const std::string& line) {
        std::smatch match;
        EXPECT_TRUE(std::regex_match(line, match, std::regex(R"(listening on 127\.0\.0\.1:(\d+))"))) << line;
        return match.empty() ? 0 : std::stoi(match[1]);
    };
    {
        Program program(arguments);
        appcli::SealedClient client = clientOf(portOf(program.readLine()));
        ASSERT_EQ(client.login("13800138000", "demo1234")["mc"], "DELIVRD");
        ASSERT_EQ(client.sealed("100041", { { "qq", "97097" } })["mc"], "DELIVRD");
        program.signalAndWait(SIGKILL);
    }
    ASSERT_GT(std::filesystem::file_size(database + "-wal"), 0u);

    Program again(arguments);
    appcli::SealedClient client = clientOf(portOf(again.readLine()));
    EXPECT_EQ(client.login("13800138000", "demo1234")["qq"], "97097");
    EXPECT_EQ(again.terminate(), 0);
}

TEST(AppServerProgramTest, TheCommandLineClientPrintsOpenedReplies) {
    Program program({ "--port", "0", "--seed-demo", "--password-iterations", "1000" });
    std::smatch match;
    std::string line = program.readLine();
    ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(listening on 127\.0\.0\.1:(\d+))"))) << line;
    std::string client = std::string(FW_APPCLIENT_BINARY) + " --port " + match[1].str();

    auto result = fwtest::runCommand(client + " --login 13800138000 demo1234 200081 100131 " +
                                     R"('{"curPage":"1","pageSize":"2","status":"2"}' 300011)");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("100021 (sealed):"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("200081 (sealed):"), std::string::npos);
    EXPECT_NE(result.output.find("\"korbi\""), std::string::npos);
    EXPECT_NE(result.output.find("\"code\": \"100130\""), std::string::npos);
    EXPECT_NE(result.output.find("300011 (clear):"), std::string::npos);

    EXPECT_EQ(fwtest::runCommand(client + " 200081 '[1]' 2>&1").status, 2);
    EXPECT_EQ(fwtest::runCommand(std::string(FW_APPCLIENT_BINARY) + " --port 1 200081 2>&1").status, 1);
}

TEST(AppServerProgramTest, RefusesBadOptions) {
    auto result = fwtest::runCommand(std::string(FW_APPSERVER_BINARY) + " --key-lifetime never 2>&1");
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.output.find("--key-lifetime"), std::string::npos);
}
