/*
 * Checks what headers and footers have in common: attaching and ownership, which scroll view
 * events they hear, when callbacks run, how alpha follows the pull, and the row counts reported at
 * a reload. Probe stands in for a header where the events themselves matter, and Owner is the
 * target whose method a refresh calls. Other tests use the real header and footer and step the
 * time with driver.advance, because callbacks and the closing of a refresh come later than the
 * call that causes them.
 */
#include "tests/ui_refresh/RefreshFixture.h"

#include "platform/ui/CollectionView.h"
#include "platform/ui/FlowLayout.h"

#include <string>
#include <vector>

using namespace ui;
using namespace refreshtest;

namespace {

// A header that records what reaches it from the scroll view.
class Probe : public RfHeaderFactories<Probe, RfRefreshHeader> {
public:
    // Entries in the order of arrival, so a test can compare the whole sequence at once.
    std::vector<std::string> heard;
    // Counts removals as well as additions, since both go through willMoveToSuperview.
    int moves = 0;
    void willMoveToSuperview(View* newSuperview) override {
        ++moves;
        // The move is passed on so that the base header still does its own part in attaching and
        // detaching.
        RfRefreshHeader::willMoveToSuperview(newSuperview);
    }

protected:
    // Runs of offset changes are one entry.
    void scrollViewContentOffsetDidChange(Point, Point newOffset) override {
        // The search is pinned to position 0, so it asks whether the last entry starts with
        // "offset". A drag sends a varying number of offset changes; folding them keeps the
        // expected list independent of the step count.
        if (heard.empty() || heard.back().rfind("offset", 0) != 0) {
            heard.push_back("offset");
        }
        lastOffsetY = newOffset.y;
    }
    void scrollViewContentSizeDidChange(Size, Size) override { heard.push_back("size"); }
    // States between Began and Ended are left out, for the same reason that offset runs are
    // folded.
    void scrollViewPanStateDidChange(GestureRecognizer::State, GestureRecognizer::State newState) override {
        if (newState == GestureRecognizer::State::Began) {
            heard.push_back("pan began");
        } else if (newState == GestureRecognizer::State::Ended) {
            heard.push_back("pan ended");
        }
    }

public:
    double lastOffsetY = 0;
};

class Owner {
public:
    std::vector<std::string> log;
    // Logs the sender's type name, which shows that the component passes itself as the argument.
    void reload(RfRefreshComponent& sender) { log.push_back("action " + sender.typeName()); }
};

class RfRefreshComponentTest : public RefreshFixture {};

TEST_F(RfRefreshComponentTest, AttachingTakesTheScrollViewAndReplacingLetsTheOldOneGo) {
    scroll->setContentInset({ 10, 0, 20, 0 });
    // The x of 30 and width of 10 are wrong on purpose: attaching has to replace them with 0 and
    // the scroll view's 375.
    auto first = Probe::make({ 30, 0, 10, 54 });
    setRf_header(*scroll, first);
    EXPECT_EQ(first->frame().x(), 0);
    EXPECT_EQ(first->frame().width(), 375);
    EXPECT_EQ(first->scrollView(), scroll);
    EXPECT_TRUE(scroll->alwaysBounceVertical());
    // The inset is noted at attachment, before any refresh enlarges it.
    EXPECT_EQ(first->scrollViewOriginalInset(), (EdgeInsets { 10, 0, 20, 0 }));
    EXPECT_EQ(scroll->subviews().front(), first); // behind the content
    EXPECT_EQ(rf_header(*scroll), first);

    setRf_header(*scroll, first); // the same header: nothing happens
    // Taking the header out and adding it again would have raised the count.
    EXPECT_EQ(first->moves, 1);

    auto second = Probe::make();
    setRf_header(*scroll, second);
    EXPECT_EQ(first->superview(), nullptr);
    scroll->setContentOffset({ 0, 5 });
    EXPECT_TRUE(first->heard.empty());
    EXPECT_EQ(second->heard, std::vector<std::string> { "offset" });

    // The scroll view does not keep its header alive.
    std::weak_ptr<Probe> weak = second;
    // Drops the test's own reference, so the attachment is all that still holds the header when it
    // is taken off.
    second.reset();
    setRf_header(*scroll, nullptr);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(rf_header(*scroll), nullptr);

    auto footer = RfRefreshBackNormalFooter::make();
    setRf_footer(*scroll, footer);
    EXPECT_EQ(scroll->subviews().back(), footer); // in front of everything
    // The leading :: is needed because the local variable footer hides the function of that name.
    EXPECT_EQ(::footer(*scroll), footer);
}

// A hidden component still hears of size changes but of neither offsets nor pans; with interaction
// disabled it hears nothing.
TEST_F(RfRefreshComponentTest, HiddenOrDisabledComponentsHearLess) {
    struct Case {
        const char* name;
        bool hidden;
        bool interaction;
        std::vector<std::string> heard;
    };
    const Case cases[] = {
        { "shown", false, true, { "size", "pan began", "offset", "pan ended" } },
        { "hidden", true, true, { "size" } },
        { "no interaction", false, false, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto probe = Probe::make();
        setRf_header(*scroll, probe);
        probe->setHidden(c.hidden);
        probe->setUserInteractionEnabled(c.interaction);
        // The size is already 900 from the second case on, yet the hidden probe still expects
        // "size": setting an equal size is reported too.
        scroll->setContentSize({ 375, 900 });
        dragY(300, 250);
        EXPECT_EQ(probe->heard, c.heard);
        setRf_header(*scroll, nullptr);
        // Undoes the drag so that the next case starts from the top. The probe is detached by then
        // and does not record it.
        scroll->setContentOffset({ 0, 0 });
    }
}

TEST_F(RfRefreshComponentTest, CallbacksComeFromTheMainQueueBlockFirst) {
    auto owner = std::make_shared<Owner>();
    auto header = RfRefreshNormalHeader::headerWithRefreshingTarget(owner, &Owner::reload);
    // The block captures the variable owner by reference, so it does not keep the Owner alive.
    header->setRefreshingBlock([&] { owner->log.push_back("block"); });
    setRf_header(*scroll, header);
    header->beginRefreshing();
    // Nothing may run inside beginRefreshing itself; the caller gets control back first.
    EXPECT_TRUE(owner->log.empty());
    driver.advance(0.25);
    EXPECT_EQ(owner->log, (std::vector<std::string> { "block", "action RfRefreshNormalHeader" }));

    // A target that has gone is skipped; the block still runs.
    header->endRefreshing();
    driver.advance(0.4);
    std::vector<std::string> log;
    // The first block has to be replaced before the reset below, because it reaches through owner,
    // which is null from then on. The new log is a local for the same reason: the old one goes
    // away with the Owner.
    header->setRefreshingBlock([&] { log.push_back("block"); });
    owner.reset();
    header->beginRefreshing();
    driver.advance(0.25);
    EXPECT_EQ(log, std::vector<std::string> { "block" });
}

TEST_F(RfRefreshComponentTest, ARefreshEndedBeforeItsCallbackDoesNotCallBack) {

    auto header = makeLogged<RfRefreshNormalHeader>(&callbacks);
    setRf_header(*scroll, header);
    header->beginRefreshing();
    // Still within the 0.25 s after which the other tests find the callback done. The full second
    // that follows gives a pending callback ample time to show up.
    driver.advance(0.1);
    header->endRefreshing();
    driver.advance(1);
    EXPECT_EQ(callbacks, 0);
    EXPECT_EQ(header->states, (std::vector { RfRefreshStateRefreshing, RfRefreshStateIdle }));
}

TEST_F(RfRefreshComponentTest, BeginningOutsideAWindowRefreshesOnceDrawn) {

    auto header = makeLogged<RfRefreshNormalHeader>(&callbacks);
    EXPECT_EQ(header->state(), RfRefreshStateIdle);
    header->beginRefreshing();
    EXPECT_EQ(header->state(), RfRefreshStateWillRefresh);
    // Waiting to refresh counts as refreshing, although the state is not yet
    // RfRefreshStateRefreshing.
    EXPECT_TRUE(header->isRefreshing());
    // Time alone must not start the refresh; only being attached and drawn does.
    driver.advance(1);
    EXPECT_EQ(header->state(), RfRefreshStateWillRefresh);
    EXPECT_EQ(callbacks, 0);

    setRf_header(*scroll, header);
    driver.advance(0.25);
    EXPECT_EQ(header->states, (std::vector { RfRefreshStateWillRefresh, RfRefreshStateRefreshing }));
    EXPECT_EQ(callbacks, 1);
}

TEST_F(RfRefreshComponentTest, AlphaFollowsThePullOnlyWhileNotRefreshing) {
    auto header = RfRefreshNormalHeader::make();
    setRf_header(*scroll, header);
    header->setAutomaticallyChangeAlpha(true);
    EXPECT_EQ(header->alpha(), 0);
    header->setPullingPercent(0.5);
    EXPECT_EQ(header->alpha(), 0.5);
    header->beginRefreshing();
    EXPECT_EQ(header->alpha(), 1);
    // The new percentage must not reach alpha during a refresh, nor may switching the option on
    // again apply it: alpha stays 1, not 0.3.
    header->setPullingPercent(0.3);
    header->setAutoChangeAlpha(true);
    EXPECT_EQ(header->alpha(), 1);
    header->endRefreshing();
    driver.advance(0.4);
    EXPECT_EQ(header->alpha(), 0); // faded with the closing inset
    // Switching the option off makes the header opaque again, whatever the pull is.
    header->setAutomaticallyChangeAlpha(false);
    EXPECT_EQ(header->alpha(), 1);
}

TEST_F(RfRefreshComponentTest, TotalDataCountSumsRowsOrItems) {
    auto rows = std::make_shared<Rows>();
    rows->counts = { 2, 0, 5 };
    auto table = TableView::make({ 0, 0, 375, 500 });
    table->setDataSource(rows);
    // 2 + 0 + 5 = 7; an empty section adds nothing. A collection view without a data source and a
    // plain scroll view both count as 0.
    EXPECT_EQ(rf_totalDataCount(*table), 7);
    auto collection = CollectionView::make({ 0, 0, 375, 500 }, FlowLayout::make());
    EXPECT_EQ(rf_totalDataCount(*collection), 0);
    EXPECT_EQ(rf_totalDataCount(*scroll), 0);
}

TEST_F(RfRefreshComponentTest, ReloadBlocksBelongToTheirTable) {
    auto rows = std::make_shared<Rows>();
    rows->counts = { 3 };
    auto a = TableView::make({ 0, 0, 375, 500 });
    auto b = TableView::make({ 0, 0, 375, 500 });
    // Both tables share one data source, so only the table itself can tell their reloads apart.
    a->setDataSource(rows);
    b->setDataSource(rows);
    std::vector<std::string> heard;
    setRf_reloadDataBlock(*a, [&](int64_t count) { heard.push_back("a " + std::to_string(count)); });

    rows->counts = { 3, 4 };
    b->reloadData();
    EXPECT_TRUE(heard.empty());
    a->reloadData();
    EXPECT_EQ(heard, std::vector<std::string> { "a 7" }); // the count after the reload

    // A footer hiding itself on empty tables leaves the owner's block in place, and the
    // table does not keep a removed footer alive.
    auto footer = RfRefreshBackNormalFooter::make();
    // Hiding also depends on reloads, so the footer and the owner's block now both have to be
    // served by the same reload of a.
    footer->setAutomaticallyHidden(true);
    setRf_footer(*a, footer);
    rows->counts = { 0 };
    a->reloadData();
    EXPECT_TRUE(footer->isHidden());
    EXPECT_EQ(heard.back(), "a 0");
    std::weak_ptr<RfRefreshFooter> weak = footer;
    footer.reset();
    setRf_footer(*a, nullptr);
    EXPECT_TRUE(weak.expired());
    a->reloadData();
    // "a 7", "a 0" and "a 0" again: the block outlives the removed footer.
    EXPECT_EQ(heard.size(), 3u);

    // An empty function takes the block away, so the reload after it adds no entry.
    setRf_reloadDataBlock(*a, {});
    a->reloadData();
    EXPECT_EQ(heard.size(), 3u);
}

} // namespace
