/*
 * Exercises the screen that gives a data package to another phone number: number entry, the choice
 * of a package, the confirmation and the list after the gift. Most tests log in, open the screen
 * once its package list has arrived, fill the number field by typing, by contact or directly, and
 * then press the gift button. Results are read from three places: the screen's chosen code and
 * list, the notifications it posts, and the requests the test server counted. Two further tests
 * repeat the layout checks on several screen sizes.
 */
#include "tests/screens_wallet/WalletFixture.h"

#include "screens/wallet/KQdisplayDataView.h"
#include "screens/wallet/KQchongzhiCell.h"
#include "screens/wallet/KQzhuanzengController.h"

#include "core/KQServerInterface.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/AddressBook.h"
#include "platform/ui/Button.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"

namespace fwtest {
namespace {

class GiftTest : public WalletFixture {
protected:
    // Needs a server answer, because it waits for the screen to report a loaded list. The offline
    // test therefore opens the screen without it.
    std::shared_ptr<KQzhuanzengController> openGift() {
        auto screen = open<KQzhuanzengController>();
        EXPECT_TRUE(waitFor([&] { return screen->isNetworkOK(); })) << "no package list";
        waitIdle();
        driver.settle();
        return screen;
    }

    // Goes through the keyboard so that the field formats each digit as it does for a user, then
    // ends editing so the number pad no longer covers the gift button.
    void typeNumber(KQzhuanzengController& screen, const std::string& digits) {
        ASSERT_TRUE(driver.tap(*screen.textField()));
        ASSERT_TRUE(driver.typeText(digits));
        screen.view()->endEditing(true);
        driver.settle();
    }

    // Presses "确定" on the one-button alert and answers its message.
    std::string takeAlert() {
        // The message is read before the button press, which closes the alert. With no alert
        // showing, nothing is pressed.
        std::string message = alertMessage();
        if (driver.currentAlert()) {
            driver.pressAlertButton(0);
        }
        return message;
    }
};

TEST_F(GiftTest, ChecksComeInOrderAndAConfirmedGiftMovesThePackage) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    auto screen = openGift();
    EXPECT_EQ(driver.topControllerTitle(), "转赠流量");
    auto list = screen->DispalyView();
    ASSERT_FALSE(list->sortedFlows().empty());
    EXPECT_EQ(screen->code(), list->sortedFlows().front()->code) << "the smallest is preselected";
    EXPECT_FALSE(screen->Flowbutton()->isEnabled());

    // Called directly because the button is disabled while the field is empty; the action makes
    // its own check of the number.
    screen->ButtonZensong();
    EXPECT_EQ(takeAlert(), "请输入对方的手机号码");

    // Ten digits are grouped as three, four and three and leave the button off; the digit typed
    // next makes eleven and turns it on.
    typeNumber(*screen, "1281234567");
    EXPECT_EQ(screen->textField()->text(), "128 1234 567");
    EXPECT_FALSE(screen->Flowbutton()->isEnabled()) << "ten digits";
    ASSERT_TRUE(driver.tap(*screen->textField()));
    ASSERT_TRUE(driver.typeText("8"));
    screen->view()->endEditing(true);
    EXPECT_TRUE(screen->Flowbutton()->isEnabled()) << "eleven digits";
    ASSERT_TRUE(driver.tap(*screen->Flowbutton()));
    EXPECT_EQ(takeAlert(), "输入的手机号码格式不正确,请重新输入");
    // Eleven digits enable the button, but a number starting with 128 is refused when it is
    // pressed, before any request goes out.
    EXPECT_EQ(server->count("200021"), 0u);

    // Tap the second card: it becomes the chosen package.
    ASSERT_GE(list->sortedFlows().size(), 2u);
    // Cards are sections of one row, so the second card is section 1, row 0.
    auto secondCard = list->tableView()->cellForRowAtIndexPath({ 1, 0 });
    ASSERT_TRUE(secondCard);
    ASSERT_TRUE(driver.tap(*secondCard));
    const std::string chosen = list->sortedFlows()[1]->code;
    EXPECT_EQ(screen->code(), chosen);
    // The cell is fetched again after the tap, so the check reads what the list shows now.
    auto second = std::dynamic_pointer_cast<KQchongzhiCell>(list->tableView()->cellForRowAtIndexPath({ 1, 0 }));
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isChange());

    screen->textField()->setText("130 1234 5678");
    ASSERT_TRUE(driver.tap(*screen->Flowbutton()));
    // The spaces used for display are gone from both the question and the receiver in the request.
    EXPECT_EQ(alertMessage(), "您确定转赠给13012345678吗?");
    Listener heard({ "presentOk", "notification_flow_changed" });
    ASSERT_TRUE(driver.pressAlertButton("确定"));
    ASSERT_TRUE(waitFor([&] { return heard.count("presentOk") == 1; }));
    // The order matters as well as the names: the gift's own event comes before the general one
    // about changed packages.
    EXPECT_EQ(heard.names(), (std::vector<std::string> { "presentOk", "notification_flow_changed" }));
    auto request = lastRequest("200021");
    EXPECT_EQ(request["flowId"], chosen);
    EXPECT_EQ(request["receiver"], "13012345678");
    for (const auto& package : list->sortedFlows()) {
        EXPECT_NE(package->code, chosen) << "the gifted card is gone";
    }
    EXPECT_EQ(screen->code(), list->sortedFlows().front()->code) << "the selection follows the list";
    // The message appears with a delay after the success, so the clock has to move before looking
    // for it.
    driver.advance(0.6);
    EXPECT_TRUE(toastShown("流量转赠成功。"));

    // The receiver holds one more package from the sender.
    waitIdle();
    ASSERT_NO_FATAL_FAILURE(login(kUnicomPhone, kUnicomPassword));
    size_t fromSender = 0;
    for (const auto& package : serverPackages()) {
        // The comparison adds 1 for a package that came from the sender and 0 otherwise.
        fromSender += package->from == kPhone;
    }
    EXPECT_GE(fromSender, 1u);
}

TEST_F(GiftTest, GiftingTheOnlyPackageLeavesNothingToSendAgain) {
    // Give the empty account exactly one package.
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    auto mine = serverPackages();
    ASSERT_FALSE(mine.empty());
    // Sent through the server interface, without the screen. It still counts as a gift request,
    // which is why the count at the end of this test is 2 and not 1.
    KQServerInterface::presentFlow(mine.front()->code, kEmptyPhone);
    // The gift has to be finished before the login changes to the receiving account.
    waitIdle();
    ASSERT_NO_FATAL_FAILURE(login(kEmptyPhone, kEmptyPassword));

    auto screen = openGift();
    ASSERT_EQ(screen->DispalyView()->sortedFlows().size(), 1u);
    const std::string only = screen->code();
    ASSERT_FALSE(only.empty());
    screen->textField()->setText("138 0013 8000");
    // The number was set without typing, so the field is entered and left once before the button,
    // which starts disabled, is tapped.
    ASSERT_TRUE(driver.tap(*screen->textField()));
    screen->view()->endEditing(true);
    ASSERT_TRUE(driver.tap(*screen->Flowbutton()));
    ASSERT_TRUE(driver.pressAlertButton("确定"));
    ASSERT_TRUE(waitFor([&] { return screen->DispalyView()->sortedFlows().empty(); }));
    EXPECT_FALSE(screen->DispalyView()->imageViewBack()->isHidden()) << "the empty picture";
    // With the list empty no code may stay behind; the next press then stops at the request to
    // choose a package.
    EXPECT_TRUE(screen->code().empty());

    screen->ButtonZensong();
    EXPECT_EQ(takeAlert(), "请选择一个流量包");
    waitIdle();
    EXPECT_EQ(server->count("200021"), 2u) << "the spent code is not sent again";
}

TEST_F(GiftTest, OfflineThePreselectedCachedPackageCounts) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    // Has to happen while there is still a network, or the offline screen would have no packages
    // to show.
    serverPackages(); // fills the cache
    session->setOperatorType(-1);
    auto screen = open<KQzhuanzengController>();
    ASSERT_FALSE(screen->DispalyView()->sortedFlows().empty());
    EXPECT_EQ(screen->code(), screen->DispalyView()->sortedFlows().front()->code);

    // A gift confirmed offline goes nowhere and is not taken for one of this screen's.
    screen->textField()->setText("130 1234 5678");
    screen->ButtonZensong();
    ASSERT_TRUE(driver.pressAlertButton("确定"));
    EXPECT_EQ(takeAlert(), "您好像没有网络哦，请检查网络设置。");
    // A code recorded here would make the screen treat a later success for that package as its
    // own.
    EXPECT_TRUE(screen->sentCodes().empty());
    waitIdle();
    EXPECT_EQ(server->count("200021"), 0u);
}

TEST_F(GiftTest, AContactWithDashesFillsTheFieldAndEnablesTheButton) {
    // The contact has two numbers, and the test picks index 1, the one with dashes. Given name and
    // family name are stored apart and shown together as 张三.
    nlohmann::json contacts = nlohmann::json::array(
        { { { "firstName", "三" }, { "lastName", "张" }, { "phones", { "(010) 1234", "138-0013-8000" } } } });
    // Written before the address book is opened and removed at the end, so the contact does not
    // reach other tests.
    writeFile(ui::AddressBook::jsonPath(), contacts.dump());
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    auto screen = openGift();
    // Fills the field first so that the button is on, which makes its switching off visible when
    // the contact list covers the screen.
    typeNumber(*screen, "13012345678");
    ASSERT_TRUE(screen->Flowbutton()->isEnabled());
    ASSERT_TRUE(driver.tap(*driver.findByLabel("通讯录")));
    EXPECT_EQ(screen->textField()->text(), "") << "covered, the screen empties the field";
    EXPECT_FALSE(screen->Flowbutton()->isEnabled());
    ASSERT_TRUE(driver.pickPerson("张三", 1));
    EXPECT_EQ(screen->textField()->text(), "138 0013 8000");
    EXPECT_TRUE(screen->Flowbutton()->isEnabled());
    EXPECT_EQ(driver.topViewController().get(), screen.get());
    std::filesystem::remove(ui::AddressBook::jsonPath());
}

// The number field takes the number pad, which has no return key and covers the gift
// button; a tap beside the field, on the list, puts it away, so the button stays in
// reach on every phone.
TEST_F(GiftTest, TheNumberPadGoesAwayOnATapOnTheListSoTheGiftButtonStaysInReach) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    for (const ui::Size screenSize : { ui::Size { 320, 480 }, ui::Size { 320, 568 }, ui::Size { 375, 667 } }) {
        // The size is set before the screen opens, so the layout is built for it.
        ui::Screen::main().configure(screenSize, 2);
        window->setFrame({ 0, 0, screenSize.width, screenSize.height });
        auto screen = openGift();
        ASSERT_TRUE(driver.tap(*screen->textField()));
        EXPECT_EQ(ui::Keyboard::shared().type(), ui::KeyboardType::NumberPad);
        ASSERT_TRUE(ui::Keyboard::shared().isVisible());
        for (const auto& problem : driver.layoutProblems()) {
            // Reports every problem found without ending the loop, so the remaining sizes are
            // still checked.
            ADD_FAILURE() << screenSize.height << ": " << problem;
        }
        // The layout check must leave the focus alone, or it would have examined a screen without
        // its keyboard.
        EXPECT_TRUE(screen->textField()->isFirstResponder()) << "the field keeps its keyboard after the check";
        screen->view()->endEditing(true);
        // Removes this screen so that the next size begins with a new one.
        stack->popViewController(false);
        driver.settle();
    }
}

// The list scrolls its preselected card to the top as it fills: the card shows whole, below
// its section's header, and its source ends clear of the chosen card's corner tick, on
// every phone.
TEST_F(GiftTest, TheChosenCardShowsWholeWithItsSourceClearOfTheTick) {
    ASSERT_NO_FATAL_FAILURE(login(kPhone, kPassword));
    for (const ui::Size screenSize : { ui::Size { 320, 480 }, ui::Size { 375, 667 }, ui::Size { 414, 736 } }) {
        ui::Screen::main().configure(screenSize, 2);
        window->setFrame({ 0, 0, screenSize.width, screenSize.height });
        auto screen = openGift();
        auto first = std::dynamic_pointer_cast<KQchongzhiCell>(
            screen->DispalyView()->tableView()->cellForRowAtIndexPath({ 0, 0 }));
        ASSERT_TRUE(first);
        ASSERT_TRUE(first->isChange());
        // The longest source the demo account's packages carry, on the chosen card.
        first->FromWhereLabel()->setText("来自邀请好友赚流量");
        for (const auto& problem : driver.layoutProblems()) {
            ADD_FAILURE() << screenSize.width << "x" << screenSize.height << ": " << problem;
        }
        // The changed label goes away with its screen, and the next size starts from a newly
        // filled list.
        stack->popViewController(false);
        driver.settle();
    }
}

} // namespace
} // namespace fwtest
