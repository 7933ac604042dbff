// The first screens a person meets, drawn and compared with PNGs of the repository. The
// fonts and pictures are the project's own, so the pixels hold from machine to machine;
// FW_UPDATE_GOLDEN=1 writes the pictures again after a wanted change (look at them).

#include "screens/Placeholders.h"
#include "screens/Screens.h"

#include "core/AppDelegate.h"
#include "core/Categories.h"
#include "core/KQAdvtImgViewController.h"
#include "core/KQDataStorage.h"
#include "core/KQDatabaseOperation.h"
#include "core/KQGuideViewController.h"
#include "core/KQIpPortViewController.h"
#include "core/LoadingOverlay.h"
#include "core/MainViewController.h"
#include "core/ShellScreens.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Resources.h"
#include "tests/support/golden/GoldenImage.h"
#include "tests/ui_views/UiFixture.h"

#include <filesystem>

namespace {

class ShellGoldenTest : public uitest::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        root->removeFromSuperview();
        installPushExtension();
        installScreens();
        // The shell's own pictures: the home screen, with its login gate, is tried where
        // it is built.
        ShellScreens::shared().home = [] { return PlaceholderViewController::make("首页"); };
        MainViewController::resetDefaultMainViewController();
        AppDelegate::shared()->setWindow(window);
        // Offline: the coin shop tab asks no server.
        AppDelegate::shared()->setOperatorType(-1);
    }

    void TearDown() override {
        LoadingOverlay::hide();
        window->setRootViewController(nullptr);
        AppDelegate::shared()->setOperatorType(0);
        MainViewController::resetDefaultMainViewController();
        ShellScreens::shared() = {};
        std::filesystem::remove(KQAdvtImgViewController::advertImagePath());
        UiFixture::TearDown();
    }

    void expectScreen(const std::string& name) {
        driver.settle();
        auto image = ui::renderScreen();
        ASSERT_TRUE(image);
        fwtest::expectMatchesGolden(*image, FW_GOLDEN_DIR, name);
    }
};

TEST_F(ShellGoldenTest, GuideFirstPage) {
    window->setRootViewController(KQGuideViewController::make());
    expectScreen("guide-first-page");
}

// On the 3:2 phone the pictures drawn for the taller ones are cropped, not squeezed, and
// the start button sits lower over the dots.
TEST_F(ShellGoldenTest, GuideLastPageOnTheSmallestPhone) {
    window->setHidden(true);
    ui::Screen::main().configure({ 320, 480 }, 2);
    window = ui::Window::make();
    window->makeKeyAndVisible();
    AppDelegate::shared()->setWindow(window);
    auto guide = KQGuideViewController::make();
    window->setRootViewController(guide);
    driver.settle();
    guide->scrollView()->setContentOffset({ 640, 0 });
    expectScreen("guide-last-page-320x480");
}

TEST_F(ShellGoldenTest, AdvertWithItsSkipButton) {
    fnd::FileManager::createDirectory(fnd::Paths::documentsDirectory());
    const std::string picture = ui::bundleResourcePath("guide_02@2x.png");
    ASSERT_FALSE(picture.empty());
    std::filesystem::copy_file(picture, KQAdvtImgViewController::advertImagePath(),
                               std::filesystem::copy_options::overwrite_existing);
    window->setRootViewController(KQAdvtImgViewController::make());
    expectScreen("advert");
}

TEST_F(ShellGoldenTest, TabsWithTheCoinShopChosen) {
    // Nothing cached and no balance yet.
    KQDatabaseOperation::Instance().deleteProductdateTodb();
    KQDataStorage::saveLBinBalanceInfo(std::nullopt);
    window->setRootViewController(MainViewController::defaultMainViewController());
    driver.settle();
    ASSERT_TRUE(driver.tap(*driver.findByLabel("兑流量")));
    expectScreen("tabs-coin-shop");
}

TEST_F(ShellGoldenTest, ServerAddressScreenOverTheHomeTab) {
    KQDataStorage::saveIpPortInfo({ { "ip", "192.0.2.10" }, { "port", "9099" } });
    auto main = MainViewController::defaultMainViewController();
    window->setRootViewController(main);
    driver.settle();
    main->navigationControllerHome()->pushViewController(KQIpPortViewController::make(), false);
    expectScreen("server-address");
}

} // namespace
