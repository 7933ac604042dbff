/*
 * Tests a paging banner that fakes an endless strip by repeating its pages 2000 times and starting
 * in the middle. An item number modulo the page count gives the page, and a step past either end
 * jumps back to the middle. The tests move the banner by timer, by direct calls and by taps, then
 * compare its offset, dots and title with what a recording delegate heard. The last part covers
 * picture loading, cell reuse and the life of the timer, which runs on the fixture's virtual
 * clock.
 */
#include "ui/widgets/BcInfiniteScrollView.h"

#include <gtest/gtest.h>

#include "platform/ui/Image.h"
#include "tests/ui_image/integration/ImageServer.h"
#include "tests/ui_views/UiFixture.h"
#include "ui/image/PicWebImageManager.h"
#include "ui/image/PicWebImageViews.h"

namespace {

class Heard : public BcInfiniteScrollViewDelegate {
public:
    std::vector<int64_t> scrolled;
    std::vector<std::string> titlesWhenScrolled; // the title strip's text at each report
    std::vector<int64_t> selected;
    void infiniteScrollView_didScrollToIndex(BcInfiniteScrollView& banner, int64_t index) override {
        scrolled.push_back(index);
        // The title view is used without a null check, so the banner must have one even when no
        // titles were set.
        titlesWhenScrolled.push_back(banner.titleView()->titleText());
    }
    void infiniteScrollView_didSelectItemAtIndex(BcInfiniteScrollView&, int64_t index) override {
        selected.push_back(index);
    }
};

std::vector<BcInfiniteScrollViewPage> coloured(size_t count) {
    const ui::Color colours[] = { ui::Color::rgb255(255, 103, 63), ui::Color::rgb255(47, 112, 225),
                                  ui::Color::rgb255(83, 215, 106) };
    std::vector<BcInfiniteScrollViewPage> pages;
    for (size_t i = 0; i < count; ++i) {
        // Colours repeat after the third page, so any count works: page 3 gets the colour of page
        // 0.
        pages.emplace_back(ui::Image::withColor(colours[i % 3], { 375, 180 }));
    }
    return pages;
}

class BcInfiniteScrollViewTest : public uitest::UiFixture {
protected:
    // Set up as the home tab does.
    std::shared_ptr<BcInfiniteScrollView> makeBanner(size_t pages) {
        auto banner = BcInfiniteScrollView::initWithFrame({ 0, 0, 375, 180 });
        banner->setDelegate(heard);
        banner->setImagesArray(coloured(pages));
        banner->setPageControlAlignmentOffset({ 0, 20 });
        banner->setScrollTimeInterval(3.0);
        // Automatic paging is switched on from two pages up; a single page has nowhere to go.
        banner->setAutoScrollToNextPage(pages >= 2);
        banner->setPageViewContentMode(ui::ContentMode::ScaleToFill);
        root->addSubview(banner);
        driver.settle();
        // Drops whatever was reported during set-up, so each test sees its own reports alone.
        heard->scrolled.clear();
        return banner;
    }
    static double offset(const BcInfiniteScrollView& banner) { return banner.collectionView()->contentOffset().x; }
    // The pictures a test asked for have come or failed before the next test goes on, so
    // none reports into another test's banner.
    void TearDown() override {
        auto manager = PicWebImageManager::sharedManager();
        // The main loop has to run while waiting, because loads finish through it. The base class
        // tears the window down after that.
        EXPECT_TRUE(fwtest::runMainUntil(
            [&] { return !manager->isRunning() && manager->imageDownloader()->currentDownloadCount() == 0; }));
        UiFixture::TearDown();
    }
    // Held by the fixture, so the delegate lives through the whole test whatever kind of reference
    // the banner keeps.
    std::shared_ptr<Heard> heard = std::make_shared<Heard>();
};

TEST_F(BcInfiniteScrollViewTest, ThreePagesStartInTheMiddleAndAdvanceOnce) {
    auto banner = makeBanner(3);
    EXPECT_EQ(banner->itemCount(), 6000);
    EXPECT_EQ(banner->collectionView()->numberOfItemsInSection(0), 6000);
    // Item 3000 is the middle of 6000, and 3000 % 3 = 0, so the banner opens on its first page.
    EXPECT_EQ(offset(*banner), 3000 * 375.0);
    EXPECT_EQ(banner->currentPageIndex(), 0);
    banner->automaticScroll();
    // One second lets the animated step finish and is too short for the 3-second timer to add
    // another.
    driver.advance(1);
    EXPECT_EQ(offset(*banner), 3001 * 375.0);
    EXPECT_EQ(heard->scrolled, (std::vector<int64_t> { 1 }));
    EXPECT_EQ(banner->pageControl()->currentPage(), 1);
}

TEST_F(BcInfiniteScrollViewTest, TimerAdvancesOnTheVirtualClock) {
    auto banner = makeBanner(3);
    // The timer fires at 3 and 6 seconds. Looking at 4 and 7 gives each step a second to finish
    // scrolling.
    driver.advance(3.0);
    driver.advance(1.0);
    EXPECT_EQ(banner->currentPageIndex(), 1);
    driver.advance(3.0);
    EXPECT_EQ(banner->currentPageIndex(), 2);
    EXPECT_EQ(heard->scrolled, (std::vector<int64_t> { 1, 2 }));
}

TEST_F(BcInfiniteScrollViewTest, LeavingTheStripJumpsToTheMiddleSilently) {
    auto banner = makeBanner(3);
    banner->setAutoScrollToNextPage(false);
    // Item 5999 is the last one, so the next step would leave the strip and goes to item 3000
    // instead.
    banner->collectionView()->setContentOffset({ 5999 * 375.0, 0 });
    banner->automaticScroll();
    driver.advance(1);
    EXPECT_EQ(offset(*banner), 3000 * 375.0);
    // In reverse the step goes down: from item 0 it would reach -1, which leads to the same middle
    // item.
    banner->setReverseDirection(true);
    banner->collectionView()->setContentOffset({ 0, 0 });
    banner->automaticScroll();
    driver.advance(1);
    EXPECT_EQ(offset(*banner), 3000 * 375.0);
    // The first jump goes from page 5999 % 3 = 2 to page 0, and still the delegate is not told.
    EXPECT_TRUE(heard->scrolled.empty());
}

TEST_F(BcInfiniteScrollViewTest, CurrentPageIsTheItemUnderTheOffset) {
    auto banner = makeBanner(3);
    // Halfway between items 2 and 3 the index is rounded down. Rounding up would give item 3,
    // which is page 0.
    banner->collectionView()->setContentOffset({ 2.5 * 375, 0 });
    EXPECT_EQ(banner->currentPageIndex(), 2);
}

TEST_F(BcInfiniteScrollViewTest, DotsSitCentredNearTheBottom) {
    auto banner = makeBanner(3);
    ASSERT_TRUE(banner->pageControl());
    ui::Rect frame = banner->pageControl()->frame();
    EXPECT_NEAR(frame.size.width, 48.4, 1e-9);
    EXPECT_EQ(frame.size.height, 8);
    // Centred across the banner: (375 - 48.4) / 2 = 163.3. With y at 160 and a height of 8, the
    // dots end 12 points above the bottom edge.
    EXPECT_NEAR(frame.origin.x, 163.3, 1e-9);
    EXPECT_EQ(frame.origin.y, 160);
    EXPECT_FALSE(banner->pageControl()->isUserInteractionEnabled());
    // Another layout pass neither rebuilds the dots without need nor loops.
    auto dots = banner->pageControl();
    banner->setNeedsLayout();
    driver.settle();
    EXPECT_EQ(banner->pageControl(), dots);
}

TEST_F(BcInfiniteScrollViewTest, OneOrNoPage) {
    auto one = makeBanner(1);
    // A single page is repeated 2000 times as well, but scrolling, dots and timer are all absent.
    EXPECT_EQ(one->itemCount(), 2000);
    EXPECT_FALSE(one->pageControl());
    EXPECT_FALSE(one->collectionView()->isScrollEnabled());
    EXPECT_FALSE(one->timer());
    auto none = makeBanner(0);
    EXPECT_EQ(none->itemCount(), 0);
    EXPECT_EQ(none->currentPageIndex(), 0);
    // With no items there is no page to work out, so both calls have to return without scrolling
    // or reporting.
    none->automaticScroll();
    none->scrollToPageAtIndex(0, true);
    EXPECT_TRUE(heard->scrolled.empty());
}

TEST_F(BcInfiniteScrollViewTest, ScrollToPageReportsAndIgnoresOutOfRange) {
    auto banner = makeBanner(3);
    banner->scrollToPageAtIndex(2, true);
    // Read without advancing the clock: the new page counts at once, even though animation was
    // asked for.
    EXPECT_EQ(banner->currentPageIndex(), 2);
    EXPECT_EQ(banner->pageControl()->currentPage(), 2);
    // Valid pages are 0 to 2, so 3 is one past the end. The call is ignored, not wrapped round to
    // page 0.
    banner->scrollToPageAtIndex(3, true);
    EXPECT_EQ(heard->scrolled, (std::vector<int64_t> { 2 }));
}

TEST_F(BcInfiniteScrollViewTest, TheTitleStripFollowsThePage) {
    auto banner = makeBanner(3);
    banner->setAutoScrollToNextPage(false);
    banner->setTitlesArray({ "一", "二", "三" });
    banner->scrollToPageAtIndex(2, true); // the title is set before the report
    EXPECT_EQ(banner->titleView()->titleText(), "三");
    banner->automaticScroll(); // an advance reports first, then sets the title
    driver.advance(1);
    EXPECT_EQ(banner->currentPageIndex(), 0);
    EXPECT_EQ(banner->titleView()->titleText(), "一");
    // The first entry is the new title of page 2. The second comes from the advance from page 2 to
    // page 0, reported while the strip still showed the old title.
    EXPECT_EQ(heard->titlesWhenScrolled, (std::vector<std::string> { "三", "三" }));
}

TEST_F(BcInfiniteScrollViewTest, TapReportsThePageThenTheBlock) {
    auto banner = makeBanner(3);
    banner->setAutoScrollToNextPage(false);
    std::vector<int64_t> block;
    banner->setScrollViewDidSelectBlock([&](BcInfiniteScrollView&, int64_t index) { block.push_back(index); });
    banner->scrollToPageAtIndex(1, true);
    // The cell of page 1 has to be in place before the tap, which lands at the middle of the
    // banner.
    driver.settle();
    ASSERT_TRUE(driver.tapAt({ 187, 90 })) << driver.lastError();
    EXPECT_EQ(heard->selected, (std::vector<int64_t> { 1 }));
    EXPECT_EQ(block, (std::vector<int64_t> { 1 }));
}

// Each address on a banner of its own: cells are reused as the banner pages, and an image
// view keeps the address of its latest load after that load is cancelled.
TEST_F(BcInfiniteScrollViewTest, WebAddressesOfBothSchemesGoThroughTheLoader) {
    auto placeholder = ui::Image::withColor(ui::Color::gray(), { 4, 4 });
    struct Case {
        std::string address;
        // Whether the address is expected to reach the loader, which shows in the image view
        // having a URL.
        bool loads;
    };
    for (const Case& c : { Case { "https://127.0.0.1:9/a.png", true }, Case { "http://127.0.0.1:9/b.png", true },
                           Case { "ftp://example.cn/c.png", false }, Case { "no_such_picture", false } }) {
        auto banner = BcInfiniteScrollView::initWithFrame({ 0, 0, 375, 180 });
        banner->setPlaceholderImage(placeholder);
        banner->setAutoScrollToNextPage(false);
        banner->setImagesArray({ c.address });
        root->addSubview(banner);
        driver.settle();
        auto cell = std::dynamic_pointer_cast<BcInfiniteScrollViewCell>(
            banner->collectionView()->cellForItemAtIndexPath(ui::IndexPath::forItem(1000, 0)));
        ASSERT_TRUE(cell) << c.address;
        // The placeholder must show in every case, whether a load was started or the address was
        // turned down.
        EXPECT_EQ(cell->imageView()->image(), placeholder) << c.address;
        auto url = pic_imageURL(*cell->imageView());
        EXPECT_EQ(url.has_value(), c.loads) << c.address;
        if (url) {
            EXPECT_EQ(url->absoluteString(), c.address);
        }
        banner->removeFromSuperview();
    }
}

TEST_F(BcInfiniteScrollViewTest, AReusedCellNeverShowsTheLatePictureOfItsEarlierAddress) {
    fwtest::ImageServer server;
    server.putPng("/late.png", fixtures::kRed);
    // Downloads wait until released, so the first page's picture can only come late.
    struct Held {
        // The downloader is shared by the whole process. Resuming it in the destructor covers an
        // early return from a failed ASSERT; left suspended, it would keep the downloads that
        // TearDown waits for from finishing.
        std::shared_ptr<PicWebImageDownloader> downloader = PicWebImageManager::sharedManager()->imageDownloader();
        Held() { downloader->setSuspended(true); }
        ~Held() { downloader->setSuspended(false); }
    } held;
    auto page = ui::Image::withColor(ui::Color::rgb255(47, 112, 225), { 375, 180 });
    auto banner = BcInfiniteScrollView::initWithFrame({ 0, 0, 375, 180 });
    banner->setAutoScrollToNextPage(false);
    // Two pages make 4000 items, so page 0 is shown by item 2000 and page 1 by item 2001.
    banner->setImagesArray({ server.url("/late.png"), page });
    root->addSubview(banner);
    driver.settle();
    auto first = banner->collectionView()->cellForItemAtIndexPath(ui::IndexPath::forItem(2000, 0));
    banner->scrollToPageAtIndex(1, false);
    driver.settle();
    auto cell = std::dynamic_pointer_cast<BcInfiniteScrollViewCell>(
        banner->collectionView()->cellForItemAtIndexPath(ui::IndexPath::forItem(2001, 0)));
    ASSERT_TRUE(cell);
    // If the banner had made a second cell, the final check would pass without testing reuse, so
    // the test stops here.
    ASSERT_EQ(cell, first) << "the page's cell is the reused one";
    // Another view asks for the same address, so the shared download still runs and
    // answers; the reused cell must not hear it.
    auto witness = ui::ImageView::make();
    bool witnessed = false;
    pic_setImageWithURL(witness, PicImageURL(server.url("/late.png")),
                        [&](std::shared_ptr<ui::Image> image, std::optional<fnd::Error>, PicImageCacheSource,
                            std::optional<fnd::Url>) { witnessed = image != nullptr; });
    held.downloader->setSuspended(false);
    ASSERT_TRUE(fwtest::waitFor([&] { return witnessed; }));
    // Gives a late picture the chance to reach the cell before its image is compared with the
    // page.
    driver.settle();
    EXPECT_EQ(cell->imageView()->image(), page);
}

TEST_F(BcInfiniteScrollViewTest, DragPausesTheTimerAndOnlyOneRuns) {
    auto banner = makeBanner(3);
    // The test keeps its own reference, so it can still ask the old timer whether it is valid
    // after the banner has let it go.
    auto first = banner->timer();
    ASSERT_TRUE(first);
    banner->scrollViewWillBeginDragging(*banner->collectionView());
    EXPECT_FALSE(banner->timer());
    EXPECT_FALSE(first->isValid());
    // Setting pages starts a timer even in the middle of a drag. The end of the drag must
    // therefore stop that one before making its own, or two would advance the banner.
    banner->setImagesArray(coloured(3)); // during the drag
    auto during = banner->timer();
    banner->scrollViewDidEndDragging(*banner->collectionView(), false);
    ASSERT_TRUE(banner->timer());
    EXPECT_FALSE(during->isValid());
    EXPECT_NE(banner->timer(), during);
}

TEST_F(BcInfiniteScrollViewTest, IntervalWhileOffOnlyStores) {
    auto banner = makeBanner(3);
    banner->setAutoScrollToNextPage(false);
    // With automatic paging off, the new interval is kept for later and must not start a timer.
    banner->setScrollTimeInterval(5);
    EXPECT_FALSE(banner->timer());
    EXPECT_EQ(banner->scrollTimeInterval(), 5);
}

TEST_F(BcInfiniteScrollViewTest, TimerEndsWithTheBanner) {
    auto banner = makeBanner(3);
    auto timer = banner->timer();
    banner->removeFromSuperview();
    banner.reset();
    // The timer object is still held here, so this shows that the banner stopped it when it went
    // away.
    EXPECT_FALSE(timer->isValid());
    // Runs past the 3-second interval: a timer still scheduled would fire now, with its banner
    // already gone.
    driver.advance(4);
}

} // namespace
