/*
 * Drives a TextView in the fixture's key window through simulated touches and keys. One test
 * follows a read-only view as drags and direct calls move its content offset; the other follows an
 * editable view from the first tap through typing and deleting until the keyboard is put away.
 * Both read results back from the view itself, and the second also counts change notifications.
 */
#include "platform/ui/TextView.h"

#include "platform/ui/Keyboard.h"
#include "tests/ui_views/UiFixture.h"

using namespace ui;

namespace {

using TextViewTest = uitest::UiFixture;

std::string longText() {
    // Forty lines make the text far taller than the 200-point view below, so there is something to
    // scroll.
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += "免费领取岚币的方法：岚币通过连续登陆并点亮签到的形式获得。\n";
    }
    return text;
}

} // namespace

TEST_F(TextViewTest, ReadOnlyTextScrollsWhenTaller) {
    auto view = TextView::make({ 15, 45, 345, 200 });
    view->setEditable(false);
    view->setSelectable(false);
    view->setFont(Font::systemFont(14));
    view->setText(longText());
    root->addSubview(view);
    EXPECT_GT(view->contentSize().height, 200);
    EXPECT_EQ(view->contentSize().width, 345);
    EXPECT_TRUE(view->clipsToBounds()) << "what lies below is scrolled to, not drawn over the views beneath";

    driver.drag(*view, { 0, -100 });
    EXPECT_GT(view->contentOffset().y, 50) << "dragged up, the text moves up";
    EXPECT_FALSE(view->isFirstResponder()) << "not editable: a tap does not edit";
    driver.tap(*view);
    EXPECT_FALSE(view->isFirstResponder());

    view->setContentOffset({ 0, 1e6 });
    EXPECT_EQ(view->contentOffset().y, view->contentSize().height - 200) << "kept within the content";
    view->setContentOffset({ 0, -50 });
    EXPECT_EQ(view->contentOffset().y, 0);

    // The offset is 0 at this point, so a drag that still scrolled would show at once.
    view->setScrollEnabled(false);
    driver.drag(*view, { 0, -100 });
    EXPECT_EQ(view->contentOffset().y, 0);

    view->setText("短");
    EXPECT_EQ(view->contentOffset().y, 0);
    std::string drawn = view->drawingDescription();
    EXPECT_NE(drawn.find("text \"短\""), std::string::npos) << drawn;
}

TEST_F(TextViewTest, EditableTextTakesTheKeyboard) {
    auto view = TextView::make({ 0, 0, 300, 100 });
    root->addSubview(view);
    int changes = 0;
    // Passing the view as the sender limits the count to this view's own changes. The block writes
    // to a local by reference, so the token is removed before the test returns.
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(kTextViewTextDidChangeNotification, view.get(),
                                                                      [&](const fnd::Notification&) { ++changes; });
    ASSERT_TRUE(driver.tap(*view));
    EXPECT_TRUE(view->isEditing());
    EXPECT_TRUE(Keyboard::shared().isVisible());
    driver.typeText("第一行");
    driver.pressReturn();
    driver.typeText("2");
    EXPECT_EQ(view->text(), "第一行\n2");
    // One notification for each character: three for the first line, one for the return and one
    // for "2".
    EXPECT_EQ(changes, 5);
    // Two deletes take away the "2" and then the line break.
    driver.deleteBackward(2);
    EXPECT_EQ(view->text(), "第一行");
    view->resignFirstResponder();
    EXPECT_FALSE(Keyboard::shared().isVisible());
    fnd::NotificationCenter::defaultCenter().removeObserver(token);
}
