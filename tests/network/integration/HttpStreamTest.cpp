/*
 * Runs HTTP streams against scripted raw servers, so each test decides which bytes arrive,
 * malformed ones included. Most tests go through a helper that installs a client, schedules the
 * stream on the main run loop, opens it and runs the loop until the stream reports something other
 * than available bytes. The body, head and error gathered on the way are then compared with what
 * the script sent. The pause test works differently: it takes the stream off the loop after the
 * first event and polls it directly.
 */
#include "platform/network/HttpStream.h"

#include "platform/foundation/Clock.h"

#include "tests/support/RawServer.h"
#include "tests/support/TestSupport.h"

#include <thread>

using pnet::HttpStream;
using pnet::StreamError;
using pnet::StreamEvent;

namespace {

// Runs one exchange on the main loop and collects what the stream reports.
struct Exchange {
    std::vector<StreamEvent> events;
    std::string body;
    std::optional<pnet::HttpResponseHead> head;
    // Copied from the stream at its final event, so it stays empty after a clean end.
    std::optional<StreamError> error;
    bool ended = false;

    // The stream holds the client: a strong reference to it there would keep a stream its test
    // never closes alive, and in its connection group, after the test.
    void run(const std::shared_ptr<HttpStream>& stream) {
        // The callback also keeps the address of this Exchange, so the Exchange must outlive event
        // delivery, meaning the time the main loop runs with the stream scheduled.
        stream->setClient([this, weak = std::weak_ptr(stream)](StreamEvent event) {
            auto alive = weak.lock();
            if (!alive) {
                return;
            }
            events.push_back(event);
            if (event == StreamEvent::HasBytesAvailable) {
                head = alive->responseHead();
                // There is one read per event, so a body over 4096 bytes needs several events to
                // arrive whole.
                uint8_t buffer[4096];
                ssize_t n = alive->read(buffer, sizeof buffer);
                if (n > 0) {
                    body.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
                }
            } else {
                // Anything but HasBytesAvailable counts as the end, so a new non-final event kind
                // would stop the wait too early.
                error = alive->error();
                ended = true;
            }
        });
        stream->schedule(fnd::RunLoop::mainShared(), fnd::kDefaultRunLoopMode);
        // A failed assertion returns from run() only, and the calling test goes on to its own
        // checks.
        ASSERT_TRUE(stream->open());
        fwtest::runMainUntil([&] { return ended; });
    }
};

pnet::HttpRequestMessage get(const std::string& url) {
    pnet::HttpRequestMessage message;
    message.url = url;
    return message;
}

TEST(HttpStream, ReadsHeadAndBodyThenEnds) {
    fwtest::RawServer server([](fwtest::RawServer::Connection& c) {
        if (c.readRequest()) {
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Twice: a\r\nX-Twice: b\r\n\r\nhello");
        }
    });
    Exchange exchange;
    exchange.run(HttpStream::make(get(server.url("/x"))));
    ASSERT_TRUE(exchange.head);
    EXPECT_EQ(exchange.head->statusCode, 200);
    // Lookup ignores case, and repeated headers are joined in order: "X-Twice: a" and "X-Twice: b"
    // read back as "a, b".
    EXPECT_EQ(exchange.head->header("x-twice"), "a, b");
    EXPECT_EQ(exchange.body, "hello");
    EXPECT_FALSE(exchange.error);
    EXPECT_EQ(exchange.events.back(), StreamEvent::EndEncountered);
}

TEST(HttpStream, MisbehavingServersEndInErrors) {
    struct Case {
        const char* name;
        std::string reply;
        StreamError::Kind kind;
    };
    // The short body promises 100 bytes and delivers 10. An empty reply and a head cut before its
    // blank line count as a lost connection, while a complete but unusable head is a bad response.
    const Case cases[] = {
        { "garbage status line", "SPEAK FRIEND\r\n\r\n", StreamError::Kind::BadResponse },
        { "short body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly ten b", StreamError::Kind::ShortBody },
        { "negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nabc", StreamError::Kind::BadResponse },
        { "nothing at all", "", StreamError::Kind::ConnectionLost },
        { "cut head", "HTTP/1.1 200 OK\r\nContent-", StreamError::Kind::ConnectionLost },
        // Beyond the transfer library's cap for one header line, which it reports as its
        // being out of memory.
        { "one giant header", "HTTP/1.1 200 OK\r\nX-Giant: " + std::string(1024 * 1024, 'x') + "\r\n\r\n",
          StreamError::Kind::HeadersTooLarge },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string reply = c.reply;
        fwtest::RawServer server([reply](fwtest::RawServer::Connection& connection) {
            if (connection.readRequest()) {
                connection.write(reply);
            }
        });
        Exchange exchange;
        exchange.run(HttpStream::make(get(server.url())));
        ASSERT_TRUE(exchange.error);
        EXPECT_EQ(exchange.error->kind, c.kind) << exchange.error->message;
    }
}

TEST(HttpStream, EndlessHeadIsCutOff) {
    fwtest::RawServer server([](fwtest::RawServer::Connection& c) {
        if (!c.readRequest()) {
            return;
        }
        c.write("HTTP/1.1 200 OK\r\n");
        std::string line = "X-Filler: " + std::string(1000, 'x') + "\r\n";
        // Each line is 1012 bytes, so 2000 of them make about 2 MB with no blank line to end the
        // head. No single line is long, so it is the sum that must trip the limit. A failed write
        // ends the loop early, once the stream has hung up.
        for (int i = 0; i < 2000 && c.write(line); ++i) {
        }
    });
    Exchange exchange;
    exchange.run(HttpStream::make(get(server.url())));
    ASSERT_TRUE(exchange.error);
    EXPECT_EQ(exchange.error->kind, StreamError::Kind::HeadersTooLarge);
}

TEST(HttpStream, UnreadBodyPausesTheTransfer) {
    constexpr size_t kBodyBytes = 8 * 1024 * 1024;
    fwtest::RawServer server([](fwtest::RawServer::Connection& c) {
        if (!c.readRequest()) {
            return;
        }
        c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBodyBytes) + "\r\n\r\n");
        std::string piece(64 * 1024, 'z');
        // 8 MiB is exactly 128 pieces of 64 KiB, so the bytes sent match the announced length.
        for (size_t sent = 0; sent < kBodyBytes && c.write(piece); sent += piece.size()) {
        }
    });
    auto stream = HttpStream::make(get(server.url()));
    bool ready = false;
    // This client notes the event without reading, which leaves the body to pile up in the stream.
    stream->setClient([&](StreamEvent) { ready = true; });
    stream->schedule(fnd::RunLoop::mainShared(), fnd::kDefaultRunLoopMode);
    ASSERT_TRUE(stream->open());
    fwtest::runMainUntil([&] { return ready; });
    // From here on the test thread polls the stream itself. The transfer has to go on without the
    // main loop, or the buffer would not fill below.
    stream->unschedule();
    // Wait (watchdog) until the unread body reaches the limit; the transfer must stop there.
    double deadline = fnd::monotonicNow() + fwtest::kWatchdogSeconds;
    while (stream->bufferedBytes() < HttpStream::kMaxBufferedBodyBytes && fnd::monotonicNow() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_GE(stream->bufferedBytes(), HttpStream::kMaxBufferedBodyBytes) << "watchdog: the body did not arrive";
    for (int look = 0; look < 1000; ++look) {
        // Up to 64 KiB above the limit is accepted, so a last chunk may cross it. The thousand
        // looks give a transfer that had not stopped the time to overshoot.
        ASSERT_LE(stream->bufferedBytes(), HttpStream::kMaxBufferedBodyBytes + 64 * 1024);
        std::this_thread::yield();
    }
    // Reading resumes the transfer; nothing is lost on the way.
    size_t total = 0;
    uint8_t buffer[65536];
    deadline = fnd::monotonicNow() + fwtest::kWatchdogSeconds;
    while (!stream->atEnd() && fnd::monotonicNow() < deadline) {
        ssize_t n = stream->read(buffer, sizeof buffer);
        // Zero means nothing is buffered at the moment, not the end; atEnd() decides that. A
        // negative result is a failure.
        ASSERT_GE(n, 0);
        total += static_cast<size_t>(n);
        if (n == 0) {
            std::this_thread::yield();
        }
    }
    EXPECT_EQ(total, kBodyBytes);
    stream->close();
}

TEST(HttpStream, StreamsOfOneConnectionIdShareTheConnection) {
    fwtest::RawServer server([](fwtest::RawServer::Connection& c) {
        // Answering in a loop keeps the connection open for a second request, without which
        // sharing could not be seen.
        while (c.readRequest()) {
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        }
    });
    auto first = HttpStream::make(get(server.url("/1")));
    first->setPersistentConnectionId(4242);
    Exchange one;
    one.run(first);
    auto second = HttpStream::make(get(server.url("/2")));
    second->setPersistentConnectionId(4242);
    Exchange two;
    two.run(second);
    // Closed only after the second exchange is over, so the connection has a user throughout.
    // Closing it before the second stream opened would end the connection and raise the count to
    // 2.
    first->close();
    EXPECT_EQ(two.body, "ok");
    EXPECT_EQ(server.connectionCount(), 1);
    second->close();
    // Both earlier streams are closed by now, so the same id has to start a new connection.
    auto third = HttpStream::make(get(server.url("/3")));
    third->setPersistentConnectionId(4242);
    Exchange three;
    three.run(third);
    EXPECT_EQ(server.connectionCount(), 2) << "the last close ends the connection";
}

TEST(HttpStream, PostsABodyFromAStream) {
    fwtest::RawServer server([](fwtest::RawServer::Connection& c) {
        if (auto request = c.readRequest()) {
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        }
    });
    pnet::HttpRequestMessage message = get(server.url("/upload"));
    message.method = "PUT";
    // "hello world" is 11 bytes; the length is stated by hand because the body comes from a
    // stream.
    message.setHeader("Content-Length", "11");
    auto body = pnet::InputStream::withData(std::make_shared<const fnd::Data>(fnd::dataFromString("hello world")));
    auto stream = HttpStream::makeStreamed(message, body);
    Exchange exchange;
    exchange.run(stream);
    EXPECT_FALSE(exchange.error);
    ASSERT_EQ(server.requests().size(), 1u);
    std::string seen = server.requests()[0];
    EXPECT_EQ(seen.rfind("PUT /upload HTTP/1.1\r\n", 0), 0u);
    // The text follows the blank line directly, which shows the body was not sent in chunks: a
    // chunk size would stand between them.
    EXPECT_NE(seen.find("\r\n\r\nhello world"), std::string::npos);
    // An Expect header would make the client wait for an interim reply, which this script does not
    // send.
    EXPECT_EQ(seen.find("Expect:"), std::string::npos);
    EXPECT_EQ(stream->requestBytesWritten(), 11u);
}

} // namespace
