/*
 * Pulls headers down past the top edge and checks the threshold, the inset that holds the header
 * open, the arrow, spinner and texts for each state, and the stored time of the last refresh. A
 * refresh starts by a drag, by beginRefreshing or, where only the looks matter, by setState.
 * driver.advance then steps through the opening, which ends with the callback, and the 0.4 s
 * closing; some tests stop in between to catch the order of events. Dates are compared with
 * fnd::now() and read back from the user defaults.
 */
#include "tests/ui_refresh/RefreshFixture.h"

#include "platform/foundation/Calendar.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/FlowLayout.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

#include <cmath>
#include <numbers>

using namespace ui;
using namespace refreshtest;

namespace {

class RfRefreshHeaderTest : public RefreshFixture {};

// For a pure rotation a is the cosine and b the sine, so atan2 gives the angle, between -pi and
// pi. An angle just short of a half turn the negative way therefore comes back as a negative
// number.
double rotationOf(const View& view) {
    const AffineTransform& t = view.transform();
    return std::atan2(t.b, t.a);
}

// Reaching the threshold is not enough; it has to be passed. With a top inset of 64 the content
// rests at -64, so a drag of 109 pulls it to -64 - 54.5 = -118.5, just past -118, and the refresh
// starts.
TEST_F(RfRefreshHeaderTest, LettingGoPastTheHeaderRefreshesAndEndingClosesIt) {
    // The content follows the finger at half speed beyond its edge, so a drag of 2d points
    // pulls the content d points.
    struct Case {
        double insetTop;
        double drag;
        bool refreshes;
    };
    const Case cases[] = {
        { 0, 108, false },  // -54: exactly the header's height
        { 0, 109, true },   // -54.5
        { 64, 108, false }, // below a 64-point bar the threshold is -118
        { 64, 109, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "inset " << c.insetTop << " drag " << c.drag);
        // Inset and offset are set before the header is attached, so the header takes this inset
        // as the original one to return to.
        scroll->setContentInset({ c.insetTop, 0, 0, 0 });
        scroll->setContentOffset({ 0, -c.insetTop });
        callbacks = 0;
        auto header = makeLogged<RfRefreshNormalHeader>(&callbacks);
        setRf_header(*scroll, header);
        driver.settle();
        // The header sits directly above the content, at -54 for either inset, since its frame is
        // in content coordinates.
        EXPECT_EQ(header->frame(), Rect(0, -54, 375, 54));
        EXPECT_EQ(header->stateLabel()->text(), "下拉可以刷新");

        dragY(100, 100 + c.drag);
        rest();
        driver.advance(0.25); // the inset's animation, then the callback
        if (!c.refreshes) {
            EXPECT_TRUE(header->states.empty());
            EXPECT_EQ(scroll->contentInset().top, c.insetTop);
            EXPECT_EQ(scroll->contentOffset().y, -c.insetTop);
            EXPECT_EQ(callbacks, 0);
        } else {
            EXPECT_EQ(header->states, (std::vector { RfRefreshStatePulling, RfRefreshStateRefreshing }));
            EXPECT_EQ(header->stateLabel()->text(), "正在刷新数据中...");
            // The header's height is added to the inset that was there: 64 + 54 = 118. The content
            // then rests at -118 with the header in full view.
            EXPECT_EQ(scroll->contentInset().top, c.insetTop + 54);
            EXPECT_EQ(scroll->contentOffset().y, -(c.insetTop + 54));
            EXPECT_EQ(callbacks, 1);

            header->endRefreshing();
            driver.advance(0.4);
            rest();
            EXPECT_EQ(header->state(), RfRefreshStateIdle);
            EXPECT_EQ(scroll->contentInset().top, c.insetTop);
            EXPECT_EQ(scroll->contentOffset().y, -c.insetTop);
            // Ending a refresh must not call back a second time.
            EXPECT_EQ(callbacks, 1);
        }
        // Takes the header off before the next case changes the inset and offset, which it would
        // otherwise react to.
        setRf_header(*scroll, nullptr);
    }
}

TEST_F(RfRefreshHeaderTest, IgnoredInsetRaisesTheHeader) {
    auto header = RfRefreshNormalHeader::make();
    header->setIgnoredScrollViewContentInsetTop(64);
    setRf_header(*scroll, header);
    driver.settle();
    // The ignored inset moves the header further up: -54 - 64 = -118.
    EXPECT_EQ(header->frame().y(), -118);
}

TEST_F(RfRefreshHeaderTest, WhileRefreshingTheTopInsetFollowsTheContent) {
    auto header = RfRefreshNormalHeader::make();
    setRf_header(*scroll, header);
    header->beginRefreshing();
    // Lets the opening finish, so that the offsets set below are the only thing moving the inset.
    driver.advance(0.25);
    ASSERT_EQ(header->state(), RfRefreshStateRefreshing);

    // The inset is the negated offset kept between 0 and the header's height: -20 gives 20, -80 is
    // cut to 54, 100 is raised to 0. The last pair shows that the inset grows again after it has
    // been 0.
    const std::pair<double, double> offsetToInset[] = { { -20, 20 }, { -80, 54 }, { 100, 0 }, { -30, 30 } };
    for (auto [offset, inset] : offsetToInset) {
        scroll->setContentOffset({ 0, offset });
        EXPECT_EQ(scroll->contentInset().top, inset) << "offset " << offset;
        // insetTDelta is the original inset less the current one, here 0 - inset. Adding it on
        // closing gives the original back: at offset -30 that is 30 - 30 = 0.
        EXPECT_EQ(header->insetTDelta(), -inset);
    }
    header->endRefreshing();
    driver.advance(0.4);
    EXPECT_EQ(scroll->contentInset().top, 0);
}

TEST_F(RfRefreshHeaderTest, ArrowAndIndicatorFollowTheState) {
    auto header = RfRefreshNormalHeader::make();
    setRf_header(*scroll, header);
    auto arrow = header->arrowView();
    auto loading = header->loadingView();
    driver.settle();
    // The arrow's picture may be missing, in which case the view has to be empty instead of
    // keeping some default size.
    EXPECT_EQ(arrow->frame().size, arrow->image() ? arrow->image()->size() : Size {});

    header->setState(RfRefreshStatePulling);
    driver.advance(0.25);
    EXPECT_EQ(header->stateLabel()->text(), "松开立即刷新");
    EXPECT_NEAR(rotationOf(*arrow), 0.000001 - std::numbers::pi, 1e-9); // short of a half turn
    header->setState(RfRefreshStateIdle);
    // Read without advancing: the transform has its final value as soon as the state is set, even
    // if the turn back is animated.
    EXPECT_EQ(rotationOf(*arrow), 0);

    header->setState(RfRefreshStateRefreshing);
    EXPECT_TRUE(arrow->isHidden());
    EXPECT_TRUE(loading->isAnimating());
    // Ending and beginning again within the 0.4 s fade keeps the new refresh's spinner.
    header->endRefreshing();
    // Halfway through the fade. The 0.4 s after the new beginning run past the point where the old
    // fade completes, and that completion must not stop the spinner or bring back the arrow.
    driver.advance(0.2);
    header->beginRefreshing();
    driver.advance(0.4);
    EXPECT_TRUE(loading->isAnimating());
    EXPECT_TRUE(arrow->isHidden());
    // The interrupted fade had been lowering alpha, so beginning again has to set it back to 1.
    EXPECT_EQ(loading->alpha(), 1);

    header->endRefreshing();
    driver.advance(0.4);
    EXPECT_FALSE(loading->isAnimating());
    EXPECT_FALSE(arrow->isHidden());
    EXPECT_EQ(header->stateLabel()->text(), "下拉可以刷新");
}

TEST_F(RfRefreshHeaderTest, NewStyleReplacesTheIndicator) {
    auto header = RfRefreshNormalHeader::make();
    // Keeps the old indicator at hand, to see that it leaves the header and does not stay beneath
    // the new one.
    auto first = header->loadingView();
    header->setActivityIndicatorViewStyle(ActivityIndicatorStyle::WhiteLarge);
    EXPECT_EQ(first->superview(), nullptr);
    EXPECT_EQ(header->loadingView()->style(), ActivityIndicatorStyle::WhiteLarge);
    EXPECT_EQ(header->loadingView()->superview(), header.get());
}

TEST_F(RfRefreshHeaderTest, LastUpdatedTextNamesTheDayOfTheStoredTime) {
    auto header = RfRefreshStateHeader::make();
    auto& label = header->lastUpdatedTimeLabel();
    EXPECT_EQ(label->text(), "最后更新：无记录");

    fnd::Calendar calendar = fnd::Calendar::device();
    fnd::DateComponents now = calendar.components(fnd::now());
    // Builds 08:05:00 on the given day from today's components, so only the year, month and day
    // decide which pattern applies.
    auto at = [&](int yearsBack, int month, int day) {
        fnd::DateComponents c = now;
        c.year -= yearsBack;
        c.month = month;
        c.day = day;
        c.hour = 8;
        c.minute = 5;
        c.second = 0;
        return calendar.date(c);
    };
    // Any month but the current one will do: March, or April when it is March now.
    const int otherMonth = now.month == 3 ? 4 : 3;
    struct Case {
        double date;
        std::string pattern;
    };
    // The second date has today's month and day but last year's year, so it must be neither
    // "today" nor shortened to month and day. The third is in this year and drops only the year.
    const Case cases[] = {
        { at(0, now.month, now.day), "今天 HH:mm" },
        { at(1, now.month, now.day), "yyyy-MM-dd HH:mm" },
        { at(0, otherMonth, now.day), "MM-dd HH:mm" },
    };
    for (const auto& c : cases) {
        fnd::UserDefaults::standard().setDate(RfRefreshHeaderLastUpdatedTimeKey, c.date);
        // Setting the key, even to the same value, reads the stored time again and rewrites the
        // label.
        header->setLastUpdatedTimeKey(RfRefreshHeaderLastUpdatedTimeKey);
        EXPECT_EQ(label->text(), "最后更新：" + fnd::DateFormatter(c.pattern, calendar.timeZone()).string(c.date));
    }

    // The owner's text wins, and hears of a missing time too.
    std::vector<std::optional<double>> heard;
    header->setLastUpdatedTimeText([&](std::optional<double> date) {
        heard.push_back(date);
        return std::string("自定义");
    });
    header->setLastUpdatedTimeKey("another key");
    EXPECT_EQ(label->text(), "自定义");
    // One entry only: the text function ran when the key changed, not when it was set, and got
    // nullopt since nothing is stored under the new key.
    EXPECT_EQ(heard, (std::vector<std::optional<double>> { std::nullopt }));
}

TEST_F(RfRefreshHeaderTest, EndingARefreshStoresItsTime) {
    auto header = RfRefreshNormalHeader::make();
    setRf_header(*scroll, header);
    header->beginRefreshing();
    driver.advance(0.3);
    // Beginning a refresh stores nothing; the time is that of the end.
    EXPECT_EQ(header->lastUpdatedTime(), std::nullopt);
    header->endRefreshing();
    // An exact comparison works because fnd::now() stands still here between the two calls.
    EXPECT_EQ(header->lastUpdatedTime(), fnd::now());
    // Written through at once, so it outlives the process.
    fnd::UserDefaults reread(fnd::UserDefaults::standard().filePath());
    EXPECT_EQ(reread.date(RfRefreshHeaderLastUpdatedTimeKey), fnd::now());
    EXPECT_EQ(header->lastUpdatedTimeLabel()->text().rfind("最后更新：今天 ", 0), 0u);
}

TEST_F(RfRefreshHeaderTest, OnACollectionViewTheEndWaitsATenthOfASecond) {
    auto collection = CollectionView::make({ 0, 0, 375, 500 }, FlowLayout::make());
    root->addSubview(collection);
    auto header = RfRefreshNormalHeader::make();
    setRf_header(*collection, header);
    header->beginRefreshing();
    driver.advance(0.3);
    header->endRefreshing();
    // The two steps lie on either side of the tenth of a second: at 0.09 s the end is still
    // pending, at 0.11 s it has happened.
    driver.advance(0.09);
    EXPECT_EQ(header->state(), RfRefreshStateRefreshing);
    driver.advance(0.02);
    EXPECT_EQ(header->state(), RfRefreshStateIdle);
}

TEST_F(RfRefreshHeaderTest, GifHeaderStepsThroughItsIdleFramesAsItIsPulled) {
    auto header = RfRefreshGifHeader::make();
    RfRefreshGifHeader::Images idle;
    for (int i = 0; i < 10; ++i) {
        // Only the first image is 80 high, the others are 20, so the height checked below can come
        // from the first one alone.
        idle.push_back(Image::withColor(Color::white(i / 10.0), { 60, i == 0 ? 80.0 : 20.0 }));
    }
    header->setImages(idle, RfRefreshStateIdle);
    EXPECT_EQ(header->frame().height(), 80); // the first frame is taller than the header
    // No duration was given, so it follows from the number of images: ten of them make 1.0 s, a
    // tenth of a second each.
    EXPECT_DOUBLE_EQ(header->stateDurations().at(RfRefreshStateIdle), 1.0);

    // The index is the percentage times the ten images, rounded down and held at the last one:
    // 0.55 gives 5.5 and so 5, while 1 gives 10 and 1.7 gives 17, both cut to 9.
    const std::pair<double, size_t> percentToFrame[] = { { 0, 0 }, { 0.55, 5 }, { 1, 9 }, { 1.7, 9 } };
    for (auto [percent, frame] : percentToFrame) {
        header->setPullingPercent(percent);
        EXPECT_EQ(header->gifView()->image(), idle[frame]) << "percent " << percent;
    }
    header->setImages(std::nullopt, RfRefreshStateRefreshing); // ignored
    // Passing no images leaves the state without an entry, not with an empty one.
    EXPECT_EQ(header->stateImages().count(RfRefreshStateRefreshing), 0u);
}

} // namespace
