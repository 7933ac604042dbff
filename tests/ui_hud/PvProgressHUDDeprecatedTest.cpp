#include "tests/ui_hud/HudFixture.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "ui/hud/PvProgressHUD.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using namespace ui;

namespace {

class PvProgressHUDDeprecatedTest : public hudtest::HudFixture {
protected:
    std::shared_ptr<PvProgressHUD> added() {
        auto hud = PvProgressHUD::initWithView(root);
        root->addSubview(hud);
        return hud;
    }
};

} // namespace

TEST_F(PvProgressHUDDeprecatedTest, ATaskOnTheMainQueueRunsAfterTheShowAndTheCompletionAfterTheHide) {
    auto hud = added();
    std::vector<std::string> steps;
    hud->showAnimated(
        true, [&] { steps.push_back(hud->alpha() == 1 ? "task after show" : "task before show"); },
        fnd::DispatchQueue::main(),
        [&] { steps.push_back(hud->alpha() == 0 ? "completion after hide" : "too early"); });
    EXPECT_TRUE(hud->taskInProgress());
    EXPECT_TRUE(steps.empty()) << "the task is queued, not run";
    driver.settle();
    EXPECT_FALSE(hud->taskInProgress());
    EXPECT_EQ(steps, std::vector<std::string> { "task after show" });
    driver.advance(0.3);
    EXPECT_EQ(steps, (std::vector<std::string> { "task after show", "completion after hide" }));
}

TEST_F(PvProgressHUDDeprecatedTest, ATaskOnAnotherQueueHidesTheHUDWhenItEnds) {
    auto hud = added();
    std::atomic<bool> release { false };
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = true; }
    } guard { release }; // the worker never outlives a failed test
    hud->setCompletionBlock([] { FAIL() << "a task form without a completion clears the earlier one"; });
    hud->showAnimated(false, [&] {
        while (!release) {
            std::this_thread::yield();
        }
    });
    driver.advance(1);
    EXPECT_TRUE(hud->taskInProgress());
    EXPECT_EQ(hud->alpha(), 1);
    release = true;
    ASSERT_TRUE(fwtest::runMainUntil([&] { return !hud->taskInProgress(); }));
    EXPECT_EQ(hud->alpha(), 0) << "hidden as it was shown, without animation";
}

// The task's unit ends on the worker after the main thread has hidden the HUD, and may
// end after the main thread let the HUD go: the HUD still dies on the main thread.
TEST_F(PvProgressHUDDeprecatedTest, AHUDLetGoWhileItsTaskEndsOnTheWorkerDiesOnTheMainThread) {
    struct LetGo {
        std::mutex mutex;
        std::condition_variable changed;
        bool done { false };
    };
    auto letGo = std::make_shared<LetGo>();
    // Dropped with the task: on the worker it waits there until the main thread has let
    // the HUD go, so that what the worker still holds of the HUD is the last reference.
    struct HoldTheWorker {
        std::shared_ptr<LetGo> letGo;
        ~HoldTheWorker() {
            if (fnd::isMainThread()) {
                return;
            }
            std::unique_lock lock(letGo->mutex);
            letGo->changed.wait_for(lock, std::chrono::duration<double>(fwtest::kWatchdogSeconds),
                                    [&] { return letGo->done; });
        }
    };
    auto hud = added();
    std::weak_ptr<PvProgressHUD> weak = hud;
    hud->showAnimated(false, [hold = std::make_shared<HoldTheWorker>(HoldTheWorker { letGo })] {});
    ASSERT_TRUE(fwtest::runMainUntil([&] { return !hud->taskInProgress(); }));
    hud->removeFromSuperview();
    hud.reset();
    {
        std::lock_guard lock(letGo->mutex);
        letGo->done = true;
    }
    letGo->changed.notify_all();
    EXPECT_TRUE(fwtest::runMainUntil([&] { return weak.expired(); }));
}

TEST_F(PvProgressHUDDeprecatedTest, OldPropertiesLeadToTheNewOnes) {
    auto hud = added();
    hud->setOpacity(0.4);
    hud->showAnimated(false);
    EXPECT_EQ(hud->bezelView()->alpha(), 0.4);
    hud->setOpacity(1);
    EXPECT_EQ(hud->bezelView()->alpha(), 0.4) << "the opacity takes effect at the next show";
    hud->showAnimated(false);
    EXPECT_EQ(hud->bezelView()->alpha(), 1);

    EXPECT_FALSE(hud->dimBackground());
    hud->setDimBackground(true);
    EXPECT_TRUE(hud->dimBackground());
    EXPECT_EQ(hud->backgroundView()->backgroundColor(), Color::white(0, double(0.2f)));
    hud->backgroundView()->setColor(Color::white(0, 0.3));
    EXPECT_FALSE(hud->dimBackground());

    hud->setYOffset(12);
    hud->setXOffset(-4);
    EXPECT_EQ(hud->offset(), (Point { -4, 12 }));
    hud->setLabelText("加载中...");
    EXPECT_EQ(hud->label()->text(), "加载中...");
    EXPECT_EQ(hud->cornerRadius(), 5);
    hud->hideAnimated(false);
}
