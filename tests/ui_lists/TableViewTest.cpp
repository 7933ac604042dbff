/*
 * Drives a table view through a scripted data source and delegate, and checks which cells exist,
 * where rows and headers lie, and how selection, deletion and updates behave. Source holds the
 * rows as nested vectors and logs the delegate calls; a test changes the vectors, tells the table,
 * lets the driver settle the layout, and then compares rectangles, visible texts and the log. The
 * model has to change before the table is told, because the table compares the announced change
 * with the new counts. Unless a test sets other heights, rows are 44 points high on a 375 by 667
 * screen.
 */
#include "platform/foundation/Log.h"
#include "platform/ui/Label.h"
#include "platform/ui/LayoutEngine.h"
#include "platform/ui/TableView.h"
#include "tests/ui_views/UiFixture.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace ui;

namespace {

// Rows are texts in sections; every answer can be changed by a test.
class Source : public TableViewDataSource, public TableViewDelegate {
public:
    // The model itself. The table learns of a change here only when a test reloads it or announces
    // the update.
    std::vector<std::vector<std::string>> sections;
    // Entries begin with "show ", "select ", "deselect " or "commit ", followed by the text of the
    // row at the time of the call.
    std::vector<std::string> log;
    // Left unset, or answering nullopt, it leaves the height to the table's own row height.
    std::function<std::optional<double>(const IndexPath&)> height;
    std::map<int64_t, double> headerHeights;
    std::map<int64_t, double> footerHeights;
    std::map<int64_t, std::string> headerTitles;
    std::function<std::shared_ptr<View>(TableView&, int64_t)> headerView;
    bool deletes = false;
    std::string deleteTitle;
    // Counts each question about a row height, also when no height function is set.
    int heightQuestions = 0;

    int64_t numberOfSectionsInTableView(TableView&) override { return static_cast<int64_t>(sections.size()); }
    int64_t numberOfRowsInSection(TableView&, int64_t s) override {
        // There is no bounds check, so the table may only ask about sections that the model still
        // has.
        return static_cast<int64_t>(sections[static_cast<size_t>(s)].size());
    }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, const IndexPath& p) override {
        // The identifier must match the factory registered in the fixture. A dequeued cell may
        // have shown another row, so the text is set every time.
        auto cell = table.dequeueReusableCell("row", p);
        cell->textLabel().setText(text(p));
        return cell;
    }
    std::optional<std::string> titleForHeaderInSection(TableView&, int64_t s) override {
        auto it = headerTitles.find(s);
        return it == headerTitles.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    bool commitsEditingStyles() const override { return deletes; }
    void commitEditingStyle(TableView& table, TableViewCellEditingStyle style, const IndexPath& p) override {
        // Logged before the erase, since text() looks the row up in the model and would afterwards
        // find its successor or nothing.
        log.push_back("commit " + text(p));
        if (style != TableViewCellEditingStyle::Delete) {
            return;
        }
        auto& rows = sections[static_cast<size_t>(p.section)];
        rows.erase(rows.begin() + p.row);
        // Called after the model has lost the row, so that the counts agree with the deletion.
        table.deleteRowsAtIndexPaths({ p }, TableViewRowAnimation::Automatic);
    }

    std::optional<double> heightForRowAtIndexPath(TableView&, const IndexPath& p) override {
        // Counted before the answer is chosen, so a nullopt answer counts too.
        ++heightQuestions;
        return height ? height(p) : std::nullopt;
    }
    std::optional<double> heightForHeaderInSection(TableView&, int64_t s) override {
        auto it = headerHeights.find(s);
        return it == headerHeights.end() ? std::nullopt : std::optional<double>(it->second);
    }
    std::optional<double> heightForFooterInSection(TableView&, int64_t s) override {
        auto it = footerHeights.find(s);
        return it == footerHeights.end() ? std::nullopt : std::optional<double>(it->second);
    }
    std::shared_ptr<View> viewForHeaderInSection(TableView& table, int64_t s) override {
        return headerView ? headerView(table, s) : nullptr;
    }
    void willDisplayCell(TableView&, TableViewCell&, const IndexPath& p) override { log.push_back("show " + text(p)); }
    void didSelectRowAtIndexPath(TableView&, const IndexPath& p) override { log.push_back("select " + text(p)); }
    void didDeselectRowAtIndexPath(TableView&, const IndexPath& p) override { log.push_back("deselect " + text(p)); }
    std::optional<std::string> titleForDeleteConfirmationButtonForRowAtIndexPath(TableView&,
                                                                                 const IndexPath&) override {
        return deleteTitle.empty() ? std::nullopt : std::optional<std::string>(deleteTitle);
    }

    // The path must name a row of the current model; nothing is checked here.
    std::string text(const IndexPath& p) const {
        return sections[static_cast<size_t>(p.section)][static_cast<size_t>(p.row)];
    }
    // Entries of the log that start with the prefix.
    std::vector<std::string> entries(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& l : log) {
            // Matches at the start only, so the prefix "select" does not pick up "deselect"
            // entries.
            if (l.starts_with(prefix)) {
                out.push_back(l);
            }
        }
        return out;
    }
};

// For example, rows("a", 3) gives a0, a1 and a2, and a count of 0 gives an empty section.
std::vector<std::string> rows(const std::string& prefix, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(prefix + std::to_string(i));
    }
    return out;
}

class TableViewTest : public uitest::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        table = TableView::make({ 0, 0, 375, 667 });
        // Runs when the table has no cell to reuse, so created counts the cells really made and
        // not the rows shown.
        table->registerCellFactory("row", [this](const std::string& id) {
            ++created;
            return TableViewCell::make(TableViewCellStyle::Default, id);
        });
        // The model is still empty here. Tests fill it afterwards and mostly do not reload,
        // relying on the first load coming later, when the layout settles.
        table->setDataSource(source);
        table->setDelegate(source);
        root->addSubview(table);
    }

    // The texts of the rows that have cells, top to bottom, checked against the tree.
    std::vector<std::string> shown() {
        std::vector<std::string> out;
        size_t inTree = 0;
        for (const auto& v : table->subviews()) {
            // Counts the cells among the table's direct subviews, so a cell left behind after
            // scrolling away makes the comparison below fail.
            inTree += dynamic_cast<TableViewCell*>(v.get()) ? 1 : 0;
        }
        EXPECT_EQ(inTree, table->visibleCells().size()) << "only the cells that show are in the tree";
        for (const auto& cell : table->visibleCells()) {
            out.push_back(cell->textLabel().text());
        }
        return out;
    }

    void rest() {
        // Steps one frame at a time until the scrolling ends. The limit of 600 frames keeps a
        // scroll that does not stop from hanging the test; the checks after it would then fail.
        for (int i = 0; i < 600 && (table->isDecelerating() || table->isScrollAnimating()); ++i) {
            driver.advance(ScrollView::kFrameInterval);
        }
    }

    std::shared_ptr<TableView> table;
    // Shared between the test and the table, where it serves as both data source and delegate.
    std::shared_ptr<Source> source = std::make_shared<Source>();
    int created = 0;
};

TEST_F(TableViewTest, ATenThousandRowTableHoldsOnlyTheCellsOnScreen) {
    source->sections = { rows("Row ", 10000) };
    driver.settle();
    // 667 / 44 is about 15.2, so 16 rows fill the screen from a row's edge, and one more can show
    // when the offset cuts through a row: 17 in all.
    const size_t onScreen = static_cast<size_t>(std::ceil(667.0 / 44)) + 1;
    EXPECT_EQ(table->contentSize().height, 440000);
    EXPECT_LE(table->visibleCells().size(), onScreen);
    EXPECT_EQ(shown().front(), "Row 0");

    // Down to the end and back up again, a screen at a time.
    size_t most = 0;
    // Steps of 600 are shorter than the screen and no multiple of 44, so most stops cut a row. At
    // 600 the first row is 13, which begins at 572.
    for (double y = 0; y <= table->maximumContentOffset().y; y += 600) {
        table->setContentOffset({ 0, y });
        driver.settle();
        auto texts = shown();
        most = std::max(most, texts.size());
        int first = static_cast<int>(y / 44);
        ASSERT_EQ(texts.front(), "Row " + std::to_string(first)) << "at " << y;
    }
    // The steps of 600 need not land on the last offset, so the end is visited on its own.
    table->setContentOffset(table->maximumContentOffset());
    driver.settle();
    EXPECT_EQ(shown().back(), "Row 9999");
    ASSERT_TRUE(driver.scroll(*table, { 0, -1000 }));
    EXPECT_LE(most, onScreen);
    // At most 19 cells for the whole trip through 10000 rows, which holds only if cells that
    // scroll away are used again.
    EXPECT_LE(created, static_cast<int>(onScreen) + 2) << "cells are reused, not made per row";

    // A driver finds a row by its text and taps it.
    auto cell = driver.findCellByText(shown()[3]);
    ASSERT_NE(cell, nullptr);
    ASSERT_TRUE(driver.tap(*cell));
    EXPECT_EQ(source->entries("select "), (std::vector<std::string> { "select " + shown()[3] }));
    EXPECT_EQ(driver.findCellByText("Row 0"), nullptr) << "rows off screen have no cells";
}

TEST_F(TableViewTest, RowHeightsFixedPerRowEstimatedOrFromTheCell) {
    source->sections = { rows("a", 3), rows("b", 2) };
    // Fixed.
    table->setRowHeight(50);
    driver.settle();
    // Three rows of section 0 and one of section 1 come before it: 4 * 50 = 200. Without titles or
    // heights the plain headers take no space.
    EXPECT_EQ(table->rectForRowAtIndexPath({ 1, 1 }), (Rect { 0, 200, 375, 50 }));
    EXPECT_EQ(table->contentSize().height, 250);

    // Per row, from the delegate.
    source->height = [](const IndexPath& p) { return p.section == 0 ? 30.0 + 10 * p.row : 100.0; };
    table->reloadData();
    // Section 0 has heights 30, 40 and 50, so its last row starts at 70 and section 1 at 120.
    EXPECT_EQ(table->rectForRowAtIndexPath({ 0, 2 }), (Rect { 0, 70, 375, 50 }));
    EXPECT_EQ(table->rectForRowAtIndexPath({ 1, 0 }), (Rect { 0, 120, 375, 100 }));
    EXPECT_EQ(table->contentSize().height, 320);

    // Estimated: only shown rows are measured; the content size follows.
    source->sections = { rows("r", 1000) };
    source->height = [](const IndexPath& p) { return p.row % 2 ? 20.0 : 60.0; };
    // No reloadData here: setting the estimate has to make the table ask its source again,
    // including the new sections.
    table->setEstimatedRowHeight(80);
    // Reset after the estimate is set, so that the count covers the questions asked while
    // settling.
    source->heightQuestions = 0;
    driver.settle();
    EXPECT_LT(source->heightQuestions, 40) << "a thousand rows, one screen asked";
    // Seventeen rows of 60 and 20 points fill the 667-point screen.
    EXPECT_EQ(table->visibleCells().size(), 17u);
    // Rows 0 to 16 are nine of 60 and eight of 20, 540 + 160 = 700, and row 17 starts where they
    // end.
    EXPECT_EQ(table->rectForRowAtIndexPath({ 0, 17 }).y(), 700) << "rows that were shown have their real heights";
    // The 983 rows not yet shown still count with the estimate of 80.
    EXPECT_EQ(table->contentSize().height, 700 + 983 * 80);
    table->setContentOffset(table->maximumContentOffset());
    driver.settle();
    // Real heights average 40, half the estimate, so measuring the rows at the end shrinks the
    // content.
    EXPECT_LT(table->contentSize().height, 700 + 983 * 80);

    // Automatic: the size the cell's constraints give it, through the layout engine.
    class Engine : public LayoutEngine {
    public:
        // Does nothing, so this engine only answers questions about size.
        void layoutSubviews(View&) override {}
        std::optional<Size> fittingSize(View& view, Size target, double, double) override {
            // The text decides the height: the last digit plus one, times ten, so "a1" gives 20
            // and "a3" gives 40. A text shorter than two characters, like "a", gets no answer.
            auto* label = view.subviews().empty() ? nullptr : dynamic_cast<Label*>(view.subviews().back().get());
            if (!label || label->text().size() < 2) {
                return std::nullopt;
            }
            return Size { target.width, 10.0 * (label->text().back() - '0' + 1) };
        }
    };
    source->sections = { { "a1", "a2", "a3", "a" } };
    // With the function gone the delegate answers nullopt, which lets the automatic dimension
    // apply.
    source->height = nullptr;
    table->setEstimatedRowHeight(0);
    table->setRowHeight(kTableViewAutomaticDimension);
    // The offset was left at the end of a thousand rows, far below these four.
    table->setContentOffset({});
    View::setLayoutEngine(std::make_shared<Engine>());
    driver.settle();
    // The engine is shared by all views, so it is taken out again before it can affect other
    // tests.
    View::setLayoutEngine(nullptr);
    EXPECT_EQ(table->rectForRowAtIndexPath({ 0, 0 }).height(), 20);
    EXPECT_EQ(table->rectForRowAtIndexPath({ 0, 2 }).height(), 40);
    EXPECT_EQ(table->rectForRowAtIndexPath({ 0, 3 }).height(), TableViewCell::kDefaultHeight)
        << "without an answer from the engine the cell's own size counts";
}

TEST_F(TableViewTest, SectionHeadersAndFootersTakeTheirPlaces) {
    // Section 1 has no rows, but it keeps its place and its footer.
    source->sections = { rows("a", 2), rows("b", 0), rows("c", 5) };
    source->headerHeights = { { 0, 30 }, { 2, 30 } };
    source->footerHeights = { { 0, 1 }, { 1, 1 }, { 2, 1 } };
    int made = 0;
    table->registerHeaderFooterClass<TableViewHeaderFooterView>("header");
    source->headerView = [&](TableView& t, int64_t s) -> std::shared_ptr<View> {
        auto view = t.dequeueReusableHeaderFooterView("header");
        view->textLabel().setText("month " + std::to_string(s));
        // Counts how often a header is asked for, whether or not the view was reused.
        ++made;
        return view;
    };
    driver.settle();
    EXPECT_EQ(table->numberOfRowsInSection(0) + table->numberOfRowsInSection(1) + table->numberOfRowsInSection(2), 7);
    EXPECT_EQ(table->rectForHeaderInSection(0), (Rect { 0, 0, 375, 30 }));
    // Header 30 and two rows of 44 put the footer at 118. Section 1 adds just its own one-point
    // footer, so section 2 begins at 120.
    EXPECT_EQ(table->rectForFooterInSection(0), (Rect { 0, 118, 375, 1 }));
    EXPECT_EQ(table->rectForHeaderInSection(1), (Rect { 0, 119, 375, 0 })) << "no header, no height";
    EXPECT_EQ(table->rectForHeaderInSection(2), (Rect { 0, 120, 375, 30 }));
    EXPECT_EQ(table->rectForRowAtIndexPath({ 2, 0 }), (Rect { 0, 150, 375, 44 }));
    EXPECT_EQ(table->contentSize().height, 150 + 5 * 44 + 1);
    ASSERT_NE(table->headerViewForSection(2), nullptr);
    EXPECT_EQ(table->headerViewForSection(2)->frame(), (Rect { 0, 120, 375, 30 }));
    EXPECT_NE(driver.findByText("month 2"), nullptr);

    // Plain headers float at the top while their section is under them.
    table->setContentOffset({ 0, 200 });
    driver.settle();
    EXPECT_EQ(table->headerViewForSection(2)->frame().y(), 200);
    EXPECT_EQ(table->rectForHeaderInSection(2).y(), 120) << "the rectangle is the resting place";
    // The floating header hides the rows under it: it is opaque.
    ASSERT_TRUE(table->headerViewForSection(2)->backgroundColor());
    EXPECT_EQ(table->headerViewForSection(2)->backgroundColor()->alpha, 1);
    // Section 0 ends at 119, above the visible part, so its header view is gone.
    EXPECT_EQ(table->headerViewForSection(0), nullptr);
    // Settling and scrolling ask for no more than one header per section.
    EXPECT_LE(made, 3);

    // A row scrolled to in code lies whole between its section's floating header and
    // footer, whatever the position asked for.
    const std::pair<IndexPath, TableViewScrollPosition> scrolls[] = {
        { { 2, 0 }, TableViewScrollPosition::Top },    { { 2, 3 }, TableViewScrollPosition::Top },
        { { 2, 3 }, TableViewScrollPosition::Middle }, { { 0, 1 }, TableViewScrollPosition::Bottom },
        { { 2, 4 }, TableViewScrollPosition::None },   { { 2, 1 }, TableViewScrollPosition::None },
    };
    source->sections.push_back(rows("d", 20)); // room to put section 2 at the top
    table->reloadData();
    for (const auto& [path, position] : scrolls) {
        // From 300 the rows of section 2 need a real scroll: row 1 ends at 238, above the view,
        // and row 4 starts at 326, partly under the header that floats down to 330. Even the
        // position None has to move these.
        table->setContentOffset({ 0, path.section == 0 ? 0 : 300.0 });
        driver.settle();
        table->scrollToRowAtIndexPath(path, position, false);
        driver.settle();
        const Rect row = table->rectForRowAtIndexPath(path);
        // This local hides the fixture's shown() inside the loop.
        const Rect shown { 0, table->contentOffset().y, 375, 667 };
        const auto header = table->headerViewForSection(path.section);
        const std::string name = toString(path) + " at " + std::to_string(int(position));
        // The intersection equals the row only when no part of it is cut off.
        EXPECT_TRUE(shown.intersection(row) == row) << name << ": in view";
        // A section whose header has no view passes with 0, as there is nothing to cover the row.
        EXPECT_LE(header ? header->frame().maxY() : 0, row.y()) << name << ": below its header";
    }
    // The table is not told yet; the reloadData below picks up this change together with the new
    // titles.
    source->sections.pop_back();

    // Titles make built-in headers of the style's height; grouped tables have their own.
    source->headerHeights.clear();
    source->headerView = nullptr;
    source->headerTitles = { { 0, "First" } };
    table->setContentOffset({});
    table->reloadData();
    driver.settle();
    EXPECT_EQ(table->rectForHeaderInSection(0).height(), 28);
    EXPECT_EQ(table->rectForHeaderInSection(2).height(), 0);
    EXPECT_NE(driver.findByText("First"), nullptr);
    // An explicit height of 0 wins over the title, and no label is made for it.
    table->setSectionHeaderHeight(0);
    driver.settle();
    EXPECT_EQ(table->rectForHeaderInSection(0).height(), 0);
    EXPECT_EQ(driver.findByText("First"), nullptr);

    auto grouped = TableView::make({ 0, 0, 375, 667 }, TableViewStyle::Grouped);
    grouped->setDataSource(source);
    // This table is in no window and has not been settled, so the question itself has to load the
    // sections. It has no delegate and section 1 has no title, so 35 comes from the grouped style.
    EXPECT_EQ(grouped->rectForHeaderInSection(1).height(), 35);
}

TEST_F(TableViewTest, TapsSelectRowsAndCodeSelectsWithScrolling) {
    source->sections = { rows("r", 100) };
    driver.settle();
    ASSERT_TRUE(driver.tap(*driver.findCellByText("r2")));
    ASSERT_TRUE(driver.tap(*driver.findCellByText("r5")));
    // Sixteen rows show once each, and the taps do not show them again. The old row is deselected
    // before the new one is selected.
    EXPECT_EQ(source->log, (std::vector<std::string> { "show r0", "show r1", "show r2", "show r3", "show r4", "show r5",
                                                       "show r6", "show r7", "show r8", "show r9", "show r10",
                                                       "show r11", "show r12", "show r13", "show r14", "show r15",
                                                       "select r2", "deselect r2", "select r5" }));
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath { 0, 5 }));
    EXPECT_TRUE(table->cellForRowAtIndexPath({ 0, 5 })->isSelected());
    EXPECT_FALSE(table->cellForRowAtIndexPath({ 0, 2 })->isSelected());

    // A drag that starts on a row selects nothing.
    source->log.clear();
    // The move is 100 points, a little over two rows, so row 5 still has a cell to look at
    // afterwards.
    ASSERT_TRUE(driver.scroll(*table, { 0, 100 }));
    EXPECT_TRUE(source->entries("select").empty());
    // A touch may highlight the row before it turns into a drag, and the drag must leave no
    // highlight behind.
    EXPECT_FALSE(table->cellForRowAtIndexPath({ 0, 5 })->isHighlighted());

    // In code: no delegate calls; the row is brought into view.
    source->log.clear();
    table->selectRowAtIndexPath(IndexPath { 0, 60 }, false, TableViewScrollPosition::Middle);
    driver.settle();
    // The middle of row 60 is at 2662, and half a screen less gives 2328.5.
    EXPECT_EQ(table->contentOffset().y, 60 * 44 + 22 - 667.0 / 2);
    EXPECT_TRUE(table->cellForRowAtIndexPath({ 0, 60 })->isSelected());
    table->scrollToRowAtIndexPath({ 0, 99 }, TableViewScrollPosition::Top, false);
    // Row 99 starts at 4356, but the largest offset is 4400 - 667 = 3733.
    EXPECT_EQ(table->contentOffset().y, table->maximumContentOffset().y) << "clamped to the range";
    table->scrollToRowAtIndexPath({ 0, 0 }, TableViewScrollPosition::Top, true);
    // The animated scroll needs frames to pass before its end can be checked.
    rest();
    EXPECT_EQ(table->contentOffset().y, 0);
    // Row 60 is off screen by now and has no cell, so the table has to keep the selection by path
    // and not in the cell.
    table->deselectRowAtIndexPath({ 0, 60 }, false);
    EXPECT_EQ(table->indexPathForSelectedRow(), std::nullopt);
    EXPECT_TRUE(source->entries("select").empty() && source->entries("deselect").empty());
}

TEST_F(TableViewTest, SwipeToDeleteCommitsThroughTheDataSource) {
    source->sections = { rows("m", 5) };
    source->deleteTitle = "删除";
    driver.settle();

    // Without commitsEditingStyles a swipe does nothing.
    ASSERT_TRUE(driver.swipe(*driver.findCellByText("m1"), kSwipeLeft));
    EXPECT_EQ(table->rowShowingDeleteConfirmation(), std::nullopt);

    source->deletes = true;
    // Held on to so that the same cell can be examined after the swipe.
    auto cell = table->cellForRowAtIndexPath({ 0, 1 });
    ASSERT_TRUE(driver.swipe(*cell, kSwipeLeft));
    EXPECT_EQ(table->rowShowingDeleteConfirmation(), (IndexPath { 0, 1 }));
    EXPECT_TRUE(cell->isShowingDeleteConfirmation());
    EXPECT_LT(cell->contentView().frame().x(), 0) << "the row's content moves aside";

    // A tap elsewhere hides the button and selects nothing.
    ASSERT_TRUE(driver.tap(*driver.findCellByText("m3")));
    EXPECT_EQ(table->rowShowingDeleteConfirmation(), std::nullopt);
    EXPECT_TRUE(source->entries("select").empty());

    // The tap on m3 closed the button, so the row has to be swiped open again.
    ASSERT_TRUE(driver.swipe(*driver.findCellByText("m1"), kSwipeLeft));
    auto button = driver.findByText("删除");
    ASSERT_NE(button, nullptr);
    // The tap ends in commitEditingStyle, which erases m1 from the model and then has the table
    // delete the row.
    ASSERT_TRUE(driver.tap(*button));
    EXPECT_EQ(source->entries("commit"), (std::vector<std::string> { "commit m1" }));
    EXPECT_EQ(shown(), (std::vector<std::string> { "m0", "m2", "m3", "m4" }));
    EXPECT_EQ(table->contentSize().height, 4 * 44);
    // The button must go with the deleted row and not reappear in a reused cell.
    EXPECT_EQ(driver.findByText("删除"), nullptr);
}

TEST_F(TableViewTest, UpdatesMoveRowsAndTheSelectionOrReloadWhenTheCountsDisagree) {
    source->sections = { rows("a", 4), rows("b", 3) };
    driver.settle();
    table->selectRowAtIndexPath(IndexPath { 1, 2 }, false, TableViewScrollPosition::None);
    // Kept to check by pointer that the updates move this very cell instead of making another for
    // b2.
    auto b2 = table->cellForRowAtIndexPath({ 1, 2 });

    // Insert two rows above the selection: the cell and the selection move with the row.
    auto& b = source->sections[1];
    b.insert(b.begin(), "b-new0");
    // After the first insert the rows are b-new0, b0, b1, b2, so this one lands between b0 and b1.
    // The paths given to the table, 0 and 2, are positions in the finished list.
    b.insert(b.begin() + 2, "b-new2");
    table->insertRowsAtIndexPaths({ { 1, 0 }, { 1, 2 } }, TableViewRowAnimation::Fade);
    driver.settle();
    // Two rows were added above b2, which takes it from row 2 to row 4.
    EXPECT_EQ(table->cellForRowAtIndexPath({ 1, 4 }), b2);
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath { 1, 4 }));
    EXPECT_EQ(shown(), (std::vector<std::string> { "a0", "a1", "a2", "a3", "b-new0", "b0", "b-new2", "b1", "b2" }));

    // Delete a section.
    source->sections.erase(source->sections.begin());
    // The index is the one the section had before the deletion. The selected row keeps its row
    // number and moves from section 1 to section 0.
    table->deleteSections({ 0 }, TableViewRowAnimation::Automatic);
    driver.settle();
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath { 0, 4 }));
    EXPECT_EQ(shown(), (std::vector<std::string> { "b-new0", "b0", "b-new2", "b1", "b2" }));

    // A change that does not match the new counts reloads everything instead.
    fnd::LogCapture capture;
    source->sections[0].push_back("extra");
    // The table had 5 rows and is told of one deletion, so it expects 4, while the model now has
    // 6.
    table->deleteRowsAtIndexPaths({ { 0, 0 } }, TableViewRowAnimation::None);
    driver.settle();
    EXPECT_TRUE(capture.contains("does not match"));
    EXPECT_EQ(shown(), (std::vector<std::string> { "b-new0", "b0", "b-new2", "b1", "b2", "extra" }));

    // The last row of a section goes with its section, deleted in either order.
    source->sections = { { "x" }, { "y0", "y1" } };
    table->reloadData();
    driver.settle();
    source->sections.erase(source->sections.begin());
    // After this call alone the table would have an empty section and a second one, while the
    // model already has just one section. The counts meet only once the section is deleted as
    // well.
    table->deleteRowsAtIndexPaths({ { 0, 0 } }, TableViewRowAnimation::Automatic);
    table->deleteSections({ 0 }, TableViewRowAnimation::Automatic);
    driver.settle();
    EXPECT_EQ(shown(), (std::vector<std::string> { "y0", "y1" }));
    EXPECT_EQ(table->numberOfSections(), 1);

    // A section inserted above moves the rows below it; a reloaded section may change
    // its own count.
    auto y1 = table->cellForRowAtIndexPath({ 0, 1 });
    source->sections.insert(source->sections.begin(), { "n0" });
    table->insertSections({ 0 }, TableViewRowAnimation::Top);
    driver.settle();
    // The new section takes index 0, so y1 keeps its cell and goes from section 0 to section 1.
    EXPECT_EQ(table->cellForRowAtIndexPath({ 1, 1 }), y1);
    source->sections[0] = { "n0", "n1", "n2" };
    // Section 0 grows from one row to three with no insert announced; a reload of the section
    // allows that.
    table->reloadSections({ 0 }, TableViewRowAnimation::None);
    driver.settle();
    EXPECT_EQ(shown(), (std::vector<std::string> { "n0", "n1", "n2", "y0", "y1" }));
    EXPECT_EQ(table->cellForRowAtIndexPath({ 1, 1 }), y1) << "other sections keep their cells";
}

TEST_F(TableViewTest, ReloadingOneRowAsksEveryHeightAgain) {
    // A list that opens the tapped row: its height grows and the one open before shrinks.
    source->sections = { { "e0" }, { "e1" }, { "e2" } };
    // Names the section of the open row, as each section has one row; -1 matches none. The height
    // function reads it by reference, so a change takes effect at the next question.
    int64_t open = -1;
    source->height = [&](const IndexPath& p) { return p.section == open ? 113.0 : 85.0; };
    driver.settle();
    open = 1;
    // Only the tapped row is named, although the delegate's answer for another row may have
    // changed too.
    table->reloadRowsAtIndexPaths({ { 1, 0 } }, TableViewRowAnimation::None);
    driver.settle();
    EXPECT_EQ(table->rectForRowAtIndexPath({ 1, 0 }).height(), 113);
    open = 2;
    auto first = table->cellForRowAtIndexPath({ 0, 0 });
    table->reloadRowsAtIndexPaths({ { 2, 0 } }, TableViewRowAnimation::None);
    driver.settle();
    // Row 1 was not in the reload, yet it has to close from 113 to 85, which is possible only if
    // its height is asked for again.
    EXPECT_EQ(table->rectForRowAtIndexPath({ 1, 0 }).height(), 85);
    // The two closed rows above it give 85 + 85 = 170.
    EXPECT_EQ(table->rectForRowAtIndexPath({ 2, 0 }), (Rect { 0, 170, 375, 113 }));
    EXPECT_EQ(table->cellForRowAtIndexPath({ 0, 0 }), first) << "other rows keep their cells";
}

TEST_F(TableViewTest, ReloadTellsItsObserversAndDropsTheSelection) {
    source->sections = { rows("r", 3) };
    int reloads = 0;
    // Starts at a value no row count can have, so an observer that did not run shows up in the
    // check.
    int64_t total = -1;
    table->addReloadDataObserver([&] {
        ++reloads;
        // Asks the table from inside the observer, which works only if the new counts are in place
        // before observers are told.
        total = table->numberOfRowsInSection(0);
    });
    driver.settle();
    EXPECT_EQ(reloads, 0) << "the first load is not a reload";
    table->selectRowAtIndexPath(IndexPath { 0, 1 }, false, TableViewScrollPosition::None);
    source->sections[0].push_back("r3");
    table->reloadData();
    // Checked before settling, so the observer has to run within reloadData itself.
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(total, 4) << "observers see the new counts";
    EXPECT_EQ(table->indexPathForSelectedRow(), std::nullopt);
    driver.settle();
    EXPECT_EQ(shown().size(), 4u);
}

TEST_F(TableViewTest, TableHeaderAndFooterViewsAndSeparators) {
    source->sections = { rows("r", 2) };
    table->setTableHeaderView(View::make({ 0, 0, 10, 100 }));
    driver.settle();
    EXPECT_EQ(table->rectForRowAtIndexPath({ 0, 0 }).y(), 100);
    // The table keeps the header's height of 100 and stretches its width from 10 to 375.
    EXPECT_EQ(table->tableHeaderView()->frame(), (Rect { 0, 0, 375, 100 }));
    auto cell = table->cellForRowAtIndexPath({ 0, 0 });
    ASSERT_EQ(cell->subviews().size(), 2u) << "content view and separator";
    // The inset of 15 leaves 375 - 15 = 360, and the half-point line sits inside the cell at its
    // bottom edge, 44 - 0.5 = 43.5.
    EXPECT_EQ(cell->subviews().back()->frame(), (Rect { 15, 43.5, 360, 0.5 }));

    // Lines go on below the last row until a footer view takes the space.
    auto fills = [&] {
        // Brings the recorded drawing up to date first, as the count would otherwise describe the
        // state before the last change. A table without a drawing counts as 0.
        table->displayIfNeeded();
        return table->drawing() ? table->drawing()->commands().size() : 0u;
    };
    driver.settle();
    // The rows end at 100 + 88 = 188, which leaves 479 points, room for more than ten further rows
    // of 44.
    EXPECT_GT(fills(), 10u);
    table->setTableFooterView(View::make({ 0, 0, 0, 1 }));
    driver.settle();
    EXPECT_EQ(fills(), 0u);
    // The footer follows the last row directly and is stretched in width like the header, so the
    // content ends at 189.
    EXPECT_EQ(table->tableFooterView()->frame(), (Rect { 0, 188, 375, 1 }));
    EXPECT_EQ(table->contentSize().height, 189);

    table->setSeparatorStyle(TableViewCellSeparatorStyle::None);
    // The line is hidden but stays in the tree, so the last subview is still the separator.
    EXPECT_TRUE(cell->subviews().back()->isHidden());
    // An inset of zero set on the cell counts as a choice of its own, unlike a cell that was given
    // none.
    cell->setSeparatorInset(EdgeInsets {});
    table->setSeparatorStyle(TableViewCellSeparatorStyle::SingleLine);
    cell->layoutIfNeeded();
    EXPECT_EQ(cell->subviews().back()->frame().x(), 0) << "the cell's own inset wins";
}

} // namespace
