#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/FlowLayout.h"
#include "platform/ui/IndexPath.h"
#include "platform/ui/ScrollView.h"

namespace ui {

class CollectionView;

// Where scrolling puts an item (the platform's bits; one per axis).
using CollectionViewScrollPosition = unsigned;
inline constexpr CollectionViewScrollPosition kCollectionViewScrollPositionNone = 0;
inline constexpr CollectionViewScrollPosition kCollectionViewScrollPositionTop = 1u << 0;
inline constexpr CollectionViewScrollPosition kCollectionViewScrollPositionCenteredVertically = 1u << 1;
inline constexpr CollectionViewScrollPosition kCollectionViewScrollPositionBottom = 1u << 2;
inline constexpr CollectionViewScrollPosition kCollectionViewScrollPositionLeft = 1u << 3;
inline constexpr CollectionViewScrollPosition kCollectionViewScrollPositionCenteredHorizontally = 1u << 4;
inline constexpr CollectionViewScrollPosition kCollectionViewScrollPositionRight = 1u << 5;

// One item of a collection view. Subviews go into the content view, which fills it.
class CollectionViewCell : public View {
public:
    explicit CollectionViewCell(Rect frame = {});

    const std::string& reuseIdentifier() const { return m_reuseIdentifier; }
    View& contentView() const { return *m_contentView; }
    bool isSelected() const { return m_selected; }
    virtual void setSelected(bool selected) { m_selected = selected; }
    bool isHighlighted() const { return m_highlighted; }
    virtual void setHighlighted(bool highlighted) { m_highlighted = highlighted; }
    // Called when the collection view hands the cell out again.
    virtual void prepareForReuse() {}

    void layoutSubviews() override;

private:
    friend class CollectionView;
    std::string m_reuseIdentifier;
    std::shared_ptr<View> m_contentView;
    bool m_selected { false };
    bool m_highlighted { false };
};

// What a collection view shows. The count and the cell are required.
class CollectionViewDataSource {
public:
    virtual ~CollectionViewDataSource() = default;
    virtual int64_t numberOfSectionsInCollectionView(CollectionView&) { return 1; }
    virtual int64_t numberOfItemsInSection(CollectionView&, int64_t section) = 0;
    // A cell for the item, taken from dequeueReusableCell.
    virtual std::shared_ptr<CollectionViewCell> cellForItemAtIndexPath(CollectionView&, const IndexPath&) = 0;
};

// What a collection view hears, and the flow layout's answers per item or section (none:
// the layout's own value). All optional.
class CollectionViewDelegate : public ScrollViewDelegate {
public:
    virtual void didSelectItemAtIndexPath(CollectionView&, const IndexPath&) {}
    virtual std::optional<Size> sizeForItemAtIndexPath(CollectionView&, FlowLayout&, const IndexPath&) {
        return std::nullopt;
    }
    virtual std::optional<EdgeInsets> insetForSectionAtIndex(CollectionView&, FlowLayout&, int64_t section) {
        (void)section;
        return std::nullopt;
    }
    virtual std::optional<double> minimumLineSpacingForSectionAtIndex(CollectionView&, FlowLayout&, int64_t section) {
        (void)section;
        return std::nullopt;
    }
    virtual std::optional<double> minimumInteritemSpacingForSectionAtIndex(CollectionView&, FlowLayout&,
                                                                           int64_t section) {
        (void)section;
        return std::nullopt;
    }
};

// A scroll view of items placed by a flow layout. As in a table view only the items that
// intersect the bounds have cells; cells that leave are kept by reuse identifier for
// dequeueReusableCell. Counts are asked for at the first layout and at reloadData; cells
// at layout. A tap on an item tells the delegate (a finger that moves more than a tap's
// slop, or that stopped moving content, taps nothing).
class CollectionView : public ScrollView {
public:
    using CellFactory = std::function<std::shared_ptr<CollectionViewCell>()>;

    static std::shared_ptr<CollectionView> make(Rect frame, std::shared_ptr<FlowLayout> layout);
    CollectionView(Rect frame, std::shared_ptr<FlowLayout> layout);
    ~CollectionView() override;

    FlowLayout& collectionViewLayout() const { return *m_layout; }
    void setDataSource(std::weak_ptr<CollectionViewDataSource> dataSource);
    std::shared_ptr<CollectionViewDataSource> dataSource() const { return m_dataSource.lock(); }
    // Also the scroll view's delegate.
    void setDelegate(std::weak_ptr<CollectionViewDelegate> delegate);
    std::shared_ptr<CollectionViewDelegate> collectionDelegate() const { return m_collectionDelegate.lock(); }

    // Reuse. Dequeue always answers a cell: a free one, a new one from the factory, or
    // (logged) a plain one when nothing is registered.
    void registerCellFactory(const std::string& identifier, CellFactory factory);
    template <class Cell>
    void registerCellClass(const std::string& identifier) {
        registerCellFactory(identifier, [] { return std::make_shared<Cell>(Rect {}); });
    }
    std::shared_ptr<CollectionViewCell> dequeueReusableCell(const std::string& identifier, const IndexPath& path);

    void reloadData();
    int64_t numberOfSections();
    int64_t numberOfItemsInSection(int64_t section);

    std::vector<std::shared_ptr<CollectionViewCell>> visibleCells() const;
    std::vector<IndexPath> indexPathsForVisibleItems() const;
    // Null for an item without a cell.
    std::shared_ptr<CollectionViewCell> cellForItemAtIndexPath(const IndexPath& path) const;
    std::optional<IndexPath> indexPathForCell(const CollectionViewCell& cell) const;
    // The item whose frame holds the point (content coordinates).
    std::optional<IndexPath> indexPathForItemAtPoint(Point point);
    // Scrolls so that the item sits where asked along each axis (clamped to the range);
    // an animated scroll ends with the delegate's did-end-scrolling-animation.
    void scrollToItemAtIndexPath(const IndexPath& path, CollectionViewScrollPosition position, bool animated);

    void layoutSubviews() override;
    void touchesBegan(const Touches& touches, const Event& event) override;
    void touchesMoved(const Touches& touches, const Event& event) override;
    void touchesEnded(const Touches& touches, const Event& event) override;
    void touchesCancelled(const Touches& touches, const Event& event) override;

private:
    friend class FlowLayout;
    void ensureLoaded();
    void loadData();
    void recycleCell(const IndexPath& path);
    void tile();

    std::shared_ptr<FlowLayout> m_layout;
    std::weak_ptr<CollectionViewDataSource> m_dataSource;
    std::weak_ptr<CollectionViewDelegate> m_collectionDelegate;
    std::vector<int64_t> m_counts; // items per section, as last asked
    std::map<IndexPath, std::shared_ptr<CollectionViewCell>> m_visibleCells;
    std::map<std::string, std::vector<std::shared_ptr<CollectionViewCell>>> m_pool;
    std::map<std::string, CellFactory> m_factories;
    std::optional<IndexPath> m_pressed;
    Point m_pressStart; // in the window
    Size m_laidOutSize; // the bounds size the layout was worked out for
    bool m_loaded { false };
    bool m_askingDataSource { false };
};

} // namespace ui
