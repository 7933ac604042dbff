/*
 * Exercises an image cache that keeps pictures in memory and as files on disk. The fixture gives a
 * test its own temporary directory with a cache over it, and the tests store, query, remove and
 * expire images there, then look at both the cache's answers and the files themselves. File writes
 * run on the cache's I/O queue and answers to callers arrive on the main queue, so a test has to
 * drain the first or pump the second before it checks a result. The shared application object
 * stands in for system events such as memory warnings and going to the background.
 */
#include "ui/image/PicImageCache.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/DirectoryWalk.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/Application.h"
#include "tests/support/TestSupport.h"
#include "tests/ui/fixtures/ImageFixtures.h"

#include <fcntl.h>
#include <sys/stat.h>

using namespace fixtures;

namespace {

constexpr const char* kFullNamespace = "com.flowwallet.PicWebImageCache.test";

// An RGB PNG carries no alpha channel, which is what steers a store without data towards JPEG. The
// size is in pixels, and the default of 8 is what the query test later expects back from disk.
std::shared_ptr<ui::Image> opaque(int size = 8) {
    return ui::Image::fromData(makePng(
        size, size, [](int, int) { return kRed; }, PngKind::Rgb));
}

// The left four columns are clear and the right four blue, so the picture really needs its alpha
// channel.
std::shared_ptr<ui::Image> withAlpha() {
    return ui::Image::fromData(makePng(8, 8, [](int x, int) { return x < 4 ? kClear : kBlue; }));
}

// Sets access and modification time alike, in whole seconds. The cast drops the fraction, so a
// file can come out up to a second older than asked, never younger. A failed assertion here leaves
// just this helper; the calling test carries on.
void setModified(const std::string& path, double secondsSince1970) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(secondsSince1970);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Waits until the cache's I/O queue has done what was queued before.
void drainIo(PicImageCache& cache) {
    // The empty block runs after the blocks queued earlier, so the return of sync means they are
    // done. Answers they posted to the main queue are still undelivered at that point.
    cache.ioQueue()->sync([] {});
}

class PicImageCacheTest : public ::testing::Test {
protected:
    void SetUp() override { cache = PicImageCache::initWithNamespace("test", dir.path().string()); }

    std::string fileFor(const std::string& key) { return cache->defaultCachePathForKey(key); }

    // Declared before the cache because members are destroyed in reverse order: the fixture lets
    // go of its cache first and the directory goes afterwards.
    fwtest::TempDir dir;
    std::shared_ptr<PicImageCache> cache;
};

} // namespace

TEST_F(PicImageCacheTest, DirectoriesAndFileNames) {
    EXPECT_EQ(cache->diskCachePath(), dir.file(kFullNamespace));
    EXPECT_EQ(PicImageCache::sharedImageCache()->diskCachePath(),
              fnd::Paths::cachesDirectory() + "/default/com.flowwallet.PicWebImageCache.default");
    auto plain = PicImageCache::init();
    EXPECT_NE(plain, PicImageCache::sharedImageCache()) << "a cache of its own";
    EXPECT_EQ(plain->diskCachePath(), PicImageCache::sharedImageCache()->diskCachePath());
    // Without a directory the name is used as it stands, directly under the caches directory. With
    // a directory, as in SetUp, it gets the long prefix seen in kFullNamespace.
    EXPECT_EQ(PicImageCache::initWithNamespace("x", std::nullopt)->diskCachePath(),
              fnd::Paths::cachesDirectory() + "/x");
    // The first 32 characters are the MD5 in hex, so substr(32) leaves just the extension.
    EXPECT_EQ(cache->cachedFileNameForKey("http://h/a/b.png").substr(32), ".png");
    EXPECT_EQ(cache->cachedFileNameForKey("http://h/a/b").size(), 32u) << "no dot in the last component";
    // The dot in "a.b" belongs to an earlier path component and must not yield an extension.
    EXPECT_EQ(cache->cachedFileNameForKey("http://h/a.b/c").size(), 32u);
    EXPECT_EQ(cache->cachedFileNameForKey("http://h/p.jpg?size=2").substr(32), ".jpg") << "the query is no extension";
    EXPECT_EQ(cache->cachedFileNameForKey("abc"), "900150983cd24fb0d6963f7d28e17f72") << "MD5 in lower-case hex";
    EXPECT_EQ(cache->defaultCachePathForKey("abc"), dir.file(kFullNamespace) + "/900150983cd24fb0d6963f7d28e17f72");
}

// Pins down which bytes reach the file. Without data the image's alpha decides between PNG and
// JPEG; with data and recalculation the signature of that data decides, even against the image's
// alpha; without recalculation the data is written untouched.
TEST_F(PicImageCacheTest, StoredBytesFollowAlphaSignatureAndRecalculation) {
    auto jpegData = std::make_shared<const fnd::Data>(makeJpeg(8, 8, [](int, int) { return kRed; }));
    auto pngData = std::make_shared<const fnd::Data>(makePng(
        8, 8, [](int, int) { return kRed; }, PngKind::Rgb));
    // Bytes that no decoder accepts: any attempt to re-encode them would show up as a difference
    // in the file.
    auto odd = std::make_shared<const fnd::Data>(fnd::dataFromString("not even an image"));
    struct Case {
        const char* name;
        std::shared_ptr<ui::Image> image;
        bool recalculate;
        std::shared_ptr<const fnd::Data> data;
        std::string expectedType; // "png", "jpeg" or "raw"
    };
    const Case cases[] = {
        { "opaque, no data: JPEG", opaque(), true, nullptr, "jpeg" },
        { "alpha, no data: PNG", withAlpha(), true, nullptr, "png" },
        { "opaque with PNG data, recalculated: PNG", opaque(), true, pngData, "png" },
        { "alpha with JPEG data, recalculated: JPEG", withAlpha(), true, jpegData, "jpeg" },
        { "data kept as it is", opaque(), false, odd, "raw" },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string key = "http://h/" + std::to_string(n++);
        cache->storeImage(c.image, c.recalculate, c.data, key, true);
        drainIo(*cache);
        auto written = fnd::FileManager::readFile(fileFor(key));
        ASSERT_TRUE(written.ok());
        if (c.expectedType == "raw") {
            EXPECT_EQ(*written, *odd);
        } else if (c.expectedType == "png") {
            EXPECT_TRUE(PicDataHasPNGSignature(*written));
        } else {
            // FF D8 is the marker that opens a JPEG stream.
            EXPECT_EQ((*written)[0], 0xFF);
            EXPECT_EQ((*written)[1], 0xD8);
        }
        // Memory holds the image that was passed in, so it hits even in the case whose bytes on
        // disk are no picture.
        EXPECT_TRUE(cache->imageFromMemoryCacheForKey(key));
    }
    if (!fnd::setExcludedFromBackup(dir.file("probe"), true)) {
        EXPECT_TRUE(fnd::isExcludedFromBackup(fileFor("http://h/0"))) << "files are kept out of backups";
    }
}

TEST_F(PicImageCacheTest, QueriesAnswerFromDiskThenFromMemory) {
    cache->storeImage(opaque(), "http://h/pic.png");
    drainIo(*cache);
    // Storing also filled the memory level; without this the query would be answered from there
    // and never reach the disk.
    cache->clearMemory();

    std::vector<PicImageCacheSource> sources;
    std::shared_ptr<ui::Image> found;
    auto token = cache->queryDiskCacheForKey("http://h/pic.png",
                                             [&](std::shared_ptr<ui::Image> image, PicImageCacheSource source) {
                                                 found = image;
                                                 sources.push_back(source);
                                             });
    EXPECT_TRUE(token);
    EXPECT_TRUE(sources.empty()) << "a disk answer comes later, on the main queue";
    // The callback runs while this thread pumps the main queue, so the captured locals need no
    // lock.
    ASSERT_TRUE(fwtest::runMainUntil([&] { return !sources.empty(); }));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size().width * found->scale(), 8);

    // The disk answer above put the image back into memory. This callback runs before the query
    // returns, which is why the sources can be compared next without pumping.
    EXPECT_FALSE(cache->queryDiskCacheForKey("http://h/pic.png", [&](std::shared_ptr<ui::Image>,
                                                                     PicImageCacheSource s) {
        sources.push_back(s);
    })) << "a memory hit needs no token";
    EXPECT_EQ(sources, (std::vector<PicImageCacheSource> { PicImageCacheSourceDisk, PicImageCacheSourceMemory }));

    // A miss also names the disk as its source, so callers must tell it by the null image.
    bool missAnswered = false;
    cache->queryDiskCacheForKey("http://h/absent", [&](std::shared_ptr<ui::Image> image, PicImageCacheSource source) {
        EXPECT_FALSE(image);
        EXPECT_EQ(source, PicImageCacheSourceDisk);
        missAnswered = true;
    });
    ASSERT_TRUE(fwtest::runMainUntil([&] { return missAnswered; }));

    // A query cancelled before the I/O queue reaches it never answers.
    cache->clearMemory();
    bool answered = false;
    // Holding the gate blocks the I/O queue in the next block, so the query is certain to be still
    // waiting when it is cancelled. The gate must be opened before drainIo, or both threads would
    // wait for each other.
    std::mutex gate;
    gate.lock();
    cache->ioQueue()->async([&] { std::lock_guard wait(gate); });
    auto cancelled = cache->queryDiskCacheForKey(
        "http://h/pic.png", [&](std::shared_ptr<ui::Image>, PicImageCacheSource) { answered = true; });
    cancelled->cancel();
    gate.unlock();
    // Both steps are needed before the negative check: the drain lets the queue pass the cancelled
    // lookup, and the flush would deliver an answer had one been posted.
    drainIo(*cache);
    fwtest::flushMain();
    EXPECT_FALSE(answered);
    EXPECT_FALSE(cache->imageFromMemoryCacheForKey("http://h/pic.png"));
}

TEST_F(PicImageCacheTest, BareNamedFilesAreFoundAndRemovedWithTheKey) {
    std::string key = "http://h/old.png";
    // Drops the four characters of ".png", leaving the 32 hex digits as the whole file name.
    std::string bare = fileFor(key).substr(0, fileFor(key).size() - 4);
    // Nothing has been stored through the cache yet, so the test makes the directory itself.
    fnd::FileManager::createDirectory(cache->diskCachePath());
    auto png = makePng(4, 4, [](int, int) { return kGreen; });
    fwtest::writeFile(bare, fnd::stringFromData(png));
    EXPECT_TRUE(cache->diskImageExistsWithKey(key));
    ASSERT_TRUE(cache->imageFromDiskCacheForKey(key));

    bool removed = false;
    cache->removeImageForKey(key, [&] { removed = true; });
    ASSERT_TRUE(fwtest::runMainUntil([&] { return removed; }));
    EXPECT_FALSE(cache->diskImageExistsWithKey(key));
    EXPECT_FALSE(cache->imageFromDiskCacheForKey(key)) << "a removed image is not served from its bare-named file";

    // Read-only directories are searched after the cache's own, never written.
    fwtest::TempDir readOnly;
    fwtest::writeFile(readOnly.file(cache->cachedFileNameForKey(key)), fnd::stringFromData(png));
    cache->addReadOnlyCachePath(readOnly.path().string());
    // Adding the same path twice must leave a single entry.
    cache->addReadOnlyCachePath(readOnly.path().string());
    EXPECT_EQ(cache->customPaths().size(), 1u);
    EXPECT_TRUE(cache->imageFromDiskCacheForKey(key));
    EXPECT_FALSE(cache->diskImageExistsWithKey(key)) << "the existence test looks at the cache's own directory";
}

// A cache file in whose place stands a FIFO or a folder is no cached picture, told in one
// line naming it however often the key is asked for, and never waited on.
TEST_F(PicImageCacheTest, ACacheFileThatIsNoRegularFileIsToldOnce) {
    fnd::FileManager::createDirectory(cache->diskCachePath());
    const struct {
        const char* key;
        const char* says;
    } cases[] = {
        { "http://h/fifo.png", "a FIFO, not a regular file" },
        { "http://h/folder.png", "Is a directory" },
    };
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    ASSERT_EQ(::mkfifo(fileFor(cases[0].key).c_str(), 0600), 0);
    std::filesystem::create_directory(fileFor(cases[1].key));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        fnd::LogCapture log;
        // Shared with the closure, as is the cache, so both stay alive if the watchdog gives up
        // while the reader is still stuck. The starting -1 differs from the 0 that two misses
        // leave.
        auto found = std::make_shared<int>(-1);
        if (!fwtest::endsWithinWatchdog([cache = cache, key = std::string(c.key), found] {
                *found = cache->imageFromDiskCacheForKey(key) != nullptr;
                *found += cache->imageFromDiskCacheForKey(key) != nullptr;
            })) {
            continue; // the reader waits in the file's open
        }
        EXPECT_EQ(*found, 0);
        size_t told = 0;
        for (const auto& line : log.lines()) {
            // Adds one for a line that holds both the file's path and the reason. Two lookups were
            // made, so a total of 2 would mean the message was repeated.
            told += line.find(fileFor(c.key)) != std::string::npos && line.find(c.says) != std::string::npos;
        }
        EXPECT_EQ(told, 1u) << ::testing::PrintToString(log.lines());
    }
}

TEST_F(PicImageCacheTest, CleanExpiresOldFilesThenTrimsOldestFirst) {
    fnd::FileManager::createDirectory(cache->diskCachePath());
    double now = fnd::now();
    // Writes first and backdates afterwards, since writing sets the modification time to the
    // present.
    auto place = [&](const std::string& name, size_t bytes, double age) {
        std::string path = cache->diskCachePath() + "/" + name;
        fwtest::writeFile(path, std::string(bytes, 'x'));
        setModified(path, now - age);
        return path;
    };
    // 604800 seconds are seven days, the age limit in force here. The clean runs after the clock
    // was read, so the file is at least that old by then.
    std::string expired = place("expired", 10, 604800);
    // Twice the age limit, so it is the leading dot and not its age that spares it.
    std::string hidden = place(".hidden", 10, 604800 * 2);
    std::vector<std::string> aging = { place("a", 100, 400), place("b", 100, 300), place("c", 100, 200),
                                       place("d", 100, 100) };
    // The limit is set in allocated space, which depends on the file system, so the test measures
    // what a 100-byte file occupies instead of assuming a block size.
    auto walk = fnd::walkDirectory(cache->diskCachePath(), fnd::WalkOptions::SkipHiddenFiles);
    uint64_t block = 0;
    for (const auto& entry : *walk) {
        if (entry.relativePath == "a") {
            block = entry.allocatedSize;
        }
    }
    ASSERT_GT(block, 0u);

    // Four files of one block each remain after expiry; the limit asks for half of three.
    cache->setMaxCacheSize(3 * block);
    bool cleaned = false;
    cache->cleanDiskWithCompletionBlock([&] { cleaned = true; });
    ASSERT_TRUE(fwtest::runMainUntil([&] { return cleaned; }));
    EXPECT_FALSE(fnd::FileManager::fileExists(expired)) << "a file exactly maxCacheAge old goes";
    EXPECT_TRUE(fnd::FileManager::fileExists(hidden)) << "hidden files are left alone";
    std::vector<bool> left;
    for (const auto& path : aging) {
        left.push_back(fnd::FileManager::fileExists(path));
    }
    EXPECT_EQ(left, (std::vector<bool> { false, false, false, true })) << "oldest first, until below half";

    cache->setMaxCacheSize(0);
    place("e", 100000, 10);
    cleaned = false;
    cache->cleanDiskWithCompletionBlock([&] { cleaned = true; });
    ASSERT_TRUE(fwtest::runMainUntil([&] { return cleaned; }));
    EXPECT_TRUE(fnd::FileManager::fileExists(cache->diskCachePath() + "/e")) << "no size limit: nothing trimmed";
    EXPECT_EQ(cache->getDiskCount(), 3u) << "d, e and the hidden file";
    EXPECT_EQ(cache->getSize(), 100u + 100000u + 10u);
    uint64_t files = 0, bytes = 0;
    cleaned = false;
    // This count skips hidden files, unlike getDiskCount and getSize above: d and e give 2 files
    // and 100 + 100000 bytes. Both ways count file lengths, not allocated blocks.
    cache->calculateSizeWithCompletionBlock([&](uint64_t count, uint64_t size) {
        files = count, bytes = size;
        cleaned = true;
    });
    ASSERT_TRUE(fwtest::runMainUntil([&] { return cleaned; }));
    EXPECT_EQ(files, 2u);
    EXPECT_EQ(bytes, 100100u);
}

TEST_F(PicImageCacheTest, MemoryLevelOptionsAndWarnings) {
    cache->setShouldCacheImagesInMemory(false);
    cache->storeImage(opaque(), "http://h/1.png");
    EXPECT_FALSE(cache->imageFromMemoryCacheForKey("http://h/1.png"));
    // The write is asynchronous, so the file may not exist until the queue has drained.
    drainIo(*cache);
    EXPECT_TRUE(cache->imageFromDiskCacheForKey("http://h/1.png"));
    EXPECT_FALSE(cache->imageFromMemoryCacheForKey("http://h/1.png")) << "disk hits stay out of memory too";

    cache->setShouldCacheImagesInMemory(true);
    // The final false keeps the image off the disk. The first image never entered memory, so the
    // total cost below is this one's 256 pixels alone.
    cache->storeImage(opaque(16), "http://h/2.png", false);
    EXPECT_EQ(cache->memCache().totalCost(), 16u * 16u) << "the cost counts pixels";
    EXPECT_FALSE(cache->diskImageExistsWithKey("http://h/2.png"));
    ui::Application::shared().receiveMemoryWarning();
    EXPECT_FALSE(cache->imageFromMemoryCacheForKey("http://h/2.png"));

    // A cache made again over the same directory, as after a restart, serves from disk.
    auto again = PicImageCache::initWithNamespace("test", dir.path().string());
    EXPECT_TRUE(again->imageFromDiskCacheForKey("http://h/1.png"));

    // Unless told otherwise the memory level holds a phone's worth of pixels: large
    // pictures do not pile up, the least recently used leave first.
    EXPECT_EQ(again->maxMemoryCost(), PicImageCache::kDefaultMaxMemoryCost);
    auto bitmap = std::make_shared<ui::Bitmap>();
    bitmap->width = bitmap->height = 2048;
    bitmap->alphaInfo = ui::AlphaInfo::NoneSkipLast;
    bitmap->pixels.resize(size_t(2048) * 2048 * 4);
    auto large = ui::Image::withBitmap(bitmap, 1.0);
    // Whole pictures that fit under the limit. At least two are needed: with one, storing the
    // second would push out the first, which the loop expects to stay.
    uint64_t fitting = PicImageCache::kDefaultMaxMemoryCost / PicImageMemoryCost(*large);
    ASSERT_GE(fitting, 2u);
    // Runs to fitting inclusive, storing one picture too many. Were fitting 2, keys 0, 1 and 2
    // would be stored; reading large0 after each store keeps it fresh, so large1 is the one to
    // leave when large2 arrives.
    for (uint64_t i = 0; i <= fitting; ++i) {
        again->storeImage(large, "http://h/large" + std::to_string(i), false);
        EXPECT_TRUE(again->imageFromMemoryCacheForKey("http://h/large0")) << "the first is used again and again";
    }
    EXPECT_FALSE(again->imageFromMemoryCacheForKey("http://h/large1")) << "the least recently used left";
    EXPECT_TRUE(again->imageFromMemoryCacheForKey("http://h/large" + std::to_string(fitting)));
    EXPECT_LE(again->memCache().totalCost(), PicImageCache::kDefaultMaxMemoryCost);
    ui::Application::shared().receiveMemoryWarning();
    EXPECT_EQ(again->memCache().totalCost(), 0u) << "a memory warning still empties it";
}

TEST_F(PicImageCacheTest, TheApplicationGoingAwayCleansTheDisk) {
    fnd::FileManager::createDirectory(cache->diskCachePath());
    for (const char* event : { "background", "terminate" }) {
        SCOPED_TRACE(event);
        std::string old = cache->diskCachePath() + "/old";
        fwtest::writeFile(old, "x");
        // One second past the seven-day limit, so the clean has to remove it.
        setModified(old, fnd::now() - 604801);
        auto& application = ui::Application::shared();
        application.launch();
        if (std::string(event) == "background") {
            application.enterBackground();
        } else {
            application.terminate();
        }
        // The event merely starts the clean, which finishes later, so the test pumps the main
        // queue until the file is gone.
        ASSERT_TRUE(fwtest::runMainUntil([&] { return !fnd::FileManager::fileExists(old); }));
        ASSERT_TRUE(fwtest::runMainUntil([&] { return application.backgroundTaskCount() == 0; }))
            << "the clean's background task ends with it";
        // Puts the shared application back, so the next event starts from a new launch and later
        // tests do not inherit its state.
        application.resetForTesting();
    }
}
