/*
 * Shows a scrolling list of sections and rows, with views just for what is visible and pools for
 * reuse. Counts and heights are read from the data source and delegate into m_sections,
 * updateGeometry() turns them into offsets, and layoutSubviews() places cells, headers and footers
 * from those offsets. Setters clear m_loaded and request a layout, so the questions are asked
 * later. Row and section edits map old paths to new ones to keep heights, cells and selection, and
 * fall back to a full load when the counts disagree. m_askingDataSource marks time spent inside
 * such questions, so calls coming back in start no second load.
 */
#include "platform/ui/TableView.h"

#include "platform/foundation/Log.h"
#include "platform/ui/Label.h"
#include "platform/ui/LayoutEngine.h"
#include "platform/ui/Screen.h"
#include "platform/ui/SwipeGestureRecognizer.h"
#include "platform/ui/Touch.h"
#include "platform/ui/TouchDispatcher.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ui {

namespace {

// Built-in header and footer views that show a section title are reused under this.
const std::string kTitleViewIdentifier = "ui.TableView.title";
// The background of a plain table's header and footer views.
const Color kPlainHeaderColor = Color::white(0.97);
// The plain height is used when a section has a title and nothing else sets a height. The grouped
// heights apply with or without a title, so an untitled grouped section still gets its gaps.
constexpr double kPlainTitleHeight = 28;
constexpr double kGroupedHeaderHeight = 35;
constexpr double kGroupedFooterHeight = 17.5;
// Layout passes that may change row heights (self-sizing) before frames settle.
constexpr int kMaximumTilePasses = 4;

// The vector must be in ascending order, or the binary search misses entries. Callers pass either
// the output of sortedUnique() or the rows found by indexPathsForRowsInRect(), which come out in
// order.
bool contains(const std::vector<IndexPath>& sorted, const IndexPath& path) {
    return std::binary_search(sorted.begin(), sorted.end(), path);
}

// Callers name rows and sections in whatever order and may repeat them. The counting and shifting
// helpers below need ascending values without repeats: a row named twice would otherwise be
// subtracted or added twice.
template <class T>
std::vector<T> sortedUnique(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

// How many of the sorted values lie below `value`.
int64_t countBelow(const std::vector<int64_t>& sorted, int64_t value) {
    // The distance to the first value not below `value` is the count. With {1, 3} deleted, index 4
    // has two deleted ones before it and so becomes 2.
    return std::lower_bound(sorted.begin(), sorted.end(), value) - sorted.begin();
}

// Where an old index goes when the sorted new indexes `inserted` are added.
int64_t shiftedByInsertions(const std::vector<int64_t>& inserted, int64_t index) {
    // The comparison uses the index as already shifted, since `inserted` is in the new numbering.
    // With {0, 2} inserted, old index 1 first becomes 2, which then meets the insertion at 2 and
    // ends as 3.
    for (int64_t at : inserted) {
        if (at <= index) {
            ++index;
        } else {
            break;
        }
    }
    return index;
}

} // namespace

std::shared_ptr<TableView> TableView::make(Rect frame, TableViewStyle style) {
    return std::make_shared<TableView>(frame, style);
}

TableView::TableView(Rect frame, TableViewStyle style) : ScrollView(frame), m_style(style) {
    setBackgroundColor(style == TableViewStyle::Plain ? Color::whiteColor() : Color::rgb255(239, 239, 244));
    setAlwaysBounceVertical(true);
    // The table is found through the recognizer's view rather than captured, so the recognizer the
    // table owns holds no pointer back to it from here.
    m_swipe = SwipeGestureRecognizer::make([](GestureRecognizer& recognizer) {
        if (auto* table = dynamic_cast<TableView*>(recognizer.view())) {
            table->handleSwipe();
        }
    });
    m_swipe->setDirection(kSwipeLeft);
    addGestureRecognizer(m_swipe);
}

TableView::~TableView() {
    removeGestureRecognizer(m_swipe.get());
}

void TableView::setDataSource(std::weak_ptr<TableViewDataSource> dataSource) {
    m_dataSource = std::move(dataSource);
    // Nothing is asked here. The next layout, or an earlier query that goes through
    // ensureLoaded(), reads the new source.
    m_loaded = false;
    setNeedsLayout();
}

void TableView::setDelegate(std::weak_ptr<TableViewDelegate> delegate) {
    // The scroll view part needs the delegate for its own calls, and must get its copy before the
    // pointer is moved into the table's field.
    ScrollView::setDelegate(delegate);
    m_tableDelegate = std::move(delegate);
    m_loaded = false;
    setNeedsLayout();
}

// --- settings -------------------------------------------------------------------------

void TableView::setRowHeight(double height) {
    // A negative height stands for automatic. Row heights are stored per row in m_sections, so a
    // new setting has no effect until they are loaded again.
    m_rowHeight = height < 0 ? kTableViewAutomaticDimension : height;
    m_loaded = false;
    setNeedsLayout();
}

void TableView::setEstimatedRowHeight(double height) {
    m_estimatedRowHeight = std::max(0.0, height);
    m_loaded = false;
    setNeedsLayout();
}

void TableView::setSectionHeaderHeight(double height) {
    // A negative value makes headerHeightFor() go on to the default of the style instead of a
    // fixed height.
    m_sectionHeaderHeight = height < 0 ? kTableViewAutomaticDimension : height;
    m_loaded = false;
    setNeedsLayout();
}

void TableView::setSectionFooterHeight(double height) {
    m_sectionFooterHeight = height < 0 ? kTableViewAutomaticDimension : height;
    m_loaded = false;
    setNeedsLayout();
}

void TableView::setSeparatorStyle(TableViewCellSeparatorStyle style) {
    m_separatorStyle = style;
    restyleSeparators();
}

void TableView::setSeparatorColor(const Color& color) {
    m_separatorColor = color;
    restyleSeparators();
}

void TableView::setSeparatorInset(const EdgeInsets& inset) {
    m_separatorInset = inset;
    restyleSeparators();
}

// Cells off screen need no visit, because tile() configures a cell whenever it places one. The
// redraw is for the separator lines that draw() paints below the last row.
void TableView::restyleSeparators() {
    for (auto& [path, cell] : m_visibleCells) {
        configureCell(*cell);
    }
    setNeedsDisplay();
}

void TableView::setTableHeaderView(std::shared_ptr<View> view) {
    replaceTableEdgeView(m_tableHeaderView, std::move(view));
}

void TableView::setTableFooterView(std::shared_ptr<View> view) {
    replaceTableEdgeView(m_tableFooterView, std::move(view));
}

// `slot` refers to the header or footer member itself, so the assignment below replaces the
// member. The geometry is marked dirty because the header's height shifts the sections and both
// heights count towards the content height.
void TableView::replaceTableEdgeView(std::shared_ptr<View>& slot, std::shared_ptr<View> view) {
    if (slot == view) {
        return;
    }
    if (slot) {
        slot->removeFromSuperview();
    }
    slot = std::move(view);
    if (slot) {
        addSubview(slot);
    }
    m_geometryDirty = true;
    setNeedsLayout();
    setNeedsDisplay();
}

// --- reuse ----------------------------------------------------------------------------

void TableView::registerCellFactory(const std::string& identifier, CellFactory factory) {
    m_cellFactories[identifier] = std::move(factory);
}

void TableView::registerHeaderFooterFactory(const std::string& identifier, HeaderFooterFactory factory) {
    m_headerFooterFactories[identifier] = std::move(factory);
}

// A pooled cell is preferred, the one retired last first, and is told to prepare for reuse; a cell
// fresh from a factory is not. The result is null when the pool is empty and no factory is
// registered, which lets the caller build its own.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& identifier) {
    auto& pool = m_cellPool[identifier];
    if (!pool.empty()) {
        auto cell = std::move(pool.back());
        pool.pop_back();
        cell->prepareForReuse();
        return cell;
    }
    if (auto it = m_cellFactories.find(identifier); it != m_cellFactories.end()) {
        return it->second(identifier);
    }
    return nullptr;
}

// This form falls back to a plain cell where the one above gives null, including when a registered
// factory itself returned null. The path plays no part in the choice.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& identifier, const IndexPath&) {
    if (auto cell = dequeueReusableCell(identifier)) {
        return cell;
    }
    fnd::logf("TableView: no cell is registered under \"%s\"; using a plain cell", identifier.c_str());
    return TableViewCell::make(TableViewCellStyle::Default, identifier);
}

// Works as for cells, from a separate pool. The built-in title views come through here as well,
// under their own identifier.
std::shared_ptr<TableViewHeaderFooterView> TableView::dequeueReusableHeaderFooterView(const std::string& identifier) {
    auto& pool = m_headerFooterPool[identifier];
    if (!pool.empty()) {
        auto view = std::move(pool.back());
        pool.pop_back();
        view->prepareForReuse();
        return view;
    }
    if (auto it = m_headerFooterFactories.find(identifier); it != m_headerFooterFactories.end()) {
        return it->second(identifier);
    }
    return nullptr;
}

void TableView::recycleCell(const IndexPath& path) {
    auto it = m_visibleCells.find(path);
    if (it == m_visibleCells.end()) {
        return;
    }
    auto cell = std::move(it->second);
    m_visibleCells.erase(it);
    if (m_deleteRow == path) {
        m_deleteRow.reset();
    }
    if (m_pressed == path) {
        m_pressed.reset();
    }
    retire(std::move(cell));
}

// The delete button and highlight are cleared first, so that a cell taken from the pool later does
// not carry them to another row. A cell without an identifier could not be asked for again, so it
// is just let go.
void TableView::retire(std::shared_ptr<TableViewCell> cell) {
    cell->hideDeleteConfirmation();
    cell->setHighlighted(false);
    cell->removeFromSuperview();
    if (!cell->reuseIdentifier().empty()) {
        m_cellPool[cell->reuseIdentifier()].push_back(std::move(cell));
    }
}

// Delegates may supply plain views as headers and footers. Those are taken out of the table but
// not pooled, since just a TableViewHeaderFooterView has an identifier to be found under.
void TableView::retire(std::shared_ptr<View> view) {
    view->removeFromSuperview();
    if (auto hf = std::dynamic_pointer_cast<TableViewHeaderFooterView>(view); hf && !hf->reuseIdentifier().empty()) {
        m_headerFooterPool[hf->reuseIdentifier()].push_back(std::move(hf));
    }
}

void TableView::recycleAll() {
    hideDeleteConfirmation();
    while (!m_visibleCells.empty()) {
        recycleCell(m_visibleCells.begin()->first);
    }
    // The list is emptied before its views are retired, so the member holds no entries for views
    // already on their way out. The clear() is needed because a moved-from vector has no
    // guaranteed contents.
    auto supplementary = std::move(m_supplementary);
    m_supplementary.clear();
    for (auto& s : supplementary) {
        retire(std::move(s.view));
    }
}

// --- data -----------------------------------------------------------------------------

std::vector<int64_t> TableView::askCounts() {
    std::vector<int64_t> counts;
    auto source = dataSource();
    if (!source) {
        return counts;
    }
    // While this is set, ensureLoaded() does nothing and reloadData() merely schedules a load, so
    // a data source that queries or reloads the table from inside its answer does not recurse.
    // Negative answers count as zero.
    m_askingDataSource = true;
    int64_t sections = std::max<int64_t>(0, source->numberOfSectionsInTableView(*this));
    counts.reserve(static_cast<size_t>(sections));
    for (int64_t s = 0; s < sections; ++s) {
        counts.push_back(std::max<int64_t>(0, source->numberOfRowsInSection(*this, s)));
    }
    m_askingDataSource = false;
    return counts;
}

bool TableView::usesEstimates() const {
    return m_estimatedRowHeight > 0;
}

// The height of a row that does not need its cell: the delegate's answer or the fixed
// row height. Otherwise (automatic or estimated) a placeholder, not yet measured.
double TableView::fixedHeightForRow(const IndexPath& path, bool& measured) {
    measured = false;
    // Estimates win over both other sources here, and the delegate is not asked for this row's
    // height. tile() asks once the row gets its cell, which spares a long table one question per
    // row up front.
    if (usesEstimates()) {
        return m_estimatedRowHeight;
    }
    if (auto d = tableDelegate()) {
        if (auto h = d->heightForRowAtIndexPath(*this, path)) {
            measured = true;
            return std::max(0.0, *h);
        }
    }
    if (m_rowHeight >= 0) {
        measured = true;
        return m_rowHeight;
    }
    // Reached for automatic heights. `measured` stays false, which tells tile() to replace this
    // placeholder when it has the cell.
    return kDefaultRowHeight;
}

// The first source with an answer wins: the delegate, then a fixed height, then the style's
// default. A plain section without a title gets 0, and tileSupplementary() makes no view for a
// height of 0.
double TableView::headerHeightFor(int64_t section) {
    if (auto d = tableDelegate()) {
        if (auto h = d->heightForHeaderInSection(*this, section)) {
            return std::max(0.0, *h);
        }
    }
    if (m_sectionHeaderHeight >= 0) {
        return m_sectionHeaderHeight;
    }
    if (m_style == TableViewStyle::Grouped) {
        return kGroupedHeaderHeight;
    }
    auto source = dataSource();
    return source && source->titleForHeaderInSection(*this, section) ? kPlainTitleHeight : 0;
}

// Follows the same order as headerHeightFor(), with the footer's title and the smaller grouped
// default.
double TableView::footerHeightFor(int64_t section) {
    if (auto d = tableDelegate()) {
        if (auto h = d->heightForFooterInSection(*this, section)) {
            return std::max(0.0, *h);
        }
    }
    if (m_sectionFooterHeight >= 0) {
        return m_sectionFooterHeight;
    }
    if (m_style == TableViewStyle::Grouped) {
        return kGroupedFooterHeight;
    }
    auto source = dataSource();
    return source && source->titleForFooterInSection(*this, section) ? kPlainTitleHeight : 0;
}

// During a question the load is skipped, so callers then see m_sections as it stands, perhaps
// partly filled.
void TableView::ensureLoaded() {
    if (!m_loaded && !m_askingDataSource) {
        loadData();
    }
}

void TableView::loadData() {
    auto keep = weak_from_this().lock();
    // Set before the questions rather than after them: a callback that clears the flag, by
    // changing a setting or calling reloadData(), then still gets its new load at the next layout.
    m_loaded = true;
    recycleAll();
    m_pressed.reset();
    auto counts = askCounts();
    m_sections.assign(counts.size(), {});
    // Raised again because askCounts() lowered it on return, and the height and title questions
    // below need the same protection from re-entry.
    m_askingDataSource = true;
    for (size_t s = 0; s < counts.size(); ++s) {
        Section& section = m_sections[s];
        section.rows = counts[s];
        section.heights.resize(static_cast<size_t>(section.rows));
        section.measured.assign(static_cast<size_t>(section.rows), 0);
        for (int64_t r = 0; r < section.rows; ++r) {
            bool measured = false;
            section.heights[static_cast<size_t>(r)] = fixedHeightForRow({ static_cast<int64_t>(s), r }, measured);
            section.measured[static_cast<size_t>(r)] = measured;
        }
        section.headerHeight = headerHeightFor(static_cast<int64_t>(s));
        section.footerHeight = footerHeightFor(static_cast<int64_t>(s));
    }
    m_askingDataSource = false;
    // reloadData() has already dropped the selection. This matters for loads caused by a changed
    // setting or a mismatched update, which keep a selected row as long as its path still exists.
    if (m_selected && !validPath(*m_selected)) {
        m_selected.reset();
    }
    m_geometryDirty = true;
    setNeedsLayout();
}

void TableView::reloadData() {
    auto keep = weak_from_this().lock();
    if (m_askingDataSource) {
        // Asked from inside one of our own questions: reload at the next layout.
        m_loaded = false;
        setNeedsLayout();
        return;
    }
    // Cleared up front, since after a full reload the same path may stand for different content.
    // The notification comes last, when the new counts and heights can be read.
    m_selected.reset();
    loadData();
    notifyReloadData();
}

int64_t TableView::numberOfSections() {
    ensureLoaded();
    return static_cast<int64_t>(m_sections.size());
}

int64_t TableView::numberOfRowsInSection(int64_t section) {
    ensureLoaded();
    if (section < 0 || section >= static_cast<int64_t>(m_sections.size())) {
        return 0;
    }
    return m_sections[static_cast<size_t>(section)].rows;
}

// Guards the unchecked indexing elsewhere: rowRect() and the direct uses of m_sections rely on the
// path having passed this test against the current counts.
bool TableView::validPath(const IndexPath& path) const {
    return path.section >= 0 && path.section < static_cast<int64_t>(m_sections.size()) && path.row >= 0 &&
           path.row < m_sections[static_cast<size_t>(path.section)].rows;
}

// --- updates --------------------------------------------------------------------------

bool TableView::countsMatch(const std::vector<int64_t>& expected, const char* operation) {
    // The data source must already hold the new data when an edit is announced. On a mismatch the
    // whole table is loaded again and false returned; the caller must stop there, because its
    // expected counts and maps describe sections that have been replaced.
    auto actual = askCounts();
    if (actual == expected) {
        return true;
    }
    fnd::logf("TableView: %s does not match the data source's new counts; reloading everything", operation);
    loadData();
    return false;
}

// Carries state from the old numbering to the new. The maps take old positions and give new ones,
// or nothing for what is gone; sectionMap is asked before rowMap. `refreshed` is in the new
// numbering and must be sorted. Heights move first, while m_sections is still the old one, then
// the cells and the selection, which are checked against the new counts.
void TableView::applyUpdate(const std::vector<int64_t>& newCounts, const SectionMap& sectionMap, const RowMap& rowMap,
                            const std::vector<IndexPath>& refreshed) {
    auto keep = weak_from_this().lock();
    hideDeleteConfirmation();
    m_pressed.reset();
    // NaN marks a row without an inherited height. Zero would not do, as it is a legitimate
    // height.
    constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();

    std::vector<Section> fresh(newCounts.size());
    for (size_t s = 0; s < newCounts.size(); ++s) {
        fresh[s].rows = newCounts[s];
        fresh[s].heights.assign(static_cast<size_t>(newCounts[s]), kUnknown);
        fresh[s].measured.assign(static_cast<size_t>(newCounts[s]), 0);
    }
    auto validIn = [&](const IndexPath& p) {
        return p.section >= 0 && p.section < static_cast<int64_t>(fresh.size()) && p.row >= 0 &&
               p.row < fresh[static_cast<size_t>(p.section)].rows;
    };
    for (size_t so = 0; so < m_sections.size(); ++so) {
        if (!sectionMap(static_cast<int64_t>(so))) {
            continue;
        }
        const Section& old = m_sections[so];
        for (int64_t ro = 0; ro < old.rows; ++ro) {
            auto np = rowMap({ static_cast<int64_t>(so), ro });
            // Refreshed rows are treated like new ones: they inherit no height, so one that is
            // sized by its cell is measured again.
            if (!np || !validIn(*np) || contains(refreshed, *np)) {
                continue;
            }
            Section& target = fresh[static_cast<size_t>(np->section)];
            target.heights[static_cast<size_t>(np->row)] = old.heights[static_cast<size_t>(ro)];
            target.measured[static_cast<size_t>(np->row)] = old.measured[static_cast<size_t>(ro)];
        }
    }
    m_sections = std::move(fresh);
    // Declared heights are asked again for every row (a change may move other rows'
    // heights); estimated and self-sized rows keep what they know.
    m_askingDataSource = true;
    for (size_t s = 0; s < m_sections.size(); ++s) {
        Section& section = m_sections[s];
        for (int64_t r = 0; r < section.rows; ++r) {
            auto i = static_cast<size_t>(r);
            bool known = !std::isnan(section.heights[i]);
            if (usesEstimates() && known) {
                continue;
            }
            bool measured = false;
            double h = fixedHeightForRow({ static_cast<int64_t>(s), r }, measured);
            // An unmeasured answer is a mere placeholder and fills in just for unknown rows. A
            // self-sized row found to be 80 high keeps 80 instead of dropping back to the default.
            if (measured || !known) {
                section.heights[i] = h;
                section.measured[i] = measured;
            }
        }
        section.headerHeight = headerHeightFor(static_cast<int64_t>(s));
        section.footerHeight = footerHeightFor(static_cast<int64_t>(s));
    }
    m_askingDataSource = false;

    std::map<IndexPath, std::shared_ptr<TableViewCell>> moved;
    // Old and new keys overlap when rows shift, so the survivors are collected in a second map;
    // renaming in place could overwrite a cell not yet moved. Surviving cells stay in the view
    // tree and get their new frames at the next layout.
    auto cells = std::move(m_visibleCells);
    m_visibleCells.clear();
    for (auto& [path, cell] : cells) {
        auto section = sectionMap(path.section);
        auto np = section ? rowMap(path) : std::nullopt;
        if (np && validPath(*np) && !contains(refreshed, *np)) {
            moved[*np] = cell;
        } else {
            retire(std::move(cell));
        }
    }
    m_visibleCells = std::move(moved);
    // Headers and footers are dropped even where the section survives, since their titles and
    // section numbers may have changed. The next layout makes those it needs.
    auto supplementary = std::move(m_supplementary);
    m_supplementary.clear();
    for (auto& s : supplementary) {
        retire(std::move(s.view));
    }
    // The selection follows its row: with row 5 selected and row 2 deleted, row 4 is selected
    // afterwards. It is lost when the row was removed or refreshed. The delegate is not told.
    if (m_selected) {
        auto section = sectionMap(m_selected->section);
        auto np = section ? rowMap(*m_selected) : std::nullopt;
        m_selected = np && validPath(*np) && !contains(refreshed, *np) ? np : std::nullopt;
    }
    m_geometryDirty = true;
    setNeedsLayout();
}

void TableView::deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation) {
    // Without loaded data there is no old state to carry over, and inside a question the counts
    // are in flux. In both cases a full load at the next layout covers the edit.
    if (m_askingDataSource || !m_loaded) {
        m_loaded = false;
        setNeedsLayout();
        return;
    }
    std::map<int64_t, std::vector<int64_t>> bySection;
    for (const auto& p : paths) {
        if (!validPath(p)) {
            fnd::logf("TableView: cannot delete row %s; reloading everything", toString(p).c_str());
            loadData();
            return;
        }
        bySection[p.section].push_back(p.row);
    }
    std::vector<int64_t> expected;
    for (const auto& s : m_sections) {
        expected.push_back(s.rows);
    }
    for (auto& [section, rows] : bySection) {
        // Sorting here also serves the row map below, which searches these lists. Deleting {3, 3}
        // takes one row off the expected count, not two.
        rows = sortedUnique(rows);
        expected[static_cast<size_t>(section)] -= static_cast<int64_t>(rows.size());
    }
    if (!countsMatch(expected, "deleting rows")) {
        return;
    }
    applyUpdate(
        expected, [](int64_t s) { return std::optional<int64_t>(s); },
        [&](const IndexPath& p) -> std::optional<IndexPath> {
            auto it = bySection.find(p.section);
            if (it == bySection.end()) {
                return p;
            }
            if (std::binary_search(it->second.begin(), it->second.end(), p.row)) {
                return std::nullopt;
            }
            // Deleting rows 1 and 3 of five moves row 4 up to 2, and rows in other sections keep
            // their paths.
            return IndexPath { p.section, p.row - countBelow(it->second, p.row) };
        },
        {});
}

void TableView::insertRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation) {
    if (m_askingDataSource || !m_loaded) {
        m_loaded = false;
        setNeedsLayout();
        return;
    }
    std::map<int64_t, std::vector<int64_t>> bySection;
    std::vector<int64_t> expected;
    for (const auto& s : m_sections) {
        expected.push_back(s.rows);
    }
    for (const auto& p : paths) {
        // The row's upper bound cannot be checked yet, as it depends on how many rows the section
        // gains in total. The paths are in the numbering after the insertion.
        if (p.section < 0 || p.section >= static_cast<int64_t>(m_sections.size()) || p.row < 0) {
            fnd::logf("TableView: cannot insert row %s; reloading everything", toString(p).c_str());
            loadData();
            return;
        }
        bySection[p.section].push_back(p.row);
    }
    for (auto& [section, rows] : bySection) {
        rows = sortedUnique(rows);
        expected[static_cast<size_t>(section)] += static_cast<int64_t>(rows.size());
        // A section of two rows that gains rows 2 and 3 ends up with four, so 3 fits. Inserting
        // row 4 alone gives three rows, where index 4 would leave a hole.
        if (rows.back() >= expected[static_cast<size_t>(section)]) {
            fnd::logf("TableView: inserted rows lie past the end of section %lld; reloading everything",
                      static_cast<long long>(section));
            loadData();
            return;
        }
    }
    if (!countsMatch(expected, "inserting rows")) {
        return;
    }
    applyUpdate(
        expected, [](int64_t s) { return std::optional<int64_t>(s); },
        [&](const IndexPath& p) -> std::optional<IndexPath> {
            auto it = bySection.find(p.section);
            if (it == bySection.end()) {
                return p;
            }
            return IndexPath { p.section, shiftedByInsertions(it->second, p.row) };
        },
        {});
}

void TableView::deleteSections(const std::vector<int64_t>& sections, TableViewRowAnimation) {
    if (m_askingDataSource || !m_loaded) {
        m_loaded = false;
        setNeedsLayout();
        return;
    }
    auto deleted = sortedUnique(sections);
    for (int64_t s : deleted) {
        if (s < 0 || s >= static_cast<int64_t>(m_sections.size())) {
            fnd::logf("TableView: cannot delete section %lld; reloading everything", static_cast<long long>(s));
            loadData();
            return;
        }
    }
    // The expected counts are those of the surviving sections in their old order, so their rows
    // must not have changed in the same step.
    std::vector<int64_t> expected;
    for (size_t s = 0; s < m_sections.size(); ++s) {
        if (!std::binary_search(deleted.begin(), deleted.end(), static_cast<int64_t>(s))) {
            expected.push_back(m_sections[s].rows);
        }
    }
    if (!countsMatch(expected, "deleting sections")) {
        return;
    }
    auto sectionMap = [&](int64_t s) -> std::optional<int64_t> {
        if (std::binary_search(deleted.begin(), deleted.end(), s)) {
            return std::nullopt;
        }
        // Deleting sections 0 and 2 turns section 3 into section 1; the rows keep their numbers
        // within it.
        return s - countBelow(deleted, s);
    };
    applyUpdate(expected, sectionMap,
                [&](const IndexPath& p) -> std::optional<IndexPath> {
                    auto s = sectionMap(p.section);
                    return s ? std::optional<IndexPath>(IndexPath { *s, p.row }) : std::nullopt;
                },
                {});
}

void TableView::insertSections(const std::vector<int64_t>& sections, TableViewRowAnimation) {
    if (m_askingDataSource || !m_loaded) {
        m_loaded = false;
        setNeedsLayout();
        return;
    }
    auto inserted = sortedUnique(sections);
    // countsMatch() cannot be used, because the row counts of the new sections are known to the
    // data source alone. The check covers the number of sections and the rows of the old ones.
    auto actual = askCounts();
    bool fits = actual.size() == m_sections.size() + inserted.size() &&
                (inserted.empty() || (inserted.front() >= 0 && inserted.back() < static_cast<int64_t>(actual.size())));
    for (size_t so = 0; fits && so < m_sections.size(); ++so) {
        // The size and range tests above keep this index inside `actual`: old sections land
        // exactly on the slots that are not inserted ones.
        auto sn = static_cast<size_t>(shiftedByInsertions(inserted, static_cast<int64_t>(so)));
        fits = actual[sn] == m_sections[so].rows;
    }
    if (!fits) {
        fnd::logf("TableView: inserting sections does not match the data source's new counts; reloading everything");
        loadData();
        return;
    }
    auto sectionMap = [&](int64_t s) -> std::optional<int64_t> { return shiftedByInsertions(inserted, s); };
    applyUpdate(actual, sectionMap,
                [&](const IndexPath& p) -> std::optional<IndexPath> {
                    return IndexPath { shiftedByInsertions(inserted, p.section), p.row };
                },
                {});
}

void TableView::reloadRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation) {
    if (m_askingDataSource || !m_loaded) {
        m_loaded = false;
        setNeedsLayout();
        return;
    }
    for (const auto& p : paths) {
        if (!validPath(p)) {
            fnd::logf("TableView: cannot reload row %s; reloading everything", toString(p).c_str());
            loadData();
            return;
        }
    }
    std::vector<int64_t> expected;
    for (const auto& s : m_sections) {
        expected.push_back(s.rows);
    }
    if (!countsMatch(expected, "reloading rows")) {
        return;
    }
    // Both maps leave positions as they are; the work is done by the refreshed list, which makes
    // these rows lose their cell, height and selection. It is sorted because applyUpdate()
    // searches it.
    applyUpdate(
        expected, [](int64_t s) { return std::optional<int64_t>(s); },
        [](const IndexPath& p) { return std::optional<IndexPath>(p); }, sortedUnique(paths));
}

void TableView::reloadSections(const std::vector<int64_t>& sections, TableViewRowAnimation) {
    if (m_askingDataSource || !m_loaded) {
        m_loaded = false;
        setNeedsLayout();
        return;
    }
    auto reloaded = sortedUnique(sections);
    auto actual = askCounts();
    bool fits = actual.size() == m_sections.size();
    for (int64_t s : reloaded) {
        fits = fits && s >= 0 && s < static_cast<int64_t>(m_sections.size());
    }
    // A reloaded section may come back with another number of rows, but the others must match what
    // is stored, or their rows could not be kept.
    for (size_t s = 0; fits && s < m_sections.size(); ++s) {
        if (!std::binary_search(reloaded.begin(), reloaded.end(), static_cast<int64_t>(s))) {
            fits = actual[s] == m_sections[s].rows;
        }
    }
    if (!fits) {
        fnd::logf("TableView: reloading sections does not match the data source's new counts; reloading everything");
        loadData();
        return;
    }
    applyUpdate(
        actual, [](int64_t s) { return std::optional<int64_t>(s); },
        [&](const IndexPath& p) -> std::optional<IndexPath> {
            if (std::binary_search(reloaded.begin(), reloaded.end(), p.section)) {
                // Mapping the rows to nothing drops their cells, heights and selection, so the
                // section is filled afresh with its new row count.
                return std::nullopt;
            }
            return p;
        },
        {});
}

// --- geometry -------------------------------------------------------------------------

void TableView::updateGeometry() {
    // The header and footer views can be resized without a call to the table, so their current
    // heights are compared with the last ones used on each run.
    double headerHeight = m_tableHeaderView ? m_tableHeaderView->frame().height() : 0;
    double footerHeight = m_tableFooterView ? m_tableFooterView->frame().height() : 0;
    if (headerHeight != m_headerViewHeight || footerHeight != m_footerViewHeight) {
        m_headerViewHeight = headerHeight;
        m_footerViewHeight = footerHeight;
        m_geometryDirty = true;
    }
    // The width test catches a resized table, whose content size must follow even if no height
    // changed.
    if (!m_geometryDirty && contentSize().width == bounds().width()) {
        return;
    }
    m_geometryDirty = false;
    double y = headerHeight;
    for (auto& section : m_sections) {
        section.top = y;
        // One entry more than there are rows: the last holds the total height, which places the
        // footer. Offsets start at the first row, not at the section: heights 44 and 60 give 0, 44
        // and 104.
        section.rowTops.resize(static_cast<size_t>(section.rows) + 1);
        double top = 0;
        for (int64_t r = 0; r < section.rows; ++r) {
            section.rowTops[static_cast<size_t>(r)] = top;
            top += section.heights[static_cast<size_t>(r)];
        }
        section.rowTops.back() = top;
        y += section.height();
    }
    double height = y + footerHeight;
    // draw() starts its filler lines at the content height, so they must be repainted when it
    // moves.
    if (height != m_contentHeight) {
        m_contentHeight = height;
        setNeedsDisplay();
    }
    Size size { bounds().width(), m_contentHeight };
    if (size != contentSize()) {
        setContentSize(size);
    }
}

// The path must be valid and updateGeometry() must have run since the last change of heights;
// neither is checked here.
Rect TableView::rowRect(const IndexPath& path) const {
    const Section& s = m_sections[static_cast<size_t>(path.section)];
    auto r = static_cast<size_t>(path.row);
    return { 0, s.top + s.headerHeight + s.rowTops[r], bounds().width(), s.heights[r] };
}

Rect TableView::rectForSection(int64_t section) {
    ensureLoaded();
    updateGeometry();
    if (section < 0 || section >= static_cast<int64_t>(m_sections.size())) {
        return {};
    }
    const Section& s = m_sections[static_cast<size_t>(section)];
    return { 0, s.top, bounds().width(), s.height() };
}

// This is the header's resting place at the top of its section. In a plain table the view may be
// elsewhere while it floats; floatingRect() gives that position.
Rect TableView::rectForHeaderInSection(int64_t section) {
    ensureLoaded();
    updateGeometry();
    if (section < 0 || section >= static_cast<int64_t>(m_sections.size())) {
        return {};
    }
    const Section& s = m_sections[static_cast<size_t>(section)];
    return { 0, s.top, bounds().width(), s.headerHeight };
}

Rect TableView::rectForFooterInSection(int64_t section) {
    ensureLoaded();
    updateGeometry();
    if (section < 0 || section >= static_cast<int64_t>(m_sections.size())) {
        return {};
    }
    const Section& s = m_sections[static_cast<size_t>(section)];
    // The last entry of rowTops is the height of the rows together, so an empty section has its
    // footer right below its header.
    return { 0, s.top + s.headerHeight + s.rowTops.back(), bounds().width(), s.footerHeight };
}

Rect TableView::rectForRowAtIndexPath(const IndexPath& path) {
    ensureLoaded();
    updateGeometry();
    return validPath(path) ? rowRect(path) : Rect {};
}

std::vector<IndexPath> TableView::indexPathsForRowsInRect(const Rect& rect) {
    ensureLoaded();
    updateGeometry();
    std::vector<IndexPath> out;
    double y0 = rect.minY(), y1 = rect.maxY();
    if (rect.width() <= 0 || rect.height() <= 0) {
        return out;
    }
    // Sections are in order of position, so the first one ending below the top edge can be found
    // by binary search instead of a walk from the start. One that ends exactly at the edge does
    // not count.
    auto first = std::partition_point(m_sections.begin(), m_sections.end(),
                                      [&](const Section& s) { return s.top + s.height() <= y0; });
    for (auto it = first; it != m_sections.end() && it->top < y1; ++it) {
        const Section& s = *it;
        double base = s.top + s.headerHeight;
        auto rowEnd = s.rowTops.begin() + static_cast<std::ptrdiff_t>(s.rows);
        // Finds the first row starting beyond the edge and steps back one. With tops 0, 44 and 88
        // and an edge at 50, that is row 2 and then row 1, which covers the edge. An edge inside
        // the header gives -1, raised to 0. The total at the end of rowTops is kept out of the
        // search.
        auto r = std::upper_bound(s.rowTops.begin(), rowEnd, y0 - base);
        int64_t row = std::max<int64_t>(0, (r - s.rowTops.begin()) - 1);
        auto section = static_cast<int64_t>(it - m_sections.begin());
        for (; row < s.rows && base + s.rowTops[static_cast<size_t>(row)] < y1; ++row) {
            double top = base + s.rowTops[static_cast<size_t>(row)];
            double height = s.heights[static_cast<size_t>(row)];
            // Rows of zero height are left out, so they get no cell and cannot be tapped.
            if (height > 0 && top + height > y0) {
                out.push_back({ section, row });
            }
        }
    }
    return out;
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point point) {
    if (point.x < 0 || point.x >= bounds().width()) {
        return std::nullopt;
    }
    // A very thin strip reuses the search above. A point on the resting place of a header or
    // footer meets no row and gives nothing.
    auto rows = indexPathsForRowsInRect({ 0, point.y, bounds().width(), 0.001 });
    if (rows.empty()) {
        return std::nullopt;
    }
    return rows.front();
}

Rect TableView::floatingRect(int64_t section, bool header) const {
    const Section& s = m_sections[static_cast<size_t>(section)];
    double width = bounds().width();
    if (header) {
        Rect natural { 0, s.top, width, s.headerHeight };
        if (m_style == TableViewStyle::Plain) {
            // A plain header sticks to the visible top until its section's end pushes it away. For
            // a section from 100 to 400 with a 28 high header, a visible top of 350 puts it at
            // 350, and one of 390 puts it at 372.
            double top = contentOffset().y + contentInset().top;
            double y = std::min(std::max(s.top, top), s.top + s.height() - s.headerHeight);
            natural.origin.y = std::max(s.top, y);
        }
        return natural;
    }
    Rect natural { 0, s.top + s.headerHeight + s.rowTops.back(), width, s.footerHeight };
    if (m_style == TableViewStyle::Plain) {
        // The footer mirrors this at the lower edge, but does not rise over its header. With the
        // header ending at 128 and a 28 high footer resting at 372, a visible bottom of 300 gives
        // 272, and one of 140 gives 128.
        double bottom = contentOffset().y + bounds().height() - contentInset().bottom;
        natural.origin.y = std::max(s.top + s.headerHeight, std::min(natural.y(), bottom - s.footerHeight));
    }
    return natural;
}

// --- layout ---------------------------------------------------------------------------

// The constraints are asked before the cell is laid out at a height it may not fit: a
// chain of constraints taller than the cell would conflict with its placeholder height.
double TableView::measureCell(TableViewCell& cell, const IndexPath&) {
    double width = bounds().width();
    // A new cell may have no height yet, so it gets the default one rather than being laid out at
    // zero.
    double height = cell.frame().height() > 0 ? cell.frame().height() : kDefaultRowHeight;
    cell.setFrame({ 0, 0, width, height });
    // The layout engine's answer is preferred, with the width required and the height free to
    // shrink. Without an engine or an answer, the cell is laid out and asked for its size at the
    // table's width.
    if (LayoutEngine* engine = View::layoutEngine()) {
        if (auto size = engine->fittingSize(cell.contentView(), { cell.contentFrame().width(), 0 },
                                            kLayoutPriorityRequired, kLayoutPriorityFittingSizeLevel)) {
            return std::max(0.0, size->height);
        }
    }
    cell.layoutIfNeeded();
    return std::max(0.0, cell.sizeThatFits({ width, 0 }).height);
}

void TableView::configureCell(TableViewCell& cell) {
    cell.setTableSeparator(m_separatorStyle != TableViewCellSeparatorStyle::None, m_separatorColor, m_separatorInset);
}

// Makes the cells match the visible rows. It returns true when a row turned out to have another
// height than assumed: rows further down then move, and perhaps other rows are visible, so the
// caller runs it again. False means settled or interrupted by a reload.
bool TableView::tile() {
    auto keep = weak_from_this().lock();
    updateGeometry();
    Rect visible = bounds();
    auto wanted = indexPathsForRowsInRect(visible);
    // Collected first because recycleCell() erases from the map this loop walks over.
    std::vector<IndexPath> gone;
    for (const auto& [path, cell] : m_visibleCells) {
        if (!contains(wanted, path)) {
            gone.push_back(path);
        }
    }
    for (const auto& path : gone) {
        recycleCell(path);
    }
    auto source = dataSource();
    bool heightsChanged = false;
    for (const auto& path : wanted) {
        if (!m_loaded || !validPath(path)) {
            return false; // a callback reloaded the table: the next pass starts again
        }
        auto existing = m_visibleCells.find(path);
        if (existing != m_visibleCells.end()) {
            if (Rect rect = rowRect(path); existing->second->frame() != rect) {
                existing->second->setFrame(rect);
            }
            continue;
        }
        std::shared_ptr<TableViewCell> cell;
        if (source) {
            // The flag turns a reload requested by the data source here into a cleared m_loaded,
            // which is tested below before m_sections is indexed with this path.
            m_askingDataSource = true;
            cell = source->cellForRowAtIndexPath(*this, path);
            m_askingDataSource = false;
        }
        if (!cell) {
            fnd::logf("TableView: the data source gave no cell for row %s", toString(path).c_str());
            cell = TableViewCell::make();
        }
        if (!m_loaded || !validPath(path)) {
            return false;
        }
        Section& section = m_sections[static_cast<size_t>(path.section)];
        auto r = static_cast<size_t>(path.row);
        // Rows with a placeholder get their real height now that there is a cell: from the
        // delegate, else the fixed row height, else by measuring. An estimate of 44 that measures
        // 80 marks the geometry dirty and calls for another pass.
        if (!section.measured[r]) {
            std::optional<double> declared;
            if (auto d = tableDelegate()) {
                declared = d->heightForRowAtIndexPath(*this, path);
            }
            if (!declared && m_rowHeight >= 0) {
                declared = m_rowHeight;
            }
            double h = declared ? std::max(0.0, *declared) : measureCell(*cell, path);
            section.measured[r] = 1;
            if (h != section.heights[r]) {
                section.heights[r] = h;
                m_geometryDirty = true;
                heightsChanged = true;
            }
        }
        if (cell->superview() && cell->superview() != this) {
            cell->removeFromSuperview();
        }
        m_visibleCells[path] = cell;
        configureCell(*cell);
        cell->setSelected(m_selected == path);
        // If this row's height has just changed, the offsets below it are still the old ones. The
        // next pass, or the final step in layoutSubviews(), corrects the frames.
        cell->setFrame(rowRect(path));
        if (cell->superview() != this) {
            // Cells go under the first header or footer view, since those float over the rows;
            // adding a cell on top would cover them.
            View* below = nullptr;
            for (const auto& sub : subviews()) {
                if (std::any_of(m_supplementary.begin(), m_supplementary.end(),
                                [&](const Supplementary& s) { return s.view == sub; })) {
                    below = sub.get();
                    break;
                }
            }
            if (below) {
                insertSubviewBelow(cell, below);
            } else {
                addSubview(cell);
            }
        }
        // The delegate hears of the cell once its frame, selection and separator are set, so its
        // own changes come last. Cells that were already in place are not announced again.
        if (auto d = tableDelegate()) {
            d->willDisplayCell(*this, *cell, path);
        }
    }
    // Header and footer positions depend on the final offsets, so they wait for a pass that
    // changes no height.
    if (!heightsChanged) {
        tileSupplementary(visible);
    }
    return heightsChanged;
}

std::shared_ptr<View> TableView::makeSupplementary(int64_t section, bool header) {
    std::shared_ptr<View> view;
    // The delegate's view comes first, then a title from the data source. With neither the result
    // is null, and the section's space stays blank.
    if (auto d = tableDelegate()) {
        view = header ? d->viewForHeaderInSection(*this, section) : d->viewForFooterInSection(*this, section);
    }
    if (view) {
        // A plain table's header and footer views float over the rows: one without a
        // colour of its own gets the opaque light grey of the built-in ones, so that the
        // rows do not show through it.
        if (m_style == TableViewStyle::Plain && dynamic_cast<TableViewHeaderFooterView*>(view.get()) &&
            !view->backgroundColor()) {
            view->setBackgroundColor(kPlainHeaderColor);
        }
        return view;
    }
    auto source = dataSource();
    auto title = !source  ? std::nullopt
                 : header ? source->titleForHeaderInSection(*this, section)
                          : source->titleForFooterInSection(*this, section);
    if (!title) {
        return nullptr;
    }
    auto titled = dequeueReusableHeaderFooterView(kTitleViewIdentifier);
    if (!titled) {
        titled = TableViewHeaderFooterView::make(kTitleViewIdentifier);
        titled->setBackgroundColor(m_style == TableViewStyle::Plain ? std::optional<Color>(kPlainHeaderColor)
                                                                    : std::nullopt);
    }
    // Set for new and reused views alike, as a pooled one still carries the title of its former
    // section.
    titled->textLabel().setText(*title);
    return titled;
}

void TableView::tileSupplementary(const Rect& visible) {
    struct Wanted {
        int64_t section;
        bool header;
        Rect rect;
    };
    std::vector<Wanted> wanted;
    double y0 = visible.minY(), y1 = visible.maxY();
    auto first = std::partition_point(m_sections.begin(), m_sections.end(),
                                      [&](const Section& s) { return s.top + s.height() <= y0; });
    for (auto it = first; it != m_sections.end() && it->top < y1; ++it) {
        auto section = static_cast<int64_t>(it - m_sections.begin());
        for (bool header : { true, false }) {
            // Zero height means no header or footer at all, so the delegate is not asked for a
            // view.
            if ((header ? it->headerHeight : it->footerHeight) <= 0) {
                continue;
            }
            Rect rect = floatingRect(section, header);
            if (rect.intersects(visible)) {
                wanted.push_back({ section, header, rect });
            }
        }
    }
    // Views for the same section and kind are kept and merely moved, which is what lets a header
    // float during scrolling without being made anew. The rest are retired before new ones are
    // made, so that these can reuse them.
    auto current = std::move(m_supplementary);
    m_supplementary.clear();
    for (auto& s : current) {
        bool keepIt = std::any_of(wanted.begin(), wanted.end(),
                                  [&](const Wanted& w) { return w.section == s.section && w.header == s.header; });
        if (keepIt) {
            m_supplementary.push_back(std::move(s));
            continue;
        }
        retire(std::move(s.view));
    }
    for (const auto& w : wanted) {
        auto it = std::find_if(m_supplementary.begin(), m_supplementary.end(),
                               [&](const Supplementary& s) { return s.section == w.section && s.header == w.header; });
        if (it == m_supplementary.end()) {
            auto view = makeSupplementary(w.section, w.header);
            // No view leaves a gap without an entry, so the question is put again at the next
            // tiling. A cleared m_loaded means the callback asked for a reload, and the view would
            // belong to old data.
            if (!view || !m_loaded) {
                continue;
            }
            if (view->superview() != this) {
                addSubview(view);
            }
            m_supplementary.push_back({ view, w.section, w.header });
            // Looked up again because push_back() may have moved the vector's storage.
            it = std::prev(m_supplementary.end());
        }
        if (it->view->frame() != w.rect) {
            it->view->setFrame(w.rect);
        }
    }
}

// Both views are stretched to the table's width and keep their own height. The content height
// includes the footer view, hence the subtraction: 1000 with a 50 high footer puts it at 950.
void TableView::placeTableHeaderFooter() {
    double width = bounds().width();
    if (m_tableHeaderView) {
        Rect f = m_tableHeaderView->frame();
        m_tableHeaderView->setFrame({ 0, 0, width, f.height() });
    }
    if (m_tableFooterView) {
        Rect f = m_tableFooterView->frame();
        m_tableFooterView->setFrame({ 0, m_contentHeight - f.height(), width, f.height() });
    }
}

void TableView::layoutSubviews() {
    auto keep = weak_from_this().lock();
    ScrollView::layoutSubviews();
    ensureLoaded();
    double width = bounds().width();
    if (width != m_measuredWidth) {
        // Self-sized rows were measured for another width.
        if (m_measuredWidth != 0 && m_rowHeight < 0) {
            for (auto& s : m_sections) {
                std::fill(s.measured.begin(), s.measured.end(), 0);
            }
        }
        m_measuredWidth = width;
        m_geometryDirty = true;
    }
    // The passes are capped, so heights that keep changing cannot hold up the layout for ever.
    for (int pass = 0; pass < kMaximumTilePasses && tile(); ++pass) {
    }
    // Still dirty if the last permitted pass changed a height. The offsets are then settled once
    // more and the existing cells moved to them, without fetching new ones.
    if (m_geometryDirty) {
        updateGeometry();
        for (auto& [path, cell] : m_visibleCells) {
            cell->setFrame(rowRect(path));
        }
        tileSupplementary(bounds());
    }
    placeTableHeaderFooter();
}

void TableView::draw(DrawingContext& context) {
    // A plain table without a footer view goes on drawing separators below its rows.
    if (m_style != TableViewStyle::Plain || m_tableFooterView ||
        m_separatorStyle == TableViewCellSeparatorStyle::None) {
        return;
    }
    // The fallback keeps the step positive when the row height is automatic or zero; a step of
    // zero would never end the loop below.
    double pitch = m_rowHeight > 0 ? m_rowHeight : kDefaultRowHeight;
    // One pixel of the screen, which is 0.5 points at a scale of 2.
    double line = 1 / std::max(1.0, Screen::main().scale());
    double width = bounds().width();
    double limit = m_contentHeight + std::max(bounds().height(), 0.0) * 2;
    context.setFillColor(m_separatorColor);
    // The first line closes an imagined row below the content, not the last real one. The lines
    // run on to two table heights past the content.
    for (double y = m_contentHeight + pitch; y < limit; y += pitch) {
        context.fillRect({ m_separatorInset.left, y - line, std::max(0.0, width - m_separatorInset.left), line });
    }
}

// --- selection and scrolling ------------------------------------------------------------

void TableView::selectRowAtIndexPath(std::optional<IndexPath> path, bool animated, TableViewScrollPosition position) {
    ensureLoaded();
    // A null path clears the selection. Choosing the row already selected skips this step, so its
    // cell does not flicker through the unselected state. Unlike userSelect(), this method does
    // not call the delegate.
    if (m_selected && (!path || *path != *m_selected)) {
        if (auto cell = cellForRowAtIndexPath(*m_selected)) {
            cell->setSelected(false, animated);
        }
        m_selected.reset();
    }
    // A path that does not exist leaves the table without a selection, as the former one is
    // already gone.
    if (!path || !validPath(*path)) {
        return;
    }
    m_selected = *path;
    // A row off screen has no cell to mark. tile() sets the state from m_selected when the row
    // comes into view.
    if (auto cell = cellForRowAtIndexPath(*path)) {
        cell->setSelected(true, animated);
    }
    if (position != TableViewScrollPosition::None) {
        scrollToRowAtIndexPath(*path, position, animated);
    }
}

void TableView::deselectRowAtIndexPath(const IndexPath& path, bool animated) {
    if (m_selected != path) {
        return;
    }
    m_selected.reset();
    if (auto cell = cellForRowAtIndexPath(path)) {
        cell->setSelected(false, animated);
    }
}

void TableView::scrollToRowAtIndexPath(const IndexPath& path, TableViewScrollPosition position, bool animated) {
    ensureLoaded();
    updateGeometry();
    if (!validPath(path)) {
        fnd::logf("TableView: cannot scroll to row %s", toString(path).c_str());
        return;
    }
    Rect rect = rowRect(path);
    if (m_style == TableViewStyle::Plain) {
        // The section's header floats at the top of the visible area and its footer at the
        // bottom while the row is under them: the row goes between them, uncovered.
        const Section& s = m_sections[static_cast<size_t>(path.section)];
        // The rectangle grows by the heights of header and footer. A row from 500 to 544 under a
        // 28 high header and without a footer becomes 472 to 544, so scrolling it to the top
        // leaves the row just below the header.
        rect = { rect.x(), rect.y() - s.headerHeight, rect.width(), rect.height() + s.headerHeight + s.footerHeight };
    }
    scrollRectToVisible(rect, position, animated);
}

void TableView::scrollRectToVisible(const Rect& rect, TableViewScrollPosition position, bool animated) {
    const EdgeInsets& inset = contentInset();
    double visibleHeight = bounds().height() - inset.top - inset.bottom;
    double current = contentOffset().y;
    double y = current;
    switch (position) {
    case TableViewScrollPosition::Top:
        y = rect.minY() - inset.top;
        break;
    case TableViewScrollPosition::Middle:
        y = rect.midY() - inset.top - visibleHeight / 2;
        break;
    case TableViewScrollPosition::Bottom:
        // The offset counts from the table's top edge, above the inset. With an inset of 64, 400
        // visible and a rectangle ending at 900, the offset is 436 and the visible part runs from
        // 500 to 900.
        y = rect.maxY() - inset.top - visibleHeight;
        break;
    // Moves by the least amount that shows the rectangle, and not at all if it is in view. The
    // upper edge is tested first, so it decides when both edges lie outside.
    case TableViewScrollPosition::None:
        if (rect.minY() < current + inset.top) {
            y = rect.minY() - inset.top;
        } else if (rect.maxY() > current + inset.top + visibleHeight) {
            y = rect.maxY() - inset.top - visibleHeight;
        }
        break;
    }
    // Near either end of the content the row cannot reach the requested place, and the table stops
    // at its limit.
    y = std::clamp(y, minimumContentOffset().y, maximumContentOffset().y);
    setContentOffset({ contentOffset().x, y }, animated);
}

// --- views ----------------------------------------------------------------------------

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() const {
    std::vector<std::shared_ptr<TableViewCell>> out;
    // The map is keyed by path, so the cells come in table order, whatever order they were created
    // in.
    for (const auto& [path, cell] : m_visibleCells) {
        out.push_back(cell);
    }
    return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
    std::vector<IndexPath> out;
    for (const auto& [path, cell] : m_visibleCells) {
        out.push_back(path);
    }
    return out;
}

// Null means that the row has no cell at present, which is normal for a row scrolled out of view,
// and the callers here test for it.
std::shared_ptr<TableViewCell> TableView::cellForRowAtIndexPath(const IndexPath& path) const {
    auto it = m_visibleCells.find(path);
    return it == m_visibleCells.end() ? nullptr : it->second;
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell& cell) const {
    for (const auto& [path, c] : m_visibleCells) {
        if (c.get() == &cell) {
            return path;
        }
    }
    return std::nullopt;
}

std::shared_ptr<View> TableView::headerViewForSection(int64_t section) const {
    // Finds just the views placed by the last tiling; a section scrolled out of view gives null
    // even if it has a header.
    for (const auto& s : m_supplementary) {
        if (s.section == section && s.header) {
            return s.view;
        }
    }
    return nullptr;
}

std::shared_ptr<View> TableView::footerViewForSection(int64_t section) const {
    for (const auto& s : m_supplementary) {
        if (s.section == section && !s.header) {
            return s.view;
        }
    }
    return nullptr;
}

// --- touches and editing --------------------------------------------------------------

void TableView::touchesBegan(const Touches& touches, const Event&) {
    m_ignoreTouch = false;
    m_pressed.reset();
    // While a delete button is showing, a touch merely closes it. The ignore flag keeps the rest
    // of that touch from selecting a row.
    if (m_deleteRow) {
        hideDeleteConfirmation();
        m_ignoreTouch = true;
        return;
    }
    if (touchStoppedScrolling() || touches.empty()) {
        m_ignoreTouch = true;
        return;
    }
    // Section headers and footers lie over the rows but are not part of them.
    const View* touched = touches.front()->view().get();
    for (const auto& s : m_supplementary) {
        if (touched && touched->isDescendantOf(s.view.get())) {
            return;
        }
    }
    auto path = indexPathForRowAtPoint(touches.front()->locationIn(this));
    if (!path) {
        return;
    }
    m_pressed = path;
    // Kept in window coordinates, so that the distance in touchesMoved() is the finger's own
    // movement and not affected by the content scrolling beneath it.
    m_pressStart = touches.front()->locationInWindow();
    if (auto cell = cellForRowAtIndexPath(*path)) {
        cell->setHighlighted(true);
    }
}

void TableView::touchesMoved(const Touches& touches, const Event& event) {
    if (!m_pressed || touches.empty()) {
        return;
    }
    Point p = touches.front()->locationInWindow();
    // Beyond the tap tolerance the press is given up for good: with m_pressed cleared, coming back
    // to the row does not revive it.
    if (std::hypot(p.x - m_pressStart.x, p.y - m_pressStart.y) > TouchDispatcher::kTapSlop) {
        touchesCancelled(touches, event);
    }
}

void TableView::touchesEnded(const Touches& touches, const Event&) {
    // The delegate may release the table while handling the selection, so it is held until the
    // method returns.
    auto keep = weak_from_this().lock();
    auto pressed = m_pressed;
    m_pressed.reset();
    if (!pressed || m_ignoreTouch || touches.empty()) {
        return;
    }
    if (auto cell = cellForRowAtIndexPath(*pressed)) {
        cell->setHighlighted(false);
    }
    // The finger must lift over the row it pressed; rows may also have moved under it in the
    // meantime.
    if (indexPathForRowAtPoint(touches.front()->locationIn(this)) == pressed) {
        userSelect(*pressed);
    }
}

void TableView::touchesCancelled(const Touches&, const Event&) {
    if (m_pressed) {
        if (auto cell = cellForRowAtIndexPath(*m_pressed)) {
            cell->setHighlighted(false);
        }
    }
    m_pressed.reset();
}

void TableView::userSelect(const IndexPath& path) {
    auto d = tableDelegate();
    if (m_selected && *m_selected != path) {
        IndexPath old = *m_selected;
        // Cleared before the delegate is told, so that it finds no selected row while it handles
        // the deselection. Tapping the selected row again skips this block but is still reported
        // as a selection.
        m_selected.reset();
        if (auto cell = cellForRowAtIndexPath(old)) {
            cell->setSelected(false);
        }
        if (d) {
            d->didDeselectRowAtIndexPath(*this, old);
        }
    }
    // Checked after the deselection callback, which may have removed rows.
    if (!validPath(path)) {
        return;
    }
    m_selected = path;
    if (auto cell = cellForRowAtIndexPath(path)) {
        cell->setSelected(true);
    }
    if (d) {
        d->didSelectRowAtIndexPath(*this, path);
    }
}

std::optional<TableViewCellEditingStyle> TableView::editingStyleFor(const IndexPath& path) {
    auto source = dataSource();
    // Without a data source that commits edits, offering one would lead nowhere. If the row may be
    // edited and the delegate has no opinion, the style is Delete.
    if (!source || !source->commitsEditingStyles() || !validPath(path) || !source->canEditRowAtIndexPath(*this, path)) {
        return TableViewCellEditingStyle::None;
    }
    std::optional<TableViewCellEditingStyle> style;
    if (auto d = tableDelegate()) {
        style = d->editingStyleForRowAtIndexPath(*this, path);
    }
    return style.value_or(TableViewCellEditingStyle::Delete);
}

bool TableView::gestureRecognizerShouldBegin(GestureRecognizer& recognizer) {
    if (&recognizer != m_swipe.get()) {
        return ScrollView::gestureRecognizerShouldBegin(recognizer);
    }
    auto path = indexPathForRowAtPoint(recognizer.locationIn(this));
    // The swipe is refused off the rows, on the row already showing its button and on a row
    // without a cell, which leaves nothing to show a button on.
    if (!path || m_deleteRow == path || !cellForRowAtIndexPath(*path)) {
        return false;
    }
    return editingStyleFor(*path) == TableViewCellEditingStyle::Delete;
}

void TableView::handleSwipe() {
    auto path = indexPathForRowAtPoint(m_swipe->locationIn(this));
    if (!path) {
        return;
    }
    auto cell = cellForRowAtIndexPath(*path);
    if (!cell) {
        return;
    }
    hideDeleteConfirmation();
    // The press that began with the swipe is dropped, so lifting the finger does not select the
    // row too.
    if (m_pressed) {
        if (auto pressed = cellForRowAtIndexPath(*m_pressed)) {
            pressed->setHighlighted(false);
        }
        m_pressed.reset();
    }
    std::optional<std::string> title;
    if (auto d = tableDelegate()) {
        title = d->titleForDeleteConfirmationButtonForRowAtIndexPath(*this, *path);
    }
    // The cell keeps this action and the table keeps the cell, so a strong pointer here would form
    // a cycle.
    std::weak_ptr<Responder> weak = weak_from_this();
    IndexPath target = *path;
    cell->showDeleteConfirmation(title.value_or("Delete"), [weak, target] {
        if (auto self = std::static_pointer_cast<TableView>(weak.lock())) {
            self->commitDelete(target);
        }
    });
    // Set after the former button was hidden above, because hiding resets this field.
    m_deleteRow = path;
}

void TableView::commitDelete(const IndexPath& path) {
    auto keep = weak_from_this().lock();
    // The button remembers the path it was made for. If another row, or none, is the one awaiting
    // confirmation by now, the tap is dropped.
    if (m_deleteRow != path) {
        return;
    }
    hideDeleteConfirmation();
    if (auto source = dataSource()) {
        source->commitEditingStyle(*this, TableViewCellEditingStyle::Delete, path);
    }
}

void TableView::hideDeleteConfirmation() {
    if (!m_deleteRow) {
        return;
    }
    if (auto cell = cellForRowAtIndexPath(*m_deleteRow)) {
        cell->hideDeleteConfirmation();
    }
    m_deleteRow.reset();
}

void TableView::didBeginDragging() {
    // A scroll by the user withdraws the offer to delete, as a touch elsewhere in the table does.
    hideDeleteConfirmation();
}

} // namespace ui
