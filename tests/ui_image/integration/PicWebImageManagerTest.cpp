/*
 * Runs the image manager and the prefetcher against small local HTTP servers and checks what each
 * load reports: its image or error code, the cache it came from and the thread it arrived on. Each
 * test builds a Fixture, whose load() starts a download with a recording completion and returns
 * once the manager is idle, so the recorded calls can be read without a race. Loads start and
 * answer on the main thread, so tests wait with waitFor or flushMain, which let pending
 * main-thread work run. Where timing matters, a test holds the downloader or the cache's queue,
 * sets up the state it wants and then lets go.
 */
#include "ui/image/PicWebImageManager.h"
#include "ui/image/PicWebImagePrefetcher.h"

#include "platform/network/UrlCache.h"
#include "platform/network/UrlError.h"
#include "tests/support/RawServer.h"
#include "tests/support/TestSupport.h"
#include "tests/ui_image/integration/ImageServer.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

using fwtest::waitFor;
using namespace fixtures;

namespace {

// One call of a load's completion, as seen on the main thread.
struct Call {
    bool image;
    // Empty when the call carried no error, so that a load ending with neither image nor error can
    // be told from one that failed with code 0.
    std::optional<int64_t> errorCode;
    PicImageCacheSource source;
    bool finished;
    bool onMain;
};

// block() captures a bare pointer to this object, so the object must stay in place and alive until
// the load has made its last call. The list has no lock: completions are expected on the main
// thread, which is also where the tests read it.
struct Calls {
    std::vector<Call> list;
    PicImageLoadCompletionBlock block() {
        return [this](std::shared_ptr<ui::Image> image, std::optional<fnd::Error> error, PicImageCacheSource source,
                      bool finished, std::optional<fnd::Url>) {
            list.push_back({ image != nullptr, error ? std::optional<int64_t>(error->code) : std::nullopt, source,
                             finished, fnd::isMainThread() });
        };
    }
    // One load may make more than one finished call: refreshing a cached picture gives two, one
    // for the cached image and one for the new one.
    size_t finishedCount() const {
        return static_cast<size_t>(std::count_if(list.begin(), list.end(), [](const Call& c) { return c.finished; }));
    }
    bool finished() const { return finishedCount() > 0; }
};

// A manager over a cache of its own, so that tests see only their own entries, and over
// the shared downloader with the watchdog's time-out.
struct Fixture {
    // Declared first, so the directory exists before the cache asks for its path, and is destroyed
    // only after the fixture has dropped its hold on that cache.
    fwtest::TempDir dir;
    std::shared_ptr<PicWebImageManager> manager = PicWebImageManager::make();
    std::shared_ptr<PicImageCache> cache = PicImageCache::initWithNamespace("manager", dir.path().string());
    Fixture() {
        manager->setImageCache(cache);
        fwtest::withWatchdogTimeout(manager->imageDownloader());
    }

    // Loads and waits until the load is over (and `answers` finished answers came).
    Calls load(const std::string& url, PicImageLoadOptions options = 0, size_t answers = 1) {
        auto calls = std::make_shared<Calls>();
        manager->downloadImageWithURL(url, options, nullptr, calls->block());
        // The number of answers alone would not do: a load that answers from the cache may still
        // be asking the server, and its second call would be missed. An idle manager alone would
        // not do either when a test counts on two answers.
        EXPECT_TRUE(waitFor([&] { return calls->finishedCount() >= answers && !manager->isRunning(); }))
            << url << " answers " << calls->finishedCount() << " running " << manager->isRunning();
        return *calls;
    }
};

// Serves pictures by path without a length, closing the connection after
// `bytesToSend(path, size)` bytes of each.
std::unique_ptr<fwtest::RawServer>
servePicturesWithoutALength(const std::map<std::string, fnd::Data>& pictures,
                            std::function<size_t(const std::string&, size_t)> bytesToSend) {
    // The pictures are captured by reference and the size rule by value, so the map must outlive
    // the server. The callers declare the map first, and locals are destroyed in reverse order.
    return std::make_unique<fwtest::RawServer>([&pictures, bytesToSend](fwtest::RawServer::Connection& c) {
        auto request = c.readRequest();
        if (!request) {
            return;
        }
        // Cuts the path out of the request line, taking the method to be GET: its three letters
        // and a space fill positions 0 to 3. In "GET /a.png HTTP/1.1" the next space is at 10, so
        // 10 - 4 = 6 characters are taken, "/a.png".
        std::string path = request->substr(4, request->find(' ', 4) - 4);
        // at() throws for a path that is not in the map, so a test may only ask for the pictures
        // it listed.
        const fnd::Data& body = pictures.at(path);
        // With a rule that halves, a body of 1000 bytes goes out as its first 500, under the same
        // headers as a whole one. The rule must not return more than the size, or the copy below
        // would read past the end.
        size_t length = bytesToSend(path, body.size());
        c.write("HTTP/1.1 200 OK\r\nContent-Type: image/*\r\nConnection: close\r\n\r\n" +
                fnd::stringFromData(fnd::Data(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(length))));
        c.close();
    });
}

} // namespace

// An empty text and an absent URL are both answered inside the call: the list is read with no wait
// and already holds its one finished call, with the error code -1100.
TEST(PicWebImageManagerTest, MissingUrlsFailAtOnceAndNeverRun) {
    Fixture f;
    for (const PicImageURL& url : { PicImageURL(""), PicImageURL(std::nullopt) }) {
        Calls calls;
        f.manager->downloadImageWithURL(url, 0, nullptr, calls.block());
        ASSERT_EQ(calls.list.size(), 1u);
        EXPECT_EQ(calls.list[0].errorCode, -1100);
        EXPECT_TRUE(calls.list[0].finished);
        EXPECT_TRUE(calls.list[0].onMain);
        EXPECT_FALSE(f.manager->isRunning());
    }
    EXPECT_EQ(PicImageURL("http://h/a picture.png").url->absoluteString(), "http://h/a%20picture.png")
        << "a text with a space still names its picture";
}

// Follows one picture through its three sources in turn: server, memory and disk. The single
// request counted afterwards shows that the second and third loads never reached the server.
TEST(PicWebImageManagerTest, DownloadsAreStoredAndThenServedFromTheCaches) {
    Fixture f;
    fwtest::ImageServer server;
    server.putPng("/a.png");
    auto first = f.load(server.url("/a.png"));
    ASSERT_EQ(first.list.size(), 1u);
    EXPECT_TRUE(first.list[0].image);
    EXPECT_EQ(first.list[0].source, PicImageCacheSourceNone);
    EXPECT_TRUE(first.list[0].onMain);
    EXPECT_FALSE(f.manager->isRunning());
    // The picture is written to disk on the cache's own queue, after the completion may already
    // have run. An empty block run there in turn returns only when the write queued before it is
    // done, so the disk check below cannot come too early.
    f.cache->ioQueue()->sync([] {});
    EXPECT_TRUE(f.manager->diskImageExistsForURL(fnd::Url::parse(server.url("/a.png"))));

    // Started directly and not through load(), whose wait would hide whether the answer came
    // before the call returned.
    Calls memory;
    f.manager->downloadImageWithURL(server.url("/a.png"), 0, nullptr, memory.block());
    ASSERT_EQ(memory.list.size(), 1u) << "a memory hit answers before the call returns";
    EXPECT_EQ(memory.list[0].source, PicImageCacheSourceMemory);

    // With memory emptied, the disk copy is the nearest one left, and the load has to report it as
    // its source.
    f.cache->clearMemory();
    auto disk = f.load(server.url("/a.png"));
    EXPECT_EQ(disk.list[0].source, PicImageCacheSourceDisk);
    EXPECT_EQ(server.requestsFor("/a.png"), 1u);

    server.putPng("/memory-only.png");
    // The option keeps the picture from the disk only; the memory entry is still made. The queue
    // is drained before the checks, so a disk write, had one been queued, would show.
    f.load(server.url("/memory-only.png"), PicImageLoadMemoryCacheOnly);
    f.cache->ioQueue()->sync([] {});
    auto memoryOnly = fnd::Url::parse(server.url("/memory-only.png"));
    EXPECT_TRUE(f.cache->imageFromMemoryCacheForKey(f.manager->cacheKeyForURL(memoryOnly)));
    EXPECT_FALSE(f.manager->diskImageExistsForURL(memoryOnly));
}

TEST(PicWebImageManagerTest, ACacheKeyFilterNamesWhereImagesAreKept) {
    Fixture f;
    fwtest::ImageServer server;
    server.putPng("/sized.png");
    EXPECT_FALSE(f.manager->cacheKeyFilter());
    // The key leaves out the host and the query, so ?w=10 and ?w=20 both become photo:/sized.png.
    // The second address is therefore answered with the image loaded for the first.
    f.manager->setCacheKeyFilter([](const fnd::Url& url) { return "photo:" + url.path(); });
    auto filter = f.manager->cacheKeyFilter();
    ASSERT_TRUE(filter);
    auto small = fnd::Url::parse(server.url("/sized.png?w=10"));
    EXPECT_EQ(filter(*small), "photo:/sized.png");
    EXPECT_EQ(f.manager->cacheKeyForURL(small), "photo:/sized.png");

    EXPECT_TRUE(f.load(small->absoluteString()).list.back().image);
    EXPECT_TRUE(f.cache->imageFromMemoryCacheForKey("photo:/sized.png"));
    Calls other;
    f.manager->downloadImageWithURL(server.url("/sized.png?w=20"), 0, nullptr, other.block());
    ASSERT_EQ(other.list.size(), 1u);
    EXPECT_EQ(other.list[0].source, PicImageCacheSourceMemory) << "the same key: no second download";
    // Counted by path without the query, so a request for the second width would have raised the
    // number to 2.
    EXPECT_EQ(server.requestsFor("/sized.png"), 1u);
}

// Loads each address twice. A permanent failure gives its own code first and -1100 after that, as
// in 404 then -1100. A passing one gives the same code both times, as in 503 then 503, because the
// second load really asks again.
TEST(PicWebImageManagerTest, OnlyPermanentFailuresBarAUrl) {
    Fixture f;
    fwtest::ImageServer server;
    server.put("/gone.png", fnd::dataFromString("x"), "text/plain", 404);
    server.put("/busy.png", fnd::dataFromString("x"), "text/plain", 503);
    server.put("/late.png", fnd::dataFromString("x"), "text/plain", 408);
    server.put("/too-many.png", fnd::dataFromString("x"), "text/plain", 429);
    // Nothing listens on this port, so the connection itself fails and no HTTP status comes back.
    // The expected code is therefore a network error and not a status.
    std::string refused = "http://127.0.0.1:" + std::to_string(fwtest::closedLoopbackPort()) + "/down.png";
    struct Case {
        std::string url;
        int64_t code;
        bool barred;
    };
    const Case cases[] = {
        { server.url("/gone.png"), 404, true },
        { server.url("/busy.png"), 503, false },
        { server.url("/late.png"), 408, false }, // the client was slow: a try later may do
        { server.url("/too-many.png"), 429, false },
        { refused, static_cast<int64_t>(pnet::UrlErrorCode::CannotConnectToHost), false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto first = f.load(c.url);
        EXPECT_EQ(first.list.back().errorCode, c.code);
        // Taken between the two loads, so a request made by the second one would raise the
        // server's count above it.
        size_t before = server.receivedCount();
        auto second = f.load(c.url);
        EXPECT_EQ(f.manager->isFailedURL(*fnd::Url::parse(c.url)), c.barred);
        EXPECT_EQ(second.list.back().errorCode, c.barred ? -1100 : c.code);
        if (c.barred) {
            EXPECT_EQ(server.receivedCount(), before) << "a barred URL is not asked for again";
        }
    }
    // Retrying a barred URL that has come back frees it.
    server.putPng("/gone.png");
    // A plain load would still end with -1100 here, although the server now has the picture. The
    // option lets the request through, and its success takes the URL off the failed list.
    auto retried = f.load(server.url("/gone.png"), PicImageLoadRetryFailed);
    EXPECT_TRUE(retried.list.back().image);
    EXPECT_FALSE(f.manager->isFailedURL(*fnd::Url::parse(server.url("/gone.png"))));
    // Empties both image caches, so that the plain load at the end cannot be answered with the
    // picture just stored and has to show that the URL is free again.
    f.cache->clearMemory();
    f.cache->clearDisk();
    f.cache->ioQueue()->sync([] {});
    EXPECT_TRUE(f.load(server.url("/gone.png")).list.back().image);
}

TEST(PicWebImageManagerTest, APictureCutShortWithoutALengthLeavesItsUrlFree) {
    // No Content-Length: the end of the connection ends the body, so a cut looks like an
    // end. The first answer for each picture breaks off halfway; the next one is whole.
    auto colours = [](int x, int y) { return Rgba { uint8_t(x * 4), uint8_t(y * 4), 9, 255 }; };
    const std::map<std::string, fnd::Data> pictures = {
        { "/photo.jpg", makeJpeg(64, 64, colours) },
        { "/photo.png", makePng(64, 64, colours, PngKind::Rgb) },
        { "/photo.gif", makeGif(8, 8, { solidGifFrame(8, 8, 1, 10), solidGifFrame(8, 8, 2, 10) }) },
    };
    // The lock and the counts are declared before the server whose handler refers to them, so they
    // outlive it. The lock covers both the look at a count and its increase, should two
    // connections be handled at once.
    std::mutex mutex;
    std::map<std::string, int> served;
    auto cutFirst = servePicturesWithoutALength(pictures, [&](const std::string& path, size_t size) {
        std::lock_guard lock(mutex);
        // The count is compared before it is raised: the first request for a path sees 0 and gets
        // size / 2, the second sees 1 and gets everything. Each path has its own count, so each
        // format is cut once.
        return served[path]++ == 0 ? size / 2 : size;
    });
    fwtest::RawServer& server = *cutFirst;
    Fixture f;
    for (const auto& [path, body] : pictures) {
        SCOPED_TRACE(path);
        std::string url = server.url(path);
        auto cut = f.load(url);
        // The cut has to be told from a picture that is whole but does not decode, because the
        // latter bars the URL and the next load would then fail without asking.
        EXPECT_EQ(cut.list.back().errorCode, static_cast<int64_t>(pnet::UrlErrorCode::NetworkConnectionLost))
            << "a cut connection is a network failure";
        EXPECT_FALSE(f.manager->isFailedURL(*fnd::Url::parse(url)));
        EXPECT_TRUE(f.load(url).list.back().image) << "the next load asks again";
    }
    // Three pictures loaded twice each, one cut answer and one whole: 3 * 2 = 6. A smaller number
    // would mean that a second load was not sent, a larger one that a load was repeated unasked.
    EXPECT_EQ(server.requestCount(), 6);
}

// The counterpart of a cut: a picture sent whole, to its end marker, without a length,
// that still does not decode. Its server's answer is final, so the URL is barred rather
// than taken for a lost connection and fetched again at every load.
TEST(PicWebImageManagerTest, AWholePictureThatDoesNotDecodeBarsItsUrl) {
    // Takes ints so that characters and values above 127 can stand in one list without a cast on
    // each; the narrowing to a byte happens in one place.
    auto bytes = [](std::initializer_list<int> values) {
        fnd::Data data;
        for (int v : values) {
            data.push_back(static_cast<uint8_t>(v));
        }
        return data;
    };
    const std::map<std::string, fnd::Data> pictures = {
        // a comment and the end of image, no frame
        { "/broken.jpg", bytes({ 0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x04, 'n', 'o', 0xFF, 0xD9 }) },
        // the signature and the end chunk, no header
        { "/broken.png", bytes({ 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0,    0,
                                 0,    0,   'I', 'E', 'N',  'D',  0xAE, 0x42, 0x60, 0x82 }) },
        // a screen of no size, then the trailer
        { "/broken.gif", bytes({ 'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0x3B }) },
    };
    // Returns the full size, so the connection closes after the last byte of the body and the
    // picture's own end marker has arrived.
    auto whole = servePicturesWithoutALength(pictures, [](const std::string&, size_t size) { return size; });
    fwtest::RawServer& server = *whole;
    Fixture f;
    for (const auto& [path, body] : pictures) {
        SCOPED_TRACE(path);
        std::string url = server.url(path);
        auto first = f.load(url);
        // Code 0 is a real error here and not the lack of one: errorCode is an optional, and an
        // empty one does not compare equal to 0.
        EXPECT_EQ(first.list.back().errorCode, 0) << "Downloaded image has 0 pixels";
        EXPECT_TRUE(f.manager->isFailedURL(*fnd::Url::parse(url)));
        int before = server.requestCount();
        EXPECT_EQ(f.load(url).list.back().errorCode, -1100);
        EXPECT_EQ(server.requestCount(), before) << "a barred URL is not asked for again";
    }
}

TEST(PicWebImageManagerTest, RefreshCachedDeliversTheCachedImageThenTheNewOne) {
    Fixture f;
    // The URL cache is shared by the whole process. A fresh one keeps responses stored by other
    // tests out of this one, and the earlier one is put back at the end.
    auto previous = pnet::UrlCache::shared();
    pnet::UrlCache::setShared(pnet::UrlCache::make());
    fwtest::ImageServer server;
    // "no-cache" lets a response be stored but requires a check with the server before it is used
    // again. The ETag is what makes that check possible: the client sends it back, and the server
    // can answer 304 when the picture is unchanged.
    server.put("/changing.png",
               makePng(
                   4, 4, [](int, int) { return kRed; }, PngKind::Rgb),
               "image/png", 200, { { "ETag", "\"one\"" }, { "Cache-Control", "no-cache" } });
    f.load(server.url("/changing.png"));

    // Two answers are awaited because the cached image and the downloaded one each arrive as a
    // finished call. The cached one comes first, from memory.
    auto refreshed = f.load(server.url("/changing.png"), PicImageLoadRefreshCached, 2);
    ASSERT_EQ(refreshed.list.size(), 2u);
    EXPECT_EQ(refreshed.list[0].source, PicImageCacheSourceMemory);
    EXPECT_TRUE(refreshed.list[1].image);
    EXPECT_EQ(refreshed.list[1].source, PicImageCacheSourceNone);

    // The URL cache now holds the response: the server's 304 confirms it, and the cached
    // image delivered first is the only answer.
    auto confirmed = f.load(server.url("/changing.png"), PicImageLoadRefreshCached);
    // load() returned only when the manager was idle, so the check with the server is over and a
    // second answer would already be in the list.
    ASSERT_EQ(confirmed.list.size(), 1u);
    EXPECT_EQ(confirmed.list[0].source, PicImageCacheSourceMemory);
    pnet::UrlCache::setShared(previous);
}

TEST(PicWebImageManagerTest, CancelledLoadsSayNothingAndLeaveTheRunningList) {
    Fixture f;
    fwtest::ImageServer server;
    server.putPng("/slow.png");
    // Puts the picture on disk, and the lines below wait for the write and empty the memory. The
    // next load then has to go to the cache's queue for its answer, which gives the test a moment
    // to cancel in.
    f.load(server.url("/slow.png"));
    f.cache->ioQueue()->sync([] {});
    f.cache->clearMemory();

    // Cancelled before the disk answer.
    std::mutex gate;
    gate.lock();
    // This block stops at the gate, which the main thread holds, so the disk lookup queued behind
    // it cannot answer until the gate opens. It relies on the queue running its work in order.
    f.cache->ioQueue()->async([&] { std::lock_guard wait(gate); });
    Calls cancelled;
    auto operation = f.manager->downloadImageWithURL(server.url("/slow.png"), 0, nullptr, cancelled.block());
    EXPECT_TRUE(f.manager->isRunning());
    operation->cancel();
    EXPECT_FALSE(f.manager->isRunning()) << "a cancelled load does not stay listed";
    gate.unlock();
    // Lets the queue and then the main thread catch up, so a completion that slipped past the
    // cancel would be in the list by now. It also makes sure the block above is done with `gate`
    // before the mutex goes out of scope.
    f.cache->ioQueue()->sync([] {});
    fwtest::flushMain();
    EXPECT_TRUE(cancelled.list.empty());

    // cancelAll, with downloads in flight.
    auto downloader = fwtest::withWatchdogTimeout(PicWebImageDownloader::make());
    // While suspended, the downloader takes downloads in but lets none finish, so both stay in
    // flight for as long as the test needs.
    downloader->setSuspended(true);
    f.manager->setImageDownloader(downloader);
    Calls a, b;
    server.putPng("/x.png");
    server.putPng("/y.png");
    f.manager->downloadImageWithURL(server.url("/x.png"), 0, nullptr, a.block());
    f.manager->downloadImageWithURL(server.url("/y.png"), 0, nullptr, b.block());
    // A load reaches the downloader only after it has looked in the cache. Waiting for both makes
    // sure that cancelAll meets downloads and not lookups.
    ASSERT_TRUE(waitFor([&] { return downloader->currentDownloadCount() == 2; }));
    f.manager->cancelAll();
    EXPECT_FALSE(f.manager->isRunning());
    downloader->setSuspended(false);
    // The count falling to 0 and the flush of the main thread give a late completion its chance to
    // arrive before the two lists are checked.
    ASSERT_TRUE(waitFor([&] { return downloader->currentDownloadCount() == 0; }));
    fwtest::flushMain();
    EXPECT_TRUE(a.list.empty());
    EXPECT_TRUE(b.list.empty());

    bool ran = false;
    PicWebImageCombinedOperation done;
    done.cancel();
    done.setCancelBlock([&] { ran = true; });
    EXPECT_TRUE(ran) << "a cancel block given to a cancelled operation runs at once";
}

TEST(PicWebImageManagerTest, DelegateMayRefuseAndTransform) {
    struct Hooks : PicWebImageManagerDelegate {
        bool imageManager_shouldDownloadImageForURL(PicWebImageManager&, const fnd::Url& url) override {
            return url.path() != "/refused.png";
        }
        std::optional<std::shared_ptr<ui::Image>>
        imageManager_transformDownloadedImage_withURL(PicWebImageManager&, const std::shared_ptr<ui::Image>& image,
                                                      const fnd::Url&) override {
            onMain = fnd::isMainThread();
            return image->resized({ 1, 1 });
        }
        // Starts as true so that a transform that never ran fails the check below instead of
        // passing it.
        bool onMain = true;
    };
    Fixture f;
    auto hooks = std::make_shared<Hooks>();
    f.manager->setDelegate(hooks);
    fwtest::ImageServer server;
    server.putPng("/refused.png");
    server.putPng("/four.png", kRed, 4);
    auto refused = f.load(server.url("/refused.png"));
    // A refusal still ends the load: one call comes, with neither image nor error, and the server
    // sees no request.
    ASSERT_EQ(refused.list.size(), 1u);
    EXPECT_FALSE(refused.list[0].image);
    EXPECT_FALSE(refused.list[0].errorCode);
    EXPECT_EQ(server.requestsFor("/refused.png"), 0u);

    auto transformed = f.load(server.url("/four.png"));
    EXPECT_TRUE(transformed.list.back().image);
    EXPECT_FALSE(hooks->onMain) << "the transform runs off the main thread";
    // With no key filter set, an image is kept under the full text of its URL.
    auto stored = f.cache->imageFromMemoryCacheForKey(server.url("/four.png"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size().width, 1) << "the transformed image is the one stored";
}

// The delegate (a screen, often) is held on the transform's thread while it works: let
// go by the main thread meanwhile, it still dies on the main thread, and so does what
// the caller's completion keeps.
TEST(PicWebImageManagerTest, ADelegateAndACompletionLetGoDuringATransformDieOnTheMainThread) {
    // Shared by the test and the two objects it watches, each of which holds a pointer to it, so
    // it outlives both. The one mutex guards every field, since the main thread and the
    // transform's thread both use them.
    struct Deaths {
        std::mutex mutex;
        std::condition_variable changed;
        bool transforming { false };
        bool letGo { false };
        std::vector<bool> onMain; // one entry per death, in order
        // Takes the mutex, so the last hold on a Hooks or a Kept must not be dropped by a thread
        // that already has it locked.
        void died() {
            std::lock_guard lock(mutex);
            onMain.push_back(fnd::isMainThread());
        }
    };
    auto deaths = std::make_shared<Deaths>();
    struct Hooks : PicWebImageManagerDelegate {
        explicit Hooks(std::shared_ptr<Deaths> d) : deaths(std::move(d)) {}
        ~Hooks() override { deaths->died(); }
        std::optional<std::shared_ptr<ui::Image>>
        imageManager_transformDownloadedImage_withURL(PicWebImageManager&, const std::shared_ptr<ui::Image>&,
                                                      const fnd::Url&) override {
            std::unique_lock lock(deaths->mutex);
            deaths->transforming = true;
            deaths->changed.notify_all();
            // Waiting gives up the mutex, so the main thread can set letGo while the transform
            // stands still. The time limit keeps a failing test from blocking this thread for
            // good.
            deaths->changed.wait_for(lock, std::chrono::duration<double>(fwtest::kWatchdogSeconds),
                                     [&] { return deaths->letGo; });
            return std::nullopt;
        }
        std::shared_ptr<Deaths> deaths;
    };
    struct Kept { // what a completion keeps alive, such as the screen that asked
        explicit Kept(std::shared_ptr<Deaths> d) : deaths(std::move(d)) {}
        ~Kept() { deaths->died(); }
        std::shared_ptr<Deaths> deaths;
    };
    Fixture f;
    auto hooks = std::make_shared<Hooks>(deaths);
    f.manager->setDelegate(hooks);
    fwtest::ImageServer server;
    server.putPng("/slow.png");
    // The capture is made in place and the test keeps no pointer to it, so Kept dies when the load
    // lets go of its completion.
    f.manager->downloadImageWithURL(
        server.url("/slow.png"), 0, nullptr,
        [kept = std::make_shared<Kept>(deaths)](std::shared_ptr<ui::Image>, std::optional<fnd::Error>,
                                                PicImageCacheSource, bool, std::optional<fnd::Url>) {});
    ASSERT_TRUE(waitFor([&] { // the load takes steps on the main thread on its way there
        std::lock_guard lock(deaths->mutex);
        return deaths->transforming;
    }));
    // Dropped while the transform still waits, so the hold taken for the transform is the last one
    // left. This comes before the lock below because the destructor locks the same mutex.
    hooks.reset();
    {
        std::lock_guard lock(deaths->mutex);
        deaths->letGo = true;
    }
    deaths->changed.notify_all();
    // Both deaths are awaited while the fixture's manager is still alive, so they cannot be the
    // result of the manager's own end.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(deaths->mutex);
        return deaths->onMain.size() == 2 && !f.manager->isRunning();
    }));
    std::lock_guard lock(deaths->mutex);
    EXPECT_EQ(deaths->onMain, (std::vector<bool> { true, true })) << "the delegate and the completion's capture";
}

TEST(PicWebImagePrefetcherTest, ListsLoadAFewAtATimeAndReportTheirEnd) {
    struct Reports : PicWebImagePrefetcherDelegate {
        std::vector<uint64_t> progress;
        std::optional<std::pair<uint64_t, uint64_t>> end;
        void imagePrefetcher_didPrefetchURL(PicWebImagePrefetcher&, const std::optional<fnd::Url>&, uint64_t finished,
                                            uint64_t) override {
            progress.push_back(finished);
        }
        void imagePrefetcher_didFinishWithTotalCount(PicWebImagePrefetcher&, uint64_t total,
                                                     uint64_t skipped) override {
            end = { total, skipped };
        }
    };
    Fixture f;
    auto downloader = fwtest::withWatchdogTimeout(PicWebImageDownloader::make());
    f.manager->setImageDownloader(downloader);
    auto prefetcher = PicWebImagePrefetcher::initWithImageManager(f.manager);
    EXPECT_EQ(downloader->maxConcurrentDownloads(), 3);
    EXPECT_EQ(prefetcher->options(), PicImageLoadLowPriority);
    auto reports = std::make_shared<Reports>();
    prefetcher->setDelegate(reports);

    std::optional<std::pair<uint64_t, uint64_t>> emptyEnd;
    // An empty list ends inside the call, with 0 finished and 0 skipped, so the result is checked
    // without a wait.
    prefetcher->prefetchURLs({}, nullptr, [&](uint64_t finished, uint64_t skipped) {
        emptyEnd = { finished, skipped };
    });
    EXPECT_EQ(emptyEnd, (std::pair<uint64_t, uint64_t> { 0, 0 }));

    fwtest::ImageServer server;
    std::vector<PicImageURL> urls;
    for (int i = 0; i < 5; ++i) {
        std::string path = "/p" + std::to_string(i) + ".png";
        // Number 3 is left off the server, so one picture of the five fails to load and must be
        // counted as skipped.
        if (i != 3) {
            server.putPng(path);
        }
        urls.push_back(server.url(path));
    }
    EXPECT_TRUE(prefetcher->completionBlock()) << "an empty list keeps its callbacks";

    downloader->setSuspended(true);
    std::optional<std::pair<uint64_t, uint64_t>> end;
    std::vector<std::pair<uint64_t, uint64_t>> progress;
    prefetcher->prefetchURLs(
        urls, [&](uint64_t finished, uint64_t total) { progress.emplace_back(finished, total); },
        [&](uint64_t finished, uint64_t skipped) {
            end = { finished, skipped };
        });
    EXPECT_TRUE(prefetcher->completionBlock());
    EXPECT_TRUE(prefetcher->progressBlock());
    // No load can finish while the downloader is held, so the prefetcher stays at its first
    // requests and the count is steady when it is read.
    ASSERT_TRUE(waitFor([&] { return downloader->currentDownloadCount() == 3; }));
    EXPECT_EQ(prefetcher->requestedCount(), 3u) << "three at once, the rest as loads finish";
    downloader->setSuspended(false);
    ASSERT_TRUE(waitFor([&] { return end.has_value(); }));
    // The failed picture counts as finished here too: 5 finished, of which 1 was skipped. The
    // delegate's closing call counts otherwise and gets only those that loaded, 5 - 1 = 4, beside
    // the 1 skipped.
    EXPECT_EQ(end, (std::pair<uint64_t, uint64_t> { 5, 1 }));
    EXPECT_EQ(reports->progress, (std::vector<uint64_t> { 1, 2, 3, 4, 5 }));
    EXPECT_EQ(reports->end, (std::pair<uint64_t, uint64_t> { 4, 1 }));
    // Progress moves on for the failed picture as well, so it reaches 5 of 5 and does not stop at
    // 4.
    EXPECT_EQ(progress,
              (std::vector<std::pair<uint64_t, uint64_t>> { { 1, 5 }, { 2, 5 }, { 3, 5 }, { 4, 5 }, { 5, 5 } }));
    EXPECT_FALSE(prefetcher->completionBlock()) << "the end of the list clears both callbacks";
    EXPECT_FALSE(prefetcher->progressBlock());

    // A second list while the first runs: only the second one ends.
    downloader->setSuspended(true);
    bool firstEnded = false;
    std::vector<PicImageURL> fresh = { server.url("/q0.png"), server.url("/q1.png") };
    // Started while the downloader is held, so none of its loads can finish before the next list
    // takes its place.
    prefetcher->prefetchURLs(fresh, nullptr, [&](uint64_t, uint64_t) { firstEnded = true; });
    server.putPng("/r0.png");
    std::optional<std::pair<uint64_t, uint64_t>> secondEnd;
    prefetcher->prefetchURLs({ server.url("/r0.png") }, nullptr, [&](uint64_t finished, uint64_t skipped) {
        secondEnd = { finished, skipped };
    });
    downloader->setSuspended(false);
    // Waits for the downloader to be empty as well, and then for the main thread, so that
    // leftovers of the first list have had their chance to call its completion.
    ASSERT_TRUE(waitFor([&] { return secondEnd.has_value() && downloader->currentDownloadCount() == 0; }));
    fwtest::flushMain();
    EXPECT_EQ(secondEnd, (std::pair<uint64_t, uint64_t> { 1, 0 }));
    EXPECT_FALSE(firstEnded);
}
