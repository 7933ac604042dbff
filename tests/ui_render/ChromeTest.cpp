// What the phone draws around the application: the status bar over its windows, and the
// launch picture while the application launches.

#include "tests/ui_render/RenderFixture.h"

#include "platform/device/Device.h"
#include "platform/foundation/FileManager.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/TextField.h"

#include <cstdio>
#include <cstring>

using namespace ui;

namespace rendertest {
namespace {

class ChromeTest : public RenderFixture {
protected:
    void TearDown() override {
        std::remove(dev::settingsPath().c_str());
        RenderFixture::TearDown();
    }

    // Pixels of a band of the screen (in points) that are not the white beneath.
    static int inkIn(const Image& screen, Rect band) {
        const std::vector<uint8_t> pixels = premultipliedPixels(screen);
        const int width = screen.bitmap()->width;
        const double s = screen.scale();
        int ink = 0;
        for (int y = int(band.y() * s); y < int(band.maxY() * s); ++y) {
            for (int x = int(band.x() * s); x < int(band.maxX() * s); ++x) {
                const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 4;
                ink += pixels[at] != 0xFF || pixels[at + 1] != 0xFF || pixels[at + 2] != 0xFF;
            }
        }
        return ink;
    }

    static void setCarrier(const char* json) {
        ASSERT_FALSE(fnd::FileManager::writeAtomically(dev::settingsPath(), json));
    }
};

TEST_F(ChromeTest, TheStatusBarShowsCarrierTimeAndBatteryOverTheWindows) {
    setCarrier(R"({"carrier": {"carrierName": "中国联通", "mobileNetworkCode": "01"}})");
    EXPECT_EQ(statusBarContent().carrier, "中国联通");
    EXPECT_EQ(statusBarContent().batteryPercent, 100);
    auto screen = renderScreen();
    const Rect carrier { 40, 0, 80, 20 }, time { 160, 0, 55, 20 }, battery { 300, 0, 75, 20 };
    for (Rect band : { carrier, time, battery }) {
        EXPECT_GT(inkIn(*screen, band), 20) << toString(band);
    }
    EXPECT_EQ(inkIn(*screen, { 0, 20, 375, 40 }), 0) << "nothing below the bar";

    // Another minute, another carrier: the bar shows them.
    const std::string before = statusBarContent().time;
    clock.advance(60);
    EXPECT_NE(statusBarContent().time, before);
    auto later = renderScreen();
    setCarrier("{}");
    EXPECT_EQ(statusBarContent().carrier, "无SIM卡");
    auto noSim = renderScreen();
    const auto differ = [](const Image& a, const Image& b, Rect band) {
        const std::vector<uint8_t> pa = premultipliedPixels(a), pb = premultipliedPixels(b);
        const int width = a.bitmap()->width;
        for (int y = 0; y < int(band.maxY() * 2); ++y) {
            for (int x = int(band.x() * 2); x < int(band.maxX() * 2); ++x) {
                const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 4;
                if (std::memcmp(&pa[at], &pb[at], 4) != 0) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(differ(*screen, *later, time));
    EXPECT_TRUE(differ(*later, *noSim, carrier));

    // Windows above the bar's level cover it; a hidden bar leaves the top to the windows.
    auto above = Window::make();
    above->setWindowLevel(kWindowLevelStatusBar + 1);
    above->setFrame({ 0, 0, 375, 30 });
    above->setBackgroundColor(Color::redColor());
    above->setHidden(false);
    driver.settle();
    EXPECT_EQ(pixelAt(*renderScreen(), 2 * 180, 2 * 10), 0xFF0000FFu);
    above->setHidden(true);
    Application::shared().setStatusBarHidden(true);
    EXPECT_EQ(inkIn(*renderScreen(), { 0, 0, 375, 20 }), 0);
}

// While the delegate launches, the screen shows the launch picture, which was put on the
// display before the delegate ran; afterwards the application's own window shows.
TEST_F(ChromeTest, TheLaunchPictureShowsWhileTheApplicationLaunches) {
    struct Delegate : ApplicationDelegate {
        std::vector<std::string> steps;
        std::shared_ptr<Image> during;
        bool willFinishLaunching(Application&, const fnd::UserInfo&) override {
            steps.push_back("willFinish");
            return true;
        }
        bool didFinishLaunching(Application&, const fnd::UserInfo&) override {
            steps.push_back("didFinish");
            Driver().settle();
            during = renderScreen();
            return true;
        }
    };
    auto delegate = std::make_shared<Delegate>();
    Application::shared().setDelegate(delegate);
    Application::shared().setLaunchPresenter([&] { delegate->steps.push_back("shown"); });
    Application::shared().launch();
    Application::shared().setLaunchPresenter({});
    EXPECT_EQ(delegate->steps, (std::vector<std::string> { "shown", "willFinish", "didFinish" }));
    ASSERT_TRUE(delegate->during);
    // The picture's logo in the middle of the screen, in the application's orange.
    const uint32_t logo = pixelAt(*delegate->during, 300, 410);
    EXPECT_GT(logo >> 24, 0xE0u) << std::hex << logo;
    EXPECT_LT((logo >> 8) & 0xFF, 0x80u) << std::hex << logo;
    driver.settle();
    EXPECT_EQ(pixelAt(*renderScreen(), 300, 410), 0xFFFFFFFFu) << "the launch picture is gone";
}

// A page or shift key changes the keys: the keyboard is painted again.
TEST_F(ChromeTest, TheKeyboardIsPaintedAgainWhenItsKeysChange) {
    auto field = TextField::make({ 20, 100, 300, 30 });
    root->addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    driver.settle();
    Renderer renderer;
    renderer.render();
    EXPECT_TRUE(renderer.render().empty()) << "nothing changed";
    Keyboard& keyboard = Keyboard::shared();
    for (const KeyCap& key : keyboard.keys()) {
        if (key.action == KeyCap::Action::Numbers) {
            keyboard.press(key);
        }
    }
    ASSERT_EQ(keyboard.layer(), KeyboardLayer::Numbers);
    const auto& painted = renderer.render();
    ASSERT_FALSE(painted.empty());
    EXPECT_GE(painted.front().y, int(keyboard.frame().y() * 2) - 2) << "the keyboard, not the screen";
    field->resignFirstResponder();
}

} // namespace
} // namespace rendertest
