#include "ui/image/PicWebImageManager.h"

#include "platform/foundation/Clock.h"
#include "tests/support/TestSupport.h"
#include "tests/support/http/HttpTestServer.h"
#include "tests/ui/fixtures/ImageFixtures.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

// A picture server whose one answer waits until the process is ending. Made before the
// image loader is first used, so static destruction reaches it only after everything the
// loader made (its shared objects, the main queue): only then does the answer go out, and
// the download's end is waited for before the process may go on ending.
struct AnswerDuringExit {
    std::promise<void> release;
    std::shared_future<void> gate { release.get_future().share() };
    std::atomic<bool> asked { false };
    std::atomic<bool> completed { false };
    std::shared_ptr<PicWebImageDownloader> downloader; // kept: the shared one may be gone by then
    fwtest::HttpTestServer server;

    AnswerDuringExit() {
        server.on("GET", ".*", [this](const fwtest::ServedRequest&, fwtest::ServedResponse& reply) {
            asked = true;
            gate.wait();
            reply.body = fnd::stringFromData(fixtures::makePng(
                4, 4, [](int, int) { return fixtures::kRed; }, fixtures::PngKind::Rgb));
            reply.contentType = "image/png";
        });
        server.start();
    }

    ~AnswerDuringExit() {
        release.set_value();
        // No main loop runs any more: the watchdog's time, in real time.
        const double deadline = fnd::monotonicNow() + fwtest::kWatchdogSeconds;
        while (downloader->currentDownloadCount() > 0 && fnd::monotonicNow() < deadline) {
            std::this_thread::yield();
        }
        if (completed) {
            std::fputs("the picture was delivered while the process ended\n", stderr);
            std::_Exit(3);
        }
        if (downloader->currentDownloadCount() > 0) {
            std::fputs("the download never ended\n", stderr);
            std::_Exit(4);
        }
    }
};

} // namespace

TEST(PicWebImageExitDeathTest, APictureAnsweredWhileTheProcessEndsIsDroppedAndTheProcessEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static AnswerDuringExit late;
            auto manager = PicWebImageManager::sharedManager();
            late.downloader = manager->imageDownloader();
            // Its own time-out could end the held download, and report it, before the exit.
            late.downloader->setDownloadTimeout(fwtest::kWatchdogSeconds);
            manager->downloadImageWithURL(PicImageURL(late.server.url("/late.png")), 0, nullptr,
                                          [](std::shared_ptr<ui::Image>, std::optional<fnd::Error>, PicImageCacheSource,
                                             bool, std::optional<fnd::Url>) { late.completed = true; });
            if (!fwtest::runMainUntil([] { return late.asked.load(); })) {
                std::_Exit(5);
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}
