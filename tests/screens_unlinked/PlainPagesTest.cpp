/*
 * Shows a question list and a profile page on a test navigation stack and judges them by the text
 * on screen and the controller left on top after a tap. The fixture registers empty controllers
 * under the names the profile page opens, so the type of the top controller tells which
 * destination a tap reached. The registrations are made before a test body runs and removed after
 * it. The row cell is tested apart from the pages, with no fixture.
 */
#include "tests/screens_unlinked/UnlinkedFixture.h"

#include "screens/unlinked/KQMeNewViewController.h"
#include "screens/unlinked/KQQuestionViewController.h"

#include "platform/ui/Label.h"
#include "platform/ui/ViewControllerRegistry.h"

#include <string>

namespace fwtest {
namespace {

TEST(QuestionRows, APlainItemShowsNoSummaryAndADestinationShowsTheArrow) {
    ui::Screen::main().configure({ 375, 667 }, 2);
    auto cell = std::make_shared<KQQuestionCell>();
    cell->setItem(KQQuestionItem::itemWithTitle("问题名称", "摘要"));
    EXPECT_EQ(cell->labelDetail()->text(), "摘要");
    EXPECT_EQ(cell->accessoryType(), ui::TableViewCellAccessoryType::None);
    // The same cell is filled a second time, as a table does when it reuses a row. The empty
    // summary must therefore replace the text left by the first item, and the arrow must appear on
    // a cell that had none.
    auto plain = KQProfileCommonItem::itemWithTitle("关于", "");
    plain->setDestVcClass("KQAboutViewController");
    cell->setItem(plain);
    EXPECT_EQ(cell->labelTitle()->text(), "关于");
    EXPECT_EQ(cell->labelDetail()->text(), "");
    EXPECT_EQ(cell->accessoryType(), ui::TableViewCellAccessoryType::DisclosureIndicator);
}

// Stand-ins for the screens the pages open, registered under their names.
class MePageSettings : public ui::ViewController {};
class MePageDataStatement : public ui::ViewController {};
class MePageCoinStatement : public ui::ViewController {};

class PlainPagesTest : public UnlinkedFixture {
protected:
    void SetUp() override {
        UnlinkedFixture::SetUp();
        ui::ViewControllerRegistry::registerClass<MePageSettings>("KQProfileSetViewController");
        ui::ViewControllerRegistry::registerClass<MePageDataStatement>("KQFlowBalanceViewController");
        ui::ViewControllerRegistry::registerClass<MePageCoinStatement>("KQLBBlalanceViewController");
    }
    void TearDown() override {
        for (const char* name :
             { "KQProfileSetViewController", "KQFlowBalanceViewController", "KQLBBlalanceViewController" }) {
            ui::ViewControllerRegistry::unregisterClass(name);
        }
        UnlinkedFixture::TearDown();
    }

    // Taps the point of the screen and lets the push end; the top screen afterwards.
    ui::ViewController* tapAndSettle(ui::Point point) {
        // The advance gives the push time to finish before the top controller is read. The result
        // is a plain pointer into the stack, so use it before popping that controller.
        driver.tapAt(point);
        advance(1);
        return stack->topViewController();
    }
};

TEST_F(PlainPagesTest, QuestionsShowThreeGroupsOfTwoEqualRowsAndTapsDoNothing) {
    auto screen = std::make_shared<KQQuestionViewController>();
    show(screen);
    EXPECT_TRUE(shows("常见问题"));
    auto& table = *screen->tableView();
    ASSERT_EQ(table.numberOfSections(), 3);
    for (const char* heading : { "注册与登录", "量币兑换", "流量转赠" }) {
        EXPECT_TRUE(shows(heading)) << heading;
    }
    // The first row's height is the reference for the other five, which must match it exactly. The
    // comparison with the measuring row further down allows half a point.
    const double first = table.rectForRowAtIndexPath({ 0, 0 }).height();
    EXPECT_GT(first, 40);
    for (int64_t section = 0; section < 3; ++section) {
        ASSERT_EQ(table.numberOfRowsInSection(section), 2);
        for (int64_t row = 0; row < 2; ++row) {
            EXPECT_DOUBLE_EQ(table.rectForRowAtIndexPath({ section, row }).height(), first) << section << row;
        }
    }
    // The measuring row: 13 + title + 9 + summary + 12, and one for the separator.
    auto& proto = *screen->protoTypeCell();
    const double needed = 13 + proto.labelTitle()->intrinsicContentSize().height + 9 +
                          proto.labelDetail()->intrinsicContentSize().height + 12 + 1;
    EXPECT_NEAR(first, needed, 0.5);
    EXPECT_TRUE(shows("注册步骤详解，验证码发送等相关问题"));

    ASSERT_TRUE(tapText("问题名称"));
    advance(1);
    // The tap is known to have hit a row, so an unchanged top controller means the row opens
    // nothing.
    EXPECT_EQ(stack->topViewController(), screen.get());
}

TEST_F(PlainPagesTest, MePageShowsPlaceholdersAndOpensSettingsAndStatements) {
    login();
    auto screen = std::make_shared<KQMeNewViewController>();
    show(screen);
    EXPECT_TRUE(shows("我的"));
    EXPECT_TRUE(shows(KQMeNewViewController::kPlaceholderNumber)) << "not the account's number";
    EXPECT_TRUE(shows("000M"));
    EXPECT_TRUE(shows("0个"));
    for (const char* row : { "我的红包", "充值记录", "常见问题", "关于沐栖" }) {
        EXPECT_TRUE(shows(row)) << row;
    }

    // The points are measured from below the top bars. With a width of 375, the left half is
    // tapped at x 93.75, the divider at 188 and the right half at 281.25; the divider must open
    // the same destination as the right half.
    const double top = screen->topBarsLength();
    const double w = ui::Screen::main().bounds().width();
    struct Case {
        const char* what;
        ui::Point point;
        bool (*opened)(ui::ViewController*);
    } cases[] = {
        { "header",
          { w - 20, top + 38 },
          [](ui::ViewController* c) { return dynamic_cast<MePageSettings*>(c) != nullptr; } },
        { "left half",
          { w / 4, top + 76 + 40 },
          [](ui::ViewController* c) { return dynamic_cast<MePageDataStatement*>(c) != nullptr; } },
        { "divider",
          { w / 2 + 0.5, top + 76 + 30 },
          [](ui::ViewController* c) { return dynamic_cast<MePageCoinStatement*>(c) != nullptr; } },
        { "right half",
          { w * 3 / 4, top + 76 + 40 },
          [](ui::ViewController* c) { return dynamic_cast<MePageCoinStatement*>(c) != nullptr; } },
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.opened(tapAndSettle(c.point))) << c.what;
        // Going back without animation puts the page on top again at once, so the next point is
        // tapped on it and not on the last destination.
        stack->popToViewController(screen.get(), false);
    }
    // The sum puts the tap 168 points below the bars, past the header and the two halves.
    EXPECT_EQ(tapAndSettle({ w / 2, top + 76 + 60 + 10 + 22 }), screen.get()) << "menu rows do nothing";
}

} // namespace
} // namespace fwtest
