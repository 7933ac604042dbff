#include "tools/common/HttpFront.h"
#include "tools/common/HttpFrontInternal.h"

#include "tests/support/ChildProgram.h"
#include "tests/support/Compression.h"
#include "tests/support/Gate.h"
#include "tests/support/RawClient.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using fwtest::httpRequest;
using fwtest::RawClient;
using fwtest::steadySeconds;
using tools::HttpFront;
using tools::HttpHead;
using tools::HttpLimits;
using tools::HttpReply;

namespace {

// Small caps, and time-outs far beyond the watchdog: a test that waited for one would fail
// instead of passing slowly, and a test held up on a busy machine meets none it does not set
// itself.
HttpLimits patientLimits() {
    HttpLimits limits;
    limits.maxHeaderCount = 8;
    limits.maxHeadBytes = 1024;
    limits.maxBodyBytes = 1000;
    limits.workers = 2;
    limits.queueLength = 8;
    limits.loops = 3; // whatever the machine: what one loop asks of another's connections is seen to
    limits.readTimeoutSeconds = 10 * fwtest::kWatchdogSeconds;
    limits.keepAliveTimeoutSeconds = 10 * fwtest::kWatchdogSeconds;
    limits.writeTimeoutSeconds = 10 * fwtest::kWatchdogSeconds;
    limits.stopSendSeconds = 10 * fwtest::kWatchdogSeconds;
    return limits;
}

// A front whose POST /echo answers the body it read ("<size> <body>", or "short" when the
// body did not arrive whole), POST /coded the body's coding and the body as the handler
// sees them ("<coding> <body>"), POST /typed its type and body ("<type> <body>"), GET /text
// a fixed text, GET /tagged (and PUT and DELETE) the same text with the ETag "v1" (W/"v1"
// with ?weak) and the Last-Modified "Sun, 06 Nov 1994 08:49:37 GMT", marked strong (but for
// ?plaindate), GET /note and GET /host the value of the
// "X-Note" and "Host" headers as the handler sees them, and GET /big?mib=N N MiB (3 by
// default) from a content provider, each piece of which starts with the letter of its
// offset. GET /file answers a file of 3 MiB whose bytes run through the alphabet, with the
// ETag "v1" (with ?short, as if it were 100 bytes longer). GET /throw throws in its handler; GET /fail?at=N
// answers 3 MiB from a provider that throws at offset N (any: one of unknown length, which
// is gathered before it is sent; none: one that answers false at once).
class EchoFront {
public:
    explicit EchoFront(HttpLimits limits) : m_front(limits) {
        {
            std::string alphabet(size_t(3) << 20, 'a');
            for (size_t i = 0; i < alphabet.size(); ++i) {
                alphabet[i] = static_cast<char>('a' + i % 26);
            }
            std::ofstream(m_files.file("alphabet"), std::ios::binary) << alphabet;
        }
        m_front.routes().Get("/file", [this](const httplib::Request& request, httplib::Response& response) {
            int fd = ::open(m_files.file("alphabet").c_str(), O_RDONLY | O_CLOEXEC);
            auto owner = std::shared_ptr<int>(new int(fd), [](int* file) {
                ::close(*file);
                delete file;
            });
            size_t size = (size_t(3) << 20) + (request.has_param("short") ? 100 : 0);
            response.set_header("ETag", "\"v1\"");
            tools::setFileContent(response, fd, size, "text/plain", owner);
        });
        m_front.routes().Post("/echo", [this](const httplib::Request&, httplib::Response& response,
                                              const httplib::ContentReader& reader) {
            std::string body;
            bool whole = reader([&](const char* data, size_t length) {
                body.append(data, length);
                return true;
            });
            ++m_handled;
            response.set_content(whole ? std::to_string(body.size()) + " " + body : std::string("short"), "text/plain");
        });
        m_front.routes().Get("/text", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("0123456789", "text/plain");
        });
        auto tagged = [](const httplib::Request& request, httplib::Response& response) {
            response.set_header("ETag", request.has_param("weak") ? "W/\"v1\"" : "\"v1\"");
            if (request.has_param("plaindate")) {
                response.set_header("Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT");
            } else {
                tools::setLastModified(response, "Sun, 06 Nov 1994 08:49:37 GMT", true);
            }
            response.set_content("0123456789", "text/plain");
        };
        m_front.routes().Get("/tagged", tagged);
        m_front.routes().Put("/tagged", tagged);
        m_front.routes().Delete("/tagged", tagged);
        m_front.routes().Post("/coded", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(tools::sentContentEncoding(request) + " " + request.body, "text/plain");
        });
        m_front.routes().Get("/note", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.get_header_value("X-Note"), "text/plain");
        });
        m_front.routes().Get("/host", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.get_header_value("Host"), "text/plain");
        });
        m_front.routes().Get("/big", [this](const httplib::Request& request, httplib::Response& response) {
            ++m_bigAsked;
            size_t mebibytes = request.has_param("mib") ? std::stoul(request.get_param_value("mib")) : 3;
            response.set_content_provider(mebibytes << 20, "application/octet-stream",
                                          [](size_t offset, size_t length, httplib::DataSink& sink) {
                                              std::string piece(std::min<size_t>(length, 100000), 'a');
                                              piece[0] = static_cast<char>('a' + offset % 26);
                                              return sink.write(piece.data(), piece.size());
                                          });
        });
        m_front.routes().Get("/throw", [](const httplib::Request&, httplib::Response&) {
            throw std::runtime_error("/secret/path/of/the/server");
        });
        m_front.routes().Post("/typed", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(tools::sentContentType(request) + " " + request.body, "text/plain");
        });
        m_front.routes().Get("/fail", [](const httplib::Request& request, httplib::Response& response) {
            std::string at = request.get_param_value("at");
            auto provider = [at](size_t offset, size_t length, httplib::DataSink& sink) {
                if (at == "none") {
                    return false;
                }
                if (at == "any" || offset >= std::stoul(at)) {
                    throw std::runtime_error("/secret/path/of/the/server");
                }
                std::string piece(std::min<size_t>(length, 100000), 'f');
                return sink.write(piece.data(), piece.size());
            };
            if (at == "any") {
                response.set_chunked_content_provider("text/plain", [provider](size_t offset, httplib::DataSink& sink) {
                    return provider(offset, 1, sink);
                });
            } else {
                response.set_content_provider(3 << 20, "text/plain", provider);
            }
        });
    }
    ~EchoFront() { m_front.stop(); }

    HttpFront& front() { return m_front; }
    void start() { ASSERT_FALSE(m_front.start("127.0.0.1", 0)); }
    int port() const { return m_front.port(); }
    int handled() const { return m_handled; }
    int bigAsked() const { return m_bigAsked; }

private:
    fwtest::TempDir m_files;
    HttpFront m_front;
    std::atomic<int> m_handled { 0 };
    std::atomic<int> m_bigAsked { 0 };
};

std::string chunked(const std::string& framing) {
    return "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + framing;
}

// Connections that wait in the backlog of the loopback port for the server to accept them.
int waitingToBeAccepted(int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (state == "0A" && std::stoi(local.substr(local.find(':') + 1), nullptr, 16) == port) {
            return std::stoi(queues.substr(queues.find(':') + 1), nullptr, 16); // a listener's: its backlog
        }
    }
    return -1;
}

// Connections from 127.0.0.2 that send nothing and connect again as soon as the server
// closes them, on a thread of their own until destroyed: whatever the server closes to make
// room comes back at once.
class Crowd {
public:
    Crowd(int port, int size) : m_port(port) {
        m_poller = epoll_create1(EPOLL_CLOEXEC);
        for (int i = 0; i < size; ++i) {
            join(false);
        }
        m_thread = std::thread([this] { run(); });
    }
    ~Crowd() {
        m_running = false;
        m_thread.join();
        for (int fd : m_open) {
            close(fd);
        }
        close(m_poller);
    }
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    // Connections of the crowd the server has closed so far.
    int closed() const { return m_closed; }

private:
    void join(bool nonBlocking) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
        sockaddr_in from {};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(m_port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0 ||
            (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0 && errno != EINPROGRESS)) {
            close(fd);
            return;
        }
        epoll_event event {};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = fd;
        epoll_ctl(m_poller, EPOLL_CTL_ADD, fd, &event);
        m_open.push_back(fd);
    }
    void run() {
        epoll_event events[64];
        while (m_running) {
            int count = epoll_wait(m_poller, events, 64, 10);
            for (int i = 0; i < count; ++i) {
                int fd = events[i].data.fd;
                close(fd);
                m_open.erase(std::find(m_open.begin(), m_open.end(), fd));
                ++m_closed;
                join(true);
            }
        }
    }

    int m_port;
    int m_poller { -1 };
    std::vector<int> m_open;
    std::atomic<bool> m_running { true };
    std::atomic<int> m_closed { 0 };
    std::thread m_thread;
};

// The front has accepted the client's connection (its end is open in this process) and
// placed it where its loops share connections out.
bool accepted(EchoFront& echo, const RawClient& client) {
    bool done = fwtest::waitUntil([&] { return client.serverSideDescriptor() >= 0; });
    echo.front().waitForLoops();
    return done;
}

// The front holds what the client has sent, unread.
bool arrived(const RawClient& client) {
    return fwtest::waitUntil([&] {
        int waiting = 0;
        return ioctl(client.serverSideDescriptor(), FIONREAD, &waiting) == 0 && waiting > 0;
    });
}

// The front has read all the client sent so far: nothing waits in its end's queue. (What the
// connection's loop goes on to do next, it has done by the time it does anything else.)
bool taken(const RawClient& client) {
    return fwtest::waitUntil([&] {
        int fd = client.serverSideDescriptor();
        int waiting = -1;
        return fd >= 0 && ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 0;
    });
}

// The front has read all the client sent so far and acted on it: the connection's phase,
// progress and body bytes are counted, so that what another loop decides next sees them.
bool consumed(EchoFront& echo, const RawClient& client) {
    bool done = taken(client);
    echo.front().waitForLoops();
    return done;
}

// The loop that reads the head of a request for /hold waits in the gate until it opens.
void holdOnRequest(EchoFront& echo, fwtest::Gate& gate) {
    echo.front().setHeadCheck([&gate](const HttpHead& head) -> std::optional<HttpReply> {
        if (head.path == "/hold") {
            gate.enter();
        }
        return std::nullopt;
    });
}

// Files of this process open in the directory (unlinked ones too).
size_t filesOpenIn(const std::filesystem::path& directory) {
    size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        count += !error && target.rfind(directory.string() + "/", 0) == 0;
    }
    return count;
}

} // namespace

TEST(HttpFrontTest, SlowHeadsHoldNoWorkerThread) {
    HttpLimits limits = patientLimits(); // nothing may wait for a time-out
    EchoFront echo(limits);
    echo.start();
    // Far more half-sent heads and idle connections than threads, trickling on.
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 100; ++i) {
        slow.push_back(std::make_unique<RawClient>(echo.port()));
        if (i % 2 == 0) {
            slow.back()->send("POST /echo HTTP/1.1\r\nHost: x\r\n");
        }
    }
    for (size_t i = 0; i < slow.size(); i += 2) {
        slow[i]->send("X");
    }
    double start = steadySeconds();
    for (int i = 0; i < 5; ++i) {
        RawClient client(echo.port());
        client.send(httpRequest("POST", "/echo", "ab"));
        EXPECT_EQ(client.readResponse().body, "2 ab");
    }
    EXPECT_LT(steadySeconds() - start, fwtest::kWatchdogSeconds);
}

TEST(HttpFrontTest, RequestsAreFramedOneWayOrRefused) {
    EchoFront echo(patientLimits());
    echo.start();
    struct Case {
        const char* name;
        std::string request;
        int status;
        std::string body;
        bool last = false; // answered, and the connection then closed with nothing more read
    };
    const std::string tiny = [] {
        std::string framing;
        for (int i = 0; i < 600; ++i) {
            framing += "1\r\na\r\n";
        }
        return framing + "0\r\n\r\n";
    }();
    const std::vector<Case> cases = {
        { "two chunks", chunked("3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\n\r\n"), 200, "5 abcde" },
        { "chunks ended by bare line feeds", chunked("3\r\nabc\n2\r\nde\n0\n\n"), 200, "5 abcde" },
        { "a trailer", chunked("3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n"), 200, "3 abc" },
        { "data at the cap in tiny chunks", chunked(tiny), 200, "600 " + std::string(600, 'a') },
        { "data past the cap", chunked("3e9\r\n" + std::string(1001, 'a') + "\r\n0\r\n\r\n"), 413, "" },
        // Refused as the second chunk's size is read, before its data.
        { "the cap passed in two chunks", chunked("1f4\r\n" + std::string(500, 'a') + "\r\n1f5\r\n"), 413, "" },
        { "a request where trailers go", chunked("5\r\nhello\r\n0\r\n") + "GET /text HTTP/1.1\r\nHost: a\r\n\r\n", 400,
          "" },
        { "chunked twice",
          "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n"
          "3\r\nabc\r\n0\r\n\r\n",
          400, "" },
        { "no Host", "GET /text HTTP/1.1\r\n\r\n", 400, "" },
        { "two Hosts", "GET /text HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400, "" },
        { "no Host in HTTP/1.0", "GET /text HTTP/1.0\r\n\r\n", 200, "0123456789" },
        { "a bare carriage return in a value", "GET /note HTTP/1.1\r\nHost: x\r\nX-Note: a\rb\r\n\r\n", 400, "" },
        { "a target in absolute form", "GET http://a.test/host?x=1 HTTP/1.1\r\nHost: b.test\r\n\r\n", 200, "a.test" },
        { "an empty line before the request line", "\r\nGET /text HTTP/1.1\r\nHost: x\r\n\r\n", 200, "0123456789" },
        // They count against the head's size.
        { "empty lines beyond a head's size", std::string(1200, '\n'), 431, "" },
        { "another version", "GET /text HTTP/2.0\r\nHost: x\r\n\r\n", 505, "" },
        { "HTTP/0.9 named", "GET /text HTTP/0.9\r\nHost: x\r\n\r\n", 505, "" },
        // HTTP/0.9 names no version and sends its request line alone.
        { "a request line without a version", "GET /text\r\n", 505, "" },
        { "a request line without a version, then a head", "GET /text\r\nHost: x\r\n\r\n", 505, "" },
        { "a request line of one word", "GET\r\nHost: x\r\n\r\n", 400, "" },
        // A later minor version of HTTP/1 is served as 1.1, chunks and all, and needs a Host as 1.1 does.
        { "a later minor version",
          "POST /echo HTTP/1.2\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 200, "3 abc" },
        { "a later minor version, without a Host", "GET /text HTTP/1.2\r\n\r\n", 400, "" },
        // Whoever honours the option reads no second request.
        { "close in capitals",
          "GET /text HTTP/1.1\r\nHost: x\r\nConnection: Close\r\n\r\n" + httpRequest("GET", "/text"), 200, "0123456789",
          true },
        { "close in a list",
          "GET /text HTTP/1.1\r\nHost: x\r\nConnection: keep-alive, close\r\n\r\n" + httpRequest("GET", "/text"), 200,
          "0123456789", true },
        { "close in a second field",
          "GET /text HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n" +
              httpRequest("GET", "/text"),
          200, "0123456789", true },
        { "close before another option",
          "GET /text HTTP/1.1\r\nHost: x\r\nConnection: close, TE\r\nTE: trailers\r\n\r\n" +
              httpRequest("GET", "/text"),
          200, "0123456789", true },
        { "close, then keep-alive in a second field",
          "GET /text HTTP/1.1\r\nHost: x\r\nConnection: close\r\nConnection: keep-alive\r\n\r\n" +
              httpRequest("GET", "/text"),
          200, "0123456789", true },
        { "a size that is no number", chunked("zz\r\nabc\r\n0\r\n\r\n"), 400, "" },
        // A size is hexadecimal digits alone; blanks may stand only before an extension.
        { "blanks around an extension's semicolon", chunked("3 ;e=1\r\nabc\r\n2\t; e\r\nde\r\n0\r\n\r\n"), 200,
          "5 abcde" },
        { "a blank before a size", chunked(" 3\r\nabc\r\n0\r\n\r\n"), 400, "" },
        { "a blank after a size", chunked("3 \r\nabc\r\n0\r\n\r\n"), 400, "" },
        { "a tab after the last size", chunked("3\r\nabc\r\n0\t\r\n\r\n"), 400, "" },
        // A size line is held to the rules of a head's lines.
        { "a NUL in a chunk extension", chunked("3;e=" + std::string(1, '\0') + "x\r\nabc\r\n0\r\n\r\n"), 400, "" },
        { "a control character in a chunk extension", chunked("3;e=\x01\r\nabc\r\n0\r\n\r\n"), 400, "" },
        { "a bare carriage return in a chunk extension", chunked("3;e\rx\r\nabc\r\n0\r\n\r\n"), 400, "" },
        { "a size line ended by two carriage returns", chunked("3\r\r\nabc\r\n0\r\n\r\n"), 400, "" },
        { "a length beside the chunks",
          "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: "
          "chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
          400, "" },
        { "another coding", "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 400, "" },
        // A reader of HTTP/1.0, which has no chunks, would take them for the next request.
        { "chunks in HTTP/1.0",
          "POST /echo HTTP/1.0\r\nConnection: Keep-Alive\r\nTransfer-Encoding: chunked\r\n\r\n"
          "3\r\nabc\r\n0\r\n\r\n",
          400, "" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        RawClient client(echo.port());
        client.send(test.request);
        RawClient::Response response = client.readResponse();
        EXPECT_EQ(response.status, test.status);
        if (test.status == 200) {
            EXPECT_EQ(response.body, test.body);
        }
        if (test.status != 200 || test.last) {
            EXPECT_TRUE(client.closedWithin());
            EXPECT_EQ(client.unread(), "");
        }
    }
}

TEST(HttpFrontTest, BodiesReachHandlersAsSent) {
    EchoFront echo(patientLimits());
    echo.start();
    // Half a mebibyte of zeros in half a kilobyte: the handler gets that half kilobyte.
    const std::string bomb = fwtest::compressed(std::string(512 << 10, '\0'));
    ASSERT_LT(bomb.size(), 1000u);
    // A form is a body like any other, to a handler that streams it or takes it whole.
    const std::string form = "--x\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nb\r\n--x--\r\n";
    const std::string formType = "multipart/form-data; boundary=x";
    struct Case {
        const char* name;
        std::string request;
        std::string body;
    };
    const std::vector<Case> cases = {
        { "coded", httpRequest("POST", "/coded", bomb, "Content-Encoding: gzip\r\n"), "gzip " + bomb },
        { "a form streamed", httpRequest("POST", "/echo", form, "Content-Type: " + formType + "\r\n"),
          std::to_string(form.size()) + " " + form },
        { "a form taken whole", httpRequest("POST", "/typed", form, "Content-Type: " + formType + "\r\n"),
          formType + " " + form },
        { "a form without a boundary", httpRequest("POST", "/echo", "ab", "Content-Type: Multipart/Form-Data\r\n"),
          "2 ab" },
        { "another type", httpRequest("POST", "/typed", "ab", "Content-Type: text/plain\r\n"), "text/plain ab" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        RawClient client(echo.port());
        client.send(test.request);
        RawClient::Response response = client.readResponse();
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body.size(), test.body.size());
        EXPECT_TRUE(response.body == test.body);
    }
}

TEST(HttpFrontTest, HandlersReadEveryHeadAsTheFrontFramedIt) {
    EchoFront echo(patientLimits());
    echo.start();
    // A line of blanks is neither a header nor the end of the head: what follows it would
    // be headers to one reader and a body, or the next request, to another.
    const std::string hidden = "GET /text HTTP/1.1\r\nHost: y\r\n\r\n";
    for (std::string blanks : { " ", "\t", " \t " }) {
        SCOPED_TRACE("a line of '" + blanks + "'");
        RawClient client(echo.port());
        client.send("GET /text HTTP/1.1\r\nHost: x\r\n" + blanks +
                    "\r\nContent-Length: " + std::to_string(hidden.size()) + "\r\n\r\n" + hidden);
        EXPECT_EQ(client.readResponse().status, 400);
        EXPECT_TRUE(client.closedWithin());
    }
    struct Case {
        const char* name;
        std::string request;
        std::string body;
    };
    const std::string forged = "X-Note: forged\r\n\r\nabc";
    const std::vector<Case> cases = {
        { "a bare line feed ends the head, and what follows is the body",
          "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(forged.size()) + "\r\n\n" + forged,
          std::to_string(forged.size()) + " " + forged },
        { "every line ended by a bare line feed", "GET /note HTTP/1.1\nHost: x\nX-Note: lf\n\n", "lf" },
        { "escapes in a value stay as they came", "GET /note HTTP/1.1\r\nHost: x\r\nX-Note: 50%25 %41%u0041\r\n\r\n",
          "50%25 %41%u0041" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        RawClient client(echo.port());
        client.send(test.request);
        RawClient::Response response = client.readResponse();
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, test.body);
    }
    // An escaped comma is no second range.
    RawClient ranged(echo.port());
    ranged.send("GET /text HTTP/1.1\r\nHost: x\r\nRange: bytes=0-1%2C3-4\r\n\r\n");
    RawClient::Response response = ranged.readResponse();
    EXPECT_NE(response.status, 0);
    EXPECT_NE(response.status, 206);
}

TEST(HttpFrontTest, ABodyMustKeepItsPaceAndNeverFallSilent) {
    HttpLimits limits = patientLimits();
    limits.maxBodyBytes = 4 << 20;
    limits.bufferedBodyBytes = 1024;
    // Every wait of the honest sender below is a tenth of this: only a sending thread
    // starved for seconds could fall silent that long.
    limits.readTimeoutSeconds = 5;
    limits.minBodyBytesPerSecond = 16 * 1024;
    EchoFront echo(limits);
    echo.start();

    // Two mebibytes buy two minutes, far more than the watchdog's, but not silence longer
    // than the read time-out.
    RawClient stalled(echo.port());
    stalled.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4000000\r\n\r\n" + std::string(2 << 20, 'x'));

    // About 1 KB/s, far under the pace however fast the machine: cut while it is still
    // coming (its whole would take half a minute), although a byte comes every tenth of a
    // second.
    const size_t trickleLength = 30000;
    size_t trickled = 0;
    RawClient::Response cut;
    std::thread trickler([&] {
        RawClient trickle(echo.port());
        trickle.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(trickleLength) + "\r\n\r\n");
        while (trickled < trickleLength && cut.status == 0) {
            trickle.send(std::string(100, 'x'));
            trickled += 100;
            cut = trickle.readResponse(0.1); // the pause between pieces
        }
        if (cut.status == 0) {
            cut = trickle.readResponse();
        }
    });

    // Two mebibytes at once, then a byte every half second: never silent, and its first
    // bytes are two minutes ahead of the pace, but they buy no more than the read time-out
    // ahead: it is cut once that is spent.
    RawClient::Response hurriedCut;
    std::thread hurried([&] {
        RawClient client(echo.port());
        client.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4000000\r\n\r\n" + std::string(2 << 20, 'x'));
        double until = steadySeconds() + fwtest::kWatchdogSeconds;
        while (hurriedCut.status == 0 && steadySeconds() < until) {
            client.send("x");
            hurriedCut = client.readResponse(0.5);
        }
    });

    // Longer than the read time-out, but every piece buys a second, ten times the wait for
    // the next.
    RawClient honest(echo.port());
    const size_t pieces = 60;
    const size_t piece = 16 * 1024;
    honest.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(pieces * piece) + "\r\n\r\n");
    double start = steadySeconds();
    for (size_t i = 0; i < pieces; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        honest.send(std::string(piece, 'x'));
    }
    ASSERT_GT(steadySeconds() - start, limits.readTimeoutSeconds);
    RawClient::Response whole = honest.readResponse();
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.substr(0, 7), std::to_string(pieces * piece) + " ");

    trickler.join();
    hurried.join();
    EXPECT_EQ(hurriedCut.status, 408);
    EXPECT_EQ(cut.status, 408);
    EXPECT_LT(trickled, trickleLength);
    EXPECT_EQ(stalled.readResponse().status, 408);
    EXPECT_EQ(echo.handled(), 1);
}

TEST(HttpFrontTest, ASlowBodyHoldsNoWorkerThread) {
    HttpLimits limits = patientLimits();
    limits.maxBodyBytes = 1 << 20;
    limits.bufferedBodyBytes = 1024;
    EchoFront echo(limits);
    echo.start();
    // Three times as many bodies as workers, each stopping after its first 4 KiB.
    const std::string head = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n";
    std::vector<std::unique_ptr<RawClient>> slow;
    for (size_t i = 0; i < 3 * limits.workers; ++i) {
        slow.push_back(std::make_unique<RawClient>(echo.port()));
        slow.back()->send(head + std::string(4096, 'x'));
    }
    RawClient client(echo.port());
    client.send(httpRequest("POST", "/echo", "ab"));
    EXPECT_EQ(client.readResponse().body, "2 ab");
    EXPECT_EQ(echo.handled(), 1);
    // One that goes on is answered whole.
    slow[0]->send(std::string(100000 - 4096, 'y'));
    EXPECT_EQ(slow[0]->readResponse().body.substr(0, 7), "100000 ");
}

TEST(HttpFrontTest, AClientThatDoesNotReadHoldsNoWorkerAndIsGivenNoNextRequest) {
    HttpLimits limits = patientLimits(); // nothing may wait for a client that does not read
    EchoFront echo(limits);
    echo.start();
    // Three times as many connections as workers, each pipelining three requests for an
    // answer far larger than the sockets between hold, and reading nothing.
    const std::string request = httpRequest("GET", "/big?mib=32");
    std::vector<std::unique_ptr<RawClient>> readers;
    for (size_t i = 0; i < 3 * limits.workers; ++i) {
        readers.push_back(std::make_unique<RawClient>(echo.port(), "127.0.0.2", 1024));
        readers.back()->send(request + request + request);
    }
    ASSERT_TRUE(fwtest::waitUntil([&] { return echo.bigAsked() == static_cast<int>(readers.size()); }));
    // A client that reads is answered meanwhile, and none of those that do not was given
    // its next request while its answer waits.
    RawClient client(echo.port());
    client.send(httpRequest("GET", "/text"));
    EXPECT_EQ(client.readResponse().body, "0123456789");
    EXPECT_EQ(echo.bigAsked(), static_cast<int>(readers.size()));
}

// A client that takes nothing of a large answer (from a provider or a file) costs the
// system little: the socket holds a few kilobytes of it not yet sent, not a send buffer's
// worth of megabytes.
TEST(HttpFrontTest, AnAnswerNobodyTakesHoldsLittleOfTheSystemsMemory) {
    EchoFront echo(patientLimits());
    echo.start();
    for (const char* target : { "/big?mib=32", "/file" }) {
        SCOPED_TRACE(target);
        RawClient client(echo.port(), "", 1024);
        client.send(httpRequest("GET", target));
        ASSERT_TRUE(accepted(echo, client));
        int fd = client.serverSideDescriptor();
        // Bytes the server's socket holds that have not left: once they stop growing, the
        // front waits for the client.
        auto unsent = [&] {
            int bytes = -1;
            ioctl(fd, SIOCOUTQNSD, &bytes);
            return bytes;
        };
        int last = -1;
        ASSERT_TRUE(fwtest::waitUntil([&] {
            int now = unsent();
            echo.front().waitForLoops();
            bool settled = now > 0 && now == last && now == unsent();
            last = now;
            return settled;
        }));
        EXPECT_LT(last, 64 * 1024);
    }
}

TEST(HttpFrontTest, WhenThePoolIsShortTheAddressHoldingTheMostGivesUpItsSlowestBody) {
    HttpLimits limits = patientLimits();
    limits.maxPendingBodyBytes = 2000;
    limits.maxPeerBodyBytes = 1000;
    EchoFront echo(limits);
    echo.start();
    const std::string head = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 500\r\n\r\n";
    // Two addresses hold 1,870 bytes of the pool in bodies that have stopped short; of
    // 127.0.0.2's, the first has had a byte since the second's last.
    RawClient first(echo.port(), "127.0.0.2");
    RawClient second(echo.port(), "127.0.0.2");
    RawClient third(echo.port(), "127.0.0.3");
    RawClient fourth(echo.port(), "127.0.0.3");
    for (auto [client, sent] : { std::pair(&first, 480), { &second, 480 }, { &third, 450 }, { &fourth, 450 } }) {
        client->send(head + std::string(static_cast<size_t>(sent), 'a'));
        ASSERT_TRUE(consumed(echo, *client));
    }
    first.send(std::string(10, 'a'));
    ASSERT_TRUE(consumed(echo, first));
    // A body of another address that does not fit is taken all the same: the address
    // holding the most gives up its body that has gone longest without a byte.
    RawClient newcomer(echo.port(), "127.0.0.4");
    newcomer.send(httpRequest("POST", "/echo", std::string(200, 'n')));
    EXPECT_EQ(newcomer.readResponse().body.substr(0, 5), "200 n");
    EXPECT_EQ(second.readResponse().status, 503);
    // The others go on.
    for (auto [client, left] : { std::pair(&first, 10), { &third, 50 }, { &fourth, 50 } }) {
        client->send(std::string(static_cast<size_t>(left), 'a'));
        EXPECT_EQ(client->readResponse().body.substr(0, 5), "500 a");
    }
}

TEST(HttpFrontTest, InsideAnAddressABodyHoldingMoreAndLongestWithoutAByteGivesWay) {
    HttpLimits limits = patientLimits();
    limits.maxPendingBodyBytes = 4000;
    limits.maxPeerBodyBytes = 1000;
    const std::string head = "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 500\r\n\r\n";
    struct Case {
        const char* name;
        size_t newcomer; // the body of a newcomer of the same address
        bool givesWay;   // the oldest stalled body gives way, else the newcomer is refused
        size_t held = 0; // of the newcomer's body, sent (and taken) before the rest
    };
    const std::vector<Case> cases = {
        { "to a smaller body", 100, true },
        { "never to a body that would hold as much", 480, false },
        // What the newcomer holds already counts: 40 and then 440 would hold as much as the
        // 470 that would give way to them.
        { "never to a body that would hold as much with what it holds", 480, false, 40 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EchoFront echo(limits);
        echo.start();
        // One address (behind a NAT, say) holds 960 bytes of its share of 1,000 in two
        // bodies that have stopped short; the first has had a byte since the second's last.
        RawClient first(echo.port(), "127.0.0.2");
        RawClient second(echo.port(), "127.0.0.2");
        for (RawClient* client : { &first, &second }) {
            client->send(head + std::string(470, 'a'));
            ASSERT_TRUE(consumed(echo, *client));
        }
        first.send(std::string(10, 'a'));
        ASSERT_TRUE(consumed(echo, first));
        RawClient newcomer(echo.port(), "127.0.0.2");
        const std::string body(test.newcomer, 'n');
        const std::string request = httpRequest("POST", "/echo", body);
        const size_t firstPart = request.size() - body.size() + test.held;
        newcomer.send(request.substr(0, firstPart));
        if (test.held > 0) {
            ASSERT_TRUE(consumed(echo, newcomer));
        }
        newcomer.send(request.substr(firstPart));
        if (test.givesWay) {
            EXPECT_EQ(newcomer.readResponse().body.substr(0, 5), std::to_string(test.newcomer) + " n");
            EXPECT_EQ(second.readResponse().status, 503);
        } else {
            EXPECT_EQ(newcomer.readResponse().status, 503);
            second.send(std::string(30, 'a'));
            EXPECT_EQ(second.readResponse().body.substr(0, 5), "500 a");
        }
        first.send(std::string(20, 'a'));
        EXPECT_EQ(first.readResponse().body.substr(0, 5), "500 a");
    }
}

namespace {

// The threads of two loops as they come to take the front's shareMutex: the newcomer's loop's
// from its head check on, and the leaving one's. The newcomer's loop takes it first for the
// look for room for the body that came with the head. As it comes to take it again, the
// leaving client leaves, and the take waits until the leaving loop has taken the mutex twice
// since (once to take the connection out of every index as it closes it, then again):
// whatever the newcomer's loop does under that next hold, it does with the leaving body gone.
struct ShareTakes {
    std::mutex mutex;
    std::condition_variable changed;
    std::thread::id newcomerLoop;
    std::thread::id leavingLoop;
    int newcomerTakes { 0 };
    int leavingTakes { 0 };
    bool leavingClosed { false }; // within the watchdog
    RawClient* leaving { nullptr };
};
std::atomic<ShareTakes*> shareTakes { nullptr };

void onShareTaking() {
    ShareTakes* takes = shareTakes.load();
    if (!takes) {
        return;
    }
    std::unique_lock lock(takes->mutex);
    const std::thread::id self = std::this_thread::get_id();
    if (self == takes->leavingLoop) {
        ++takes->leavingTakes;
        takes->changed.notify_all();
    } else if (self == takes->newcomerLoop && ++takes->newcomerTakes == 2) {
        const int before = takes->leavingTakes;
        takes->leaving->finishSending();
        takes->leavingClosed = takes->changed.wait_for(lock, std::chrono::duration<double>(fwtest::kWatchdogSeconds),
                                                       [&] { return takes->leavingTakes >= before + 2; });
    }
}

} // namespace

// Who gives way is chosen on the look that found no room. A body whose client leaves after a
// newcomer's look found the pool full (its loop closes it before the newcomer's takes the
// pool again) is the one that gives way to the newcomer: the room it leaves is the
// newcomer's, and no other body is refused for it.
TEST(HttpFrontTest, RoomABodyLeavesAfterTheLookThatFoundNoneCostsNoOtherBody) {
    HttpLimits limits = patientLimits();
    limits.loops = 2;
    limits.maxPendingBodyBytes = 1000;
    limits.maxPeerBodyBytes = 1000;
    ShareTakes takes;
    struct Hooked {
        explicit Hooked(ShareTakes* set) {
            shareTakes = set;
            tools::httpfront::ShareMutex::takingHook = &onShareTaking;
        }
        ~Hooked() {
            tools::httpfront::ShareMutex::takingHook = nullptr;
            shareTakes = nullptr;
        }
    } hooked(&takes);
    EchoFront echo(limits);
    echo.front().setHeadCheck([&](const HttpHead& head) -> std::optional<HttpReply> {
        std::lock_guard lock(takes.mutex);
        if (head.hasQueryKey("leaving")) {
            takes.leavingLoop = std::this_thread::get_id();
        } else if (head.hasQueryKey("newcomer")) {
            takes.newcomerLoop = std::this_thread::get_id();
        }
        return std::nullopt;
    });
    echo.start();
    // Accepted in turn by the two loops: the leaving one's and the staying one's on the
    // first, the newcomer's on the second.
    RawClient leaving(echo.port(), "127.0.0.20");
    ASSERT_TRUE(accepted(echo, leaving));
    RawClient newcomer(echo.port(), "127.0.0.2");
    ASSERT_TRUE(accepted(echo, newcomer));
    RawClient staying(echo.port(), "127.0.0.20");
    ASSERT_TRUE(accepted(echo, staying));
    {
        std::lock_guard lock(takes.mutex);
        takes.leaving = &leaving;
    }
    // One address holds the whole pool in two bodies that have stopped short; the one that
    // leaves has gone longest without a byte, and either would give way to the newcomer.
    auto head = [](const std::string& query) {
        return "POST /echo?" + query + " HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n";
    };
    leaving.send(head("leaving") + std::string(600, 'l'));
    ASSERT_TRUE(consumed(echo, leaving));
    staying.send(head("staying") + std::string(400, 's'));
    ASSERT_TRUE(consumed(echo, staying));

    newcomer.send(httpRequest("POST", "/echo?newcomer", std::string(300, 'n')));
    RawClient::Response answer = newcomer.readResponse();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "300 " + std::string(300, 'n'));
    {
        std::lock_guard lock(takes.mutex);
        ASSERT_NE(takes.newcomerLoop, takes.leavingLoop);
        EXPECT_GE(takes.newcomerTakes, 2);
        EXPECT_TRUE(takes.leavingClosed) << "the leaving client's loop did not close it";
    }
    staying.send(std::string(600, 's'));
    answer = staying.readResponse();
    EXPECT_EQ(answer.status, 200) << "the staying body gave way";
    EXPECT_EQ(answer.body.substr(0, 6), "1000 s");
    EXPECT_EQ(answer.body.size(), 1005u);
}

TEST(HttpFrontTest, AHeadCheckRefusesBeforeAnyBodyIsRead) {
    EchoFront echo(patientLimits());
    std::vector<std::string> seen;
    std::mutex seenMutex;
    echo.front().setHeadCheck([&](const HttpHead& head) -> std::optional<HttpReply> {
        std::lock_guard lock(seenMutex);
        seen.push_back(std::string(head.method) + " " + std::string(head.path) + " " +
                       (head.hasQueryKey("big") ? "big" : "-") + " " + std::string(head.header("x-note").value_or("")));
        if (head.hasQueryKey("big") && (head.hasBody() || head.method == "HEAD")) {
            return HttpReply { 413, "no", "text/plain" };
        }
        if (head.header("x-note") == "throw") {
            throw std::runtime_error("the check failed");
        }
        return std::nullopt;
    });
    echo.start();
    RawClient refused(echo.port());
    refused.send("POST /echo?a=1&big HTTP/1.1\r\nHost: x\r\nX-Note: n1\r\nContent-Length: 900\r\n\r\n");
    RawClient::Response answer = refused.readResponse();
    EXPECT_EQ(answer.status, 413);
    EXPECT_EQ(answer.body, "no");
    EXPECT_TRUE(refused.closedWithin());

    // An answer to a HEAD has the head a GET would get, and no body.
    RawClient head(echo.port());
    head.send("HEAD /text?big HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(head.closedWithin());
    EXPECT_EQ(head.unread(), "HTTP/1.1 413 Payload Too Large\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
                             "Connection: close\r\n\r\n");

    // A check that fails refuses: what it could not check never reaches the handler.
    RawClient unchecked(echo.port());
    unchecked.send(httpRequest("POST", "/echo", "no", "X-Note: throw\r\n"));
    EXPECT_EQ(unchecked.readResponse().status, 500);
    EXPECT_TRUE(unchecked.closedWithin());

    RawClient passed(echo.port());
    passed.send(httpRequest("POST", "/echo?bigger", "ok"));
    EXPECT_EQ(passed.readResponse().body, "2 ok");
    EXPECT_EQ(echo.handled(), 1);
    std::lock_guard lock(seenMutex);
    EXPECT_EQ(seen, (std::vector<std::string> { "POST /echo big n1", "HEAD /text big ", "POST /echo - throw",
                                                "POST /echo - " }));
}

TEST(HttpFrontTest, BodiesCountAsTheirBytesComeAndOnePeerHoldsItsShareAtMost) {
    HttpLimits limits = patientLimits();
    limits.maxPendingBodyBytes = 2500;
    limits.maxPeerBodyBytes = 1000;
    EchoFront echo(limits);
    echo.start();
    auto head = [](size_t length) {
        return "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    // Heads that announce the largest body, from peers of their own, and send none of it
    // hold nothing.
    std::vector<std::unique_ptr<RawClient>> announced;
    for (int i = 0; i < 8; ++i) {
        announced.push_back(std::make_unique<RawClient>(echo.port(), "127.0.0." + std::to_string(10 + i)));
        announced.back()->send(head(1000));
        ASSERT_TRUE(consumed(echo, *announced.back()));
    }
    RawClient honest(echo.port());
    honest.send(httpRequest("POST", "/echo", std::string(900, 'h')));
    EXPECT_EQ(honest.readResponse().body.substr(0, 5), "900 h");

    // A peer's second body passes its share as it comes; another peer's still fits.
    RawClient first(echo.port(), "127.0.0.3");
    first.send(head(1000) + std::string(900, 'a'));
    ASSERT_TRUE(consumed(echo, first));
    RawClient second(echo.port(), "127.0.0.3");
    second.send(head(1000) + std::string(900, 'a'));
    EXPECT_EQ(second.readResponse().status, 503);
    RawClient other(echo.port(), "127.0.0.4");
    other.send(head(1000) + std::string(1000, 'b'));
    EXPECT_EQ(other.readResponse().body.substr(0, 6), "1000 b");
    first.send(std::string(100, 'a'));
    EXPECT_EQ(first.readResponse().body.substr(0, 6), "1000 a");
}

TEST(HttpFrontTest, ACrowdThatReconnectsAtOnceTakesNoClientsTurn) {
    HttpLimits limits = patientLimits();
    limits.maxConnections = 8;
    limits.loops = 1; // held below, with every connection on it
    EchoFront echo(limits);
    fwtest::Gate gate;
    holdOnRequest(echo, gate);
    echo.start();
    RawClient kept(echo.port()); // accepted, and silent so far
    ASSERT_TRUE(accepted(echo, kept));

    // While the reading thread is held: a new client connects and sends its request, a
    // crowd connects behind it, and the client accepted before sends the first byte of its
    // request.
    const std::string request = httpRequest("GET", "/text");
    RawClient holder(echo.port());
    holder.send(httpRequest("GET", "/hold"));
    ASSERT_TRUE(gate.waitForInside(1));
    RawClient fresh(echo.port());
    fresh.send(request);
    auto crowd = std::make_unique<Crowd>(echo.port(), 300);
    kept.send(request.substr(0, 1));
    ASSERT_TRUE(arrived(kept));
    gate.open();
    // Both are read, though the crowd makes them the oldest by far and the cap is reached
    // many times over before their turn. (Once answered and idle, a connection may give
    // way to the crowd like any other.)
    EXPECT_EQ(fresh.readResponse().body, "0123456789");
    ASSERT_TRUE(consumed(echo, kept));
    kept.send(request.substr(1));
    EXPECT_EQ(kept.readResponse().body, "0123456789");
    double start = steadySeconds();
    echo.front().stop();
    EXPECT_LT(steadySeconds() - start, fwtest::kWatchdogSeconds) << "the stop waited for the crowd";
}

TEST(HttpFrontTest, ClientsAreReadBetweenBurstsOfNewConnections) {
    HttpLimits limits = patientLimits();
    limits.loops = 1; // held below, with every connection on it
    EchoFront echo(limits);
    fwtest::Gate gate;
    std::atomic<int> backlogAtItsHead { -1 };
    echo.front().setHeadCheck([&](const HttpHead& head) -> std::optional<HttpReply> {
        if (head.path == "/hold") {
            gate.enter(); // the reading thread waits here
        } else if (head.path == "/note") {
            backlogAtItsHead = waitingToBeAccepted(echo.port());
        }
        return std::nullopt;
    });
    echo.start();
    RawClient kept(echo.port()); // accepted, and silent so far
    ASSERT_TRUE(accepted(echo, kept));
    // While the reading thread is held, 200 connections wait to be accepted, then the
    // client sends its request.
    RawClient holder(echo.port());
    holder.send(httpRequest("GET", "/hold"));
    ASSERT_TRUE(gate.waitForInside(1));
    std::vector<std::unique_ptr<RawClient>> crowd;
    for (int i = 0; i < 200; ++i) {
        crowd.push_back(std::make_unique<RawClient>(echo.port()));
    }
    ASSERT_EQ(waitingToBeAccepted(echo.port()), 200);
    kept.send(httpRequest("GET", "/note"));
    ASSERT_TRUE(arrived(kept));
    gate.open();
    EXPECT_EQ(kept.readResponse().status, 200);
    // A crowd that connects again as soon as it is closed would never let the backlog run
    // dry: the request is read after a burst of them, not once there are none.
    EXPECT_GE(backlogAtItsHead, 100);
}

TEST(HttpFrontTest, ARawHandlerGetsTheHeadAsSentAndEveryConnectionCarriesOne) {
    HttpLimits limits = patientLimits();
    HttpFront front(limits);
    std::string lastHead;
    std::mutex headMutex;
    front.setRawHandler([&](std::string_view head, const std::string& peer) {
        std::lock_guard lock(headMutex);
        lastHead = std::string(head);
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(peer.size()) + "\r\n\r\n" + peer;
    });
    ASSERT_FALSE(front.start("127.0.0.1", 0));
    RawClient client(front.port());
    client.send("Get http://portal.test/a HTTP/1.1\r\nUser-Agent: x\r\n\r\nGET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.readResponse().body, "127.0.0.1");
    EXPECT_TRUE(client.closedWithin());
    {
        std::lock_guard lock(headMutex);
        EXPECT_EQ(lastHead, "Get http://portal.test/a HTTP/1.1\r\nUser-Agent: x\r\n\r\n");
    }
    // A line feed inside the request line, or a control character, is no head at all.
    for (std::string bad : { "GE\nT http://a/ HTTP/1.1\r\n\r\n", "GET http://a/\x01 HTTP/1.1\r\n\r\n" }) {
        RawClient odd(front.port());
        odd.send(bad);
        EXPECT_EQ(odd.readResponse().status, 400);
    }
    front.stop();
}

TEST(HttpFrontTest, ARequestArrivingAtAnyPaceOutlastsACrowdThatSendsNothing) {
    HttpLimits limits = patientLimits();
    limits.maxConnections = 8;
    EchoFront echo(limits);
    echo.start();
    const std::string get = httpRequest("GET", "/text");
    const std::string upload = httpRequest("POST", "/echo", std::string(500, 'u'));
    struct Case {
        const char* name;
        std::string request;
        size_t first; // bytes sent before the crowd comes
        std::string body;
    };
    const std::vector<Case> cases = {
        { "a head in two halves", get, get.size() / 2, "0123456789" },
        { "a body in two halves", upload, upload.size() - 250, "500 " + std::string(500, 'u') },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        RawClient client(echo.port());
        client.send(test.request.substr(0, test.first));
        ASSERT_TRUE(consumed(echo, client));
        {
            // Every newcomer of the crowd is newer than the client, and the crowd takes the
            // other places many times over.
            Crowd crowd(echo.port(), 100);
            ASSERT_TRUE(
                fwtest::waitUntil([&] { return crowd.closed() >= 10 * static_cast<int>(limits.maxConnections); }));
        }
        client.send(test.request.substr(test.first));
        RawClient::Response response = client.readResponse();
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, test.body);
    }
}

TEST(HttpFrontTest, AtTheCapIdleConnectionsGiveWayAndArrivingRequestsOnlyToAnAddressHoldingFewer) {
    const std::string get = httpRequest("GET", "/text");
    const std::string upload = httpRequest("POST", "/echo", std::string(100, 'u'));
    struct Held {
        const char* from;
        std::string request;
        size_t sent; // of the request, before the newcomer comes; 0: idle
    };
    struct Case {
        const char* name;
        size_t cap;
        std::vector<Held> held;    // in the order they connect
        std::vector<size_t> going; // of them, those that send another byte after all have connected
        const char* newcomer;      // its address
        int givesWay;              // which of the held is closed; -1: none, the newcomer is refused
    };
    const std::vector<Case> cases = {
        { "an idle one, not an older one whose request is arriving",
          2,
          { { "127.0.0.1", get, 10 }, { "127.0.0.1", get, 0 } },
          {},
          "127.0.0.1",
          1 },
        { "of idle ones, the longest idle",
          2,
          { { "127.0.0.1", get, 0 }, { "127.0.0.1", get, 0 } },
          {},
          "127.0.0.1",
          0 },
        { "of an address holding more, the one longest without a byte, not an upload going on",
          3,
          { { "127.0.0.2", upload, upload.size() - 90 }, { "127.0.0.2", get, 10 }, { "127.0.0.2", get, 10 } },
          { 0 },
          "127.0.0.1",
          1 },
        { "of an address holding more, the one longest without a byte, not a head going on",
          3,
          { { "127.0.0.2", get, 10 }, { "127.0.0.2", get, 10 }, { "127.0.0.2", get, 10 } },
          { 0 },
          "127.0.0.1",
          1 },
        { "none, for an address holding as many",
          2,
          { { "127.0.0.1", get, 10 }, { "127.0.0.2", get, 10 } },
          {},
          "127.0.0.2",
          -1 },
        // The two would only trade places.
        { "none, for an address holding one more than the newcomer's",
          3,
          { { "127.0.0.2", get, 10 }, { "127.0.0.2", get, 10 }, { "127.0.0.1", get, 10 } },
          {},
          "127.0.0.1",
          -1 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        HttpLimits limits = patientLimits();
        limits.maxConnections = test.cap;
        EchoFront echo(limits);
        echo.start();
        std::vector<std::unique_ptr<RawClient>> held;
        std::vector<size_t> sent;
        for (const Held& one : test.held) {
            held.push_back(std::make_unique<RawClient>(echo.port(), one.from));
            sent.push_back(one.sent);
            held.back()->send(one.request.substr(0, one.sent));
            ASSERT_TRUE(one.sent > 0 ? consumed(echo, *held.back()) : accepted(echo, *held.back()));
        }
        for (size_t index : test.going) {
            held[index]->send(test.held[index].request.substr(sent[index]++, 1));
            ASSERT_TRUE(consumed(echo, *held[index]));
        }
        RawClient newcomer(echo.port(), test.newcomer);
        if (test.givesWay < 0) {
            EXPECT_EQ(newcomer.readResponse().status, 503);
            EXPECT_TRUE(newcomer.closedWithin());
        } else {
            EXPECT_TRUE(held[static_cast<size_t>(test.givesWay)]->closedWithin());
            newcomer.send(get);
            EXPECT_EQ(newcomer.readResponse().body, "0123456789");
        }
        // The others are served whole.
        for (size_t i = 0; i < held.size(); ++i) {
            if (static_cast<int>(i) != test.givesWay) {
                held[i]->send(test.held[i].request.substr(sent[i]));
                EXPECT_EQ(held[i]->readResponse().status, 200) << i;
            }
        }
    }
}

// A crowd from one address at the cap, idle and connecting again as soon as it is closed, or
// sending heads that never end, makes room only for itself: the kept-alive clients of other
// addresses, idle for longer than any of the crowd, and one that connected before it and has
// sent nothing yet, are all still there to be answered.
TEST(HttpFrontTest, AtTheCapACrowdFromOneAddressMakesRoomOnlyForItself) {
    const std::string get = httpRequest("GET", "/text");
    for (bool slowHeads : { false, true }) {
        SCOPED_TRACE(slowHeads ? "heads that never end" : "idle, connecting again at once");
        HttpLimits limits = patientLimits();
        limits.maxConnections = 8;
        EchoFront echo(limits);
        echo.start();
        std::vector<std::unique_ptr<RawClient>> honest;
        for (const char* from : { "127.0.0.1", "127.0.0.3" }) {
            honest.push_back(std::make_unique<RawClient>(echo.port(), from));
            honest.back()->send(get);
            ASSERT_EQ(honest.back()->readResponse().status, 200);
        }
        honest.push_back(std::make_unique<RawClient>(echo.port(), "127.0.0.4"));
        ASSERT_TRUE(accepted(echo, *honest.back()));
        if (slowHeads) {
            std::vector<std::unique_ptr<RawClient>> crowd;
            for (size_t i = honest.size(); i < limits.maxConnections; ++i) {
                crowd.push_back(std::make_unique<RawClient>(echo.port(), "127.0.0.2"));
                crowd.back()->send("GET /text HTTP/1.1\r\n");
                ASSERT_TRUE(consumed(echo, *crowd.back()));
            }
            for (int i = 0; i < 10; ++i) {
                RawClient newcomer(echo.port(), "127.0.0.2");
                ASSERT_EQ(newcomer.readResponse().status, 503) << i;
            }
        } else {
            Crowd crowd(echo.port(), 100);
            ASSERT_TRUE(
                fwtest::waitUntil([&] { return crowd.closed() >= 10 * static_cast<int>(limits.maxConnections); }));
        }
        for (size_t i = 0; i < honest.size(); ++i) {
            honest[i]->send(get);
            EXPECT_EQ(honest[i]->readResponse().status, 200) << i;
        }
    }
}

// At the cap, a connection whose request has come is answered by its own loop, however long
// that loop takes to come to it: it is never closed to make room for a newcomer, and one
// chosen to give way while nothing of its request had come, which comes before its loop acts
// on that, is told so (503) rather than closed in silence; the newcomer waits for the room
// that is made for it then.
TEST(HttpFrontTest, AtTheCapAConnectionWhoseRequestHasComeIsAnswered) {
    const std::string get = httpRequest("GET", "/text");
    struct Case {
        const char* name;
        int waiting; // connections of the held loop whose requests wait unread
        bool idle;   // then one of it that sends nothing until the newcomer is served
    };
    const std::vector<Case> cases = {
        // More than a loop reads instead of closing to make room for one.
        { "requests waiting on a loop that has not come to them", 9, false },
        { "a request that comes after its connection was chosen", 0, true },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        HttpLimits limits = patientLimits();
        limits.loops = 2;        // connections go to them in turn as they are accepted, the first to the accepting loop
        limits.queueLength = 64; // the requests waiting, all taken at once, are queued for the workers
        limits.maxConnections = 2 + 2 * static_cast<size_t>(test.waiting + (test.idle ? 1 : 0));
        EchoFront echo(limits);
        fwtest::Gate gate;
        holdOnRequest(echo, gate);
        echo.start();
        // Each connection of the held loop follows one of the accepting loop's, which is
        // served below: idle, and newer than every connection of the held loop; or, where the
        // held loop's idle one is to be chosen, receiving a head.
        std::vector<std::unique_ptr<RawClient>> accepting;
        std::vector<std::unique_ptr<RawClient>> held;
        accepting.push_back(std::make_unique<RawClient>(echo.port()));
        held.push_back(std::make_unique<RawClient>(echo.port()));
        held.back()->send(httpRequest("GET", "/hold"));
        ASSERT_TRUE(gate.waitForInside(1));
        for (int i = 0; i < test.waiting + (test.idle ? 1 : 0); ++i) {
            accepting.push_back(std::make_unique<RawClient>(echo.port()));
            held.push_back(std::make_unique<RawClient>(echo.port()));
            if (i < test.waiting) {
                held.back()->send(get);
            }
        }
        const size_t half = get.size() / 2;
        for (auto& client : accepting) {
            client->send(test.idle ? get.substr(0, half) : get);
            ASSERT_TRUE(test.idle ? taken(*client) : client->readResponse().status == 200);
        }
        RawClient newcomer(echo.port());
        newcomer.send(get);
        if (test.idle) {
            // The held loop's idle connection is chosen to make room; its request comes before
            // its loop, held, has closed it (the accepting loop has come round since it chose).
            ASSERT_TRUE(fwtest::waitUntil([&] { return newcomer.serverSideDescriptor() >= 0; }));
            accepting.front()->send(get.substr(half));
            ASSERT_EQ(accepting.front()->readResponse().status, 200);
            held.back()->send(get);
        } else {
            EXPECT_EQ(newcomer.readResponse().status, 200);
        }
        gate.open();
        if (test.idle) {
            EXPECT_EQ(newcomer.readResponse().status, 200);
        }
        for (size_t i = 1; i < held.size(); ++i) {
            EXPECT_EQ(held[i]->readResponse().status, test.idle ? 503 : 200) << i;
        }
    }
}

// A connection chosen to give way at the cap holds its socket until its loop closes it: until
// then it counts against the cap, and the newcomer it makes room for waits (one at most: no
// other is accepted meanwhile), so a crowd of newcomers cannot hold more sockets than the cap
// allows while a loop is slow to close what gave way.
TEST(HttpFrontTest, AtTheCapEverySocketStillOpenCounts) {
    const std::string get = httpRequest("GET", "/text");
    HttpLimits limits = patientLimits();
    limits.loops = 2; // connections go to them in turn as they are accepted, the first to the accepting loop
    limits.maxConnections = 8;
    EchoFront echo(limits);
    fwtest::Gate gate;
    holdOnRequest(echo, gate);
    echo.start();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (size_t i = 0; i < limits.maxConnections; ++i) {
        clients.push_back(std::make_unique<RawClient>(echo.port()));
        ASSERT_TRUE(accepted(echo, *clients.back()));
    }
    // The second loop is held, and its other connections are the only idle ones: the
    // accepting loop's are receiving heads.
    clients[1]->send(httpRequest("GET", "/hold"));
    ASSERT_TRUE(gate.waitForInside(1));
    const size_t half = get.size() / 2;
    for (size_t i = 0; i < clients.size(); i += 2) {
        clients[i]->send(get.substr(0, half));
        ASSERT_TRUE(taken(*clients[i]));
    }
    std::vector<std::unique_ptr<RawClient>> newcomers;
    for (int i = 0; i < 3; ++i) {
        newcomers.push_back(std::make_unique<RawClient>(echo.port(), "127.0.0.2"));
    }
    ASSERT_TRUE(fwtest::waitUntil([&] { return newcomers.front()->serverSideDescriptor() >= 0; }));
    // The accepting loop has come round since it took the newcomers from the backlog.
    clients[0]->send(get.substr(half));
    ASSERT_EQ(clients[0]->readResponse().status, 200);
    size_t open = 0;
    for (const auto* group : { &clients, &newcomers }) {
        for (const auto& client : *group) {
            open += client->serverSideDescriptor() >= 0;
        }
    }
    EXPECT_LE(open, limits.maxConnections + 1);
    gate.open();
    for (auto& newcomer : newcomers) {
        newcomer->send(get);
        EXPECT_EQ(newcomer->readResponse().status, 200);
    }
}

// Room made while the accepting loop chooses who gives way to a newcomer (other loops
// close connections whose clients left) is the newcomer's: nobody gives way for it then.
// The accepting loop is held inside its choice: the first connection it would close reads
// instead, its request waiting unread, and the head check holds it while clients of the
// other loop leave. Seeded layouts: addresses holding one connection or several, and which
// of the other loop's clients leave.
TEST(HttpFrontTest, AtTheCapNobodyGivesWayForRoomMadeWhileTheChoiceWasMade) {
    const std::string get = httpRequest("GET", "/text");
    for (unsigned seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto pick = [&](size_t below) { return static_cast<size_t>(random() % below); };
        // The address holding the most ("127.0.0.20"): its oldest connection is the one read
        // instead. Others hold one each. The first loop's own first one holds it meanwhile.
        const size_t most = 2 + pick(2);
        const size_t others = 1 + pick(3);
        struct Client {
            std::string from;
            std::unique_ptr<RawClient> raw;
            bool leaves = false;
        };
        std::vector<Client> clients;
        clients.push_back({ "127.0.0.30", nullptr }); // holds the first loop: "/first"
        clients.push_back({ "127.0.0.3", nullptr });  // the second loop's first
        clients.push_back({ "127.0.0.20", nullptr }); // read instead: "/second"
        std::vector<std::string> rest(most - 1, "127.0.0.20");
        for (size_t i = 1; i < others; ++i) {
            rest.push_back("127.0.0." + std::to_string(3 + i));
        }
        std::shuffle(rest.begin(), rest.end(), random);
        for (const std::string& from : rest) {
            clients.push_back({ from, nullptr });
        }
        // Of the second loop's (accepted in turn, the first to the accepting loop), some leave.
        std::vector<size_t> second;
        for (size_t i = 1; i < clients.size(); i += 2) {
            second.push_back(i);
        }
        std::shuffle(second.begin(), second.end(), random);
        for (size_t i = 0; i < 1 + pick(second.size()); ++i) {
            clients[second[i]].leaves = true;
        }

        HttpLimits limits = patientLimits();
        limits.loops = 2;
        limits.maxConnections = clients.size();
        EchoFront echo(limits);
        fwtest::Gate first;
        fwtest::Gate readInstead;
        echo.front().setHeadCheck([&](const HttpHead& head) -> std::optional<HttpReply> {
            if (head.path == "/first") {
                first.enter();
            } else if (head.path == "/second") {
                readInstead.enter();
            }
            return std::nullopt;
        });
        echo.start();
        for (Client& client : clients) {
            client.raw = std::make_unique<RawClient>(echo.port(), client.from);
            ASSERT_TRUE(accepted(echo, *client.raw));
        }
        // The accepting loop is held; the newcomer comes to the backlog, then the request of
        // the one to be read instead, so that the loop meets them in that order.
        clients[0].raw->send(httpRequest("GET", "/first"));
        ASSERT_TRUE(first.waitForInside(1));
        RawClient newcomer(echo.port(), "127.0.0.2");
        ASSERT_TRUE(fwtest::waitUntil([&] { return waitingToBeAccepted(echo.port()) > 0; }));
        clients[2].raw->send(httpRequest("GET", "/second"));
        ASSERT_TRUE(arrived(*clients[2].raw));
        first.open();
        ASSERT_TRUE(readInstead.waitForInside(1));
        ASSERT_GE(newcomer.serverSideDescriptor(), 0); // taken from the backlog: room is being made
        for (Client& client : clients) {
            if (client.leaves) {
                client.raw->finishSending();
                ASSERT_TRUE(client.raw->closedWithin());
            }
        }
        readInstead.open();
        newcomer.send(get);
        EXPECT_EQ(newcomer.readResponse().status, 200);
        EXPECT_EQ(clients[0].raw->readResponse().status, 404);
        EXPECT_EQ(clients[2].raw->readResponse().status, 404);
        for (size_t i = 0; i < clients.size(); ++i) {
            if (!clients[i].leaves) {
                clients[i].raw->send(get);
                EXPECT_EQ(clients[i].raw->readResponse().status, 200) << clients[i].from << " " << i;
            }
        }
    }
}

TEST(HttpFrontTest, BodiesBeyondWhatMemoryMayHoldWaitInFiles) {
    struct Case {
        const char* name;
        size_t share; // of one body
        size_t total; // of all bodies
        size_t sent;  // of each of eight bodies of 100,000 bytes
        size_t leastInFiles;
    };
    const std::vector<Case> cases = {
        { "beyond a body's share", 4096, 1 << 20, 65536, 8 },
        { "beyond the total of all", 65536, 65536, 32768, 6 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        fwtest::TempDir spool;
        HttpLimits limits = patientLimits();
        limits.loops = 8;
        limits.maxBodyBytes = 1 << 20;
        limits.bufferedBodyBytes = test.share;
        limits.maxBufferedBytes = test.total;
        limits.spoolDirectory = spool.path().string();
        EchoFront echo(limits);
        echo.start();
        // The bodies arrive at once, a burst on every loop, each taking what memory is left.
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < 8; ++i) {
            clients.push_back(std::make_unique<RawClient>(echo.port()));
        }
        std::vector<std::thread> senders;
        std::atomic<int> ready { 0 };
        for (auto& client : clients) {
            senders.emplace_back([&, raw = client.get()] {
                ++ready;
                while (ready < static_cast<int>(clients.size())) {
                    std::this_thread::yield();
                }
                raw->send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" +
                          std::string(test.sent, 'a'));
            });
        }
        for (std::thread& sender : senders) {
            sender.join();
        }
        EXPECT_TRUE(fwtest::waitUntil([&] { return filesOpenIn(spool.path()) >= test.leastInFiles; }));
        for (auto& client : clients) {
            client->send(std::string(100000 - test.sent, 'b'));
            RawClient::Response response = client->readResponse();
            EXPECT_EQ(response.body.size(), 100007u);
            EXPECT_EQ(response.body.substr(0, 8), "100000 a");
            EXPECT_EQ(response.body.back(), 'b');
        }
        // Each file goes with its request.
        EXPECT_TRUE(fwtest::waitUntil([&] { return filesOpenIn(spool.path()) == 0; }));
    }
}

TEST(HttpFrontTest, AtItsDescriptorLimitAServerKeepsAFileForEveryBodyItTakesOn) {
    // The server runs in a process of its own whose descriptors are few, and the clients'
    // sockets stay here; its log (standard error) comes back through a pipe.
    fwtest::TempDir spool;
    int portPipe[2];
    int logPipe[2];
    ASSERT_EQ(pipe2(portPipe, O_CLOEXEC | O_NONBLOCK), 0);
    ASSERT_EQ(pipe2(logPipe, O_CLOEXEC), 0);
    pid_t server = fork();
    if (server == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(logPipe[1], STDERR_FILENO);
        rlimit files { 400, 400 };
        setrlimit(RLIMIT_NOFILE, &files);
        HttpLimits limits = patientLimits();
        limits.maxBodyBytes = 1 << 20;
        limits.bufferedBodyBytes = 1024; // every body below waits in a file
        limits.spoolDirectory = spool.path().string();
        limits.maxConnections = 0; // as many as the limit allows
        EchoFront echo(limits);
        int port = echo.front().start("127.0.0.1", 0) ? 0 : echo.port();
        (void)!write(portPipe[1], &port, sizeof(port));
        while (true) {
            pause();
        }
    }
    close(portPipe[1]);
    close(logPipe[1]);
    int port = 0;
    ASSERT_TRUE(fwtest::waitUntil([&] { return read(portPipe[0], &port, sizeof(port)) == ssize_t(sizeof(port)); },
                                  { server, "the server's process" }));
    ASSERT_GT(port, 0);
    // More clients than it may hold, each with a body it must keep in a file.
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 300; ++i) {
        clients.push_back(std::make_unique<RawClient>(port));
        clients.back()->send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3000\r\n\r\n" + std::string(2000, 'a'));
    }
    int stored = 0;
    for (auto& client : clients) {
        client->send(std::string(1000, 'b'));
        RawClient::Response response = client->readResponse();
        stored += response.status == 200 && response.body.substr(0, 5) == "3000 ";
    }
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    std::string log;
    char chunk[4096];
    for (ssize_t got; (got = read(logPipe[0], chunk, sizeof(chunk))) > 0;) {
        log.append(chunk, static_cast<size_t>(got));
    }
    close(portPipe[0]);
    close(logPipe[0]);
    // Those it could not hold were turned away, never taken on and then refused a file.
    EXPECT_GT(stored, 0);
    EXPECT_EQ(log.find("temporary file"), std::string::npos) << log;
}

TEST(HttpFrontTest, ARangeIsAnsweredExactlyOrIgnored) {
    EchoFront echo(patientLimits());
    echo.start();
    struct Case {
        const char* name;
        std::string target;
        std::string range;
        int status;
        std::string contentRange;
        std::string body;
        std::string headers = {};
        std::string method = "GET";
    };
    const std::string whole = "0123456789";
    const std::vector<Case> cases = {
        { "a span", "/text", "bytes=2-3", 206, "bytes 2-3/10", "23" },
        // Never a span of a coded answer (the library would code this one).
        { "a span for a client that takes gzip", "/text", "bytes=2-3", 206, "bytes 2-3/10", "23",
          "Accept-Encoding: gzip\r\n" },
        { "a span past the end", "/text", "bytes=8-99", 206, "bytes 8-9/10", "89" },
        { "to the end", "/text", "bytes=7-", 206, "bytes 7-9/10", "789" },
        { "the last bytes", "/text", "bytes=-3", 206, "bytes 7-9/10", "789" },
        { "more last bytes than there are", "/text", "bytes=-30", 206, "bytes 0-9/10", whole },
        { "from the end", "/text", "bytes=10-", 416, "bytes */10", "" },
        { "none of the last bytes", "/text", "bytes=-0", 416, "bytes */10", "" },
        { "a unit it does not know", "/text", "items=0-1", 200, "", whole },
        { "several spans", "/text", "bytes=0-1,3-4", 200, "", whole },
        { "a last before the first", "/text", "bytes=5-2", 200, "", whole },
        { "a span of a provided body", "/big", "bytes=100000-100001", 206, "bytes 100000-100001/3145728",
          std::string(1, static_cast<char>('a' + 100000 % 26)) + "a" },
        { "from the end of a provided body", "/big", "bytes=3145728-", 416, "bytes */3145728", "" },
        { "a span of a file", "/file", "bytes=5-10", 206, "bytes 5-10/3145728", "fghijk" },
        { "the last bytes of a file", "/file", "bytes=-2", 206, "bytes 3145726-3145727/3145728",
          std::string(1, static_cast<char>('a' + 3145726 % 26)) + static_cast<char>('a' + 3145727 % 26) },
        // A Range asks for part of what a GET would get: a HEAD gets the head of that
        // answer (its Content-Length the span's), and another method's Range is ignored.
        { "a HEAD", "/text", "bytes=2-3", 206, "bytes 2-3/10", "23", {}, "HEAD" },
        { "a HEAD of a provided body", "/big", "bytes=5-10", 206, "bytes 5-10/3145728", "aaaaaa", {}, "HEAD" },
        { "a HEAD from the end", "/big", "bytes=3145728-", 416, "bytes */3145728", "", {}, "HEAD" },
        { "a HEAD of a file", "/file", "bytes=5-10", 206, "bytes 5-10/3145728", "fghijk", {}, "HEAD" },
        { "a POST", "/echo", "bytes=0-1", 200, "", "2 ab", "Content-Length: 2\r\n\r\nab", "POST" },
        { "a POST with nothing to give", "/echo", "bytes=0-", 200, "", "0 ", "Content-Length: 0\r\n\r\n", "POST" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        RawClient client(echo.port());
        std::string head = test.method + " " + test.target + " HTTP/1.1\r\nHost: x\r\nRange: " + test.range + "\r\n";
        if (test.method == "POST") {
            client.send(head + test.headers);
        } else if (test.method == "HEAD") {
            client.send(head + test.headers + "Connection: close\r\n\r\n");
        } else {
            client.send(head + test.headers + "\r\n");
        }
        RawClient::Response response = client.readResponse(test.method == "HEAD" ? 0 : fwtest::kWatchdogSeconds);
        if (test.method == "HEAD") {
            // The head of the same answer, and nothing after it.
            ASSERT_TRUE(client.closedWithin());
            const std::string& answer = client.unread();
            ASSERT_EQ(answer.find("\r\n\r\n"), answer.size() - 4) << answer;
            response.status = std::stoi(answer.substr(9, 3));
            response.head = answer;
            EXPECT_EQ(response.header("Content-Length"), std::to_string(test.body.size()));
            response.body = test.body;
        }
        EXPECT_EQ(response.status, test.status);
        EXPECT_EQ(response.header("Content-Range"), test.contentRange);
        EXPECT_EQ(response.body.size(), test.body.size());
        EXPECT_TRUE(response.body == test.body);
        if (test.method == "GET" && test.status == 206) {
            // Not a byte beyond the span: the next answer on the connection comes whole.
            client.send(httpRequest("GET", "/text"));
            EXPECT_EQ(client.readResponse().body, whole);
        }
    }
    // The server lives on.
    RawClient after(echo.port());
    after.send(httpRequest("GET", "/text"));
    EXPECT_EQ(after.readResponse().body, whole);
}

// A client asks for an answer only if it is (or is not) the version it holds, and for part
// of it only if it is: a resumed download never gets the tail of another version.
TEST(HttpFrontTest, AConditionalGetIsAnsweredAsTheValidatorsOfItsAnswerSay) {
    EchoFront echo(patientLimits());
    echo.start();
    const std::string kDate = "Sun, 06 Nov 1994 08:49:37 GMT";
    const std::string kEarlier = "Sat, 05 Nov 1994 08:49:37 GMT";
    const std::string kLater = "Mon, 07 Nov 1994 08:49:37 GMT";
    struct Case {
        const char* name;
        std::string headers;
        int status;
        std::string body;
        std::string target = "/tagged";
        std::string method = "GET";
    };
    const std::string whole = "0123456789";
    const std::vector<Case> cases = {
        { "its tag", "If-Match: \"v1\"", 200, whole },
        { "another tag", "If-Match: \"v2\"", 412, "" },
        { "any version", "If-Match: *", 200, whole },
        { "one of a list", "If-Match: \"v2\", \"v1\"", 200, whole },
        { "a weak tag matches only weakly", "If-Match: W/\"v1\"", 412, "" },
        { "a list it cannot read", "If-Match: v1", 412, "" },
        { "a tag before a date", "If-Match: \"v2\"\r\nIf-Unmodified-Since: " + kDate, 412, "" },
        { "a matching tag outweighs a date", "If-Match: \"v1\"\r\nIf-Unmodified-Since: " + kEarlier, 200, whole },
        { "an empty list of tags", "If-Match:", 412, "" },
        { "changed since", "If-Unmodified-Since: " + kEarlier, 412, "" },
        { "unchanged since", "If-Unmodified-Since: " + kDate, 200, whole },
        { "the tag it holds", "If-None-Match: \"v1\"", 304, "" },
        { "a weak tag it holds", "If-None-Match: W/\"v1\"", 304, "" },
        { "another tag it holds", "If-None-Match: \"v2\"", 200, whole },
        { "any version it holds", "If-None-Match: *", 304, "" },
        { "a tag outweighs a date", "If-None-Match: \"v2\"\r\nIf-Modified-Since: " + kDate, 200, whole },
        { "not modified since", "If-Modified-Since: " + kDate, 304, "" },
        { "not modified since, the old form", "If-Modified-Since: Sunday, 06-Nov-94 08:49:37 GMT", 304, "" },
        { "not modified since, the C form", "If-Modified-Since: Sun Nov  6 08:49:37 1994", 304, "" },
        { "modified since", "If-Modified-Since: " + kEarlier, 200, whole },
        // A two-digit year is of the century before when it would be more than 50 years ahead.
        { "modified since, the old form", "If-Modified-Since: Saturday, 05-Nov-94 08:49:37 GMT", 200, whole },
        { "modified since February", "If-Modified-Since: Wed, 09 Feb 1994 08:49:37 GMT", 200, whole },
        { "a date that is none", "If-Modified-Since: yesterday", 200, whole },
        { "a HEAD of the tag it holds", "If-None-Match: \"v1\"", 304, "", "/tagged", "HEAD" },
        // Nothing of the file is sent, and the connection goes on.
        { "a file of the tag it holds", "If-None-Match: \"v1\"", 304, "", "/file" },
        { "a file of another tag", "If-Match: \"v2\"", 412, "", "/file" },
        { "a part of its version", "Range: bytes=2-3\r\nIf-Range: \"v1\"", 206, "23" },
        { "a part of another version", "Range: bytes=2-3\r\nIf-Range: \"v2\"", 200, whole },
        { "a part by a weak tag", "Range: bytes=2-3\r\nIf-Range: W/\"v1\"", 200, whole },
        { "a part of a weak version", "Range: bytes=2-3\r\nIf-Range: \"v1\"", 200, whole, "/tagged?weak" },
        { "a part of its date", "Range: bytes=2-3\r\nIf-Range: " + kDate, 206, "23" },
        // Another version of the same second may have had the date.
        { "a part of a date not known to be strong", "Range: bytes=2-3\r\nIf-Range: " + kDate, 200, whole,
          "/tagged?plaindate" },
        { "a part of an earlier date", "Range: bytes=2-3\r\nIf-Range: " + kEarlier, 200, whole },
        { "a part of a later date", "Range: bytes=2-3\r\nIf-Range: " + kLater, 200, whole },
        { "a part by something else", "Range: bytes=2-3\r\nIf-Range: yesterday", 200, whole },
        { "a part by nothing", "Range: bytes=2-3\r\nIf-Range:", 200, whole },
        { "a weak version by a strong tag", "If-Match: \"v1\"", 412, "", "/tagged?weak" },
        { "an answer without validators", "If-Match: \"v1\"", 412, "", "/text" },
        { "an answer that is no success", "If-Match: \"v1\"", 404, "", "/missing" },
        // The handler has made the change by the time its answer is seen: the conditions of
        // a write are its handler's to weigh before, never the front's after.
        { "a PUT", "Content-Length: 0\r\nIf-Match: \"v2\"", 200, whole, "/tagged", "PUT" },
        { "a DELETE", "Content-Length: 0\r\nIf-None-Match: \"v1\"", 200, whole, "/tagged", "DELETE" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        RawClient client(echo.port());
        client.send(test.method + " " + test.target + " HTTP/1.1\r\nHost: x\r\n" + test.headers + "\r\n\r\n");
        bool bodiless = test.method == "HEAD" || test.status == 304;
        RawClient::Response response = bodiless ? client.readHeadAnswer() : client.readResponse();
        EXPECT_EQ(response.status, test.status);
        EXPECT_TRUE(response.body == test.body) << response.body;
        if (test.status == 304) {
            // It says which version is still current, and nothing of a content it does not carry.
            EXPECT_EQ(response.header("ETag"), "\"v1\"");
            EXPECT_EQ(response.header("Content-Type"), "");
        }
        // The connection goes on: nothing of a body the answer does not carry was sent.
        client.send(httpRequest("GET", "/text"));
        EXPECT_EQ(client.readResponse().body, whole);
    }
}

TEST(HttpFrontTest, AReplyFromAProviderOrAFileLeavesWholeInPieces) {
    EchoFront echo(patientLimits());
    echo.start();
    for (const char* target : { "/big", "/file" }) {
        SCOPED_TRACE(target);
        RawClient client(echo.port());
        client.send(httpRequest("GET", target));
        RawClient::Response response = client.readResponse();
        ASSERT_EQ(response.body.size(), size_t(3) << 20);
        EXPECT_EQ(response.body[100000], static_cast<char>('a' + 100000 % 26));
        if (std::string(target) == "/file") {
            EXPECT_EQ(response.body.back(), static_cast<char>('a' + ((size_t(3) << 20) - 1) % 26));
        }
        client.send(httpRequest("GET", "/text"));
        EXPECT_EQ(client.readResponse().body, "0123456789");
    }
}

TEST(HttpFrontTest, AFailureWhileAnAnswerIsMadeIsA500ThatClosesTheConnection) {
    EchoFront echo(patientLimits()); // what ends a connection here is never a time-out
    echo.start();
    struct Case {
        const char* name;
        std::string target;
        int status; // 0: the connection closes after part of the answer
    };
    const std::vector<Case> cases = {
        { "the handler", "/throw", 500 },
        { "a provider gathered before sending", "/fail?at=any", 500 },
        { "a provider at its first piece", "/fail?at=0", 500 },
        { "a provider at a later piece", "/fail?at=100000", 0 },
        // A provider that answers false ends the body where it is, as a broken connection.
        { "a provider that gives nothing", "/fail?at=none", 0 },
        { "a file that ends short of its size", "/file?short", 0 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        RawClient client(echo.port());
        client.send(httpRequest("GET", test.target) + httpRequest("GET", "/text"));
        ASSERT_TRUE(client.closedWithin());
        const std::string& answer = client.unread();
        EXPECT_EQ(answer.find("secret"), std::string::npos) << answer;
        if (test.status != 0) {
            EXPECT_EQ(answer.substr(0, 13), "HTTP/1.1 " + std::to_string(test.status) + " ") << answer;
            EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
            EXPECT_EQ(answer.find("\r\n\r\n"), answer.size() - 4) << answer; // and nothing after it
        } else {
            // Its head, and less of the body than the head announced.
            ASSERT_EQ(answer.substr(0, 13), "HTTP/1.1 200 ") << answer.substr(0, 100);
            RawClient::Response head;
            head.head = answer.substr(0, answer.find("\r\n\r\n") + 4);
            EXPECT_LT(answer.size() - head.head.size(), std::stoul(head.header("Content-Length")));
        }
    }
    // The server lives on.
    RawClient after(echo.port());
    after.send(httpRequest("GET", "/text"));
    EXPECT_EQ(after.readResponse().body, "0123456789");
}

TEST(HttpFrontTest, AnAnswerNotTakenInTimeEndsItsConnection) {
    HttpLimits limits = patientLimits();
    limits.writeTimeoutSeconds = 0.5;
    EchoFront echo(limits);
    echo.start();
    // Each piece of an answer (256 KiB) must leave within the write time-out: a client
    // that stops reading is cut, and so is one that takes it in reads however frequent, at
    // a pace at which a piece would take longer (32 KiB a tenth of a second at most).
    for (size_t bytesPerTenth : { size_t(0), size_t(32) << 10 }) {
        SCOPED_TRACE(bytesPerTenth);
        const int asked = echo.bigAsked();
        RawClient client(echo.port(), "127.0.0.1", 4096);
        client.send(httpRequest("GET", "/big?mib=64"));
        // Asked, rather than accepted: a client that does not read can be cut before this
        // thread looks for the server's end of it.
        ASSERT_TRUE(fwtest::waitUntil([&] { return echo.bigAsked() > asked; }));
        size_t taken = 0;
        if (bytesPerTenth == 0) {
            EXPECT_TRUE(fwtest::waitUntil([&] { return client.serverSideDescriptor() < 0; }));
        } else {
            double until = steadySeconds() + fwtest::kWatchdogSeconds;
            while (!client.closed() && steadySeconds() < until) {
                double start = steadySeconds();
                taken += client.drop(bytesPerTenth, 0.1);
                std::this_thread::sleep_for(std::chrono::duration<double>(0.1 - (steadySeconds() - start)));
            }
            EXPECT_TRUE(client.closed());
            EXPECT_LT(taken, size_t(64) << 20);
        }
    }
}

namespace {

// A front of two loops whose second comes late to its connections. Connections go to the
// loops in turn as they are accepted, the first to the accepting loop. The second loop is
// held twice, by head checks: first while what is handed to it (a connection accepted for
// it, an answer a worker made) and bytes for its connections pile up; then, in the pass in
// which it takes all of that, until a time-out has run out. So a deadline that pass set or
// met has passed before the loop looks at its connections again, and what their clients
// sent meanwhile waits unread. A case may have it held a third time, once it has judged
// them, so that a client sends more while it is held.
class LateLoop {
public:
    // The time-out that runs out while the loop is held (the linger after a refusal is the
    // front's own); the others are far beyond the watchdog.
    enum class Short { KeepAlive, Read, Write, Linger };

    // `subjectSends`: what the client the case watches sends at once, if it connects before
    // the front serves (with a receive buffer of so many bytes, 0: the system's).
    LateLoop(Short timeout, const std::optional<std::string>& subjectSends, int receiveBufferBytes)
        : m_echo(limitsFor(timeout)), m_short(timeout) {
        m_seconds = timeout == Short::Linger ? tools::httpfront::kLingerSeconds : kShortSeconds;
        // GET /wait?bytes=N: N bytes from a provider, once the test lets the worker go on.
        m_echo.front().routes().Get("/wait", [this](const httplib::Request& request, httplib::Response& response) {
            m_worker.enter();
            response.set_content_provider(std::stoul(request.get_param_value("bytes")), "text/plain",
                                          [](size_t, size_t length, httplib::DataSink& sink) {
                                              std::string piece(std::min<size_t>(length, 65536), 'w');
                                              return sink.write(piece.data(), piece.size());
                                          });
        });
        // Refused by the loop that reads the head, so that no worker need be free to answer.
        m_echo.front().setHeadCheck([this](const HttpHead& head) -> std::optional<HttpReply> {
            if (head.path == "/first") {
                m_first.enter();
            } else if (head.path == "/second") {
                m_second.enter();
            } else if (head.path == "/third") {
                m_third.enter();
            } else if (head.path == "/refused") {
                return HttpReply { 403, {}, {} };
            }
            return std::nullopt;
        });
        m_port = std::get<int>(m_echo.front().bind("127.0.0.1", 0));
        // These connect before the front serves, each in the backlog before the next, so that
        // they are accepted in turn with what they send there already: a wait for a first
        // request as short as a test's cannot run out on them, however late this thread sends.
        for (const char* path : { "/first", "/second", "/third" }) {
            queue("");
            m_holders.push_back(&queue(waitingStart(path)));
        }
        if (subjectSends) {
            // Where heads may take long, one of the accepting loop's starts a request now, to
            // end it once an answer has been let go.
            m_next = &queue(m_short == Short::Read ? "" : "GET /text HTTP/1.1\r\n");
            subject = &queue(*subjectSends, receiveBufferBytes);
        }
        // Once the front has answered one accepted after them, it has handed them all to
        // their loops, and once each loop has come round, it has taken them on.
        RawClient& last = queue(httpRequest("GET", "/refused"));
        m_serving = std::thread([this] { m_echo.front().serve(); });
        EXPECT_EQ(last.readResponse().status, 403);
        m_echo.front().waitForLoops();
    }
    // A case that failed half-way leaves no thread of the front held.
    ~LateLoop() {
        m_first.open();
        m_second.open();
        m_third.open();
        m_worker.open();
        m_echo.front().stop();
        m_serving.join();
    }
    LateLoop(const LateLoop&) = delete;
    LateLoop& operator=(const LateLoop&) = delete;

    // While the late loop is held: a client taken on by it, accepted and handed to it, which
    // sent `sent` at once.
    RawClient& connectWhileHeld(const std::string& sent) {
        RawClient& client = open(sent);
        EXPECT_TRUE(fwtest::waitUntil([&] { return client.serverSideDescriptor() >= 0; }));
        // One accepted after it (answered, or closed where its request came after the wait
        // for it had run out): the accepting loop has handed the first on.
        RawClient& next = open(httpRequest("GET", "/refused"));
        EXPECT_TRUE(next.readResponse().status == 403 || next.closed());
        return client;
    }
    // The late loop is held, with nothing of its own left to do.
    void holdFirst() {
        m_echo.front().waitForLoops();
        complete(0);
        ASSERT_TRUE(m_first.waitForInside(1));
    }
    // While the late loop is held: the worker's answer to GET /wait is handed to that loop.
    // The one worker runs the next request only after that.
    void letAnswerGo() {
        m_worker.open();
        m_next->send(httpRequest("GET", "/text").substr(std::string("GET /text HTTP/1.1\r\n").size()));
        ASSERT_EQ(m_next->readResponse().status, 200);
    }
    // The late loop takes what waited, is held again, and comes back once the time-out has
    // run out since; `meanwhile` is what clients do while it is held.
    void holdSecond(const std::function<void()>& meanwhile) {
        complete(1);
        m_first.open();
        ASSERT_TRUE(m_second.waitForInside(1));
        double until = steadySeconds() + m_seconds;
        meanwhile();
        ASSERT_TRUE(fwtest::waitUntil([&] { return steadySeconds() >= until; }));
        m_second.open();
    }
    // While the late loop is held the second time: it is held once more, in the pass after
    // the one that judges its connections as it comes back.
    void holdThird() { complete(2); }
    // The late loop is held the third time; `meanwhile` is what clients do then.
    void whileHeldThird(const std::function<void()>& meanwhile) {
        ASSERT_TRUE(m_third.waitForInside(1));
        meanwhile();
        m_third.open();
    }

    fwtest::Gate& worker() { return m_worker; }
    RawClient* subject { nullptr }; // the client a case watches

private:
    static constexpr double kShortSeconds = 0.2;

    static HttpLimits limitsFor(Short timeout) {
        HttpLimits limits = patientLimits();
        limits.loops = 2;
        limits.workers = 1;
        if (timeout == Short::KeepAlive) {
            limits.keepAliveTimeoutSeconds = kShortSeconds;
        } else if (timeout == Short::Read) {
            limits.readTimeoutSeconds = kShortSeconds;
            // A byte of a body buys a second: a part of one that came buys more than the loop
            // may come late.
            limits.minBodyBytesPerSecond = 1;
        } else if (timeout == Short::Write) {
            limits.writeTimeoutSeconds = kShortSeconds;
        }
        return limits;
    }
    // What a client that waits sends at once: nothing, or the line that starts its request
    // where idle connections time out.
    std::string waitingStart(const std::string& path) const {
        return m_short == Short::KeepAlive ? "GET " + path + " HTTP/1.1\r\n" : "";
    }
    // Before the front serves: a client waiting in the backlog, after those before it.
    RawClient& queue(const std::string& sent, int receiveBufferBytes = 0) {
        m_clients.push_back(std::make_unique<RawClient>(m_port, "", receiveBufferBytes));
        m_clients.back()->send(sent);
        EXPECT_TRUE(fwtest::waitUntil([&] { return waitingToBeAccepted(m_port) == int(m_clients.size()); }));
        return *m_clients.back();
    }
    // While the front serves: a client which has sent `sent`. The caller sees it accepted
    // before another connects, so that the loops take them in turn.
    RawClient& open(const std::string& sent) {
        m_clients.push_back(std::make_unique<RawClient>(m_port));
        m_clients.back()->send(sent);
        return *m_clients.back();
    }
    // A holder sends the rest of its request: the loop that reads it is held.
    void complete(size_t holder) {
        const char* path = holder == 0 ? "/first" : holder == 1 ? "/second" : "/third";
        m_holders[holder]->send(httpRequest("GET", path).substr(waitingStart(path).size()));
    }

    // Before the front, which stops before they go.
    fwtest::Gate m_first;
    fwtest::Gate m_second;
    fwtest::Gate m_third;
    fwtest::Gate m_worker;
    EchoFront m_echo;
    const Short m_short;
    double m_seconds { 0 };
    RawClient* m_next { nullptr }; // of the accepting loop: the request it ends after an answer
    int m_port { 0 };
    std::thread m_serving;
    std::vector<std::unique_ptr<RawClient>> m_clients;
    std::vector<RawClient*> m_holders;
};

} // namespace

// A loop may come to its connections late: held up by a busy machine, or by its own work
// (here a head check). Whatever a connection's client sent before its deadline ran out is
// read first, and only what then remains is judged by the time-out: a request that came is
// answered, a head still short is refused 408, a connection that sent nothing is closed, and
// one whose body came on at its pace stays for the rest.
TEST(HttpFrontTest, ALoopThatComesLateTakesWhatHasArrivedBeforeATimeOutJudgesIt) {
    using Late = LateLoop;
    const std::string get = httpRequest("GET", "/text");
    const std::string post = httpRequest("POST", "/echo", "0123456789");
    std::string pacedBody(500, ' ');
    for (size_t i = 0; i < pacedBody.size(); ++i) {
        pacedBody[i] = static_cast<char>('a' + i % 26);
    }
    const std::string paced = httpRequest("POST", "/echo", pacedBody);
    struct Case {
        const char* name;
        Late::Short timeout;
        std::optional<std::string> subject; // what it sends as it connects, before the front serves
        int receiveBufferBytes;
        std::function<void(Late&)> firstHeld;  // while the loop is held, before the pass that takes this
        std::function<void(Late&)> secondHeld; // the time-out runs out meanwhile
        std::function<void(Late&)> afterwards;
    };
    auto nothing = [](Late&) {};
    auto takenOnLate = [](const std::string& sent) {
        return [sent](Late& late) { late.subject = &late.connectWhileHeld(sent); };
    };
    auto sends = [](const std::string& bytes) {
        return [bytes](Late& late) {
            late.subject->send(bytes);
            ASSERT_TRUE(arrived(*late.subject));
        };
    };
    auto answered = [](int status, const std::string& body) {
        return [status, body](Late& late) {
            RawClient::Response response = late.subject->readResponse();
            EXPECT_EQ(response.status, status);
            EXPECT_EQ(response.body, body);
        };
    };
    auto letAnswerGo = [](Late& late) { late.letAnswerGo(); };
    const std::vector<Case> cases = {
        { "a first request that came before its connection was taken on", Late::Short::KeepAlive, std::nullopt, 0,
          takenOnLate(get), nothing, answered(200, "0123456789") },
        { "a connection taken on with nothing come", Late::Short::KeepAlive, std::nullopt, 0, takenOnLate(""), nothing,
          [](Late& late) {
              EXPECT_TRUE(late.subject->closedWithin());
              EXPECT_EQ(late.subject->unread(), "");
          } },
        { "a next request that came after an answer", Late::Short::KeepAlive, httpRequest("GET", "/wait?bytes=10"), 0,
          letAnswerGo,
          [&](Late& late) {
              ASSERT_EQ(late.subject->readResponse().body, "wwwwwwwwww");
              late.subject->send(get);
          },
          answered(200, "0123456789") },
        { "the rest of a head", Late::Short::Read, "", 0, sends(get.substr(0, 20)), sends(get.substr(20)),
          answered(200, "0123456789") },
        { "a head still short", Late::Short::Read, "", 0, sends(get.substr(0, 20)), sends(get.substr(20, 5)),
          answered(408, "") },
        // What came of the body buys it the read time-out from the moment it is read; the
        // rest comes while the loop is held again, after it has judged the connection.
        { "part of a body at its pace", Late::Short::Read, "", 0, sends(paced.substr(0, paced.size() - 400)),
          [&](Late& late) {
              sends(paced.substr(paced.size() - 400, 200))(late);
              late.holdThird();
          },
          [&](Late& late) {
              late.whileHeldThird([&] { sends(paced.substr(paced.size() - 200))(late); });
              answered(200, "500 " + paced.substr(paced.size() - 500))(late);
          } },
        { "the rest of a body", Late::Short::Read, "", 0, sends(post.substr(0, post.size() - 5)),
          sends(post.substr(post.size() - 5)), answered(200, "10 0123456789") },
        { "an answer its client has taken so far", Late::Short::Write, httpRequest("GET", "/wait?bytes=1048576"), 4096,
          letAnswerGo,
          [](Late& late) {
              int fd = late.subject->serverSideDescriptor();
              ASSERT_TRUE(fwtest::waitUntil([&] {
                  late.subject->drop(1 << 20, 0.01);
                  int unacknowledged = -1;
                  return ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
              }));
          },
          [](Late& late) { EXPECT_EQ(late.subject->drop(1, fwtest::kWatchdogSeconds), 1u) << "the rest never came"; } },
        // Closing with bytes unread would reset the connection, which may destroy the refusal
        // on its way.
        { "what a refused client sent after its refusal", Late::Short::Linger, "", 0,
          sends("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n"),
          [&](Late& late) {
              ASSERT_EQ(late.subject->readResponse().status, 413);
              sends("more")(late);
          },
          [](Late& late) {
              ASSERT_TRUE(fwtest::waitUntil([&] { return late.subject->serverSideDescriptor() < 0; }));
              EXPECT_FALSE(late.subject->wasReset());
          } },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Late late(test.timeout, test.subject, test.receiveBufferBytes);
        if (test.subject && test.subject->find("/wait") != std::string::npos) {
            ASSERT_TRUE(late.worker().waitForInside(1)); // its request is with the worker
        }
        late.holdFirst();
        test.firstHeld(late);
        late.holdSecond([&] { test.secondHeld(late); });
        test.afterwards(late);
    }
}

TEST(HttpFrontTest, StopEndsAStreamedBodyIdleConnectionsAndADownloadNobodyTakesPromptly) {
    HttpLimits limits = patientLimits();
    limits.maxBodyBytes = 1 << 20;
    limits.bufferedBodyBytes = 1024;
    limits.stopSendSeconds = HttpLimits {}.stopSendSeconds;
    auto echo = std::make_unique<EchoFront>(limits);
    echo->start();
    RawClient idle(echo->port());
    RawClient streaming(echo->port());
    streaming.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + std::string(2048, 'x'));
    ASSERT_TRUE(consumed(*echo, streaming)); // the front holds part of the body
    ASSERT_TRUE(accepted(*echo, idle));
    // A download nobody takes is sent on after the stop, but for a second at most.
    RawClient downloading(echo->port(), "127.0.0.1", 1024);
    downloading.send(httpRequest("GET", "/big?mib=32"));
    ASSERT_TRUE(fwtest::waitUntil([&] { return echo->bigAsked() == 1; }));
    // Stopped on a thread of its own, so that a stop waiting for the download fails the test
    // at the watchdog; a reset then ends the download, and with it the stop.
    std::atomic<bool> stopped { false };
    std::thread stopper([&] {
        echo.reset();
        stopped = true;
    });
    const bool prompt = fwtest::waitUntil([&] { return stopped.load(); });
    EXPECT_TRUE(prompt) << "the stop waited for the download nobody takes";
    if (!prompt) {
        downloading.reset();
    }
    stopper.join();
    EXPECT_TRUE(idle.closedWithin());
    EXPECT_TRUE(streaming.closedWithin());
    EXPECT_TRUE(downloading.closed() || downloading.closedWithin());
}

// An answer a worker finishes once the stop has begun still reaches its client, within the
// stop's bound: a server that kept an upload tells its client so. The bound is the limits'
// own: the handler ends only after the default one has passed, as it may on a busy machine.
TEST(HttpFrontTest, AnAnswerMadeWhileTheServerStopsIsSent) {
    HttpFront front(patientLimits());
    fwtest::Gate handling;
    front.routes().Get("/slow", [&](const httplib::Request&, httplib::Response& response) {
        handling.enter();
        response.set_content("kept", "text/plain");
    });
    ASSERT_FALSE(front.start("127.0.0.1", 0));
    const int port = front.port();
    RawClient client(port);
    client.send(httpRequest("GET", "/slow"));
    ASSERT_TRUE(handling.waitForInside(1));
    std::thread stopper([&] { front.stop(); });
    // The stop has begun once the port turns newcomers away.
    EXPECT_TRUE(fwtest::waitUntil([&] { return !RawClient(port).connected(); }));
    std::this_thread::sleep_for(std::chrono::duration<double>(HttpLimits {}.stopSendSeconds + 0.2));
    handling.open();
    RawClient::Response response = client.readResponse();
    stopper.join();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "kept");
    EXPECT_FALSE(front.isServing());
}

TEST(HttpFrontTest, ClientsAreKeyedByTheirAddressAndIPv6OnesByTheirBlock) {
    const std::vector<std::pair<std::string, std::string>> keys = {
        { "127.0.0.1", "127.0.0.1" },
        { "2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64" },
        { "2001:db8:1:2::1", "2001:db8:1:2::/64" },
        { "2001:db8:1:3::1", "2001:db8:1:3::/64" },
        { "::1", "::/64" },
        { "::ffff:192.0.2.7", "192.0.2.7" }, // an IPv4 client of a server listening on both
        { "fe80::1%eth0", "fe80::1%eth0" },  // no address it can read: as it is
    };
    for (const auto& [address, key] : keys) {
        EXPECT_EQ(tools::peerKey(address), key) << address;
    }
    EXPECT_EQ(tools::addressWithPort("127.0.0.1", 80), "127.0.0.1:80");
    EXPECT_EQ(tools::addressWithPort("2001:db8::1", 34223), "[2001:db8::1]:34223");
}

TEST(HttpFrontTest, AReadTimeoutOptionTakesOnlyAPlainNumberOfSeconds) {
    for (const char* good : { "600", "0.5", "86400" }) {
        HttpLimits limits;
        EXPECT_TRUE(tools::setReadTimeout(limits, good)) << good;
        EXPECT_EQ(limits.readTimeoutSeconds, std::stod(good));
        EXPECT_EQ(limits.keepAliveTimeoutSeconds, std::stod(good));
    }
    for (const char* bad : { "", "0", "-5", "86401", "1e3", "0x10", "inf", "nan", "5s", "1.2.3", "." }) {
        HttpLimits limits;
        EXPECT_FALSE(tools::setReadTimeout(limits, bad)) << bad;
        EXPECT_EQ(limits.readTimeoutSeconds, HttpLimits().readTimeoutSeconds) << bad;
    }
}

// Many clients at once on every loop, each doing a mix of what clients do: pipelined GETs
// and HEADs, spans of files and of provided bodies, bodies by length and chunked (some
// waiting for "100 Continue"), resets in the middle of an answer or of a body, and slow
// readers, beside a crowd that keeps the front at its connection cap, so that connections
// give way to each other across the loops and bodies to each other in the pool. Every
// answer that arrives whole is right, and the front still answers afterwards. Built with
// ThreadSanitizer, this is where a connection touched by two threads at once shows.
TEST(HttpFrontTest, MixedTrafficOnEveryLoopAtOnceIsAnsweredRight) {
    HttpLimits limits = patientLimits();
    limits.loops = 4;
    limits.workers = 3;
    limits.queueLength = 6;
    limits.maxConnections = 24;
    limits.maxBodyBytes = 64 * 1024;
    limits.bufferedBodyBytes = 1024;
    limits.maxPendingBodyBytes = 96 * 1024;
    limits.maxPeerBodyBytes = 64 * 1024;
    EchoFront echo(limits);
    echo.start();
    Crowd crowd(echo.port(), 20);

    enum Kind { Pipelined, Posted, Chunked, Continued, FileSpan, ResetAnswer, ResetBody, SlowReader, Kinds };
    constexpr int kThreads = 8;
    constexpr int kRounds = 40;
    std::atomic<int> right[Kinds] = {};
    std::mutex wrongMutex;
    std::vector<std::string> wrong;
    auto fail = [&](const std::string& what) {
        std::lock_guard lock(wrongMutex);
        wrong.push_back(what);
    };
    // An answer that arrived is the one expected, or a refusal (the front may turn a
    // request away when its shares are short); nothing came when the connection gave way.
    auto check = [&](const RawClient::Response& got, int status, const std::string& body, const std::string& what) {
        if (got.status == 0 || got.status == 503) {
            return false;
        }
        if (got.status != status || got.body != body) {
            fail(what + ": " + std::to_string(got.status) + " " + got.body.substr(0, 40));
            return false;
        }
        return true;
    };
    auto alphabet = [](size_t from, size_t to) {
        std::string text;
        for (size_t i = from; i < to; ++i) {
            text += static_cast<char>('a' + i % 26);
        }
        return text;
    };
    auto client = [&](unsigned seed) {
        std::mt19937 random(seed);
        auto pick = [&](size_t below) { return static_cast<size_t>(random() % below); };
        for (int round = 0; round < kRounds; ++round) {
            auto kind = static_cast<Kind>(pick(Kinds));
            RawClient raw(echo.port(), "", kind == SlowReader ? 4096 : 0);
            switch (kind) {
            case Pipelined: {
                size_t at = pick(1 << 20);
                raw.send(httpRequest("GET", "/text") + httpRequest("HEAD", "/text") +
                         httpRequest("GET", "/big?mib=1", {},
                                     "Range: bytes=" + std::to_string(at) + "-" + std::to_string(at + 9) + "\r\n") +
                         httpRequest("GET", "/text"));
                bool ok = check(raw.readResponse(), 200, "0123456789", "pipelined GET");
                RawClient::Response head = ok ? raw.readHeadAnswer() : RawClient::Response {};
                ok = ok && check(head, 200, "", "pipelined HEAD");
                ok = ok && head.header("Content-Length") == "10";
                std::string span = std::string(1, static_cast<char>('a' + at % 26)) + std::string(9, 'a');
                ok = ok && check(raw.readResponse(), 206, span, "pipelined span");
                ok = ok && check(raw.readResponse(), 200, "0123456789", "pipelined last GET");
                right[kind] += ok;
                break;
            }
            case Posted:
            case Continued: {
                std::string body(pick(20000), static_cast<char>('a' + pick(26)));
                std::string expect = kind == Continued ? "Expect: 100-continue\r\n" : "";
                if (kind == Continued && !body.empty()) {
                    raw.send("POST /echo HTTP/1.1\r\nHost: x\r\n" + expect +
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
                    RawClient::Response interim = raw.readHeadAnswer();
                    if (interim.status != 100) {
                        break; // refused before its body
                    }
                    raw.send(body);
                } else {
                    raw.send(httpRequest("POST", "/echo", body));
                }
                right[kind] += check(raw.readResponse(), 200, std::to_string(body.size()) + " " + body, "posted");
                break;
            }
            case Chunked: {
                std::string body(pick(30000), 'c');
                std::string framing;
                for (size_t at = 0; at < body.size();) {
                    size_t piece = std::min(body.size() - at, 1 + pick(4000));
                    std::ostringstream size;
                    size << std::hex << piece;
                    framing += size.str() + "\r\n" + body.substr(at, piece) + "\r\n";
                    at += piece;
                }
                raw.send(chunked(framing + "0\r\n\r\n"));
                right[kind] += check(raw.readResponse(), 200, std::to_string(body.size()) + " " + body, "chunked");
                break;
            }
            case FileSpan: {
                size_t first = pick(3 << 20);
                size_t last = std::min<size_t>(first + pick(300000), (3 << 20) - 1);
                raw.send(httpRequest("GET", "/file", {},
                                     "Range: bytes=" + std::to_string(first) + "-" + std::to_string(last) + "\r\n"));
                right[kind] += check(raw.readResponse(), 206, alphabet(first, last + 1), "file span");
                break;
            }
            case ResetAnswer:
                raw.send(httpRequest("GET", pick(2) ? "/big?mib=3" : "/file"));
                right[kind] += raw.drop(1 + pick(500000), fwtest::kWatchdogSeconds) > 0;
                raw.reset();
                break;
            case ResetBody:
                raw.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 50000\r\n\r\n" +
                         std::string(1 + pick(40000), 'r'));
                right[kind] += 1;
                raw.reset();
                break;
            case SlowReader:
                raw.send(httpRequest("GET", "/file"));
                for (int piece = 0; piece < 8 && !raw.closed(); ++piece) {
                    right[kind] += piece == 7 && raw.drop(4096, fwtest::kWatchdogSeconds) > 0;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2)); // a reader that lags
                }
                break;
            case Kinds:
                break;
            }
        }
    };
    std::vector<std::thread> clients;
    for (int i = 0; i < kThreads; ++i) {
        clients.emplace_back(client, 1000u + static_cast<unsigned>(i));
    }
    for (std::thread& thread : clients) {
        thread.join();
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong answers, the first: " << wrong.front();
    for (int kind = 0; kind < Kinds; ++kind) {
        EXPECT_GT(right[kind], 0) << "no client of kind " << kind << " got through";
    }
    RawClient after(echo.port());
    after.send(httpRequest("GET", "/text"));
    EXPECT_EQ(after.readResponse().body, "0123456789");
}
