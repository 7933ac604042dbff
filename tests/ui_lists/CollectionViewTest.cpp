/*
 * Checks where a flow layout puts items, how points and taps find them, and how a long paging
 * strip reuses cells and scrolls. One source object answers as data source and delegate, and tests
 * steer it by changing its counts and its optional size and inset functions. The view asks it for
 * cells, which carry their section and item numbers as text so that a test can find them again.
 * After the source changes for a view already laid out, reloadData() has to run before frames or
 * offsets are read.
 */
#include "platform/ui/CollectionView.h"
#include "platform/ui/Label.h"
#include "tests/ui_views/UiFixture.h"

#include <functional>
#include <string>
#include <vector>

using namespace ui;

namespace {

// A cell with a label, as the screens' grid cells have.
class TextCell : public CollectionViewCell {
public:
    explicit TextCell(Rect frame) : CollectionViewCell(frame), label(Label::make()) { contentView().addSubview(label); }
    // Cells are created with an empty frame, so the label can only get its size here. The base
    // class goes first so that the content view's bounds are up to date when they are copied.
    void layoutSubviews() override {
        CollectionViewCell::layoutSubviews();
        label->setFrame(contentView().bounds());
    }
    std::shared_ptr<Label> label;
};

class CollectionSource : public CollectionViewDataSource, public CollectionViewDelegate {
public:
    std::vector<int64_t> counts { 0 };
    std::function<std::optional<Size>(const IndexPath&)> size;
    std::function<std::optional<EdgeInsets>(int64_t)> inset;
    std::vector<std::string> log;

    int64_t numberOfSectionsInCollectionView(CollectionView&) override { return static_cast<int64_t>(counts.size()); }
    int64_t numberOfItemsInSection(CollectionView&, int64_t s) override { return counts[static_cast<size_t>(s)]; }
    std::shared_ptr<CollectionViewCell> cellForItemAtIndexPath(CollectionView& view, const IndexPath& p) override {
        // The cast is unchecked. It holds because the fixture registers a factory for "item" that
        // makes nothing but TextCell.
        auto cell = std::static_pointer_cast<TextCell>(view.dequeueReusableCell("item", p));
        // A reused cell still shows the text of its former item, so the text is set on each
        // request.
        cell->label->setText("item " + std::to_string(p.section) + "." + std::to_string(p.item()));
        return cell;
    }
    void didSelectItemAtIndexPath(CollectionView&, const IndexPath& p) override {
        log.push_back("select " + std::to_string(p.item()));
    }
    void scrollViewDidEndDecelerating(ScrollView&) override { log.push_back("end-decelerating"); }
    void scrollViewDidEndScrollingAnimation(ScrollView&) override { log.push_back("end-animation"); }
    std::optional<Size> sizeForItemAtIndexPath(CollectionView&, FlowLayout&, const IndexPath& p) override {
        // With no function set the answer is empty and the layout falls back to its own item size.
        // The insets below work the same way.
        return size ? size(p) : std::nullopt;
    }
    std::optional<EdgeInsets> insetForSectionAtIndex(CollectionView&, FlowLayout&, int64_t s) override {
        return inset ? inset(s) : std::nullopt;
    }
};

class CollectionViewTest : public uitest::UiFixture {
protected:
    void make(Rect frame) {
        layout = FlowLayout::make();
        view = CollectionView::make(frame, layout);
        // The count goes up only when a cell is built, not when one is reused, which is what lets
        // a test put a limit on it.
        view->registerCellFactory("item", [this] {
            ++created;
            return std::make_shared<TextCell>(Rect {});
        });
        view->setDataSource(source);
        view->setDelegate(source);
        root->addSubview(view);
    }

    // Steps frame by frame while the content moves by itself. The limit of 600 frames keeps
    // content that never settles from hanging the test; the callers' checks then fail instead.
    void rest() {
        for (int i = 0; i < 600 && (view->isDecelerating() || view->isScrollAnimating()); ++i) {
            driver.advance(ScrollView::kFrameInterval);
        }
    }

    std::shared_ptr<FlowLayout> layout;
    std::shared_ptr<CollectionView> view;
    std::shared_ptr<CollectionSource> source = std::make_shared<CollectionSource>();
    int created = 0;
};

TEST_F(CollectionViewTest, FlowLayoutFramesAsATable) {
    make({ 0, 0, 375, 400 });
    // Cases run in order on one layout, and a setting stays until a later case changes it. The 100
    // x 50 items of the second case, for example, still serve the fourth, so rows cannot be
    // reordered freely.
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::vector<std::pair<IndexPath, Rect>> frames;
        Size content;
    };
    // The 44 is 24 for the side insets and 20 for two gaps of 10. An item is then about 110.33
    // wide, and a fourth would not fit in the 351 between the insets.
    const double third = (375 - 44) / 3.0;
    const Case cases[] = {
        { "a grid of three columns; the lone last item in the middle",
          [&] {
              // Seven items make lines of 3, 3 and 1. Lines are 33 + 10 apart, so they start at
              // 10, 53 and 96, and the content ends at 96 + 33 + 10 = 139.
              source->counts = { 7 };
              layout->setItemSize({ third, 33 });
              layout->setMinimumInteritemSpacing(0);
              layout->setSectionInset({ 10, 12, 10, 12 });
          },
          { { { 0, 0 }, { 12, 10, third, 33 } },
            { { 0, 1 }, { 12 + third + 10, 10, third, 33 } },
            { { 0, 2 }, { 12 + 2 * third + 20, 10, third, 33 } },
            { { 0, 5 }, { 12 + 2 * third + 20, 53, third, 33 } },
            { { 0, 6 }, { 12 + third + 10, 96, third, 33 } } },
          { 375, 139 } },
        { "two items on the last line go to the edges",
          [&] {
              // Three items and two gaps need 320 of the 375, four would need 430, so the second
              // line holds two. Its free space goes between them, which puts the last at 375 - 100
              // = 275.
              source->counts = { 5 };
              layout->setItemSize({ 100, 50 });
              layout->setSectionInset({});
              layout->setMinimumInteritemSpacing(10);
          },
          { { { 0, 3 }, { 0, 60, 100, 50 } }, { { 0, 4 }, { 275, 60, 100, 50 } } },
          { 375, 110 } },
        { "items of a line are centred in its depth",
          [&] {
              source->counts = { 3 };
              // The heights are 20, 40 and 60, so the line is 60 deep and the items start at (60 -
              // 20) / 2 = 20, at 10 and at 0.
              source->size = [](const IndexPath& p) { return Size { 100, 20.0 + 20 * p.item() }; };
          },
          { { { 0, 0 }, { 0, 20, 100, 20 } }, { { 0, 1 }, { 137.5, 10, 100, 40 } }, { { 0, 2 }, { 275, 0, 100, 60 } } },
          { 375, 60 } },
        { "sections follow each other inside their own insets",
          [&] {
              source->size = nullptr;
              source->counts = { 1, 2 };
              // The top insets are 5 and 10. The first section takes 5 + 50 + 5 = 60, so the
              // second section's items start at 60 + 10 = 70 and the content ends at 70 + 50 + 5 =
              // 125.
              source->inset = [](int64_t s) { return EdgeInsets { 5.0 * (s + 1), 0, 5, 0 }; };
          },
          { { { 0, 0 }, { 137.5, 5, 100, 50 } }, { { 1, 0 }, { 0, 70, 100, 50 } }, { { 1, 1 }, { 275, 70, 100, 50 } } },
          { 375, 125 } },
        { "a horizontal strip of pages",
          [&] {
              source->inset = nullptr;
              source->counts = { 6000 };
              layout->setScrollDirection(CollectionViewScrollDirection::Horizontal);
              layout->setItemSize({ 375, 400 });
              // With no space between lines and items as large as the view, item n starts at
              // exactly n * 375.
              layout->setMinimumLineSpacing(0);
          },
          { { { 0, 0 }, { 0, 0, 375, 400 } }, { { 0, 3001 }, { 3001 * 375, 0, 375, 400 } } },
          { 6000 * 375, 400 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.setUp();
        view->reloadData();
        for (const auto& [path, frame] : c.frames) {
            auto got = layout->frameForItemAtIndexPath(path);
            ASSERT_TRUE(got.has_value()) << toString(path);
            // Positions come from divisions such as the third of a width and may differ in the
            // last digits. Sizes are passed through as given, so they are compared exactly.
            EXPECT_NEAR(got->x(), frame.x(), 1e-9) << toString(path);
            EXPECT_NEAR(got->y(), frame.y(), 1e-9) << toString(path);
            EXPECT_EQ(got->size, frame.size) << toString(path);
        }
        EXPECT_EQ(layout->collectionViewContentSize(), c.content);
    }
}

TEST_F(CollectionViewTest, ItemAtAPointAndTapsOnItems) {
    make({ 0, 0, 375, 400 });
    source->counts = { 5 };
    layout->setItemSize({ 100, 50 });
    driver.settle();
    // Three items fit on a line, at x 0, 137.5 and 275, and the lines cover y 0 to 50 and 60 to
    // 110. Hence (200, 49) hits item 1, x 120 falls in the gap after item 0, and y 500 lies below
    // the content.
    EXPECT_EQ(view->indexPathForItemAtPoint({ 10, 10 }), (IndexPath { 0, 0 }));
    EXPECT_EQ(view->indexPathForItemAtPoint({ 200, 49 }), (IndexPath { 0, 1 }));
    EXPECT_EQ(view->indexPathForItemAtPoint({ 200, 55 }), std::nullopt) << "between the lines";
    EXPECT_EQ(view->indexPathForItemAtPoint({ 120, 10 }), std::nullopt) << "between the items";
    EXPECT_EQ(view->indexPathForItemAtPoint({ 300, 70 }), (IndexPath { 0, 4 }));
    EXPECT_EQ(view->indexPathForItemAtPoint({ 10, 500 }), std::nullopt);

    auto cell = driver.findCellByText("item 0.4");
    ASSERT_NE(cell, nullptr);
    ASSERT_TRUE(driver.tap(*cell));
    EXPECT_EQ(source->log, (std::vector<std::string> { "select 4" }));
    EXPECT_TRUE(view->cellForItemAtIndexPath({ 0, 4 })->isSelected());
}

TEST_F(CollectionViewTest, APagingStripReusesItsCellsAndScrollsToCentredItems) {
    make({ 0, 0, 375, 180 });
    view->setPagingEnabled(true);
    source->counts = { 6000 };
    layout->setScrollDirection(CollectionViewScrollDirection::Horizontal);
    layout->setItemSize({ 375, 180 });
    layout->setMinimumLineSpacing(0);
    driver.settle();

    view->scrollToItemAtIndexPath({ 0, 3000 }, kCollectionViewScrollPositionCenteredHorizontally, false);
    driver.settle();
    // An item is as wide as the view, so centring it puts the offset at its left edge. The
    // neighbours only touch the visible area and do not count as visible.
    EXPECT_EQ(view->contentOffset(), (Point { 3000 * 375, 0 }));
    EXPECT_EQ(view->indexPathsForVisibleItems(), (std::vector<IndexPath> { { 0, 3000 } }));
    EXPECT_TRUE(source->log.empty()) << "a move without animation reports nothing";

    // Centred along the axis the item lies on: the next page, animated.
    auto next = view->indexPathForItemAtPoint({ view->contentOffset().x + 375 + 10, 90 });
    ASSERT_EQ(next, (IndexPath { 0, 3001 }));
    view->scrollToItemAtIndexPath(*next, kCollectionViewScrollPositionCenteredHorizontally, true);
    rest();
    EXPECT_EQ(view->contentOffset().x, 3001 * 375);
    EXPECT_EQ(source->log, (std::vector<std::string> { "end-animation" }));

    // A swipe pages on by one.
    source->log.clear();
    // The finger moves 100 points, less than half a page, so it is the speed of the swipe that
    // carries the strip on to the next item.
    ASSERT_TRUE(driver.drag({ { 300, 90 }, { 250, 90 }, { 200, 90 } }, 0.1));
    rest();
    EXPECT_EQ(view->contentOffset().x, 3002 * 375);
    EXPECT_EQ(source->log, (std::vector<std::string> { "end-decelerating" }));
    EXPECT_LE(created, 3) << "two cells show at most while paging";
    EXPECT_NE(driver.findCellByText("item 0.3002"), nullptr);

    // A smaller strip: the offset left past its end comes back.
    source->counts = { 2000 };
    view->reloadData();
    driver.settle();
    // The offset was at item 3002, but 2000 items end at 2000 * 375. The furthest offset that
    // still fills the view is one page less.
    EXPECT_EQ(view->contentOffset().x, 1999 * 375);
    EXPECT_EQ(view->visibleCells().size(), 1u);
}

} // namespace
