/*
 * Shows a HUD on the fixture's root view and checks where its bezel and the views inside it end
 * up. The tests build the HUD unanimated through shown(), change properties, and let the driver
 * settle before they read a frame, because layout follows a setter only then. Positions inside the
 * bezel go through in(), which gives them in the bezel's own coordinates. The expected numbers
 * rest on a root of 375 by 667, so its centre is 187.5, 333.5, and on a margin of 20 unless a test
 * sets another.
 */
#include "tests/ui_hud/HudFixture.h"

#include "platform/ui/LayoutConstraint.h"
#include "ui/hud/PvProgressHUD.h"

#include <algorithm>

using namespace ui;

namespace {

class PvProgressHUDLayoutTest : public hudtest::HudFixture {
protected:
    // Settles once after all the setters, so the caller reads frames that reflect the mode and
    // both texts together.
    std::shared_ptr<PvProgressHUD> shown(int64_t mode, const std::string& title, const std::string& details) {
        auto hud = PvProgressHUD::showHUDAddedTo(root, false);
        hud->setMode(mode);
        hud->label()->setText(title);
        hud->detailsLabel()->setText(details);
        driver.settle();
        return hud;
    }
    // Where a view of the bezel sits, in the bezel.
    static Rect in(const PvProgressHUD& hud, const View& view) {
        return view.convertRect(view.bounds(), hud.bezelView().get());
    }
};

} // namespace

TEST_F(PvProgressHUDLayoutTest, GapsOpenOnlyBetweenViewsThatShowSomething) {
    struct Case {
        const char* name;
        int64_t mode;
        const char* title;
        const char* details;
    };
    const Case cases[] = {
        { "indicator only", PvModeIndeterminate, "", "" },
        { "indicator and title", PvModeIndeterminate, "加载中...", "" },
        { "indicator and details", PvModeIndeterminate, "", "请稍候" },
        { "title and details", PvModeText, "加载中...", "请稍候" },
        { "everything", PvModeDeterminate, "加载中...", "请稍候" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto hud = shown(c.mode, c.title, c.details);
        // The views that show something, top to bottom, must stand 4 apart; the stack
        // sits margin below the bezel's top and margin above its bottom.
        std::vector<std::shared_ptr<View>> showing;
        // The list's order is the expected order from top to bottom. In text mode indicator() is
        // null, hence the null check before the size is asked for.
        for (const auto& view :
             std::vector<std::shared_ptr<View>> { hud->indicator(), hud->label(), hud->detailsLabel() }) {
            if (view && view->intrinsicContentSize() != Size { 0, 0 }) {
                showing.push_back(view);
            }
        }
        // front() and back() below need at least one element, so an empty list must end the test
        // here.
        ASSERT_FALSE(showing.empty());
        EXPECT_DOUBLE_EQ(in(*hud, *showing.front()).y(), 20);
        for (size_t i = 1; i < showing.size(); ++i) {
            EXPECT_DOUBLE_EQ(in(*hud, *showing[i]).y() - in(*hud, *showing[i - 1]).maxY(), 4) << "gap " << i;
        }
        EXPECT_DOUBLE_EQ(hud->bezelView()->bounds().height() - in(*hud, *showing.back()).maxY(), 20)
            << "nothing shows below the last view";
        EXPECT_EQ(hud->bezelView()->frame().center(), root->bounds().center());
        // The cases share one root, so each HUD goes at once, without animation, before the next
        // is added.
        PvProgressHUD::hideHUDForView(root, false);
    }
}

TEST_F(PvProgressHUDLayoutTest, TheButtonTakesRoomOnceItHasAnAction) {
    auto hud = shown(PvModeText, "上传中", "");
    hud->button()->setTitle(std::string("取消"), kControlStateNormal);
    driver.settle();
    // The height with a title but no action is the baseline for the growth measured below.
    const double without = hud->bezelView()->bounds().height();
    EXPECT_DOUBLE_EQ(hud->button()->frame().height(), 0);
    hud->button()->addTarget(kControlEventTouchUpInside, [](Control&) {});
    hud->button()->setTitle(std::string("停止"), kControlStateNormal);
    driver.settle();
    const Rect button = in(*hud, *hud->button());
    EXPECT_DOUBLE_EQ(button.y() - in(*hud, *hud->label()).maxY(), 4);
    // The width is the new title's natural width plus 20.
    EXPECT_DOUBLE_EQ(button.width(), hud->button()->titleLabel().intrinsicContentSize().width + 20);
    EXPECT_DOUBLE_EQ(hud->bezelView()->bounds().height(), without + 4 + button.height());
    // The radius is half the height rounded up: a height of 31 would give 16.
    EXPECT_EQ(hud->button()->layer().cornerRadius(), std::ceil(button.height() / 2));
}

TEST_F(PvProgressHUDLayoutTest, EdgesWinOverOffsetAndBothOverMinimumSize) {
    auto hud = shown(PvModeText, "加载中...", "");
    // Unchecked, this would put the centre at 1187.5, far off the screen; the right edge must stop
    // at 355 instead.
    hud->setOffset({ 1000, 0 });
    driver.settle();
    EXPECT_DOUBLE_EQ(hud->bezelView()->frame().maxX(), 375 - 20) << "kept margin from the edge";

    hud->setOffset({ 30, -40 });
    driver.settle();
    EXPECT_EQ(hud->bezelView()->frame().center(), (Point { 187.5 + 30, 333.5 - 40 }));

    hud->setMinSize({ 150, 1000 });
    driver.settle();
    EXPECT_DOUBLE_EQ(hud->bezelView()->frame().width(), 150);
    // The centre lies at 293.5 and the top may not rise above 20, which leaves 273.5 on either
    // side of the centre: 547 in height, not the 1000 asked for.
    EXPECT_DOUBLE_EQ(hud->bezelView()->frame().height(), 2 * (333.5 - 40 - 20))
        << "the centring and the top edge hold the height";

    // The minimum of 150 by 1000 is cleared first, so that only the content and the square rule
    // decide the size.
    hud->setMinSize({});
    hud->setSquare(true);
    driver.settle();
    EXPECT_DOUBLE_EQ(hud->bezelView()->frame().height(), hud->bezelView()->frame().width());
}

TEST_F(PvProgressHUDLayoutTest, RebuildsReplaceTheirOwnConstraintsAndKeepOthers) {
    auto hud = shown(PvModeIndeterminate, "加载中...", "");
    auto mine = LayoutConstraint::make(hud->bezelView(), LayoutAttribute::Width, LayoutRelation::GreaterThanOrEqual,
                                       nullptr, LayoutAttribute::NotAnAttribute, 1, 120);
    // The constraint is about the bezel's width but is installed on the HUD, the view whose own
    // constraints get rebuilt.
    addConstraint(*hud, mine);
    driver.settle();
    // Both counts are taken after settling and serve as the baseline: constraints left behind by a
    // rebuild would raise them.
    const size_t onHud = constraints(*hud).size(), onBezel = constraints(*hud->bezelView()).size();
    EXPECT_DOUBLE_EQ(hud->bezelView()->frame().width(), 120);

    hud->setMargin(10);
    hud->setOffset({ 5, 5 });
    // The mode goes away and comes back, so the HUD ends with the same kinds of views and the
    // counts can be compared.
    hud->setMode(PvModeDeterminate);
    hud->setMode(PvModeIndeterminate);
    driver.settle();
    EXPECT_EQ(constraints(*hud).size(), onHud);
    EXPECT_EQ(constraints(*hud->bezelView()).size(), onBezel);
    EXPECT_EQ(mine->installedView(), hud.get()) << "the caller's constraint stays";
    EXPECT_DOUBLE_EQ(hud->bezelView()->frame().width(), 120);
    EXPECT_DOUBLE_EQ(in(*hud, *hud->indicator()).y(), 10) << "the new margin took";
}

TEST_F(PvProgressHUDLayoutTest, LongDetailsWrapInsideTheScreen) {
    // Two words of 40 letters with a single space offer one natural place to break.
    auto hud = shown(PvModeText, "", std::string(40, 'w') + " " + std::string(40, 'w'));
    EXPECT_LE(hud->bezelView()->frame().width(), 375 - 40);
    // More than one and a half line heights means that the text takes at least two lines.
    EXPECT_GT(hud->detailsLabel()->frame().height(), hud->detailsLabel()->font().lineHeight() * 1.5);
}
