/*
 * Runs the image downloader against loopback servers and checks what requesters hear, what the
 * server receives and which error a bad answer ends in. A typical case hands the callbacks of a
 * Heard record to a download, then runs the main loop until the record's done flag is set or the
 * watchdog gives up. Complete replies come from ImageServer or HttpTestServer, while replies that
 * stall, trickle or never end are written by hand through RawServer. Cases about queued downloads
 * suspend the downloader first, so that nothing starts before the whole queue is in place.
 */
#include "ui/image/PicWebImageDownloader.h"

#include "platform/foundation/Clock.h"
#include "platform/network/UrlError.h"
#include "tests/support/RawServer.h"
#include "tests/support/TestSupport.h"
#include "tests/ui_image/integration/ImageServer.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

using fwtest::waitFor;
using namespace fixtures;

namespace {

// What one requester heard, from whichever thread told it.
struct Heard {
    // Guards the vectors and the three results below, but not done. Once done reads true, the
    // final call's writes are visible without the lock; progress may still be arriving then.
    std::mutex mutex;
    std::vector<std::pair<int64_t, int64_t>> progress;
    std::vector<bool> partials; // finished flags of the completion calls
    // This and the next two fields are filled by the finished call alone, so a partial image never
    // shows up here.
    std::shared_ptr<ui::Image> image;
    std::shared_ptr<const fnd::Data> data;
    std::optional<fnd::Error> error;
    // Atomic because waitFor polls it without the mutex while another thread may set it. The store
    // comes after the results are written, so whoever reads true also sees those results.
    std::atomic<bool> done { false };

    // The closure holds a bare pointer to this record, so the record must outlive the last call
    // made through it. The same goes for onCompleted.
    PicImageDownloadProgressBlock onProgress() {
        return [this](int64_t received, int64_t expected) {
            std::lock_guard lock(mutex);
            progress.emplace_back(received, expected);
        };
    }
    PicImageDownloadCompletionBlock onCompleted() {
        return [this](std::shared_ptr<ui::Image> got, std::shared_ptr<const fnd::Data> bytes,
                      std::optional<fnd::Error> failure, bool finished) {
            {
                std::lock_guard lock(mutex);
                partials.push_back(finished);
                // An unfinished call leaves only its flag in partials. Results and done stay
                // untouched, so waiting on done would run into the watchdog if no finished call
                // ever came.
                if (finished) {
                    image = got;
                    data = bytes;
                    error = failure;
                }
            }
            // Last, with the mutex let go: the case may end, and this record with it, as
            // soon as it is set.
            if (finished) {
                done = true;
            }
        };
    }
};

std::optional<fnd::Url> urlOf(const std::string& text) {
    return fnd::Url::parse(text);
}

// A noisy picture: its PNG is large enough to arrive in several pieces.
fnd::Data bigPng(int size) {
    return makePng(
        size, size,
        [](int x, int y) {
            // Unsigned arithmetic wraps, so the value is well defined and the same for the same
            // pixel on each call. The low three bytes become the colour channels: pixel (1, 0)
            // gives h = 0x9E3779B1, hence 0xB1, 0x79, 0x37. Neighbours differ widely, which keeps
            // the PNG from compressing well.
            uint32_t h = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
            return Rgba { uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16), 255 };
        },
        PngKind::Rgb);
}

} // namespace

TEST(PicWebImageDownloaderTest, RequestCarriesTheHeadersAndReportsProgress) {
    fwtest::ImageServer server;
    fnd::Data png = bigPng(200);
    server.put("/big.png", png);
    auto downloader = fwtest::withWatchdogTimeout(PicWebImageDownloader::make());
    downloader->setValue("flowwallet", "X-Client");
    Heard heard;
    auto token =
        downloader->downloadImageWithURL(urlOf(server.url("/big.png")), 0, heard.onProgress(), heard.onCompleted());
    EXPECT_TRUE(token);
    ASSERT_TRUE(waitFor([&] { return heard.done.load(); }));
    fwtest::flushMain(); // progress reports come through the main queue
    ASSERT_TRUE(heard.image);
    // Size times scale is the width in pixels, so the check holds whatever scale the image was
    // given: 100 at scale 2 is 200 as well.
    EXPECT_EQ(heard.image->size().width * heard.image->scale(), 200);
    ASSERT_TRUE(heard.data);
    EXPECT_EQ(*heard.data, png);
    // Exactly one completion call, and a finished one: without the progressive option no partial
    // images are handed over.
    EXPECT_EQ(heard.partials, std::vector<bool> { true });

    std::lock_guard lock(heard.mutex);
    // Three is the least a good download can report: one before the length is known, one when it
    // is, and at least one with bytes.
    ASSERT_GE(heard.progress.size(), 3u);
    int64_t size = static_cast<int64_t>(png.size());
    // Nothing has been received and the length is still unknown, which is reported as -1. With a
    // picture of 100000 bytes the whole series would run (0, -1), (0, 100000), some growing
    // counts, then (100000, 100000).
    EXPECT_EQ(heard.progress[0], (std::pair<int64_t, int64_t> { 0, -1 }));
    EXPECT_EQ(heard.progress[1], (std::pair<int64_t, int64_t> { 0, size }));
    EXPECT_EQ(heard.progress.back(), (std::pair<int64_t, int64_t> { size, size }));
    // Starts at 2 because the first two reports both say 0 bytes and would fail a strict
    // comparison. Report 2 is compared with the zero of report 1, so it must already carry bytes.
    for (size_t i = 2; i < heard.progress.size(); ++i) {
        EXPECT_GT(heard.progress[i].first, heard.progress[i - 1].first) << "received bytes only grow";
    }

    auto requests = server.received();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.count("Accept") ? requests[0].headers.find("Accept")->second : "", "image/*;q=0.8");
    EXPECT_EQ(requests[0].headers.find("X-Client")->second, "flowwallet");
    // The options were 0, and cookies are left out unless PicImageDownloadHandleCookies is given.
    EXPECT_EQ(requests[0].headers.count("Cookie"), 0u);
}

TEST(PicWebImageDownloaderTest, RequestSettingsFromOptionsAndProperties) {
    // The operation factory sees each request and its options as the downloader built them.
    auto downloader = PicWebImageDownloader::make();
    std::vector<pnet::UrlRequest> requests;
    std::vector<std::shared_ptr<PicWebImageDownloaderOperation>> made;
    // Records what it is given, then builds a real operation from the same arguments, so the
    // downloader carries on as usual. It refers to the two vectors above, which must live for as
    // long as it can be called.
    downloader->setOperationClass([&](const pnet::UrlRequest& request, PicImageDownloadOptions options,
                                      PicImageDownloadProgressBlock progress, PicImageDownloadCompletionBlock completed,
                                      PicImageDownloadCancelBlock cancelled) {
        requests.push_back(request);
        made.push_back(
            PicWebImageDownloaderOperation::initWithRequest(request, options, progress, completed, cancelled));
        return made.back();
    });
    // Keeps the queued operations from starting: the addresses are never contacted, and both
    // downloads are still there to be counted further down.
    downloader->setSuspended(true);
    downloader->setDownloadTimeout(0);
    downloader->setDownloadTimeLimit(0);
    // An empty value takes the header out of the defaults, where a string would replace it.
    downloader->setValue(std::nullopt, "Accept");
    downloader->downloadImageWithURL(urlOf("http://127.0.0.1:9/a"), PicImageDownloadLowPriority, nullptr, nullptr);
    // Settings changed from here on must show in the second request only: the first keeps its 15
    // seconds, the second gets 3.
    downloader->setDownloadTimeout(3);
    // The filter gets the headers read-only and returns the set to send, so it works on a copy.
    downloader->setHeadersFilter([](const fnd::Url&, const PicHTTPHeaders& headers) {
        PicHTTPHeaders changed = headers;
        changed["X-Filtered"] = "1";
        return changed;
    });
    // Both priorities are set at once to find out which one wins.
    downloader->downloadImageWithURL(urlOf("http://127.0.0.1:9/b"),
                                     PicImageDownloadLowPriority | PicImageDownloadHighPriority |
                                         PicImageDownloadHandleCookies | PicImageDownloadUseURLCache,
                                     nullptr, nullptr);
    // An assertion, not an expectation, because the lines below index both vectors.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].timeoutInterval(), 15) << "a time-out of 0 means 15 s";
    EXPECT_EQ(made[0]->downloadTimeLimit(), PicWebImageDownloader::kDefaultDownloadTimeLimit)
        << "a time limit of 0 means the default";
    EXPECT_FALSE(requests[0].valueForHttpHeaderField("Accept")) << "a removed default header is not sent";
    EXPECT_FALSE(requests[0].httpShouldHandleCookies());
    EXPECT_EQ(requests[0].cachePolicy(), pnet::UrlRequestCachePolicy::ReloadIgnoringLocalCacheData);
    EXPECT_EQ(made[0]->queuePriority(), fnd::OperationQueuePriority::Low);
    EXPECT_EQ(requests[1].timeoutInterval(), 3);
    EXPECT_EQ(requests[1].valueForHttpHeaderField("X-Filtered"), "1");
    EXPECT_TRUE(requests[1].httpShouldHandleCookies());
    EXPECT_EQ(requests[1].cachePolicy(), pnet::UrlRequestCachePolicy::UseProtocolCachePolicy);
    EXPECT_EQ(made[1]->queuePriority(), fnd::OperationQueuePriority::High) << "high wins over low";
    EXPECT_EQ(downloader->currentDownloadCount(), 2u);

    // Takes the factory away again. The third download then leaves the recorded count at 2, which
    // shows that the factory was not asked.
    downloader->setOperationClass(nullptr);
    downloader->downloadImageWithURL(urlOf("http://127.0.0.1:9/c"), 0, nullptr, nullptr);
    EXPECT_EQ(requests.size(), 2u) << "no factory: the default operation";

    Heard missing;
    // No token comes back, as there is nothing to cancel. The completion is checked without
    // running the main loop, so it must have been called before downloadImageWithURL returned. Its
    // flag is false, so done is never set here.
    EXPECT_FALSE(downloader->downloadImageWithURL(std::nullopt, 0, nullptr, missing.onCompleted()));
    EXPECT_EQ(missing.partials, std::vector<bool> { false }) << "a missing URL hears (none, none, none, false)";
}

TEST(PicWebImageDownloaderTest, ExecutionOrderDecidesWhichQueuedDownloadStartsFirst) {
    for (auto order : { PicImageDownloadFIFO, PicImageDownloadLIFO }) {
        SCOPED_TRACE(order == PicImageDownloadFIFO ? "FIFO" : "LIFO");
        fwtest::ImageServer server;
        auto downloader = fwtest::withWatchdogTimeout(PicWebImageDownloader::make());
        // With a single slot the downloads run one after another, so the order in which requests
        // reach the server is the order in which they were started.
        downloader->setMaxConcurrentDownloads(1);
        downloader->setExecutionOrder(order);
        // All three must be queued before the first may start. Otherwise A could take the slot
        // while it is alone in the queue, and LIFO would not give C, B, A.
        downloader->setSuspended(true);
        // Held by pointer because a Heard contains a mutex and cannot be moved, and because the
        // callbacks keep its address while the vector grows.
        std::vector<std::unique_ptr<Heard>> heard;
        for (const char* name : { "/A.png", "/B.png", "/C.png" }) {
            server.putPng(name);
            heard.push_back(std::make_unique<Heard>());
            downloader->downloadImageWithURL(urlOf(server.url(name)), 0, nullptr, heard.back()->onCompleted());
        }
        downloader->setSuspended(false);
        ASSERT_TRUE(waitFor([&] { return heard[0]->done && heard[1]->done && heard[2]->done; }));
        std::vector<std::string> paths;
        for (const auto& request : server.received()) {
            paths.push_back(request.path);
        }
        std::vector<std::string> expected = order == PicImageDownloadFIFO
                                                ? std::vector<std::string> { "/A.png", "/B.png", "/C.png" }
                                                : std::vector<std::string> { "/C.png", "/B.png", "/A.png" };
        EXPECT_EQ(paths, expected);
    }
}

TEST(PicWebImageDownloaderTest, RequestersOfOneUrlShareOneDownload) {
    fwtest::ImageServer server;
    server.putPng("/shared.png");
    auto downloader = fwtest::withWatchdogTimeout(PicWebImageDownloader::make());
    // Holds the download back until all three requesters have joined and two have left again, so
    // the outcome does not depend on how fast the server answers.
    downloader->setSuspended(true);
    Heard first, second, leaving;
    auto firstToken =
        downloader->downloadImageWithURL(urlOf(server.url("/shared.png")), 0, first.onProgress(), first.onCompleted());
    auto secondToken = downloader->downloadImageWithURL(urlOf(server.url("/shared.png")), 0, second.onProgress(),
                                                        second.onCompleted());
    auto leavingToken = downloader->downloadImageWithURL(urlOf(server.url("/shared.png")), 0, leaving.onProgress(),
                                                         leaving.onCompleted());
    EXPECT_EQ(downloader->currentDownloadCount(), 1u) << "one operation for the URL";
    ASSERT_TRUE(firstToken && secondToken && leavingToken) << "every requester can call its part off";
    firstToken->cancel(); // the one that made the download leaves: the others still get the image
    leavingToken->cancel();
    downloader->setSuspended(false);
    // Waits for the second requester alone, since the other two have cancelled and their flags
    // must stay false.
    ASSERT_TRUE(waitFor([&] { return second.done.load(); }));
    fwtest::flushMain();
    EXPECT_TRUE(second.image);
    EXPECT_FALSE(second.progress.empty());
    EXPECT_FALSE(first.done) << "a cancelled requester hears nothing";
    EXPECT_TRUE(first.progress.empty());
    EXPECT_FALSE(leaving.done);
    EXPECT_EQ(server.requestsFor("/shared.png"), 1u);

    // With every requester gone the download itself stops, and the next request starts afresh.
    downloader->setSuspended(true);
    Heard gone;
    auto goneToken = downloader->downloadImageWithURL(urlOf(server.url("/shared.png")), 0, nullptr, gone.onCompleted());
    goneToken->cancel();
    downloader->setSuspended(false);
    // The cancelled download has to be out of the count before the next call for the same URL, so
    // that the call makes a new download and does not meet the old one.
    ASSERT_TRUE(waitFor([&] { return downloader->currentDownloadCount() == 0; }));
    Heard again;
    downloader->downloadImageWithURL(urlOf(server.url("/shared.png")), 0, nullptr, again.onCompleted());
    ASSERT_TRUE(waitFor([&] { return again.done.load(); }));
    EXPECT_TRUE(again.image);
    EXPECT_FALSE(gone.done);
    // One request from the shared download and one from the fresh one; the download cancelled
    // while suspended added none.
    EXPECT_EQ(server.requestsFor("/shared.png"), 2u);
}

// An operation calls its cancel block with its own lock let go: the downloader's block
// takes the downloader's lock, under which operations are made and given their settings
// (under their own lock), so calling it under the operation's lock would invert the two.
TEST(PicWebImageDownloaderTest, AnOperationCallsItsCancelBlockWithItsLockLetGo) {
    // Declared ahead of its value because the cancel block captures it by reference. The block
    // runs only in cancel(), by which time the pointer is set.
    std::shared_ptr<PicWebImageDownloaderOperation> operation;
    std::future<std::optional<pnet::UrlCredential>> reader; // outlives the block: it may wait for the lock
    bool readMeanwhile = false;
    operation = PicWebImageDownloaderOperation::initWithRequest(
        pnet::UrlRequest(urlOf("http://127.0.0.1:9/never.png")), 0, nullptr, nullptr, [&] {
            // Asks from a second thread while cancel() is still on the stack. If cancel() held the
            // lock, credential() would block and the wait would time out with false. A future from
            // std::async waits for its thread when destroyed, so one local to this block would
            // hang there and never let the lock go.
            reader = std::async(std::launch::async, [&] { return operation->credential(); });
            readMeanwhile =
                reader.wait_for(std::chrono::duration<double>(fwtest::kWatchdogSeconds)) == std::future_status::ready;
        });
    // The operation was never started, and the block still has to run before cancel() returns, as
    // the result is read right afterwards.
    operation->cancel();
    EXPECT_TRUE(operation->isCancelled());
    EXPECT_TRUE(readMeanwhile) << "another thread could not take the operation's lock while its cancel block ran";
}

TEST(PicWebImageDownloaderTest, FailuresCompleteWithErrorsAndNotifications) {
    fwtest::ImageServer server;
    server.put("/missing", fnd::dataFromString("gone"), "text/plain", 404);
    server.put("/not-modified", {}, "image/png", 304);
    server.put("/empty", {}, "image/png");
    server.put("/text", fnd::dataFromString("<html>surely not</html>"), "text/html");
    fnd::Data gif = makeGif(8, 8, { solidGifFrame(8, 8, 1, 10), solidGifFrame(8, 8, 2, 10) });
    // Half of the file keeps the GIF's opening bytes but loses the data behind them, so the reply
    // looks like a picture and still yields none.
    gif.resize(gif.size() / 2);
    server.put("/cut.gif", gif, "image/gif");
    // An empty description means that the text of the error is not compared.
    struct Case {
        std::string path;
        std::string domain;
        int64_t code;
        std::string description;
    };
    // There are two kinds of failure. A refused status becomes the error's code in the URL domain,
    // while a 200 whose body gives no picture ends in the image domain with code 0 and one common
    // description.
    const Case cases[] = {
        { "/missing", pnet::kUrlErrorDomain, 404, "" },
        { "/not-modified", pnet::kUrlErrorDomain, 304, "" },
        { "/empty", PicWebImageErrorDomain, 0, "Downloaded image has 0 pixels" },
        { "/text", PicWebImageErrorDomain, 0, "Downloaded image has 0 pixels" },
        { "/cut.gif", PicWebImageErrorDomain, 0, "Downloaded image has 0 pixels" },
    };
    std::vector<std::string> notified;
    std::vector<fnd::NotificationCenter::Token> tokens;
    // Notifications go through the shared centre; an earlier test's download may still be
    // posting its last ones, so only this server's downloads count.
    const std::string ours = server.url("/");
    for (const char* name : { PicWebImageDownloadStartNotification, PicWebImageDownloadReceiveResponseNotification,
                              PicWebImageDownloadStopNotification, PicWebImageDownloadFinishNotification }) {
        // Cuts off the prefix the four names share, leaving for instance StartNotification.
        std::string label = std::string(name).substr(std::string("PicWebImageDownload").size());
        // The label and the server's address are captured by value, since an observer is called
        // long after this pass of the loop. The list is captured by reference, so all four
        // observers write to the same one.
        tokens.push_back(fnd::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [&notified, label, ours](const fnd::Notification& n) {
                const auto* operation = n.objectAs<std::shared_ptr<PicWebImageDownloaderOperation>>();
                // With a start position of 0, rfind can match only at the very beginning, which
                // makes this a starts-with test.
                if (operation && (*operation)->request().urlString().rfind(ours, 0) == 0) {
                    notified.push_back(label);
                }
            }));
    }
    auto downloader = fwtest::withWatchdogTimeout(PicWebImageDownloader::make());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The observers stay registered across the cases, so what the previous one left is dropped
        // before the next download starts.
        notified.clear();
        Heard heard;
        downloader->downloadImageWithURL(urlOf(server.url(c.path)), 0, nullptr, heard.onCompleted());
        ASSERT_TRUE(waitFor([&] { return heard.done.load(); }));
        // Wait for the case's last notification, so none of it lands in the next case.
        const std::string last = c.code >= 300 ? "StopNotification" : "FinishNotification";
        ASSERT_TRUE(waitFor([&] { return !notified.empty() && notified.back() == last; }));
        fwtest::flushMain();
        EXPECT_FALSE(heard.image);
        ASSERT_TRUE(heard.error);
        EXPECT_EQ(heard.error->domain, c.domain);
        EXPECT_EQ(heard.error->code, c.code);
        if (!c.description.empty()) {
            EXPECT_EQ(heard.error->localizedDescription, c.description);
        }
        // The exact list also rules out a response notification for a refused status. For a 200
        // reply only the last notification is fixed.
        if (c.code >= 300) {
            EXPECT_EQ(notified, (std::vector<std::string> { "StartNotification", "StopNotification" }))
                << "a rejected response stops once and never finishes";
        } else {
            EXPECT_EQ(notified.back(), "FinishNotification");
        }
    }
    // The centre is shared and outlives this case, while the observers refer to its local list, so
    // they have to go before the list does.
    for (auto token : tokens) {
        fnd::NotificationCenter::defaultCenter().removeObserver(token);
    }
}

TEST(PicWebImageDownloaderTest, HostileBodiesFailFastWithBoundedMemory) {
    // Set by the case and read by the server's handler, hence atomic.
    std::atomic<bool> stop { false };
    fwtest::RawServer server([&](fwtest::RawServer::Connection& c) {
        auto request = c.readRequest();
        if (!request) {
            return;
        }
        if (request->rfind("GET /claims-a-terabyte", 0) == 0) {
            // Claims 1099511627776 bytes, which is 1024 to the fourth power, but sends only four.
            c.write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1099511627776\r\n\r\n\x89PNG");
            // Keeps the connection open far longer than the case waits, so neither more bytes nor
            // a close can end the download: the claimed length alone has to.
            c.pause(10 * fwtest::kWatchdogSeconds);
        } else {
            // No length at all, and more bytes than any picture may have.
            c.write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n");
            std::string piece(256 * 1024, 'z');
            // Ends when a write fails, as when the client has hung up, or when the case sets stop.
            while (!stop && c.write(piece)) {
            }
        }
    });
    auto downloader = fwtest::withWatchdogTimeout(PicWebImageDownloader::make());
    for (const char* path : { "/claims-a-terabyte", "/endless" }) {
        SCOPED_TRACE(path);
        Heard heard;
        double started = fnd::monotonicNow();
        downloader->downloadImageWithURL(urlOf(server.url(path)), 0, nullptr, heard.onCompleted());
        ASSERT_TRUE(waitFor([&] { return heard.done.load(); }));
        // Both paths end in the same error, the first because of the length it claims and the
        // second because of the bytes that actually arrive.
        EXPECT_ERROR(heard.error, pnet::kUrlErrorDomain,
                     static_cast<int64_t>(pnet::UrlErrorCode::DataLengthExceedsMaximum));
        EXPECT_LT(fnd::monotonicNow() - started, fwtest::kWatchdogSeconds) << "fails without waiting for the body";
    }
    // Releases the endless writer before the server, declared earlier, is torn down at the end of
    // the case.
    stop = true;
}

TEST(PicWebImageDownloaderTest, ABodyThatTricklesInEndsAtTheTimeLimit) {
    // A byte every 50 ms keeps the idle time-out from ever firing.
    fwtest::RawServer drip([](fwtest::RawServer::Connection& c) {
        if (!c.readRequest()) {
            return;
        }
        c.write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 100000\r\n\r\n");
        // At 50 ms a byte, 100000 bytes would take 5000 seconds, so the body cannot be complete
        // before the limit strikes; about six bytes fit into 0.3 seconds.
        while (c.write("x") && c.pause(0.05)) {
        }
    });
    fwtest::ImageServer server;
    server.putPng("/next.png");
    auto downloader = fwtest::withWatchdogTimeout(PicWebImageDownloader::make());
    EXPECT_EQ(downloader->downloadTimeLimit(), PicWebImageDownloader::kDefaultDownloadTimeLimit);
    // With one slot, the second picture can load only after the slow download has ended and given
    // its place back.
    downloader->setMaxConcurrentDownloads(1);
    downloader->setDownloadTimeLimit(0.3);
    Heard slow, next;
    double started = fnd::monotonicNow();
    downloader->downloadImageWithURL(urlOf(drip.url("/slow.png")), 0, nullptr, slow.onCompleted());
    // Back to the default before the second download is queued, so the 0.3 seconds are meant for
    // the slow one alone.
    downloader->setDownloadTimeLimit(0);
    downloader->downloadImageWithURL(urlOf(server.url("/next.png")), 0, nullptr, next.onCompleted());
    ASSERT_TRUE(waitFor([&] { return slow.done.load(); }));
    // The clock was read before the download was queued, so a smaller value would mean that it was
    // ended before its limit.
    EXPECT_GE(fnd::monotonicNow() - started, 0.3);
    EXPECT_FALSE(slow.image);
    EXPECT_ERROR(slow.error, pnet::kUrlErrorDomain, static_cast<int64_t>(pnet::UrlErrorCode::TimedOut));
    ASSERT_TRUE(waitFor([&] { return next.done.load(); })) << "the slot it held is free again";
    EXPECT_TRUE(next.image);
}

TEST(PicWebImageDownloaderTest, ProgressiveDownloadsHandOverPartialImages) {
    // Declared before the server because the handler reads it from the server's side and must not
    // outlive it.
    Heard heard;
    fwtest::RawServer server([&heard](fwtest::RawServer::Connection& c) {
        if (!c.readRequest()) {
            return;
        }
        fnd::Data png = bigPng(300);
        // Announces the full length up front, so the client knows that the first half is not the
        // whole picture.
        c.write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(png.size()) +
                "\r\n\r\n");
        // Half the rows, and the rest only once the client has shown what it had: however
        // the machine schedules the threads, the first half is never read with the rest.
        const auto half = png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2);
        c.write(std::string(png.begin(), half));
        // Bounds the wait: if no partial image ever comes, the rest is sent anyway and the count
        // of completion calls below fails, where the handler would otherwise wait forever.
        const double deadline = fnd::monotonicNow() + fwtest::kWatchdogSeconds;
        // The lambda is called on the spot and holds the mutex for a single look. Holding it
        // across the pause would keep the completion callback from adding the flag this loop waits
        // for.
        while ([&] {
            std::lock_guard lock(heard.mutex);
            return heard.partials.empty();
        }() && fnd::monotonicNow() < deadline) {
            if (!c.pause(0.01)) {
                return;
            }
        }
        c.write(std::string(half, png.end()));
    });
    auto downloader = fwtest::withWatchdogTimeout(PicWebImageDownloader::make());
    std::vector<bool> onMain;
    std::vector<std::shared_ptr<ui::Image>> partialImages;
    auto completed = heard.onCompleted();
    downloader->downloadImageWithURL(urlOf(server.url("/slow.png")), PicImageDownloadProgressive, nullptr,
                                     [&](std::shared_ptr<ui::Image> image, std::shared_ptr<const fnd::Data> data,
                                         std::optional<fnd::Error> error, bool finished) {
                                         if (!finished) {
                                             // One entry per partial call, true only if it came on
                                             // the main thread and brought an image.
                                             onMain.push_back(fnd::isMainThread() && image != nullptr);
                                             if (image) {
                                                 partialImages.push_back(image);
                                             }
                                         }
                                         // Forwarded last, after the notes above are taken: this
                                         // call adds the flag the server waits for and, when
                                         // finished, sets done, after which the case reads those
                                         // notes.
                                         completed(image, data, error, finished);
                                     });
    ASSERT_TRUE(waitFor([&] { return heard.done.load(); }));
    ASSERT_TRUE(heard.image);
    std::lock_guard lock(heard.mutex);
    ASSERT_GE(heard.partials.size(), 2u) << "at least one partial image before the final one";
    for (const auto& partial : partialImages) {
        EXPECT_NE(partial->bitmap()->pixels, heard.image->bitmap()->pixels)
            << "a partial image comes only while bytes are missing, so rows are missing too";
    }
    EXPECT_TRUE(heard.partials.back());
    // A single finished call, and by the check above it is the last one.
    EXPECT_EQ(std::count(heard.partials.begin(), heard.partials.end(), true), 1);
    EXPECT_EQ(std::count(onMain.begin(), onMain.end(), true), static_cast<long>(onMain.size()))
        << "partial images reach the requester on the main thread";
}

TEST(PicWebImageDownloaderTest, CredentialsAnswerTheServersChallenge) {
    fnd::Data png = makePng(4, 4, [](int, int) { return kGreen; });
    fwtest::HttpTestServer server;
    server.on("GET", "/private.png", [&](const fwtest::ServedRequest& request, fwtest::ServedResponse& reply) {
        auto given = request.headers.find("Authorization");
        if (given == request.headers.end() || given->second != "Basic dXNlcjpzZWNyZXQ=") { // user:secret
            reply.status = 401;
            // Names the Basic scheme, which tells the client how to answer. The picture is served
            // once a request carries the expected Authorization header.
            reply.headers.emplace_back("WWW-Authenticate", "Basic realm=\"pictures\"");
            reply.body = "who are you";
            return;
        }
        reply.body = fnd::stringFromData(png);
        reply.contentType = "image/png";
    });
    server.start();
    using Credential = std::optional<pnet::UrlCredential>;
    auto right = pnet::UrlCredential::withUser("user", "secret", pnet::UrlCredentialPersistence::ForSession);
    struct Case {
        const char* name;
        Credential urlCredential;
        std::optional<std::string> username, password;
        bool image;
    };
    // The last row pairs a good credential with a wrong password, so the picture arrives only if
    // the credential is preferred. A user name alone counts as no credentials and ends in the 401.
    const Case cases[] = {
        { "none", std::nullopt, std::nullopt, std::nullopt, false },
        { "user and password", std::nullopt, "user", "secret", true },
        { "a user without a password", std::nullopt, "user", std::nullopt, false },
        { "the credential comes first", right, "user", "wrong", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new downloader for each row keeps the credentials of one row out of the next.
        auto downloader = fwtest::withWatchdogTimeout(PicWebImageDownloader::make());
        downloader->setUrlCredential(c.urlCredential);
        downloader->setUsername(c.username);
        downloader->setPassword(c.password);
        Heard heard;
        downloader->downloadImageWithURL(urlOf(server.url("/private.png")), 0, nullptr, heard.onCompleted());
        ASSERT_TRUE(waitFor([&] { return heard.done.load(); }));
        EXPECT_EQ(heard.image != nullptr, c.image);
        if (!c.image) {
            EXPECT_ERROR(heard.error, pnet::kUrlErrorDomain, 401);
        }
    }
}

TEST(PicWebImageDownloaderTest, CertificatesAreCheckedUnlessTheCallerOptsOut) {
    // Declared before the server, so the directory with the certificate and key files outlives it.
    fwtest::TempDir dir;
    ASSERT_TRUE(fwtest::makeSelfSignedCertificate(dir.file("cert.pem"), dir.file("key.pem")));
    fwtest::HttpTestServer server(dir.file("cert.pem"), dir.file("key.pem"));
    fnd::Data png = makePng(4, 4, [](int, int) { return kGreen; });
    server.on("GET", "/secure.png", [&](const fwtest::ServedRequest&, fwtest::ServedResponse& reply) {
        reply.body = fnd::stringFromData(png);
        reply.contentType = "image/png";
    });
    server.start();
    auto downloader = fwtest::withWatchdogTimeout(PicWebImageDownloader::make());
    Heard checked, trusting;
    downloader->downloadImageWithURL(urlOf(server.url("/secure.png")), 0, nullptr, checked.onCompleted());
    ASSERT_TRUE(waitFor([&] { return checked.done.load(); }));
    EXPECT_FALSE(checked.image);
    EXPECT_ERROR(checked.error, pnet::kUrlErrorDomain,
                 static_cast<int64_t>(pnet::UrlErrorCode::ServerCertificateUntrusted));

    // Same downloader and same URL as before: the option alone makes the difference, and it is
    // given per download.
    downloader->downloadImageWithURL(urlOf(server.url("/secure.png")), PicImageDownloadAllowInvalidCertificates,
                                     nullptr, trusting.onCompleted());
    ASSERT_TRUE(waitFor([&] { return trusting.done.load(); }));
    EXPECT_TRUE(trusting.image);
    // Two downloads but one request: the first broke off while the secure connection was being set
    // up, before any HTTP was sent.
    EXPECT_EQ(server.receivedCount(), 1u) << "the refused server saw no request";
}
