// The personal settings screen, the avatar change and the avatar transfer against the
// stand-in server and the stand-in object store on loopback.

#include "tests/screens_account/AccountFixture.h"

#include "core/MD5Encryption.h"
#include "platform/device/Device.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/DatePicker.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollView.h"
#include "screens/account/KQCloudHeadImg.h"
#include "screens/account/KQPickers.h"
#include "screens/account/KQLoginViewController.h"
#include "screens/account/KQProfileSetCell.h"
#include "screens/account/KQProfileSetViewController.h"
#include "screens/account/KQProfileViewController.h"
#include "tools/objectstore/ObjectStore.h"
#include "ui/widgets/Palette.h"

#include <filesystem>

namespace {

using fwtest::kPhone;

// As scripts/run.sh sets them up: the store keeps a key of its own, and the server hands
// every login a key the store limits to the avatars' folder.
constexpr const char* kAccessKey = "avatar-key-id";
// The store checks this secret and the server hands it out at login. Both take it from here, since
// an upload signed with a different one would not match.
constexpr const char* kSecretKey = "avatar-secret";

// Runs the object store next to the server for each test. The store must be up first, because
// serverConfig puts its port into the settings that the app later receives from the server.
class KQProfileSetViewControllerTest : public fwtest::AccountFixture {
protected:
    void SetUp() override {
        ObjectStoreOptions options;
        options.dataDirectory = storeDir.file("store");
        options.keys["store-key-id"] = "store-secret";
        // Secret, bucket and folder of the key. The bucket and the folder have to agree with
        // bucketName and headImgDirectory in serverConfig, or the avatars would fall outside what
        // the key allows.
        options.avatarKeys[kAccessKey] = { kSecretKey, "avatars", "headimg" };
        options.boundBucket = "avatars";
        store = std::make_unique<ObjectStore>(options);
        ASSERT_TRUE(store->start());
        // Comes after the store's start, since the port that serverConfig reads is known only
        // then.
        AccountFixture::SetUp();
        // The avatar folder and the once flag are shared by all tests in the process. A file left
        // there could pass for a downloaded one, and a flag left at 1 would suppress the download.
        std::filesystem::remove_all(KQProfileViewController::downHeadImgPath());
        KQProfileViewController::setOnceTime(0);
    }

    void TearDown() override {
        // The reverse of SetUp: the app and the server finish first, while the store they may
        // still talk to is running.
        AccountFixture::TearDown();
        store->stop();
    }

    appsrv::AppServerConfig serverConfig() override {
        auto config = fwtest::RoadServer::defaultConfig();
        config.objectStore.bucketName = "avatars";
        // The end point names the host without the bucket. The bucket becomes the first part of
        // the host name only in the address of a stored avatar.
        config.objectStore.endPoint = "http://127.0.0.1:" + std::to_string(store->port());
        config.objectStore.accessKey = kAccessKey;
        config.objectStore.secretKey = kSecretKey;
        config.objectStore.headImgDirectory = "headimg";
        return config;
    }

    std::shared_ptr<KQProfileSetViewController> openSettings() {
        // The profile screen is the root because it takes part in the avatar change: it renames
        // the picked file once the upload is through. It also makes the stack count 1 after the
        // settings screen has been left.
        auto me = std::make_shared<KQProfileViewController>();
        auto stack = showInStack(me);
        auto settings = std::make_shared<KQProfileSetViewController>();
        stack->pushViewController(settings, false);
        driver.settle();
        return settings;
    }

    // Picks the image as the picker would hand it over, edited.
    void pick(KQProfileSetViewController& settings, ui::Size size) {
        // The picker is never presented. It only fills the delegate's parameter, and the picture
        // comes from the info.
        auto picker = ui::ImagePickerController::make();
        ui::ImagePickerInfo info;
        info.mediaType = ui::kMediaTypeImage;
        info.editedImage = ui::Image::withColor(ui::Color::rgb(0.2, 0.6, 0.9), size);
        settings.didFinishPickingMedia(*picker, info);
    }

    std::string avatarFile() const { return KQProfileViewController::downHeadImgPath() + kPhone + ".png"; }
    // A picked picture waits under this fixed name and gets the account's name only after the
    // upload. The folder path already ends in a separator, so the names are simply appended.
    std::string pickedFile() const { return KQProfileViewController::downHeadImgPath() + "headImgUpload.png"; }

    // Declared before the store and therefore destroyed after it, so the store's data directory
    // exists as long as the store does.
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
    // The rows are addressed by index throughout: 0 is the account, 1 the sex, 2 the birthday and
    // 3 the QQ number.
    EXPECT_EQ(settings->dataSource()[1]->data(), "") << "a stored 0 is no sex";
    EXPECT_EQ(settings->dataSource()[0]->data(), kPhone);

    // Leaving untouched sends nothing, even with the stored sex "0".
    settings->backAction();
    // Long enough to pass both delays of a leave with changes, the sending at 0.5 s and the pop at
    // 1.0 s, so a request that should not be made would have shown up.
    driver.advance(1.5);
    waitIdle();
    EXPECT_EQ(server->count("100041"), 0u);
    EXPECT_EQ(stack->viewControllers().size(), 1u);

    // The first screen has been popped, so the changes are made on a new one, and the stack is
    // taken from it while it is still on top.
    settings = openSettings();
    stack = settings->navigationController();
    ASSERT_TRUE(driver.tap(*driver.findByText("性别：")));
    driver.advance(1);
    ASSERT_TRUE(settings->sexView());
    // An open panel stands at y 64, a closed one at the screen's height.
    EXPECT_DOUBLE_EQ(settings->sexView()->frame().y(), 64);
    settings->sexView()->carryOutAction(); // the wheel at rest on "男"
    driver.advance(1);
    EXPECT_EQ(settings->dataSource()[1]->data(), "男");

    ASSERT_TRUE(driver.tap(*driver.findByText("生日：")));
    driver.advance(1);
    ASSERT_TRUE(settings->dateView());
    auto date = fnd::DateFormatter("yyyy-MM-dd").date("1990-03-05");
    ASSERT_TRUE(date);
    // The parsed date is midnight. Noon keeps a shift of a few hours from moving it into the
    // neighbouring day.
    settings->dateView()->datePlicker()->setDate(*date + 12 * 3600);
    settings->dateView()->carryOutAction();
    driver.advance(1);
    EXPECT_EQ(settings->dataSource()[2]->data(), "1990-03-05");

    settings->backAction();
    // 0.4 s and then 0.2 s put the two checks at 0.4 and 0.6, on either side of the 0.5 s delay.
    // Waiting for idle in between gives a request sent too early time to reach the server and be
    // counted.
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
    // Brings the advanced time to 1.1 s, just past the pop.
    driver.advance(0.5);
    EXPECT_EQ(stack->viewControllers().size(), 1u) << "popped by 1.0 s";
    // The store keeps the code and not the text of the row: "男" is kept as "1".
    EXPECT_EQ(KQDataStorage::readInfo("sex"), "1");
    EXPECT_EQ(KQDataStorage::readInfo("birthDay"), "1990-03-05");
    EXPECT_EQ(KQDataStorage::readInfo("address"), "杭州");
    EXPECT_EQ(KQDataStorage::readInfo("qq"), "10001");
}

TEST_F(KQProfileSetViewControllerTest, AQqNumberOrBirthdayNeverStoredCountsAsAChange) {
    struct Case {
        const char* missing; // the stored value removed before the screen opens
        size_t sent;
    };
    // The first case removes nothing and is the control: with all three values stored, leaving
    // sends no request.
    const Case cases[] = { { "", 0 }, { "qq", 1 }, { "birthDay", 1 } };
    login();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing);
        // All three values are written anew for each case, which also puts back the one removed by
        // the case before.
        KQDataStorage::saveInfo(std::string("10001"), "qq");
        KQDataStorage::saveInfo(std::string("1980-01-02"), "birthDay");
        KQDataStorage::saveInfo(std::string("1"), "sex");
        if (*c.missing) {
            KQDataStorage::saveInfo(std::nullopt, c.missing);
        }
        // The server counts over all the cases, so each is judged by the difference.
        const size_t before = server->count("100041");
        auto settings = openSettings();
        auto* stack = settings->navigationController();
        settings->backAction();
        driver.advance(1.5);
        waitIdle();
        EXPECT_EQ(server->count("100041") - before, c.sent);
        EXPECT_EQ(stack->viewControllers().size(), 1u);
        if (c.sent) {
            // The missing value is sent as an empty text, and the field's name in the request is
            // the same as its name in the storage.
            EXPECT_EQ(lastRequest("100041")[c.missing], "");
        }
    }
}

TEST_F(KQProfileSetViewControllerTest, APickedPictureIsScaledUploadedAndDownloadedAgain) {
    // Used before any login: no settings, nothing happens and nothing is broken for later.
    KQCloudHeadImg::defaultKQCloudHeadImg()->downloadObjectAsync();
    login();
    auto settings = openSettings();
    // Listening starts before the pick, so no notification of the transfer can be missed.
    fwtest::Listener heard({ "head_UPLOAD_success", "head_UPLOAD_fail", "head_down_success", "head_down_fail",
                             "notification_login_success_300130" });
    // Deliberately not square: 300 by 200 has to come out as 120 by 120 pixels.
    pick(*settings, { 300, 200 });
    auto saved = ui::Image::fromFile(pickedFile());
    ASSERT_TRUE(saved);
    // The size is in points, so it is multiplied by the scale to compare pixels.
    EXPECT_EQ(saved->size().width * saved->scale(), 120);
    EXPECT_EQ(saved->size().height * saved->scale(), 120);
    // The object is named after the MD5 of the saved file. It has to be computed now, because the
    // file is renamed once the upload has succeeded.
    const std::string key = "headimg/" + MD5Encryption::fileMD5(pickedFile()) + ".png";

    // This notification comes at the end of the chain: the upload, then the profile change that
    // carries the new address.
    ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_300130") == 1; }));
    waitIdle();
    EXPECT_EQ(heard.count("head_UPLOAD_success"), 1u);
    const std::string address = "http://avatars.127.0.0.1:" + std::to_string(store->port()) + "/" + key;
    EXPECT_EQ(lastRequest("100041")["headImg"], address);
    EXPECT_EQ(KQDataStorage::readInfo("headImg"), address);
    // The rename follows the notification a little later, hence the extra time before the files
    // are checked.
    driver.advance(0.2);
    EXPECT_TRUE(std::filesystem::exists(avatarFile())) << "the me tab renamed the picked file";
    EXPECT_FALSE(std::filesystem::exists(pickedFile()));

    // Another installation of the same account fetches it.
    std::filesystem::remove(avatarFile());
    // The upload's session may already have used up its one download. Zero allows another, and the
    // file was removed so that a later one can only come from the store.
    KQProfileViewController::setOnceTime(0);
    KQProfileViewController::downloadHeadImage();
    ASSERT_TRUE(waitFor([&] { return heard.count("head_down_success") == 1; }));
    auto downloaded = ui::Image::fromFile(avatarFile());
    ASSERT_TRUE(downloaded);
    EXPECT_EQ(downloaded->size().width * downloaded->scale(), 120);
    // The flag is 1 by now, so this call must not start a second download.
    KQProfileViewController::downloadHeadImage();
    fwtest::flushMain();
    EXPECT_EQ(KQProfileViewController::onceTime(), 1) << "one download per sign-in";

    // An address that names the store on another port (run.sh's free ports change at every
    // run, the stored address stays) names the same object: the store of the session holds
    // it under the address's path. Before, the whole address was taken for the key, and the
    // store refused it.
    KQDataStorage::saveInfo("http://avatars.127.0.0.1:" + std::to_string(fwtest::closedLoopbackPort()) + "/" + key,
                            "headImg");
    std::filesystem::remove(avatarFile());
    KQProfileViewController::setOnceTime(0);
    fnd::LogCapture told;
    KQProfileViewController::downloadHeadImage();
    // Also ends on a logged failure, so a refused download shows its log lines at once instead of
    // running into the timeout. The count is therefore checked again below.
    ASSERT_TRUE(waitFor([&] { return heard.count("head_down_success") == 2 || told.contains("failed"); }))
        << testing::PrintToString(told.lines());
    EXPECT_EQ(heard.count("head_down_success"), 2u) << testing::PrintToString(told.lines());
    EXPECT_TRUE(std::filesystem::exists(avatarFile()));
}

TEST_F(KQProfileSetViewControllerTest, TheAvatarSourceSheetFollowsTheSystemVersion) {
    struct Case {
        const char* systemVersion;
        bool olderSheet; // the action sheet rather than the alert controller
    };
    // 10.3 is there because a comparison as text would put it before 9.0 and choose the older
    // sheet. The change lies between 8.4 and 9.0.
    const Case cases[] = { { "9.0", false }, { "10.3", false }, { "8.4", true } };
    const std::string camera = ui::ImagePickerController::cameraDirectory();
    std::filesystem::create_directories(camera);
    // Done by a destructor so that the version setting and the camera folder also go when an
    // ASSERT leaves the test early. Otherwise later tests would run under the version of the last
    // case.
    struct Cleanup {
        std::string camera;
        ~Cleanup() {
            std::filesystem::remove(dev::settingsPath());
            std::filesystem::remove_all(camera);
        }
    } cleanup { camera };
    login();
    auto settings = openSettings();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.systemVersion);
        // The settings screen stays open through all the cases, so the version has to be read at
        // the moment the row is tapped.
        fwtest::writeFile(dev::settingsPath(), std::string(R"({"systemVersion": ")") + c.systemVersion + "\"}");
        for (const char* choice : { "从相册中选择", "打开相机", "取消" }) {
            SCOPED_TRACE(choice);
            ASSERT_TRUE(driver.tap(*driver.findByText("更改头像")));
            driver.settle();
            auto info = driver.currentAlert();
            ASSERT_TRUE(info);
            EXPECT_EQ(info->kind, "sheet");
            EXPECT_EQ(info->buttons, (std::vector<std::string> { "从相册中选择", "打开相机", "取消" }));
            // The driver reports both kinds as a "sheet" with the same buttons, so the kinds are
            // told apart by their class: the older one is a view, the newer one a presented
            // controller.
            auto sheets =
                driver.findAll([](const ui::View& view) { return dynamic_cast<const ui::ActionSheet*>(&view); });
            ASSERT_EQ(sheets.size(), c.olderSheet ? 1u : 0u);
            EXPECT_EQ(dynamic_cast<ui::AlertController*>(settings->presentedViewController()) != nullptr,
                      !c.olderSheet);
            if (c.olderSheet) {
                auto& sheet = static_cast<ui::ActionSheet&>(*sheets.front());
                for (const auto& subview : sheet.subviews()) {
                    EXPECT_EQ(subview->backgroundColor(), ui::Color::redColor());
                }
                ASSERT_TRUE(sheet.buttonAt(1));
                EXPECT_EQ(sheet.buttonAt(1)->currentTitleColor(), colorFromHexString("#323232"));
            }
            ASSERT_TRUE(driver.pressAlertButton(std::string(choice)));
            driver.settle();
            auto* picker = dynamic_cast<ui::ImagePickerController*>(settings->presentedViewController());
            // Cancel presents nothing, so there is no picker to dismiss and the round ends here.
            if (std::string(choice) == "取消") {
                EXPECT_FALSE(picker);
                continue;
            }
            ASSERT_TRUE(picker);
            EXPECT_EQ(picker->sourceType(), std::string(choice) == "打开相机"
                                                ? ui::ImagePickerSourceType::Camera
                                                : ui::ImagePickerSourceType::PhotoLibrary);
            // The picker has to go before the next round, which taps the row underneath and looks
            // at the presented controller again.
            settings->dismissViewController(false);
            driver.settle();
        }
    }
}

TEST_F(KQProfileSetViewControllerTest, SavingByTypeWritesPngJpegOrNothing) {
    auto settings = std::make_shared<KQProfileSetViewController>();
    auto image = ui::Image::withColor(ui::Color::rgb(1, 0, 0), { 10, 10 });
    fwtest::TempDir dir;
    const std::string path = dir.file("a.png");
    // The type decides the bytes and not the name: the file is always called by the given name
    // plus .png. JPEG data is known by its first two bytes, FF D8.
    settings->saveImage(*image, "a", std::string("JPEG"), dir.path().string());
    EXPECT_EQ(fwtest::readFile(path).substr(0, 2), "\xFF\xD8") << "JPEG data under a .png name";
    EXPECT_EQ(settings->headImagePath(), path);
    settings->saveImage(*image, "b", std::nullopt, dir.path().string());
    // A PNG file starts with one byte that is not text, followed by the letters PNG, so the
    // comparison begins at index 1. No type at all means PNG.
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
    // Cancel must not reach the server. Because the count is still 0, the single request expected
    // after the second question can only come from the confirmation.
    EXPECT_EQ(server->count("100071"), 0u);

    ASSERT_TRUE(driver.tap(*driver.findByText("退出账号")));
    driver.pressAlertButton("确定");
    driver.advance(1);
    ASSERT_TRUE(waitFor([&] { return server->count("100071") == 1; }));
    waitIdle();
    EXPECT_TRUE(loginStack->isVisible());
    // The login is presented over the settings screen and does not replace it.
    EXPECT_EQ(settings->presentedViewController(), loginStack.get());
    EXPECT_EQ(KQDataStorage::readLoginOutStatue(), "1");
    // Log-out resets the flag, so the next sign-in downloads its avatar again.
    EXPECT_EQ(KQProfileViewController::onceTime(), 0);
}

// The avatar transfer must take the storage settings of the session at hand: after a
// log-out, another account signs in on a server (as chosen on the server-address screen)
// that hands out another store, and its new avatar goes there, not to the first store.
TEST_F(KQProfileSetViewControllerTest, AfterALogOutAnotherAccountsAvatarGoesToItsOwnStore) {
    login();
    auto settings = openSettings();
    fwtest::Listener heard(
        { "head_UPLOAD_success", "head_UPLOAD_fail", "head_down_success", "notification_login_success_300130" });
    pick(*settings, { 300, 200 });
    ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_300130") == 1; }));
    waitIdle();
    ASSERT_EQ(heard.count("head_UPLOAD_success"), 1u);

    ASSERT_TRUE(driver.tap(*driver.findByText("退出账号")));
    driver.pressAlertButton("确定");
    driver.advance(1);
    ASSERT_TRUE(waitFor([&] { return server->count("100071") == 1; }));
    waitIdle();
    ASSERT_TRUE(loginShown());

    ObjectStoreOptions options;
    options.dataDirectory = storeDir.file("other");
    // This store knows only the second account's key and bucket. A transfer with the first
    // session's settings would fit neither.
    options.avatarKeys["portrait-key-id"] = { "portrait-secret", "portraits", "headimg" };
    options.boundBucket = "portraits";
    ObjectStore other(options);
    ASSERT_TRUE(other.start());
    // Starts from the first store's settings and replaces bucket, end point and both halves of the
    // key. The folder "headimg" stays, as the new key is limited to a folder of that name.
    auto config = serverConfig();
    config.objectStore.bucketName = "portraits";
    config.objectStore.endPoint = "http://127.0.0.1:" + std::to_string(other.port());
    config.objectStore.accessKey = "portrait-key-id";
    config.objectStore.secretKey = "portrait-secret";
    server = std::make_unique<fwtest::RoadServer>(config);
    // The new server listens on a port of its own, so the stored address has to follow before
    // anything is requested from it.
    KQDataStorage::saveIpPortInfo({ { "ip", "127.0.0.1" }, { "port", std::to_string(server->port()) } });
    // A fatal failure inside a helper only returns from the helper. The wrapper makes it end the
    // test too.
    ASSERT_NO_FATAL_FAILURE(fetchKey());

    auto loginScreen = KQLoginViewController::defaultMainViewController();
    // Emptied first, so that the typed number does not join what the first account may have left
    // in the field.
    loginScreen->mobileNumTextField()->setText("");
    typeInto(*loginScreen->mobileNumTextField(), fwtest::kOtherPhone);
    loginScreen->screteTextField()->setText("");
    typeInto(*loginScreen->screteTextField(), "demo5678");
    ASSERT_TRUE(driver.tap(*driver.findByText("登录")));
    // The counts belong to the new server object and start at zero, so 1 is the second account's
    // sign-in alone.
    ASSERT_TRUE(waitFor([&] { return server->count("200111") == 1; })) << "the other account is in";
    waitIdle();
    driver.advance(1);
    ASSERT_FALSE(loginShown());
    EXPECT_EQ(KQDataStorage::readInfo("uname"), fwtest::kOtherPhone);

    // Taken after the second sign-in and right before the pick, so the first account's own traffic
    // is not held against the comparison below.
    const int firstStoreRequests = store->requestCount();
    settings = openSettings();
    pick(*settings, { 200, 300 });
    // The listener has been counting since the first account, so the second transfer brings the
    // totals to 2.
    ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_300130") == 2; }));
    waitIdle();
    EXPECT_EQ(heard.count("head_UPLOAD_success"), 2u);
    EXPECT_EQ(store->requestCount(), firstStoreRequests) << "nothing went to the first account's store";
    EXPECT_GT(other.requestCount(), 0);
    const std::string address = lastRequest("100041")["headImg"];
    // A search backwards from position 0 can match only at the start, so this checks that the
    // address begins with the new store's bucket, port and folder.
    EXPECT_EQ(address.rfind("http://portraits.127.0.0.1:" + std::to_string(other.port()) + "/headimg/", 0), 0u)
        << address;

    // Fetched back from the second store by another installation of that account.
    const std::string avatar = KQProfileViewController::downHeadImgPath() + fwtest::kOtherPhone + ".png";
    // Lets the rename of the picked file happen before the removal, or the renamed file would
    // appear afterwards and pass for a downloaded one.
    driver.advance(0.2);
    std::filesystem::remove(avatar);
    KQProfileViewController::setOnceTime(0);
    KQProfileViewController::downloadHeadImage();
    ASSERT_TRUE(waitFor([&] { return heard.count("head_down_success") == 1; }));
    EXPECT_TRUE(ui::Image::fromFile(avatar));
    waitIdle();
    // Stopped only when nothing is under way any more, since this store is local to the test and
    // not covered by TearDown.
    other.stop();
}

// Editing the QQ lifts the form only by what the keyboard would cover of the field, on
// every phone: not at all where the field is clear of it. A tap on the form ends the
// editing, which lets the form down again and takes the typed number. An edit that types
// nothing keeps the number and shows it again.
TEST_F(KQProfileSetViewControllerTest, TheKeyboardLiftsTheFieldClearOfItAndATapOnTheFormPutsItAway) {
    login();
    KQDataStorage::saveInfo(std::string("10001"), "qq");
    for (const ui::Size size : { ui::Size { 320, 480 }, ui::Size { 320, 568 }, ui::Size { 375, 667 } }) {
        SCOPED_TRACE(size.height);
        ui::Screen::main().configure(size, 2);
        window->setFrame({ { 0, 0 }, size });
        auto settings = openSettings();
        ui::ScrollView& form = *settings->scrollViewBack();
        ui::View& content = *settings->viewContent();
        // The resting frame is what each round must return to.
        const ui::Rect rest = form.frame();
        ASSERT_EQ(rest.y(), 0);
        EXPECT_TRUE(content.gestureRecognizers().empty());
        auto qq = std::dynamic_pointer_cast<KQProfileSetCell>(settings->tableView()->cellForRowAtIndexPath({ 0, 3 }));
        ASSERT_TRUE(qq);
        const ui::TextField& field = *qq->textField();
        // Measured in window coordinates while the form is at rest. Together with the keyboard's
        // top it gives the expected lift for this phone.
        const double fieldFoot = field.convertRect(field.bounds(), nullptr).maxY();
        const double keyboardTop = size.height - ui::Keyboard::kHeight;
        // A spot of the form that is no control: the account row's title.
        const auto formSpot = [&] {
            // Looked up at each call, because the form may be lifted and the title then stands
            // higher than at rest.
            auto title = driver.findByText("账户：");
            return title ? title->convertRect(title->bounds(), nullptr).center() : ui::Point {};
        };

        // The empty round comes first, while the row still holds the stored number. The second one
        // replaces it.
        for (const std::string typed : { "", "20002" }) {
            SCOPED_TRACE("typed \"" + typed + "\"");
            ASSERT_TRUE(driver.tap(*driver.findByText("QQ：")));
            driver.advance(1);
            ASSERT_TRUE(ui::Keyboard::shared().isVisible());
            // A field whose foot lies 30 points below the keyboard's top lifts the form to y -30,
            // one that ends above it leaves the form at 0.
            EXPECT_DOUBLE_EQ(form.frame().y(), -std::max(0.0, fieldFoot - keyboardTop));
            EXPECT_LE(field.convertRect(field.bounds(), nullptr).maxY(), keyboardTop) << "the field shows whole";
            // The form grows by as much as its top moves up: at y -30 it is 30 points taller.
            EXPECT_DOUBLE_EQ(form.frame().maxY(), rest.maxY()) << "the bottom stays";
            // The tap recognizer exists only during the editing, so at other times a tap on the
            // form is left to the rows.
            EXPECT_EQ(content.gestureRecognizers().size(), 1u);
            // Nothing wrong, also in what the check tries: a tap beside the field puts the
            // keyboard away and the field is given the focus again at once.
            for (const auto& problem : driver.layoutProblems()) {
                ADD_FAILURE() << problem;
            }
            if (!typed.empty()) {
                ASSERT_TRUE(driver.typeText(typed));
            }

            ASSERT_TRUE(driver.tapAt(formSpot()));
            driver.advance(1.2);
            EXPECT_FALSE(ui::Keyboard::shared().isVisible());
            EXPECT_EQ(form.frame(), rest);
            EXPECT_TRUE(content.gestureRecognizers().empty()) << "taps on the form no longer end editing";
            if (typed.empty()) {
                EXPECT_EQ(settings->dataSource()[3]->data(), "10001");
                // After an edit without input the number comes back as the placeholder and not as
                // the field's text, so the placeholder is what is read here.
                ASSERT_TRUE(qq->textField()->attributedPlaceholder());
                EXPECT_EQ(qq->textField()->attributedPlaceholder()->string(), "10001") << "not a blank row";
            }
        }
        EXPECT_EQ(settings->dataSource()[3]->data(), "20002");
        // The next phone starts with the empty round again, which expects the stored number to be
        // this one.
        KQDataStorage::saveInfo(std::string("10001"), "qq");
    }
    ui::Screen::main().configure({ 375, 667 }, 2);
}

// The birthday wheel opens on the row's date: the stored birthday, then the one confirmed;
// a date turned to and cancelled is not kept. Without a birthday it opens on today.
TEST_F(KQProfileSetViewControllerTest, TheBirthdayWheelOpensOnTheRowsDate) {
    login();
    KQDataStorage::saveInfo(std::string("1990-05-01"), "birthDay");
    auto settings = openSettings();
    const auto open = [&] {
        ASSERT_TRUE(driver.tap(*driver.findByText("生日：")));
        driver.advance(1);
        ASSERT_TRUE(settings->dateView());
    };
    // Formatted by the view's own function, so the comparison is by day and ignores the hours.
    const auto shown = [&] { return KQdateView::fixStringForDate(settings->dateView()->datePlicker()->date()); };
    const auto turnTo = [&](const char* day) {
        auto date = fnd::DateFormatter("yyyy-MM-dd").date(day);
        ASSERT_TRUE(date);
        settings->dateView()->datePlicker()->setDate(*date + 12 * 3600);
    };
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(shown(), "1990-05-01");
    // A leap day that differs from the stored birthday in year, month and day, so a wheel that
    // kept any part of the old date would show.
    ASSERT_NO_FATAL_FAILURE(turnTo("1992-02-29"));
    settings->dateView()->carryOutAction();
    driver.advance(1);
    EXPECT_EQ(settings->dataSource()[2]->data(), "1992-02-29");

    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(shown(), "1992-02-29");
    ASSERT_NO_FATAL_FAILURE(turnTo("2000-01-01"));
    // Closes the panel without handing its date to the row.
    settings->dateView()->hiddenViewAction();
    driver.advance(1);
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(shown(), "1992-02-29") << "the cancelled turn is not kept";
    settings->dateView()->hiddenViewAction();
    driver.advance(1);

    // Popped directly instead of through backAction, so the birthday confirmed above is not sent
    // as a change.
    settings->navigationController()->popViewController(false);
    KQDataStorage::saveInfo(std::nullopt, "birthDay");
    // A new screen is needed, as the old one's row already holds a date. With an empty row the
    // wheel has only today to open on.
    settings = openSettings();
    ASSERT_EQ(settings->dataSource()[2]->data(), "");
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(shown(), KQdateView::fixStringForDate(fnd::now()));
}

// The sex wheel as a person uses it: a swipe rests it on "女" (offset 44), cancel and a
// tap on the dimmed area leave the row, confirm takes the choice, and the wheel keeps its
// position between openings.
TEST_F(KQProfileSetViewControllerTest, TheSexWheelChoosesWhereItComesToRest) {
    login();
    KQDataStorage::saveInfo(std::string("1"), "sex");
    auto settings = openSettings();
    const auto open = [&] {
        ASSERT_TRUE(driver.tap(*driver.findByText("性别：")));
        driver.advance(1);
    };
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(settings->sexView());
    // The settings screen keeps the same panel between openings, so these references are used
    // through the whole test.
    KQSexView& panel = *settings->sexView();
    ui::ScrollView& wheel = *panel.scrollView();
    ASSERT_TRUE(driver.drag(wheel, { 0, -70 }));
    driver.advance(1);
    // The wheel snaps to a row: a swipe of 70 points comes to rest at 44, the offset of "女", with
    // "男" at 0.
    EXPECT_DOUBLE_EQ(wheel.contentOffset().y, 44);
    // The panel's index runs against the wheel and is not the stored code: "女" at offset 44 has
    // index 0 and code 2, "男" at offset 0 has index 1 and code 1.
    EXPECT_EQ(panel.index(), 0);

    ASSERT_TRUE(driver.tap(*driver.findByText("取消")));
    driver.advance(1);
    EXPECT_EQ(settings->dataSource()[1]->data(), "男") << "cancel leaves the row";
    EXPECT_DOUBLE_EQ(panel.frame().y(), ui::Screen::main().bounds().height()) << "slid away";

    ASSERT_NO_FATAL_FAILURE(open());
    // The cancelled choice was not taken into the row, yet the wheel stays on it, so confirming
    // without another swipe now chooses "女".
    EXPECT_DOUBLE_EQ(wheel.contentOffset().y, 44) << "as it was left";
    ASSERT_TRUE(driver.tap(*driver.findByText("确定")));
    driver.advance(1);
    EXPECT_EQ(settings->dataSource()[1]->data(), "女");

    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(driver.drag(wheel, { 0, 70 }));
    driver.advance(1);
    EXPECT_DOUBLE_EQ(wheel.contentOffset().y, 0);
    EXPECT_EQ(panel.index(), 1);
    // The wheel already rests on "男" again, so the unchanged row below shows that this tap closes
    // the panel without confirming.
    ASSERT_TRUE(driver.tapAt({ 100, 150 })) << "the dimmed area";
    driver.advance(1);
    EXPECT_EQ(settings->dataSource()[1]->data(), "女") << "the dimmed area only closes";
    EXPECT_DOUBLE_EQ(panel.frame().y(), ui::Screen::main().bounds().height());
}

TEST(KQProfileSetViewControllerRules, SexTextAndCode) {
    // Only no value, an empty text and "0" count as not given. "1" is "男", and whatever else is
    // stored reads as "女", even "x".
    const std::pair<std::optional<std::string>, const char*> shown[] = {
        { std::nullopt, "" }, { "", "" }, { "0", "" }, { "1", "男" }, { "2", "女" }, { "x", "女" },
    };
    for (const auto& [stored, text] : shown) {
        EXPECT_EQ(KQProfileSetViewController::sexText(stored), text) << stored.value_or("(none)");
    }
    EXPECT_EQ(KQProfileSetViewController::sexCode("男"), "1");
    EXPECT_EQ(KQProfileSetViewController::sexCode("女"), "2");
    // An empty row gives an empty code. A stored "0" therefore comes back as "" and not as "0", so
    // the two must not be taken for a change when the screen is left.
    EXPECT_EQ(KQProfileSetViewController::sexCode(""), "");
}

} // namespace
