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

// The main thread lets the HUD go while its task runs on the worker, which holds the worker
// until then: what the worker holds of the HUD is the last reference when the task ends.
// And what the worker still holds after it handed the end of the task to the main thread
// stays there until that end has run. The HUD still dies on the main thread (a view that
// dies elsewhere ends the program).
TEST_F(PvProgressHUDDeprecatedTest, AHUDLetGoWhileItsTaskRunsOnTheWorkerDiesOnTheMainThread) {
    struct Steps {
        std::mutex mutex;
        std::condition_variable changed;
        bool running { false }; // the task has begun on the worker
        bool letGo { false };   // the main thread has let the HUD go
        bool ended { false };   // the main thread has seen the task's end
        void set(bool Steps::*step) {
            std::lock_guard lock(mutex);
            this->*step = true;
            changed.notify_all();
        }
        bool waitFor(bool Steps::*step) {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, std::chrono::duration<double>(fwtest::kWatchdogSeconds),
                                    [&] { return this->*step; });
        }
    };
    auto steps = std::make_shared<Steps>();
    // Dropped with the task: where that is the worker, it waits there until the main thread
    // has seen the task's end.
    struct HoldTheWorker {
        std::shared_ptr<Steps> steps;
        ~HoldTheWorker() {
            if (!fnd::isMainThread()) {
                steps->waitFor(&Steps::ended);
            }
        }
    };
    auto hud = added();
    std::weak_ptr<PvProgressHUD> weak = hud;
    hud->showAnimated(false, [steps, hold = std::make_shared<HoldTheWorker>(HoldTheWorker { steps })] {
        steps->set(&Steps::running);
        steps->waitFor(&Steps::letGo);
    });
    ASSERT_TRUE(steps->waitFor(&Steps::running));
    hud->removeFromSuperview();
    hud.reset();
    steps->set(&Steps::letGo);
    EXPECT_TRUE(fwtest::runMainUntil([&] {
        bool ended = false;
        {
            auto alive = weak.lock(); // let go again before the worker may go on
            ended = !alive || !alive->taskInProgress();
        }
        if (ended) {
            steps->set(&Steps::ended);
        }
        return weak.expired();
    }));
    steps->set(&Steps::ended); // the worker never outlives a failed test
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
