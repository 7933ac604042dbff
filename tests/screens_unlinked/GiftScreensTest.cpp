/*
 * Checks the screens that give a flow package to another phone number: the two-step gift, the
 * one-page gift and the form with a list of receivers. The tests press through the alerts in the
 * order a user meets them, then look at request 200021 to see what was sent, or that nothing was.
 * The alert helper also closes the alert it reads, so each alert has to be answered before the
 * next press. Packages are looked up in the account that is logged in, so the login comes first.
 */
#include "tests/screens_unlinked/UnlinkedFixture.h"
#include "tests/support/TestSupport.h"

#include "screens/unlinked/FlowPackageCell.h"
#include "screens/unlinked/KQFlowPackageView.h"
#include "screens/unlinked/KQFlowPresentNewController.h"
#include "screens/unlinked/KQFlowPresentViewController.h"
#include "screens/unlinked/KQFlowStockTwoView.h"
#include "screens/unlinked/KQpresentNextViewController.h"
#include "screens/unlinked/KQpresentTwoViewController.h"

#include "platform/ui/AddressBook.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"

#include <filesystem>

namespace fwtest {
namespace {

class GiftScreensTest : public UnlinkedFixture {
protected:
    // The message of the alert on screen, pressed away with the button of that index.
    std::string answerAlert(size_t button = 0) {
        // The alert is taken before the button is pressed, because the press closes it. Without an
        // alert the caller gets a readable text, so a comparison fails with a clear message and no
        // null is dereferenced.
        auto alert = driver.currentAlert();
        if (!alert) {
            return "(no alert)";
        }
        driver.pressAlertButton(button);
        return alert->message;
    }

    // False covers both a label that is not found and a tap that does not succeed.
    bool tapLabel(const std::string& label) {
        auto view = driver.findByLabel(label);
        return view && driver.tap(*view);
    }

    // Types the text into the field as a user does.
    void typeInto(ui::TextField& field, const std::string& text) {
        field.setText("");
        // An ASSERT in a helper ends the helper and not the test, so a failed tap is reported
        // while the caller goes on.
        ASSERT_TRUE(driver.tap(field));
        ASSERT_TRUE(driver.typeText(text));
    }

    // Looks for the package by its code, not its size, since a list may hold several packages of
    // one size.
    static bool holds(const KQflowStockList& list, const std::string& code) {
        for (const auto& package : list) {
            if (package->code == code) {
                return true;
            }
        }
        return false;
    }

    // Whether the account of the phone holds a package of the code.
    bool accountHolds(const std::string& phone, const std::string& password, const std::string& code) {
        login(phone, password);
        for (const auto& item : packages()) {
            if (item.value("code", "") == code) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(GiftScreensTest, TwoStepGiftReachesTheReceiverAndLeavesTheChoosingScreen) {
    login();
    auto item = package("1", "1024");
    ASSERT_FALSE(item.is_null());
    auto screen = std::make_shared<KQpresentTwoViewController>();
    show(screen);
    waitShown();
    EXPECT_TRUE(stack->isNavigationBarHidden());

    // Pressed with nothing chosen yet, to see the alert that the later presses are compared with.
    ASSERT_TRUE(tapText("立即赠送"));
    EXPECT_EQ(answerAlert(), "请选择一个流量包");
    ASSERT_TRUE(tapText("1G"));
    // Changes to another tab and back. The package looks the same afterwards but has to be chosen
    // again, so a choice can't outlive the list it was made in.
    ASSERT_TRUE(tapLabel("赠电信流量"));
    ASSERT_TRUE(tapText("立即赠送"));
    EXPECT_EQ(answerAlert(), "请选择一个流量包") << "a tab change clears the choice";
    ASSERT_TRUE(tapLabel("赠移动流量"));
    ASSERT_TRUE(tapText("1G"));
    ASSERT_TRUE(tapText("立即赠送"));
    advance(1);
    // The cast checks that the second step is the screen on top. ASSERT follows because the
    // pointer is used from here on.
    auto* next = dynamic_cast<KQpresentNextViewController*>(stack->topViewController());
    ASSERT_TRUE(next);
    EXPECT_EQ(next->code(), item["code"]);
    EXPECT_EQ(next->isp(), "1");
    EXPECT_TRUE(shows("1024MB"));
    // The first step hides the navigation bar and the second one needs it back.
    EXPECT_FALSE(stack->isNavigationBarHidden());

    Listener heard({ "presentOk", "notification_flow_changed" });
    typeInto(*next->textField(), kTelecomPhone);
    ASSERT_TRUE(tapText("确认"));
    // Button 1 declines the question and button 0 further down accepts it. The declined round
    // comes first, so it can be shown that neither a request nor a notification came of it.
    EXPECT_EQ(answerAlert(1), "你确定是这个手机号码?");
    waitIdle();
    EXPECT_TRUE(server->requests("200021").empty()) << "a receiver not confirmed is sent nothing";
    EXPECT_TRUE(heard.names().empty());
    ASSERT_TRUE(tapText("确认"));
    EXPECT_EQ(answerAlert(0), "你确定是这个手机号码?");
    waitIdle();
    advance(1);
    auto sent = lastRequest("200021");
    EXPECT_EQ(sent.value("flowId", ""), item["code"]);
    EXPECT_EQ(sent.value("receiver", ""), kTelecomPhone);
    // Exactly these two are heard, the gift's success before the change of flow.
    EXPECT_EQ(heard.names(), (std::vector<std::string> { "presentOk", "notification_flow_changed" }));
    EXPECT_EQ(stack->topViewController(), screen.get());
    EXPECT_FALSE(holds(screen->lists().MobileArray, item["code"]));
    // The table's own list must shrink along with the stock list, or the gifted package could
    // still be tapped.
    EXPECT_EQ(screen->flowStockTwoView()->arrFlow().size(), screen->lists().MobileArray.size());
    ASSERT_TRUE(tapText("立即赠送"));
    EXPECT_EQ(answerAlert(), "请选择一个流量包") << "the choice went with the package";

    // The receiver holds a package of that size from the sender now.
    login(kTelecomPhone, kTelecomPassword);
    bool received = false;
    for (const auto& held : packages()) {
        // Size and sender are both compared, because the receiver may already hold a package of
        // 1024 from elsewhere.
        received = received || (held.value("volume", "") == "1024" && held.value("from", "") == kPhone);
    }
    EXPECT_TRUE(received);
}

TEST_F(GiftScreensTest, ReceiverStepChecksTheNumberBeforeItAsks) {
    login();
    auto item = package("1");
    ASSERT_FALSE(item.is_null());
    auto next = std::make_shared<KQpresentNextViewController>();
    next->setCode(item["code"]);
    next->setFlowNum(item["volume"]);
    show(next);

    struct Case {
        const char* typed;
        const char* message;
        size_t button; // 取消 in the confirmation
    };
    // Ten digits are refused, and so is a complete number followed by a space: the text is checked
    // as it stands, without trimming. The last case passes the format check and reaches the
    // question, which button 1 declines.
    for (const Case& c :
         { Case { "", "请输入要转赠送的手机号码", 0 }, Case { "1891234567", "输入的手机号码格式不正确", 0 },
           Case { "18912345678 ", "输入的手机号码格式不正确", 0 },
           Case { "17012345678", "你确定是这个手机号码?", 1 } }) {
        next->textField()->setText(c.typed);
        ASSERT_TRUE(tapText("确认"));
        EXPECT_EQ(answerAlert(c.button), c.message) << "\"" << c.typed << "\"";
    }
    waitIdle();
    EXPECT_EQ(server->count("200021"), 0u) << "取消 sends nothing";
    EXPECT_EQ(stack->topViewController(), next.get());
}

TEST_F(GiftScreensTest, ReceiverStepTakesThePickedValueAsDigitsAndLiftsOnSmallScreens) {
    // One person with two numbers, written with brackets, a hyphen and spaces. The test picks the
    // one at index 1, so "189-1234 5678" must arrive in the field as 18912345678.
    nlohmann::json contacts = nlohmann::json::array(
        { { { "firstName", "三" }, { "lastName", "张" }, { "phones", { "(010) 1234", "189-1234 5678" } } } });
    writeFile(ui::AddressBook::jsonPath(), contacts.dump());
    useScreen({ 320, 568 });
    auto next = std::make_shared<KQpresentNextViewController>();
    next->setCode("x");
    show(next);
    ASSERT_TRUE(tapLabel("通讯录"));
    ASSERT_TRUE(driver.pickPerson("张三", 1));
    EXPECT_EQ(next->textField()->text(), "18912345678");
    EXPECT_EQ(driver.topViewController().get(), next.get());

    // The address book is a file outside the fixture's screens. It is removed so that later tests
    // don't find this contact.
    std::filesystem::remove(ui::AddressBook::jsonPath());

    // The view rises for the keyboard by 70 points at a height of 568, by 130 at 480.
    const std::pair<ui::Size, double> lifts[] = { { { 320, 568 }, 70 }, { { 320, 480 }, 130 }, { { 375, 667 }, 0 } };
    for (const auto& [size, lift] : lifts) {
        SCOPED_TRACE(size.height);
        // The earlier page leaves the stack before the screen size changes, so each size is
        // measured on a newly made page.
        stack->popToRootViewController(false);
        useScreen(size);
        next = std::make_shared<KQpresentNextViewController>();
        show(next);
        // The resting place is read before the field gets the focus. The lift is checked against
        // it, whatever the bar above the view takes up.
        const double restY = next->view()->frame().y();
        ASSERT_TRUE(driver.tap(*next->textField()));
        advance(0.5);
        EXPECT_DOUBLE_EQ(next->view()->frame().y(), restY - lift);
        // Ends the editing, which must bring the view back to the very same place.
        next->tapOne();
        advance(0.5);
        EXPECT_DOUBLE_EQ(next->view()->frame().y(), restY);
    }
}

TEST_F(GiftScreensTest, OnePageGiftChecksInOrderAndGiftsTheChosenPackage) {
    login(kTelecomPhone, kTelecomPassword);
    auto screen = std::make_shared<KQFlowPresentNewController>();
    show(screen);
    waitShown();

    ASSERT_TRUE(tapText("联通")); // the telecom account holds no China Unicom package
    // A valid number is filled in, so the alert can't be about the number and must come from the
    // empty list of packages.
    screen->textField()->setText(kPhone);
    ASSERT_TRUE(tapText("立即赠送"));
    EXPECT_EQ(answerAlert(), "目前没有可选流量包，去别处看看吧!");

    // Ten digits typed and the field left: the format alert, and the field is emptied.
    typeInto(*screen->textField(), "1380013800");
    // Leaving the field checks the number by itself, without a press on the gift button. The
    // refused text is cleared, which the next steps rely on.
    screen->tapOne();
    EXPECT_EQ(answerAlert(), "输入的手机号码格式不正确");
    EXPECT_EQ(screen->textField()->text(), "");

    ASSERT_TRUE(tapText("电信"));
    ASSERT_TRUE(tapText("立即赠送"));
    // Number and package are both missing here, and the number is asked for first.
    EXPECT_EQ(answerAlert(), "请输入对方的手机号码");
    screen->textField()->setText("14712345678");
    ASSERT_TRUE(tapText("立即赠送"));
    EXPECT_EQ(answerAlert(), "请选择一个流量包");
    auto item = package("2", "500");
    ASSERT_TRUE(tapText("500M"));
    EXPECT_EQ(screen->sumLabel()->text(), "500M");
    // Eleven digits, yet not accepted: the check looks at more than the length.
    screen->textField()->setText("12345678901");
    ASSERT_TRUE(tapText("立即赠送"));
    EXPECT_EQ(answerAlert(), "您输入的不是手机号码");
    screen->textField()->setText(kPhone);
    ASSERT_TRUE(tapText("立即赠送"));
    EXPECT_EQ(answerAlert(0), "您确定是这个手机号码?");
    waitIdle();
    EXPECT_EQ(lastRequest("200021").value("flowId", ""), item["code"]);
    // After a success the page stays open, so the package, the sum and the chosen code must all be
    // cleared. A second press could otherwise send the same package again.
    EXPECT_FALSE(shows("500M"));
    EXPECT_EQ(screen->sumLabel()->text(), "");
    EXPECT_EQ(screen->chosenCode(), "");
    // The two steps of 0.3 seconds lie on either side of the half second: at 0.3 the message is
    // not there yet, at 0.6 it shows once.
    advance(0.3);
    EXPECT_EQ(countShown("流量转赠成功"), 0u);
    advance(0.3);
    EXPECT_EQ(countShown("流量转赠成功"), 1u) << "half a second after the answer";
    EXPECT_EQ(stack->topViewController(), screen.get()) << "the page stays";
}

TEST_F(GiftScreensTest, GiftFormRowsAndChecks) {
    login();
    auto screen = std::make_shared<KQFlowPresentViewController>();
    screen->setFlowId("p1");
    show(screen);
    auto form = screen->viewFlowPackageView();
    auto table = form->tableView();
    // With no added receivers the form has two rows, the number row of 91 points and a second one
    // of 275.
    ASSERT_EQ(table->numberOfRowsInSection(0), 2);
    EXPECT_DOUBLE_EQ(table->rectForRowAtIndexPath({ 0, 0 }).height(), 91);
    EXPECT_DOUBLE_EQ(table->rectForRowAtIndexPath({ 0, 1 }).height(), 275);

    auto field = form->prototypeCellPhoneNum()->textFieldPhoneNum();
    // The three refusals are an empty field, ten digits and the account's own number. No request
    // may follow from them, which is counted below.
    for (const auto& [typed, message] : std::vector<std::pair<std::string, std::string>> {
             { "", "请输入手机号码" }, { "1380013800", "不是有效手机号码" }, { kPhone, "不能转赠给自己" } }) {
        field->setText(typed);
        ASSERT_TRUE(tapText("转赠"));
        auto alert = driver.currentAlert();
        ASSERT_TRUE(alert) << typed;
        EXPECT_EQ(alert->title, "提示信息");
        EXPECT_EQ(answerAlert(), message);
    }
    ASSERT_TRUE(driver.tap(*form->prototypeCellPhoneNum()->button())) << driver.lastError();
    EXPECT_FALSE(driver.currentAlert()) << "the number row's button does nothing";
    waitIdle();
    EXPECT_EQ(server->count("200021"), 0u);

    field->setText(kTelecomPhone);
    ASSERT_TRUE(tapText("转赠"));
    waitIdle();
    EXPECT_EQ(lastRequest("200021").value("receiver", ""), kTelecomPhone);
    EXPECT_EQ(lastRequest("200021").value("flowId", ""), "p1");
    dismissAlerts(); // the server refuses the unknown package

    // Every added number has a row of its own.
    auto cell = form->prototypeCellPhoneNum();
    // Each number is entered in both fields, the number and its repetition, and the add handler is
    // called directly.
    for (const char* number : { "13012345678", "15912345678" }) {
        cell->textFieldPhoneNum()->setText(number);
        cell->textFieldPhoneNumAgain()->setText(number);
        cell->buttNewAddDidClicked();
    }
    cell->textFieldPhoneNum()->setText("13012345678");
    cell->textFieldPhoneNumAgain()->setText("13012345678");
    // The two fields agree, so the refusal comes from the number being in the list already.
    EXPECT_FALSE(cell->checkPhoneNumValid()) << "a number already listed";
    driver.settle();
    // The two fixed rows plus two added numbers. The new rows go in after the number row, so index
    // 1 is now an added one, 34 points high instead of 275.
    ASSERT_EQ(table->numberOfRowsInSection(0), 4);
    EXPECT_DOUBLE_EQ(table->rectForRowAtIndexPath({ 0, 1 }).height(), 34);
    // Either finding will do, because the row may lie outside the visible part of the table.
    EXPECT_TRUE(shows("13012345678") || driver.findCellByText("13012345678"));
    auto first = std::dynamic_pointer_cast<FlowPackageNewDataCell>(table->cellForRowAtIndexPath({ 0, 1 }));
    auto second = std::dynamic_pointer_cast<FlowPackageNewDataCell>(table->cellForRowAtIndexPath({ 0, 2 }));
    ASSERT_TRUE(first && second);
    // Two rows must not share one cell object, or both would show the number set last.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->textFieldPhoneNum()->text(), "13012345678");
    EXPECT_EQ(second->textFieldPhoneNum()->text(), "15912345678");
}

} // namespace
} // namespace fwtest
