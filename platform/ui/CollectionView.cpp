/*
 * Shows the items of a data source as cells in a scrolling area, with positions worked out by a
 * flow layout. Item counts are loaded lazily and cached; each layout pass then sets the content
 * size, puts cells that left the bounds into pools and asks the data source for cells that are
 * missing. The data source is expected to take those cells from the pools through
 * dequeueReusableCell. It may also call back into the view while being asked, so two flags,
 * m_loaded and m_askingDataSource, defer a reload until the next layout. Touches follow a single
 * pressed item from highlight to selection.
 */
#include "platform/ui/CollectionView.h"

#include "platform/foundation/Log.h"
#include "platform/ui/Touch.h"
#include "platform/ui/TouchDispatcher.h"

#include <algorithm>
#include <cmath>

namespace ui {

// --- CollectionViewCell -----------------------------------------------------------------

CollectionViewCell::CollectionViewCell(Rect frame) : View(frame), m_contentView(View::make(bounds())) {
    addSubview(m_contentView);
}

// Cells are often made with an empty frame and sized later, so the content view has to follow the
// bounds at each layout.
void CollectionViewCell::layoutSubviews() {
    View::layoutSubviews();
    m_contentView->setFrame(bounds());
}

// --- CollectionView ---------------------------------------------------------------------

std::shared_ptr<CollectionView> CollectionView::make(Rect frame, std::shared_ptr<FlowLayout> layout) {
    return std::make_shared<CollectionView>(frame, std::move(layout));
}

// A null layout is replaced by a new one, so the other methods use m_layout without a check.
CollectionView::CollectionView(Rect frame, std::shared_ptr<FlowLayout> layout)
    : ScrollView(frame), m_layout(layout ? std::move(layout) : FlowLayout::make()) {
    if (m_layout->m_collectionView) {
        fnd::log("CollectionView: the layout served another collection view; it now serves this one");
        m_layout->m_collectionView->m_layout = FlowLayout::make();
    }
    // The layout's pointer back to the view does not own it; the destructor clears it.
    m_layout->m_collectionView = this;
    m_layout->invalidateLayout();
}

CollectionView::~CollectionView() {
    // The layout is shared and can outlive this view. The pointer is cleared only while it still
    // names this view, because another view may have taken the layout over.
    if (m_layout->m_collectionView == this) {
        m_layout->m_collectionView = nullptr;
    }
}

void CollectionView::setDataSource(std::weak_ptr<CollectionViewDataSource> dataSource) {
    m_dataSource = std::move(dataSource);
    // Nothing is asked yet: the new counts are fetched by the next layout or count query, and
    // loadData then recycles the old cells.
    m_loaded = false;
    m_layout->invalidateLayout();
}

void CollectionView::setDelegate(std::weak_ptr<CollectionViewDelegate> delegate) {
    // The base class gets a copy before the pointer is moved from; the other way round it would
    // receive an empty one.
    ScrollView::setDelegate(delegate);
    m_collectionDelegate = std::move(delegate);
    m_layout->invalidateLayout();
}

void CollectionView::registerCellFactory(const std::string& identifier, CellFactory factory) {
    m_factories[identifier] = std::move(factory);
}

std::shared_ptr<CollectionViewCell> CollectionView::dequeueReusableCell(const std::string& identifier,
                                                                        const IndexPath&) {
    auto& pool = m_pool[identifier];
    if (!pool.empty()) {
        auto cell = std::move(pool.back());
        pool.pop_back();
        // Both states are reset before prepareForReuse, so an override of it sees a cell that is
        // neither highlighted nor selected.
        cell->setHighlighted(false);
        cell->setSelected(false);
        cell->prepareForReuse();
        return cell;
    }
    std::shared_ptr<CollectionViewCell> cell;
    if (auto it = m_factories.find(identifier); it != m_factories.end()) {
        cell = it->second();
    }
    // Covers a factory that returned null as well as an identifier without a factory.
    if (!cell) {
        fnd::logf("CollectionView: no cell is registered under \"%s\"; using a plain cell", identifier.c_str());
        cell = std::make_shared<CollectionViewCell>();
    }
    // The stamp decides which pool recycleCell returns the cell to, so it must match the
    // identifier used here.
    cell->m_reuseIdentifier = identifier;
    return cell;
}

void CollectionView::ensureLoaded() {
    // Without the second test, a data source that calls reloadData and then numberOfSections from
    // inside its own callback would start loadData again within itself.
    if (!m_loaded && !m_askingDataSource) {
        loadData();
    }
}

void CollectionView::loadData() {
    // Set before the data source is asked: a reloadData from one of its callbacks clears the flag
    // again, and that request must survive until the next layout.
    m_loaded = true;
    while (!m_visibleCells.empty()) {
        recycleCell(m_visibleCells.begin()->first);
    }
    m_counts.clear();
    if (auto source = dataSource()) {
        m_askingDataSource = true;
        // Negative counts are treated as zero, here and for the items below.
        int64_t sections = std::max<int64_t>(0, source->numberOfSectionsInCollectionView(*this));
        for (int64_t s = 0; s < sections; ++s) {
            m_counts.push_back(std::max<int64_t>(0, source->numberOfItemsInSection(*this, s)));
        }
        m_askingDataSource = false;
    }
    m_layout->invalidateLayout();
}

void CollectionView::reloadData() {
    // Holds the view alive through the callbacks, which may drop the last outside reference to it.
    auto keep = weak_from_this().lock();
    // Loading now would change the counts and cells that loadData or tile is still working
    // through. Clearing m_loaded makes tile stop early and the next layout load afresh.
    if (m_askingDataSource) {
        m_loaded = false;
        setNeedsLayout();
        return;
    }
    m_pressed.reset();
    loadData();
    notifyReloadData();
}

int64_t CollectionView::numberOfSections() {
    ensureLoaded();
    return static_cast<int64_t>(m_counts.size());
}

int64_t CollectionView::numberOfItemsInSection(int64_t section) {
    ensureLoaded();
    // A section out of range has no items; it is not an error.
    if (section < 0 || section >= static_cast<int64_t>(m_counts.size())) {
        return 0;
    }
    return m_counts[static_cast<size_t>(section)];
}

void CollectionView::recycleCell(const IndexPath& path) {
    auto it = m_visibleCells.find(path);
    if (it == m_visibleCells.end()) {
        return;
    }
    auto cell = std::move(it->second);
    m_visibleCells.erase(it);
    if (m_pressed == path) {
        m_pressed.reset();
    }
    cell->removeFromSuperview();
    m_pool[cell->reuseIdentifier()].push_back(std::move(cell));
}

void CollectionView::tile() {
    auto keep = weak_from_this().lock();
    ensureLoaded();
    // The content size is brought up to date before the bounds are read for the visible items.
    Size size = m_layout->collectionViewContentSize();
    if (size != contentSize()) {
        setContentSize(size);
    }
    auto wanted = m_layout->indexPathsForItemsInRect(bounds());
    // The paths are collected first because recycleCell erases from the map this loop walks over.
    // The binary search needs the layout's paths in ascending order.
    std::vector<IndexPath> gone;
    for (const auto& [path, cell] : m_visibleCells) {
        if (!std::binary_search(wanted.begin(), wanted.end(), path)) {
            gone.push_back(path);
        }
    }
    // Leaving cells go back before new ones are requested, so a cell that scrolled out at one end
    // can serve the item coming in at the other within the same pass.
    for (const auto& path : gone) {
        recycleCell(path);
    }
    auto source = dataSource();
    for (const auto& path : wanted) {
        auto frame = m_layout->frameForItemAtIndexPath(path);
        if (!frame || !m_loaded) {
            return; // a callback reloaded: the next layout starts again
        }
        // An item that still has its cell only gets its frame refreshed; the data source is not
        // asked again.
        if (auto it = m_visibleCells.find(path); it != m_visibleCells.end()) {
            it->second->setFrame(*frame);
            continue;
        }
        std::shared_ptr<CollectionViewCell> cell;
        if (source) {
            m_askingDataSource = true;
            cell = source->cellForItemAtIndexPath(*this, path);
            m_askingDataSource = false;
        }
        if (!cell) {
            fnd::logf("CollectionView: the data source gave no cell for item %s", toString(path).c_str());
            cell = std::make_shared<CollectionViewCell>();
        }
        // The data source called reloadData while making this cell, so the path may no longer name
        // the same item. The cell is dropped and the next layout starts again.
        if (!m_loaded) {
            return;
        }
        m_visibleCells[path] = cell;
        cell->setFrame(*frame);
        // A data source may hand back a cell that is already a subview; it is not added twice.
        if (cell->superview() != this) {
            addSubview(cell);
        }
    }
}

void CollectionView::layoutSubviews() {
    ScrollView::layoutSubviews();
    // Scrolling moves the bounds' origin but not their size, so scrolling alone does not cause
    // item positions to be worked out again.
    if (bounds().size != m_laidOutSize) {
        m_laidOutSize = bounds().size;
        m_layout->invalidateLayout();
    }
    tile();
}

// The order is that of the index paths, the same as in indexPathsForVisibleItems, so the two
// results match entry by entry.
std::vector<std::shared_ptr<CollectionViewCell>> CollectionView::visibleCells() const {
    std::vector<std::shared_ptr<CollectionViewCell>> out;
    for (const auto& [path, cell] : m_visibleCells) {
        out.push_back(cell);
    }
    return out;
}

std::vector<IndexPath> CollectionView::indexPathsForVisibleItems() const {
    std::vector<IndexPath> out;
    for (const auto& [path, cell] : m_visibleCells) {
        out.push_back(path);
    }
    return out;
}

std::shared_ptr<CollectionViewCell> CollectionView::cellForItemAtIndexPath(const IndexPath& path) const {
    auto it = m_visibleCells.find(path);
    return it == m_visibleCells.end() ? nullptr : it->second;
}

std::optional<IndexPath> CollectionView::indexPathForCell(const CollectionViewCell& cell) const {
    for (const auto& [path, c] : m_visibleCells) {
        if (c.get() == &cell) {
            return path;
        }
    }
    return std::nullopt;
}

std::optional<IndexPath> CollectionView::indexPathForItemAtPoint(Point point) {
    // A tiny rectangle lets the layout narrow the candidates, and the exact test then decides. For
    // a point at x = 99.9995 the rectangle reaches 100.0005 and touches an item starting at 100,
    // which does not contain the point. Items without a cell are found too.
    for (const auto& path : m_layout->indexPathsForItemsInRect({ point.x, point.y, 0.001, 0.001 })) {
        if (auto frame = m_layout->frameForItemAtIndexPath(path); frame && frame->contains(point)) {
            return path;
        }
    }
    return std::nullopt;
}

void CollectionView::scrollToItemAtIndexPath(const IndexPath& path, CollectionViewScrollPosition position,
                                             bool animated) {
    auto frame = m_layout->frameForItemAtIndexPath(path);
    if (!frame) {
        fnd::logf("CollectionView: cannot scroll to item %s", toString(path).c_str());
        return;
    }
    const Size size = m_layout->collectionViewContentSize();
    // The scroll may be asked for before the next layout, so the content size is updated first and
    // the range used for clamping fits the current items.
    if (size != contentSize()) {
        setContentSize(size);
    }
    const Rect b = bounds();
    const EdgeInsets& inset = contentInset();
    // Starts from the current offset, so an axis without a position bit stays where it is, apart
    // from the clamping.
    Point target = contentOffset();
    if (position & kCollectionViewScrollPositionLeft) {
        target.x = frame->minX() - inset.left;
    } else if (position & kCollectionViewScrollPositionCenteredHorizontally) {
        // For an item from 300 to 400 in a view 320 wide, centring gives 350 - 160 = 190, and the
        // right position with an inset of 10 gives 400 - 320 + 10 = 90. If several bits are set
        // for one axis, the first branch that matches wins.
        target.x = frame->midX() - b.width() / 2;
    } else if (position & kCollectionViewScrollPositionRight) {
        target.x = frame->maxX() - b.width() + inset.right;
    }
    if (position & kCollectionViewScrollPositionTop) {
        target.y = frame->minY() - inset.top;
    } else if (position & kCollectionViewScrollPositionCenteredVertically) {
        target.y = frame->midY() - b.height() / 2;
    } else if (position & kCollectionViewScrollPositionBottom) {
        target.y = frame->maxY() - b.height() + inset.bottom;
    }
    Point lo = minimumContentOffset(), hi = maximumContentOffset();
    target = { std::clamp(target.x, lo.x, hi.x), std::clamp(target.y, lo.y, hi.y) };
    setContentOffset(target, animated);
}

// --- touches --------------------------------------------------------------------------

void CollectionView::touchesBegan(const Touches& touches, const Event&) {
    m_pressed.reset();
    if (touchStoppedScrolling() || touches.empty()) {
        return;
    }
    auto path = indexPathForItemAtPoint(touches.front()->locationIn(this));
    if (!path) {
        return;
    }
    m_pressed = path;
    // Kept in window coordinates because content coordinates shift when the view scrolls under a
    // resting finger.
    m_pressStart = touches.front()->locationInWindow();
    if (auto cell = cellForItemAtIndexPath(*path)) {
        cell->setHighlighted(true);
    }
}

void CollectionView::touchesMoved(const Touches& touches, const Event& event) {
    if (!m_pressed || touches.empty()) {
        return;
    }
    Point p = touches.front()->locationInWindow();
    if (std::hypot(p.x - m_pressStart.x, p.y - m_pressStart.y) > TouchDispatcher::kTapSlop) {
        // Cancelling forgets the press, so moving back within the slop does not bring the tap
        // back.
        touchesCancelled(touches, event);
    }
}

void CollectionView::touchesEnded(const Touches& touches, const Event&) {
    auto keep = weak_from_this().lock();
    auto pressed = m_pressed;
    // Cleared before the cells and the delegate are called, so the press is already over if they
    // reload or touch the view again.
    m_pressed.reset();
    if (!pressed || touches.empty()) {
        return;
    }
    if (auto cell = cellForItemAtIndexPath(*pressed)) {
        cell->setHighlighted(false);
    }
    // The finger must lift over the item it pressed; a lift over a gap gives no path and also ends
    // here.
    if (indexPathForItemAtPoint(touches.front()->locationIn(this)) != pressed) {
        return;
    }
    // Selecting one item deselects the other visible cells. The state lives in the cells alone,
    // and dequeueReusableCell clears it.
    for (auto& [path, cell] : m_visibleCells) {
        cell->setSelected(path == *pressed);
    }
    // Told last, when the highlight and selection are settled, so the delegate can reload or
    // release the view; `keep` holds it until the method returns.
    if (auto d = collectionDelegate()) {
        d->didSelectItemAtIndexPath(*this, *pressed);
    }
}

void CollectionView::touchesCancelled(const Touches&, const Event&) {
    if (m_pressed) {
        if (auto cell = cellForItemAtIndexPath(*m_pressed)) {
            cell->setHighlighted(false);
        }
    }
    m_pressed.reset();
}

} // namespace ui
