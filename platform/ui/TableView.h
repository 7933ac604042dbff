#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/IndexPath.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableViewCell.h"

namespace ui {

class SwipeGestureRecognizer;
class TableView;

// The platform's numberings.
enum class TableViewStyle { Plain = 0, Grouped = 1 };
enum class TableViewScrollPosition { None = 0, Top = 1, Middle = 2, Bottom = 3 };
// Accepted for the platform's signatures; the stand-in shows every change at once.
enum class TableViewRowAnimation {
    Fade = 0,
    Right = 1,
    Left = 2,
    Top = 3,
    Bottom = 4,
    None = 5,
    Middle = 6,
    Automatic = 100
};

// A height that the table works out itself (rows: from the cell; headers and footers:
// from the style and the section's title).
inline constexpr double kTableViewAutomaticDimension = -1;

// What a table shows. The two counts and the cell are required; the rest is optional.
class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int64_t numberOfSectionsInTableView(TableView&) { return 1; }
    virtual int64_t numberOfRowsInSection(TableView&, int64_t section) = 0;
    // A cell for the row, normally taken from dequeueReusableCell.
    virtual std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, const IndexPath&) = 0;
    // Section titles shown by built-in header and footer views; none: no title.
    virtual std::optional<std::string> titleForHeaderInSection(TableView&, int64_t section) {
        (void)section;
        return std::nullopt;
    }
    virtual std::optional<std::string> titleForFooterInSection(TableView&, int64_t section) {
        (void)section;
        return std::nullopt;
    }
    virtual bool canEditRowAtIndexPath(TableView&, const IndexPath&) { return true; }
    // Return true when commitEditingStyle is implemented: only then does a swipe offer
    // the delete button.
    virtual bool commitsEditingStyles() const { return false; }
    virtual void commitEditingStyle(TableView&, TableViewCellEditingStyle, const IndexPath&) {}
};

// How a table looks and what it hears. Every method is optional; an answer of none
// leaves the table's own setting in force.
class TableViewDelegate : public ScrollViewDelegate {
public:
    virtual std::optional<double> heightForRowAtIndexPath(TableView&, const IndexPath&) { return std::nullopt; }
    virtual std::optional<double> heightForHeaderInSection(TableView&, int64_t section) {
        (void)section;
        return std::nullopt;
    }
    virtual std::optional<double> heightForFooterInSection(TableView&, int64_t section) {
        (void)section;
        return std::nullopt;
    }
    // A view for the header or footer; null: the built-in view (when there is a title).
    virtual std::shared_ptr<View> viewForHeaderInSection(TableView&, int64_t section) {
        (void)section;
        return nullptr;
    }
    virtual std::shared_ptr<View> viewForFooterInSection(TableView&, int64_t section) {
        (void)section;
        return nullptr;
    }
    virtual void willDisplayCell(TableView&, TableViewCell&, const IndexPath&) {}
    virtual void didSelectRowAtIndexPath(TableView&, const IndexPath&) {}
    virtual void didDeselectRowAtIndexPath(TableView&, const IndexPath&) {}
    // None: Delete when the data source commits edits.
    virtual std::optional<TableViewCellEditingStyle> editingStyleForRowAtIndexPath(TableView&, const IndexPath&) {
        return std::nullopt;
    }
    // None: "Delete".
    virtual std::optional<std::string> titleForDeleteConfirmationButtonForRowAtIndexPath(TableView&, const IndexPath&) {
        return std::nullopt;
    }
};

// A vertical list of rows in sections, each section with an optional header and footer,
// between an optional table header view and table footer view.
//
// Design notes:
//  1. Only the rows, headers and footers that intersect the bounds have views. Cells
//     that leave the bounds are taken out of the view tree and kept, by reuse
//     identifier, for dequeueReusableCell; so a table of any length holds about one
//     screen of cells. Views are asked for during layout (layoutSubviews), so they
//     appear at the next layout pass after a change.
//  2. Counts and heights are asked for when the data is loaded (the first layout,
//     reloadData) and after every update; with an estimated row height a row's real
//     height is only worked out when it is first shown, and the content size follows.
//  3. A row's height: the delegate's answer, else rowHeight, else (automatic) the size
//     the cell's constraints give it through the layout engine's fittingSize, else the
//     cell's sizeThatFits.
//  4. Updates (insert, delete, reload of rows or sections) are checked against the data
//     source's new counts. A change that does not match them reloads the whole table
//     (and logs why) instead of showing rows that do not exist.
//  5. Plain-style section headers and footers float: a header stays at the top of the
//     visible area while rows of its section are under it. rectForHeaderInSection gives
//     the place in the content without floating.
//  6. A tap on a row selects it (didSelect, after didDeselect of the row selected
//     before); a finger that moves more than a tap's slop selects nothing; a left swipe on a row that can be deleted
//     shows its delete button, whose tap commits the delete through the data source. A tap elsewhere or a drag hides
//     the button again.
class TableView : public ScrollView {
public:
    using CellFactory = std::function<std::shared_ptr<TableViewCell>(const std::string& reuseIdentifier)>;
    using HeaderFooterFactory =
        std::function<std::shared_ptr<TableViewHeaderFooterView>(const std::string& reuseIdentifier)>;

    static std::shared_ptr<TableView> make(Rect frame = {}, TableViewStyle style = TableViewStyle::Plain);
    explicit TableView(Rect frame = {}, TableViewStyle style = TableViewStyle::Plain);
    ~TableView() override;

    TableViewStyle style() const { return m_style; }
    void setDataSource(std::weak_ptr<TableViewDataSource> dataSource);
    std::shared_ptr<TableViewDataSource> dataSource() const { return m_dataSource.lock(); }
    // Also the scroll view's delegate.
    void setDelegate(std::weak_ptr<TableViewDelegate> delegate);
    std::shared_ptr<TableViewDelegate> tableDelegate() const { return m_tableDelegate.lock(); }

    // Heights (design note 3). Rows size themselves from their cells by default
    // (kTableViewAutomaticDimension); a row height of 0 or more fixes them. An estimate
    // above 0 defers the real heights until the rows are shown.
    double rowHeight() const { return m_rowHeight; }
    void setRowHeight(double height);
    double estimatedRowHeight() const { return m_estimatedRowHeight; }
    void setEstimatedRowHeight(double height);
    // Automatic: plain 28 for sections with a title, else 0; grouped 35 (header) and
    // 17.5 (footer). Any other value applies to every section.
    double sectionHeaderHeight() const { return m_sectionHeaderHeight; }
    void setSectionHeaderHeight(double height);
    double sectionFooterHeight() const { return m_sectionFooterHeight; }
    void setSectionFooterHeight(double height);

    // Separators, drawn by each cell along its bottom edge.
    TableViewCellSeparatorStyle separatorStyle() const { return m_separatorStyle; }
    void setSeparatorStyle(TableViewCellSeparatorStyle style);
    const Color& separatorColor() const { return m_separatorColor; }
    void setSeparatorColor(const Color& color);
    const EdgeInsets& separatorInset() const { return m_separatorInset; }
    void setSeparatorInset(const EdgeInsets& inset);
    // Kept for screens that clear it; the separators follow separatorInset alone.
    const EdgeInsets& layoutMargins() const { return m_layoutMargins; }
    void setLayoutMargins(const EdgeInsets& margins) { m_layoutMargins = margins; }

    // Above the first section and below the last, at their own heights, full width. A
    // plain table without a footer view draws separator lines on through the empty space
    // below its last row.
    const std::shared_ptr<View>& tableHeaderView() const { return m_tableHeaderView; }
    void setTableHeaderView(std::shared_ptr<View> view);
    const std::shared_ptr<View>& tableFooterView() const { return m_tableFooterView; }
    void setTableFooterView(std::shared_ptr<View> view);

    // Reuse. A registered factory makes a cell when none is free; dequeue with an index
    // path always answers a cell (a plain one, logged, when nothing is registered),
    // without one it answers null when nothing is free or registered.
    void registerCellFactory(const std::string& identifier, CellFactory factory);
    template <class Cell>
    void registerCellClass(const std::string& identifier) {
        registerCellFactory(
            identifier, [](const std::string& id) { return std::make_shared<Cell>(TableViewCellStyle::Default, id); });
    }
    void registerHeaderFooterFactory(const std::string& identifier, HeaderFooterFactory factory);
    template <class HeaderFooter>
    void registerHeaderFooterClass(const std::string& identifier) {
        registerHeaderFooterFactory(identifier,
                                    [](const std::string& id) { return std::make_shared<HeaderFooter>(id); });
    }
    std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& identifier);
    std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& identifier, const IndexPath& indexPath);
    std::shared_ptr<TableViewHeaderFooterView> dequeueReusableHeaderFooterView(const std::string& identifier);

    // Data and updates (design notes 2 and 4). reloadData also drops the selection.
    void reloadData();
    void reloadSections(const std::vector<int64_t>& sections, TableViewRowAnimation animation);
    void reloadRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation animation);
    void insertRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation animation);
    void deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation animation);
    void insertSections(const std::vector<int64_t>& sections, TableViewRowAnimation animation);
    void deleteSections(const std::vector<int64_t>& sections, TableViewRowAnimation animation);
    int64_t numberOfSections();
    int64_t numberOfRowsInSection(int64_t section);

    // Selection made in code (the delegate hears nothing).
    std::optional<IndexPath> indexPathForSelectedRow() const { return m_selected; }
    void selectRowAtIndexPath(std::optional<IndexPath> path, bool animated, TableViewScrollPosition position);
    void deselectRowAtIndexPath(const IndexPath& path, bool animated);
    void scrollToRowAtIndexPath(const IndexPath& path, TableViewScrollPosition position, bool animated);

    // Geometry in content coordinates; empty rectangles for what does not exist.
    Rect rectForSection(int64_t section);
    Rect rectForHeaderInSection(int64_t section);
    Rect rectForFooterInSection(int64_t section);
    Rect rectForRowAtIndexPath(const IndexPath& path);
    std::optional<IndexPath> indexPathForRowAtPoint(Point point);
    std::vector<IndexPath> indexPathsForRowsInRect(const Rect& rect);

    // The views that exist now (design note 1), top to bottom.
    std::vector<std::shared_ptr<TableViewCell>> visibleCells() const;
    std::vector<IndexPath> indexPathsForVisibleRows() const;
    // Null for a row without a view.
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(const IndexPath& path) const;
    std::optional<IndexPath> indexPathForCell(const TableViewCell& cell) const;
    std::shared_ptr<View> headerViewForSection(int64_t section) const;
    std::shared_ptr<View> footerViewForSection(int64_t section) const;

    // The row whose delete button shows, if any.
    std::optional<IndexPath> rowShowingDeleteConfirmation() const { return m_deleteRow; }

    static constexpr double kDefaultRowHeight = 44;

    void layoutSubviews() override;
    void draw(DrawingContext& context) override;
    void touchesBegan(const Touches& touches, const Event& event) override;
    void touchesMoved(const Touches& touches, const Event& event) override;
    void touchesEnded(const Touches& touches, const Event& event) override;
    void touchesCancelled(const Touches& touches, const Event& event) override;
    bool gestureRecognizerShouldBegin(GestureRecognizer& recognizer) override;

protected:
    void didBeginDragging() override;

private:
    struct Section {
        int64_t rows { 0 };
        double headerHeight { 0 };
        double footerHeight { 0 };
        double top { 0 };            // of the header, in content coordinates
        std::vector<double> heights; // per row: the real height, or the estimate
        std::vector<char> measured;  // per row: the height is the real one
        std::vector<double> rowTops; // per row and one past the end, from the first row's top
        double height() const { return headerHeight + rowTops.back() + footerHeight; }
    };
    using SectionMap = std::function<std::optional<int64_t>(int64_t oldSection)>;
    using RowMap = std::function<std::optional<IndexPath>(const IndexPath& oldPath)>;
    struct Supplementary {
        std::shared_ptr<View> view;
        int64_t section;
        bool header;
    };

    void ensureLoaded();
    void loadData();
    bool usesEstimates() const;
    double fixedHeightForRow(const IndexPath& path, bool& measured);
    double headerHeightFor(int64_t section);
    double footerHeightFor(int64_t section);
    double measureCell(TableViewCell& cell, const IndexPath& path);
    void updateGeometry();
    void applyUpdate(const std::vector<int64_t>& newCounts, const SectionMap& sectionMap, const RowMap& rowMap,
                     const std::vector<IndexPath>& refreshed);
    bool countsMatch(const std::vector<int64_t>& expected, const char* operation);
    std::vector<int64_t> askCounts();
    bool tile();
    void tileSupplementary(const Rect& visible);
    Rect floatingRect(int64_t section, bool header) const;
    std::shared_ptr<View> makeSupplementary(int64_t section, bool header);
    void recycleCell(const IndexPath& path);
    // Out of the tree and into the reuse pool (when the view has an identifier).
    void retire(std::shared_ptr<TableViewCell> cell);
    void retire(std::shared_ptr<View> view);
    void recycleAll();
    void configureCell(TableViewCell& cell);
    // The separators of the visible cells after a change of style, colour or inset.
    void restyleSeparators();
    // Puts a table header or footer view in place of the one in `slot`.
    void replaceTableEdgeView(std::shared_ptr<View>& slot, std::shared_ptr<View> view);
    void placeTableHeaderFooter();
    Rect rowRect(const IndexPath& path) const;
    bool validPath(const IndexPath& path) const;
    void scrollRectToVisible(const Rect& rect, TableViewScrollPosition position, bool animated);
    void userSelect(const IndexPath& path);
    void handleSwipe();
    void commitDelete(const IndexPath& path);
    void hideDeleteConfirmation();
    std::optional<TableViewCellEditingStyle> editingStyleFor(const IndexPath& path);

    TableViewStyle m_style;
    std::weak_ptr<TableViewDataSource> m_dataSource;
    std::weak_ptr<TableViewDelegate> m_tableDelegate;
    std::vector<Section> m_sections;
    std::map<IndexPath, std::shared_ptr<TableViewCell>> m_visibleCells;
    std::vector<Supplementary> m_supplementary;
    std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> m_cellPool;
    std::map<std::string, std::vector<std::shared_ptr<TableViewHeaderFooterView>>> m_headerFooterPool;
    std::map<std::string, CellFactory> m_cellFactories;
    std::map<std::string, HeaderFooterFactory> m_headerFooterFactories;
    std::shared_ptr<View> m_tableHeaderView;
    std::shared_ptr<View> m_tableFooterView;
    std::shared_ptr<SwipeGestureRecognizer> m_swipe;
    std::optional<IndexPath> m_selected;
    std::optional<IndexPath> m_pressed;   // the row a finger is on
    Point m_pressStart;                   // where that finger came down, in the window
    std::optional<IndexPath> m_deleteRow; // the row whose delete button shows
    Color m_separatorColor { Color::rgb255(200, 199, 204) };
    EdgeInsets m_separatorInset { 0, TableViewCell::kDefaultMargin, 0, 0 };
    EdgeInsets m_layoutMargins { 0, TableViewCell::kDefaultMargin, 0, TableViewCell::kDefaultMargin };
    double m_rowHeight { kTableViewAutomaticDimension };
    double m_estimatedRowHeight { 0 };
    double m_sectionHeaderHeight { kTableViewAutomaticDimension };
    double m_sectionFooterHeight { kTableViewAutomaticDimension };
    double m_contentHeight { 0 };
    double m_headerViewHeight { 0 }; // the table header and footer views' heights laid out
    double m_footerViewHeight { 0 };
    double m_measuredWidth { 0 }; // the width self-sized rows were measured at
    TableViewCellSeparatorStyle m_separatorStyle { TableViewCellSeparatorStyle::SingleLine };
    bool m_loaded { false };
    bool m_geometryDirty { true };
    bool m_askingDataSource { false }; // guards against a data source that reloads from its answers
    bool m_ignoreTouch { false };      // the touch only hid a delete button
};

} // namespace ui
