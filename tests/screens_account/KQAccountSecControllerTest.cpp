/*
 * Drives the password-change screen from its three rows to the requests it sends. The pattern is
 * tested on its own first; the fixture tests then fill the rows through submit, read the alert
 * that answers, and follow an accepted change through the logout to a new login with the new
 * password. They also cover the layout at four phone heights and the messages for empty rows.
 */
#include "tests/screens_account/AccountFixture.h"

#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "screens/account/KQAccountSecController.h"
#include "screens/account/KQLoginViewController.h"

namespace {

using fwtest::kPassword;

TEST(KQAccountSecPatternTest, NewPasswordsOfSixToSixteenAsciiCharactersPass) {
    // Lengths are tried on both sides of each limit: 5 and 6 characters, 16 and 17. The other
    // refused entries, apart from the empty one, have an allowed length, so a single kind of
    // character decides them: "abc 123" has seven characters and fails for its blank alone.
    const std::pair<const char*, bool> cases[] = {
        { "abc123", true },
        { "abc:1;", true }, // the range ")-=" admits the colon and the semicolon
        { "A@!#$%^&*.,?`", true },
        { "a\\b|c~<>/_+-=()", true },
        { "abcdefghijklmnop", true },   // 16
        { "abcdefghijklmnopq", false }, // 17
        { "abc12", false },
        { "abc 123", false },
        { "abc\"123", false },
        { "abc'123", false },
        { "abc[123]", false },
        { "abc{123}", false },
        { "密码abcdef", false },
        { "", false },
    };
    for (auto [password, passes] : cases) {
        EXPECT_EQ(KQAccountSecController::passwordMatches(password), passes) << password;
    }
}

class KQAccountSecControllerTest : public fwtest::AccountFixture {
protected:
    // Null when the cell is of another type or not there; submit checks for that before it uses
    // the fields.
    std::shared_ptr<KQAccountSecCell> row(KQAccountSecController& screen, int64_t index) {
        return std::dynamic_pointer_cast<KQAccountSecCell>(screen.tableView()->cellForRowAtIndexPath({ 0, index }));
    }

    // Types into the three rows and confirms while the last field still edits.
    void submit(KQAccountSecController& screen, const std::string& old, const std::string& fresh,
                const std::string& again) {
        const std::string texts[] = { old, fresh, again };
        for (int64_t i = 0; i < 3; ++i) {
            auto cell = row(screen, i);
            ASSERT_TRUE(cell);
            // Emptied first because typing adds to what an earlier submit left in the row.
            cell->textField()->setText("");
            typeInto(*cell->textField(), texts[i]);
        }
        ASSERT_TRUE(driver.tap(*driver.findByText("确认")));
    }
};

TEST_F(KQAccountSecControllerTest, ChecksThenChangesAndLogsOut) {
    login();
    auto screen = std::make_shared<KQAccountSecController>();
    auto stack = showInStack(screen);
    EXPECT_EQ(screen->title(), "修改密码");
    EXPECT_EQ(row(*screen, 0)->textField()->placeholder(), "请输入原密码");
    EXPECT_EQ(row(*screen, 2)->textField()->placeholder(), "只有您知道的6～16位密码");

    // Five characters, and different from the repeat, so this entry breaks both rules and the
    // message tells which is checked first.
    submit(*screen, kPassword, "abc12", "abc123");
    EXPECT_EQ(driver.currentAlert()->title, "重置密码");
    EXPECT_EQ(alertMessage(), "新密码不合法，请重新输入。") << "the pattern before the equality";
    dismissAlerts();
    // Both entries are equal here, which leaves the blank as the only reason to refuse.
    submit(*screen, kPassword, "abc 123", "abc 123");
    EXPECT_EQ(alertMessage(), "新密码不合法，请重新输入。");
    dismissAlerts();
    // The new password passes the pattern, so the missing semicolon in the repeat is what gets
    // reported.
    submit(*screen, kPassword, "abc:1;", "abc:1");
    EXPECT_EQ(alertMessage(), "密码输入不一致，请重新输入。");
    dismissAlerts();
    // A request sent by mistake would have reached the server by the time things are idle, so the
    // zero count means something.
    waitIdle();
    EXPECT_EQ(server->count("100061"), 0u);

    submit(*screen, kPassword, "abc:1;", "abc:1;");
    // The fields of 100061 and the alert are read only after 100071 has been counted and the
    // traffic has ended.
    ASSERT_TRUE(waitFor([&] { return server->count("100071") == 1; }));
    waitIdle();
    EXPECT_EQ(lastRequest("100061")["newPass"], "abc:1;");
    EXPECT_EQ(lastRequest("100061")["oldPass"], kPassword);
    EXPECT_EQ(alertMessage(), "密码修改成功!");
    dismissAlerts();
    driver.advance(1);
    EXPECT_TRUE(loginStack->isVisible());
    EXPECT_EQ(screen->presentedViewController(), loginStack.get());
    // The screen stays under the login stack: it holds none of the passwords any more.
    EXPECT_FALSE(screen->theOldPwd() || screen->theNewPwd() || screen->theNewAgainPwd());
    for (int64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(row(*screen, i)->textField()->text(), "") << "row " << i;
    }
    // The login form and the store hold the new password: 登录 sends it, never the old one
    // (a wrong guess the server would count).
    EXPECT_EQ(KQLoginViewController::defaultMainViewController()->screteTextField()->text(), "abc:1;");
    EXPECT_EQ(KQDataStorage::readInfo("pwd"), "abc:1;");
    waitIdle();
    // Listening starts before the tap, so a quick answer cannot post the notification unheard.
    fwtest::Listener heard({ "notification_login_success_300010" });
    ASSERT_TRUE(driver.tap(*driver.findByText("登录")));
    ASSERT_TRUE(waitFor([&] { return heard.count("notification_login_success_300010") == 1; }));
    EXPECT_EQ(lastRequest("100021")["upass"], "abc:1;");
    waitIdle();
}

// On every phone the rows show their placeholders whole (the confirmation's shrinks on the
// narrow ones) and nothing else shows wrong.
TEST_F(KQAccountSecControllerTest, TheRowsFitEveryPhone) {
    for (double height : { 480.0, 568.0, 667.0, 736.0 }) {
        // Heights 480 and 568 get a width of 320, 667 gets 375 and 736 gets 414.
        const double width = height > 700 ? 414 : height > 600 ? 375 : 320;
        ui::Screen::main().configure({ width, height }, 2);
        window->setFrame({ 0, 0, width, height });
        auto screen = std::make_shared<KQAccountSecController>();
        showInStack(screen);
        driver.advance(1);
        EXPECT_EQ(row(*screen, 2)->textField()->placeholder(), "只有您知道的6～16位密码");
        for (const auto& problem : driver.layoutProblems()) {
            ADD_FAILURE() << height << ": " << problem;
        }
    }
    // The main screen is shared by the whole process, so its size is put back for the tests that
    // follow.
    ui::Screen::main().configure({ 375, 667 }, 2);
}

TEST_F(KQAccountSecControllerTest, EmptyRowsAreNamedInOrder) {
    auto screen = std::make_shared<KQAccountSecController>();
    showInStack(screen);
    // Nothing is typed yet: all three rows are empty and the first one is named.
    ASSERT_TRUE(driver.tap(*driver.findByText("确认")));
    EXPECT_EQ(alertMessage(), "原始密码不能为空。");
    dismissAlerts();
    submit(*screen, "old", "abcdef", "");
    EXPECT_EQ(alertMessage(), "新密码不能为空。") << "an empty confirmation reads as an empty new password";
    dismissAlerts();
    auto field = row(*screen, 1)->textField();
    field->setText("");
    // Seventeen letters are typed and the last, q, is refused, so the text ends at p.
    typeInto(*field, "abcdefghijklmnopq");
    EXPECT_EQ(field->text(), "abcdefghijklmnop");
}

} // namespace
