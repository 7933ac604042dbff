#include "AnalyticsTestSupport.h"

#include "analytics/AnUtils.h"
#include "analytics/SKStoreProductViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/Driver.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "tests/support/http/HttpTestServer.h"

namespace {

// The toolkit helpers on a key window of the default phone, on the virtual clock.
class AnUtilsTest : public antest::AnalyticsTest {
protected:
    void SetUp() override {
        AnalyticsTest::SetUp();
        ui::Screen::main().configure({ 375, 667 }, 2);
        ui::Application::shared().resetForTesting();
        window = ui::Window::make();
        screen = std::make_shared<Screen>();
        window->setRootViewController(screen);
        window->makeKeyAndVisible();
        driver.settle();
    }
    void TearDown() override {
        window->setHidden(true);
        driver.settle();
        screen.reset();
        window.reset();
        ui::Application::shared().resetForTesting();
        AnalyticsTest::TearDown();
    }

    // A presenting screen that is also the store page's delegate.
    struct Screen : ui::ViewController, SKStoreProductViewControllerDelegate {
        int finished { 0 };
        void productViewControllerDidFinish(SKStoreProductViewController& controller) override {
            ++finished;
            SKStoreProductViewControllerDelegate::productViewControllerDidFinish(controller);
        }
    };

    fwtest::VirtualClockScope clock { fnd::kTestEpoch }; // animations end when the driver settles
    std::shared_ptr<ui::Window> window;
    std::shared_ptr<Screen> screen;
    ui::Driver driver;
};

TEST_F(AnUtilsTest, PrintsTheViewTreeLevelByLevel) {
    auto root = ui::View::make({ 0, 0, 100, 100 });
    auto a = ui::View::make({ 0, 0, 10, 10 });
    auto a1 = ui::Label::make({ 1, 1, 5, 5 });
    a1->setText("a1");
    auto a1x = ui::View::make({ 2, 2, 1, 1 });
    auto b = ui::View::make({ 20, 0, 10, 10 });
    root->addSubview(a);
    a->addSubview(a1);
    a1->addSubview(a1x);
    root->addSubview(b);
    const std::string expected = a->debugLine() + "\n" + "|-" + a1->debugLine() + "\n" + "|-|-" + a1x->debugLine() +
                                 "\n\n\n" + b->debugLine() + "\n\n";
    EXPECT_EQ(AnUtils::printViewHierarchy(root, 0), expected);
    EXPECT_EQ(AnUtils::printViews({ a1x }, 3), "|-|" + a1x->debugLine() + "\n\n"); // cut to the depth
    EXPECT_EQ(AnUtils::printViewHierarchy(a1x, 0), "\n");
}

TEST_F(AnUtilsTest, AddImageDrawsOneImageOverTheOther) {
    const auto under = ui::Image::withColor(ui::Color::redColor(), { 4, 2 });
    const auto over = ui::Image::withColor(ui::Color::rgb(0, 0, 1), { 2, 2 });
    const auto both = AnUtils::addImage(over, under);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->size(), (ui::Size { 4, 2 }));
    EXPECT_EQ(both->scale(), 2); // the main screen's
    const auto& bitmap = *both->bitmap();
    auto pixel = [&](int x, int y) {
        const size_t at = (static_cast<size_t>(y) * bitmap.width + x) * 4;
        return std::vector<uint8_t>(bitmap.pixels.begin() + at, bitmap.pixels.begin() + at + 4);
    };
    EXPECT_EQ(pixel(0, 0), (std::vector<uint8_t> { 0, 0, 255, 255 })); // the upper image
    EXPECT_EQ(pixel(7, 3), (std::vector<uint8_t> { 255, 0, 0, 255 })); // the lower one beside it
    EXPECT_FALSE(AnUtils::addImage(over, nullptr));
}

TEST_F(AnUtilsTest, BundleResourcesAndUrls) {
    // A bundle the resources hold: a folder made there and removed again would vanish
    // under the other copies of these tests that run at once and read it.
    const std::string bundle = fnd::Bundle::main().resourcesDirectory() + "/ShProgressHUD.bundle";
    EXPECT_EQ(AnUtils::getBundleRes(std::string("icon.png"), "ShProgressHUD.bundle"), bundle + "/icon.png");
    EXPECT_FALSE(AnUtils::getBundleRes(std::nullopt, "ShProgressHUD.bundle"));
    EXPECT_FALSE(AnUtils::getBundleRes(std::string("icon.png"), "Missing.bundle"));

    EXPECT_TRUE(AnUtils::canOpenUrl("http://example.com/"));
    EXPECT_TRUE(AnUtils::openUrl("http://example.com/"));
    EXPECT_TRUE(AnUtils::makingACall("10086"));
    EXPECT_EQ(ui::Application::shared().openedURLs(),
              (std::vector<std::string> { "http://example.com/", "tel://10086" }));
}

TEST_F(AnUtilsTest, StoreProductPageIsPresentedOnceTheProductCame) {
    fwtest::HttpTestServer store;
    store.on("POST", "/lookup", [](const fwtest::ServedRequest& request, fwtest::ServedResponse& response) {
        auto id = request.params.find("id");
        const bool known = id != request.params.end() && id->second == "1083162457";
        response.contentType = "application/json";
        response.body = known ? R"({"resultCount": 1, "results": [{"trackName": "岚币钱包"}]})"
                              : R"({"resultCount": 0, "results": []})";
    });
    // The server waits as long as the watchdog for a connection's request (the library's
    // own wait is five seconds, which a client held up on a busy machine can miss).
    store.setKeepAlive(5, static_cast<long>(fwtest::kWatchdogSeconds));
    store.start();
    antest::deviceSettings(std::string(antest::kTestDevice) + R"(, "storeLookupAddress": ")" + store.url("/lookup") +
                           "\"");
    struct Case {
        std::string id;
        bool loaded;
    };
    for (const auto& c : { Case { "1083162457", true }, Case { "1", false } }) {
        std::optional<bool> heard;
        std::optional<fnd::Error> error;
        AnUtils::presentStoreProductForApp(c.id, screen, [&](bool loaded, std::optional<fnd::Error> e) {
            heard = loaded;
            error = std::move(e);
        });
        ASSERT_TRUE(fwtest::runMainUntil([&] { return heard.has_value(); })) << c.id;
        clock.advance(1); // the presentation's animation
        driver.settle();
        EXPECT_EQ(*heard, c.loaded) << c.id;
        auto* page = dynamic_cast<SKStoreProductViewController*>(screen->presentedViewController());
        if (!c.loaded) {
            EXPECT_FALSE(page);
            EXPECT_ERROR(error, SKStoreProductViewController::kErrorDomain, 1);
            continue;
        }
        ASSERT_TRUE(page);
        EXPECT_FALSE(error);
        EXPECT_EQ(page->productName(), "岚币钱包");
        auto close = driver.findByLabel("完成");
        ASSERT_TRUE(close);
        ASSERT_TRUE(driver.tap(*close));
        clock.advance(1); // the dismissal's animation
        driver.settle();
        EXPECT_EQ(screen->finished, 1); // the presenting screen is the delegate
        EXPECT_FALSE(screen->presentedViewController());
    }

    // A device without a store: nothing happens, and nothing is heard.
    antest::deviceSettings(antest::kTestDevice);
    bool called = false;
    AnUtils::presentStoreProductForApp("1083162457", screen, [&](bool, std::optional<fnd::Error>) { called = true; });
    driver.settle();
    EXPECT_FALSE(called);
    EXPECT_EQ(store.receivedCount(), 2u);
}

} // namespace
