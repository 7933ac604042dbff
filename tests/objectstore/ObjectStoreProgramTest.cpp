#include "tests/objectstore/StoreClient.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

const std::string kBinary = FW_OBJECTSTORE_BINARY;

// The store as a program under a limit of open files (its errors read as its output), with
// the tests' key and bucket, and requests to it.
class ObjectStoreUnderAFileLimit : public storetest::StoreTest {
protected:
    std::unique_ptr<fwtest::ChildProgram> startUnder(size_t limit) {
        return std::make_unique<fwtest::ChildProgram>(
            "/bin/sh",
            std::vector<std::string> { "-c", "exec 2>&1; ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\"",
                                       kBinary, "--port", "0", "--key", "access:secret", "--bucket", storetest::kBucket,
                                       "--data", dataDirectory() });
    }
    fwtest::RawClient::Response sendTo(int port, const storetest::StoreRequest& request) {
        const std::string text = build(request); // before the connection, which waits for it
        fwtest::RawClient client(port);
        client.send(text);
        return client.readResponse();
    }
};

} // namespace

TEST(ObjectStoreProgramTest, HelpAndADirectoryItCannotUse) {
    auto help = fwtest::runCommand(kBinary + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("usage: objectstore"), std::string::npos);
    EXPECT_EQ(fwtest::runCommand(kBinary + " --port 70000 --key a:b 2>&1").status, 2);
    fwtest::TempDir dir;
    std::ofstream(dir.file("file")) << "not a directory";
    auto unusable = fwtest::runCommand(kBinary + " --port 0 --key a:b --data " + dir.file("file") + " 2>&1");
    EXPECT_EQ(unusable.status, 1);
    EXPECT_NE(unusable.output.find("cannot use the data directory"), std::string::npos) << unusable.output;
}

TEST(ObjectStoreProgramTest, AnIPv6AddressIsPrintedInBrackets) {
    fwtest::TempDir dir;
    fwtest::ChildProgram program(kBinary, { "--host", "::1", "--port", "0", "--data", dir.file("data") },
                                 { "FW_OBJECTSTORE_KEYS=a:b" });
    std::string line = program.readLine();
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(listening on \[::1\]:\d+)"))) << line;
    EXPECT_EQ(program.signalAndWait(SIGTERM), 0);
}

TEST(ObjectStoreProgramTest, StopsPromptlyOnTermAndRefusesAPortInUse) {
    fwtest::TempDir dir;
    fwtest::ChildProgram program(
        kBinary, { "--port", "0", "--data", dir.file("data"), "--read-timeout", fwtest::kStopTestReadTimeout },
        { "FW_OBJECTSTORE_KEYS=a:b" });
    int port = program.readListeningPort();
    ASSERT_GT(port, 0);
    auto second = fwtest::runCommand(kBinary + " --key a:b --data " + dir.file("other") + " --port " +
                                     std::to_string(port) + " 2>&1");
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.output.find("already in use"), std::string::npos) << second.output;
    // Idle connections, one stuck inside its head and one inside its body do not hold
    // the stop up.
    std::vector<int> sockets;
    for (int i = 0; i < 16; ++i) {
        sockets.push_back(fwtest::connectLoopback(port));
    }
    ASSERT_GT(::send(sockets[0], "PUT /k HTTP/1.1\r\n", 17, MSG_NOSIGNAL), 0);
    // Signed: a stranger's upload would be refused from its head.
    std::string date = storetest::httpDateNow();
    std::string body = "PUT /k HTTP/1.1\r\nHost: 127.0.0.1\r\nDate: " + date +
                       "\r\nAuthorization: CS a:" + storetest::signatureOf("b", "PUT\n\n\n" + date + "\n/k") +
                       "\r\nContent-Length: 10000000\r\n\r\n" + std::string(100000, 'x');
    ASSERT_GT(::send(sockets[1], body.data(), body.size(), MSG_NOSIGNAL), 0);
    EXPECT_EQ(program.signalAndWait(SIGTERM), 0);
    for (int fd : sockets) {
        close(fd);
    }
}

// A store whose limit of open files leaves it no room to serve a request beside the files it
// holds refuses to start, in a line naming the limit (and, once it could listen, the least it
// serves at); the refusal one below the least it listens at names that least, and there it
// serves a request of each kind, each holding as many files as any does. Before, under
// "ulimit -n 14" (on eight cores) it listened and took no connection, and from 15 to 17
// answered some requests 503.
TEST_F(ObjectStoreUnderAFileLimit, ALimitThatLeavesNoRoomToServeKeepsItFromStarting) {
    if (kUnderAddressSanitizer) {
        // Its checks hold files of their own in any of the store's threads (pipes, to test
        // memory), so near the limit the files the store counts and has are not its own, and
        // a check that finds none left ends it.
        GTEST_SKIP() << "the address and undefined-behaviour sanitizers use files near the limit themselves";
    }
    std::unique_ptr<fwtest::ChildProgram> program;
    std::string listening;
    size_t least = 0;
    std::optional<size_t> statedBelow; // by the refusal one below the limit tried
    for (size_t limit = 8; limit < 256 && !program; ++limit) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        auto started = startUnder(limit);
        const std::string line = started->readLine();
        if (line.rfind("listening on", 0) == 0) {
            least = limit;
            listening = line;
            program = std::move(started);
            break;
        }
        statedBelow.reset();
        ASSERT_NE(line.find("ulimit -n"), std::string::npos) << line;
        EXPECT_EQ(started->wait(), 1) << line;
        EXPECT_NE(line.find(" is " + std::to_string(limit)), std::string::npos) << line;
        std::smatch raise;
        if (std::regex_search(line, raise, std::regex("raise it to (\\d+) or more"))) {
            statedBelow = std::stoul(raise[1]);
            EXPECT_GT(*statedBelow, limit);
        }
    }
    ASSERT_TRUE(program) << "listened at no limit";
    ASSERT_GT(least, 8u) << "listened at the lowest limit tried";
    EXPECT_EQ(statedBelow, std::optional<size_t>(least)) << "the refusal one below named no least, or another";
    const int port = std::stoi(listening.substr(listening.rfind(':') + 1));
    ASSERT_GT(port, 0);
    // At the least, a request is served beside the store's own files, not beside what the one
    // before still holds: each waits until the store has closed that one's connection and
    // files (on a busy machine the client's next connection can come first).
    const fwtest::Helper store = program->helper();
    const std::string fds = "/proc/" + std::to_string(store.pid) + "/fd";
    bool settled = true;
    auto sendAlone = [&](const storetest::StoreRequest& request) {
        // As the store counts them: the files below its limit.
        auto held = [&] {
            size_t count = 0;
            std::error_code ec;
            for (std::filesystem::directory_iterator it(fds, ec); !ec && it != std::filesystem::directory_iterator();
                 it.increment(ec)) {
                count += std::stoul(it->path().filename().string()) < least;
            }
            return count;
        };
        settled = settled && fwtest::waitUntil([&] { return held() + 4 <= least; }, store);
        EXPECT_TRUE(settled) << "the store holds " << held() << " files between requests"; // once, not a minute each
        return sendTo(port, request);
    };
    // Bodies beyond what the front keeps in memory wait in a file of their own.
    const std::string big(300000, 'b');
    auto status = [&](const storetest::StoreRequest& request) { return sendAlone(request).status; };
    EXPECT_EQ(status({ "PUT", "small", "", {}, "x" }), 200);
    EXPECT_EQ(status({ "PUT", "big", "", {}, big }), 200);
    EXPECT_EQ(sendAlone({ "GET", "big", "", {}, "" }).body, big);
    EXPECT_EQ(status({ "POST", "log", "?append&position=0", {}, "abc" }), 200);
    EXPECT_EQ(status({ "POST", "log", "?append&position=3", {}, big }), 200);
    EXPECT_EQ(status({ "PUT", "copy", "", { { "x-cs-copy-source", "/bkt/big" } }, "" }), 200);
    const std::string started = sendAlone({ "POST", "parts", "?uploads", {}, "" }).body;
    const size_t at = started.find("<UploadId>") + 10;
    const std::string id = started.substr(at, started.find("</UploadId>") - at);
    const std::string etag = sendAlone({ "PUT", "parts", "?partNumber=1&uploadId=" + id, {}, big }).header("ETag");
    ASSERT_FALSE(etag.empty());
    const std::string parts = "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>" + etag +
                              "</ETag></Part></CompleteMultipartUpload>" + std::string(100000, ' ');
    EXPECT_EQ(status({ "POST", "parts", "?uploadId=" + id, {}, parts }), 200);
    EXPECT_EQ(sendAlone({ "GET", "parts", "", {}, "" }).body, big);
    EXPECT_EQ(status({ "GET", "", "", {}, "" }), 200);
    EXPECT_EQ(status({ "GET", "", "?acl", {}, "" }), 200);
    EXPECT_EQ(status({ "PUT", "", "", {}, "" }), 200);
    EXPECT_EQ(status({ "DELETE", "small", "", {}, "" }), 204);
    EXPECT_EQ(program->signalAndWait(SIGTERM), 0);
}
