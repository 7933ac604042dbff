/*
 * Checks a pager that lays a strip of tab buttons above a horizontally scrolling row of pages. A
 * tap on a tab scrolls to its page; the scroll offset in turn drives both the indicator line and
 * the index the delegate hears. The tests therefore either tap a button and let the animation run,
 * or set the offset directly and look at the effects.
 */
#include "ui/widgets/TabPagerView.h"

#include <gtest/gtest.h>

#include "platform/ui/Button.h"
#include "tests/ui_views/UiFixture.h"

namespace {

class Pages : public TabPagerViewDelegate {
public:
    // Keeps the reported indexes in order, so tests can check the latest one or the exact
    // sequence.
    std::vector<int64_t> heard;
    void tabPagerView(TabPagerView&, int64_t index) override { heard.push_back(index); }
};

class TabPagerViewTest : public uitest::UiFixture {
protected:
    // The two counts are separate so that a test can pass lists of unequal length.
    void build(size_t pageCount = 3, size_t titleCount = 3) {
        pager = TabPagerView::initWithFrame({ 0, 64, 320, 400 });
        pager->setDelegate(delegate);
        root->addSubview(pager);
        for (size_t i = 0; i < pageCount; ++i) {
            pages.push_back(ui::View::make());
        }
        std::vector<std::string> titles;
        for (size_t i = 0; i < titleCount; ++i) {
            titles.push_back("tab " + std::to_string(i));
        }
        pager->addSubPages(pages, titles);
        driver.settle();
    }
    // Finds the buttons among the pager's subviews. Tests index the result by tab, so it relies on
    // the buttons being added in tab order.
    std::vector<std::shared_ptr<ui::Button>> tabs() const {
        std::vector<std::shared_ptr<ui::Button>> out;
        for (const auto& view : pager->subviews()) {
            if (auto button = std::dynamic_pointer_cast<ui::Button>(view)) {
                out.push_back(button);
            }
        }
        return out;
    }
    std::shared_ptr<TabPagerView> pager;
    std::vector<std::shared_ptr<ui::View>> pages;
    std::shared_ptr<Pages> delegate = std::make_shared<Pages>();
};

TEST_F(TabPagerViewTest, ThreeTabsShareTheWidth) {
    build();
    auto buttons = tabs();
    ASSERT_EQ(buttons.size(), 3u);
    // Two dividers of 0.5 take one point of the 320, which leaves 319 / 3 = 106.33 per tab.
    // Buttons are made one point wider than their share.
    const double w = 319.0 / 3;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(buttons[i]->frame().origin.x, i * w + 0.5 * i, 1e-9);
        EXPECT_NEAR(buttons[i]->frame().size.width, w + 1, 1e-9);
        EXPECT_EQ(buttons[i]->frame().size.height, 45);
        EXPECT_EQ(buttons[i]->currentTitle(), "tab " + std::to_string(i));
    }
    EXPECT_NEAR(buttons[1]->frame().origin.x, 106.83, 0.01);
    EXPECT_NEAR(buttons[2]->frame().origin.x, 213.67, 0.01);
    std::vector<double> dividers;
    for (const auto& view : pager->subviews()) {
        // Dividers are recognised by their size alone, 0.5 x 20.
        if (view->frame().size.width == 0.5 && view->frame().size.height == 20) {
            dividers.push_back(view->frame().origin.x);
        }
    }
    ASSERT_EQ(dividers.size(), 2u);
    EXPECT_NEAR(dividers[0], 106.33, 0.01);
    EXPECT_NEAR(dividers[1], 212.67, 0.01);
    EXPECT_EQ(pager->imageViewLine()->frame(), (ui::Rect { 0, 45, w, 3 }));
    // 45 for the tabs and 3 for the indicator put the pages at 48, with 400 - 48 = 352 left for
    // them.
    EXPECT_EQ(pager->scrollView()->frame(), (ui::Rect { 0, 48, 320, 352 }));
    EXPECT_EQ(pager->scrollView()->contentSize(), (ui::Size { 960, 0 }));
}

TEST_F(TabPagerViewTest, PagesSitRightBelowTheTabs) {
    build();
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pages[i]->frame(), (ui::Rect { 320.0 * double(i), 0, 320, 352 })) << i;
        EXPECT_EQ(pages[i]->superview(), pager->scrollView().get());
    }
}

TEST_F(TabPagerViewTest, TabScrollsToItsPageAndTheIndicatorFollows) {
    build();
    ASSERT_TRUE(driver.tap(*tabs()[2]));
    // Long enough for the animated scroll to end before the offset is read.
    driver.advance(0.6);
    EXPECT_EQ(pager->scrollView()->contentOffset(), (ui::Point { 640, 0 }));
    // The indicator's centre follows the full width, not the 319 shared by the tabs: 320 / 3 x 2.5
    // = 266.67, and 320 / 3 x 1.5 = 160 for the middle page.
    EXPECT_NEAR(pager->imageViewLine()->center().x, 266.67, 0.01);
    ASSERT_FALSE(delegate->heard.empty());
    EXPECT_EQ(delegate->heard.back(), 2);
    pager->scrollView()->setContentOffset({ 320, 0 });
    EXPECT_NEAR(pager->imageViewLine()->center().x, 160, 1e-9);
    EXPECT_EQ(delegate->heard.back(), 1);
    pager->scrollView()->setContentOffset({ 100, 0 }); // between pages: no report
    EXPECT_EQ(delegate->heard.back(), 1);
}

TEST_F(TabPagerViewTest, MismatchedListsBuildNothing) {
    // Two pages with three titles cannot be paired, so not even the matching ones are built.
    build(2, 3);
    EXPECT_EQ(pager->pageCount(), 0);
    EXPECT_TRUE(tabs().empty());
}

TEST_F(TabPagerViewTest, DisabledPagerIgnoresTabsButReportsOwnerMoves) {
    build();
    pager->setEnabel(false);
    EXPECT_FALSE(pager->scrollView()->isScrollEnabled());
    // The button still takes the tap, but the pager does not act on it.
    ASSERT_TRUE(driver.tap(*tabs()[1]));
    driver.advance(0.6);
    EXPECT_EQ(pager->scrollView()->contentOffset().x, 0);
    const ui::Point indicator = pager->imageViewLine()->center();
    delegate->heard.clear();
    // A move made in code is still reported while the pager is disabled; only the indicator stays
    // put.
    pager->scrollView()->setContentOffset({ 640, 0 });
    EXPECT_EQ(delegate->heard, (std::vector<int64_t> { 2 }));
    EXPECT_EQ(pager->imageViewLine()->center(), indicator);
}

} // namespace
