// The personal settings screen, the avatar change and the avatar transfer against the
// stand-in server and the stand-in object store on loopback.

#include "tests/screens_account/AccountFixture.h"

#include "core/MD5Encryption.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/DatePicker.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScrollView.h"
#include "screens/account/KQCloudHeadImg.h"
#include "screens/account/KQProfileSetViewController.h"
#include "screens/account/KQProfileViewController.h"
#include "tools/objectstore/ObjectStore.h"

#include <filesystem>

namespace {

using fwtest::kPhone;

constexpr const char* kAccessKey = "avatar-key-id";
constexpr const char* kSecretKey = "avatar-secret";

class KQProfileSetViewControllerTest : public fwtest::AccountFixture {
protected:
    void SetUp() override {
        ObjectStoreOptions options;
        options.dataDirectory = storeDir.file("store");
        options.keys[kAccessKey] = kSecretKey;
        options.boundBucket = "avatars";
        store = std::make_unique<ObjectStore>(options);
        ASSERT_TRUE(store->start());
        AccountFixture::SetUp();
        std::filesystem::remove_all(KQProfileViewController::downHeadImgPath());
        KQProfileViewController::setOnceTime(0);
    }

    void TearDown() override {
        AccountFixture::TearDown();
        store->stop();
    }

    appsrv::AppServerConfig serverConfig() override {
        auto config = fwtest::RoadServer::defaultConfig();
        config.objectStore.bucketName = "avatars";
        config.objectStore.endPoint = "http://127.0.0.1:" + std::to_string(store->port());
        config.objectStore.accessKey = kAccessKey;
        config.objectStore.secretKey = kSecretKey;
        config.objectStore.headImgDirectory = "headimg";
        return config;
    }

    std::shared_ptr<KQProfileSetViewController> openSettings() {
        auto me = std::make_shared<KQProfileViewController>();
        auto stack = showInStack(me);
        auto settings = std::make_shared<KQProfileSetViewController>();
        stack->pushViewController(settings, false);
        driver.settle();
        return settings;
    }

    // Picks the image as the picker would hand it over, edited.
    void pick(KQProfileSetViewController& settings, ui::Size size) {
        auto picker = ui::ImagePickerController::make();
        ui::ImagePickerInfo info;
        info.mediaType = ui::kMediaTypeImage;
        info.editedImage = ui::Image::withColor(ui::Color::rgb(0.2, 0.6, 0.9), size);
        settings.didFinishPickingMedia(*picker, info);
    }

    std::string avatarFile() const { return KQProfileViewController::downHeadImgPath() + kPhone + ".png"; }
    std::string pickedFile() const { return KQProfileViewController::downHeadImgPath() + "headImgUpload.png"; }

    fwtest::TempDir storeDir;
    std::unique_ptr<ObjectStore> store;
};

TEST_F(KQProfileSetViewControllerTest, LeavingWithAChangedProfileSendsItThenPops) {
    login();
    KQDataStorage::saveInfo(std::string("10001"), "qq");
    KQDataStorage::saveInfo(std::string("杭州"), "address");
    KQDataStorage::saveInfo(std::string("0"), "sex");
    auto settings = openSettings();
    auto* stack = settings->navigationController();
    EXPECT_EQ(settings->dataSource()[1]->data(), "") << "a stored 0 is no sex";
    EXPECT_EQ(settings->dataSource()[0]->data(), kPhone);

    // Leaving untouched sends nothing, even with the stored sex "0".
    settings->backAction();
    driver.advance(1.5);
    waitIdle();
    EXPECT_EQ(server->count("100041"), 0u);
    EXPECT_EQ(stack->viewControllers().size(), 1u);

    settings = openSettings();
    stack = settings->navigationController();
    ASSERT_TRUE(driver.tap(*driver.findByText("性别：")));
    driver.advance(1);
    ASSERT_TRUE(settings->sexView());
    EXPECT_DOUBLE_EQ(settings->sexView()->frame().y(), 64);
    settings->sexView()->carryOutAction(); // the wheel at rest on "男"
    driver.advance(1);
    EXPECT_EQ(settings->dataSource()[1]->data(), "男");

    ASSERT_TRUE(driver.tap(*driver.findByText("生日：")));
    driver.advance(1);
    ASSERT_TRUE(settings->dateView());
    auto date = fnd::DateFormatter("yyyy-MM-dd").date("1990-03-05");
    ASSERT_TRUE(date);
    settings->dateView()->datePlicker()->setDate(*date + 12 * 3600);
    settings->dateView()->carryOutAction();
    driver.advance(1);
    EXPECT_EQ(settings->dataSource()[2]->data(), "1990-03-05");

    settings->backAction();
    driver.advance(0.4);
    waitIdle();
    EXPECT_EQ(server->count("100041"), 0u) << "not before 0.5 s";
    driver.advance(0.2);
    ASSERT_TRUE(waitFor([&] { return server->count("100041") == 1; }));
    auto sent = lastRequest("100041");
    EXPECT_EQ(sent["sex"], "1");
    EXPECT_EQ(sent["birthDay"], "1990-03-05");
    EXPECT_EQ(sent["qq"], "10001") << "the untouched QQ field keeps the stored number";
    EXPECT_EQ(sent["address"], "杭州") << "the stored address is sent, not wiped";
    waitIdle();
    driver.advance(0.5);
    EXPECT_EQ(stack->viewControllers().size(), 1u) << "popped by 1.0 s";
    EXPECT_EQ(KQDataStorage::readInfo("sex"), "1");
    EXPECT_EQ(KQDataStorage::readInfo("birthDay"), "1990-03-05");
    EXPECT_EQ(KQDataStorage::readInfo("address"), "杭州");
    EXPECT_EQ(KQDataStorage::readInfo("qq"), "10001");
}

TEST_F(KQProfileSetViewControllerTest, APickedPictureIsScaledUploadedAndDownloadedAgain) {
    // Used before any login: no settings, nothing happens and nothing is broken for later.
    KQCloudHeadImg::defaultKQCloudHeadImg()->downloadObjectAsync();
    login();
    auto settings = openSettings();
    fwtest::Listener heard({ "head_UPLOAD_success", "head_UPLOAD_fail", "head_down_success", "head_down_fail",
                             "notification_login_success_300130" });
    pick(*settings, { 300, 200 });
    auto saved = ui::Image::fromFile(pickedFile());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->size().width * saved->scale(), 120);
    EXPECT_EQ(saved->size().height * saved->scale(), 120);
    const std::string key = "headimg/" + MD5Encryption::fileMD5(pickedFile()) + ".png";

    ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_300130") == 1; }));
    waitIdle();
    EXPECT_EQ(heard.count("head_UPLOAD_success"), 1u);
    const std::string address = "http://avatars.127.0.0.1:" + std::to_string(store->port()) + "/" + key;
    EXPECT_EQ(lastRequest("100041")["headImg"], address);
    EXPECT_EQ(KQDataStorage::readInfo("headImg"), address);
    driver.advance(0.2);
    EXPECT_TRUE(std::filesystem::exists(avatarFile())) << "the me tab renamed the picked file";
    EXPECT_FALSE(std::filesystem::exists(pickedFile()));

    // Another installation of the same account fetches it.
    std::filesystem::remove(avatarFile());
    KQProfileViewController::setOnceTime(0);
    KQProfileViewController::downloadHeadImage();
    ASSERT_TRUE(waitFor([&] { return heard.count("head_down_success") == 1; }));
    auto downloaded = ui::Image::fromFile(avatarFile());
    ASSERT_TRUE(downloaded);
    EXPECT_EQ(downloaded->size().width * downloaded->scale(), 120);
    KQProfileViewController::downloadHeadImage();
    fwtest::flushMain();
    EXPECT_EQ(KQProfileViewController::onceTime(), 1) << "one download per sign-in";
}

TEST_F(KQProfileSetViewControllerTest, SavingByTypeWritesPngJpegOrNothing) {
    auto settings = std::make_shared<KQProfileSetViewController>();
    auto image = ui::Image::withColor(ui::Color::rgb(1, 0, 0), { 10, 10 });
    fwtest::TempDir dir;
    const std::string path = dir.file("a.png");
    settings->saveImage(*image, "a", std::string("JPEG"), dir.path().string());
    EXPECT_EQ(fwtest::readFile(path).substr(0, 2), "\xFF\xD8") << "JPEG data under a .png name";
    EXPECT_EQ(settings->headImagePath(), path);
    settings->saveImage(*image, "b", std::nullopt, dir.path().string());
    EXPECT_EQ(fwtest::readFile(dir.file("b.png")).substr(1, 3), "PNG");
    settings->saveImage(*image, "c", std::string("gif"), dir.path().string());
    EXPECT_FALSE(std::filesystem::exists(dir.file("c.png")));
    EXPECT_EQ(settings->headImagePath(), dir.file("b.png")) << "unchanged by an unknown type";
}

TEST_F(KQProfileSetViewControllerTest, LogOutAsksThenPresentsTheLoginAndTellsTheServer) {
    login();
    auto settings = openSettings();
    ASSERT_TRUE(driver.tap(*driver.findByText("退出账号")));
    ASSERT_EQ(alertMessage(), "您确定要退出吗?");
    driver.pressAlertButton("取消");
    waitIdle();
    EXPECT_EQ(server->count("100071"), 0u);

    ASSERT_TRUE(driver.tap(*driver.findByText("退出账号")));
    driver.pressAlertButton("确定");
    driver.advance(1);
    ASSERT_TRUE(waitFor([&] { return server->count("100071") == 1; }));
    waitIdle();
    EXPECT_TRUE(loginStack->isVisible());
    EXPECT_EQ(settings->presentedViewController(), loginStack.get());
    EXPECT_EQ(KQDataStorage::readLoginOutStatue(), "1");
    EXPECT_EQ(KQProfileViewController::onceTime(), 0);
}

TEST(KQProfileSetViewControllerRules, SexTextAndCode) {
    const std::pair<std::optional<std::string>, const char*> shown[] = {
        { std::nullopt, "" }, { "", "" }, { "0", "" }, { "1", "男" }, { "2", "女" }, { "x", "女" },
    };
    for (const auto& [stored, text] : shown) {
        EXPECT_EQ(KQProfileSetViewController::sexText(stored), text) << stored.value_or("(none)");
    }
    EXPECT_EQ(KQProfileSetViewController::sexCode("男"), "1");
    EXPECT_EQ(KQProfileSetViewController::sexCode("女"), "2");
    EXPECT_EQ(KQProfileSetViewController::sexCode(""), "");
}

} // namespace
