#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/IndexPath.h"

namespace ui {

class CollectionView;

// The platform's numbering.
enum class CollectionViewScrollDirection { Vertical = 0, Horizontal = 1 };

// Places the items of a collection view in lines, section after section. Vertical: lines
// run across the width and follow each other downwards; horizontal: lines are columns
// down the height, following each other to the right.
//
// Design notes:
//  1. A section starts after the previous one, inside its section inset. Items fill a
//     line in order while they fit with at least the inter-item spacing between them;
//     lines are at least the line spacing apart.
//  2. A line of several items is spread over the whole width (height for columns): the
//     room left over is shared out equally between the items. A line of one item has it
//     in the middle. Items smaller than their line's depth are centred in it.
//  3. The item size, spacings and section inset are the layout's own unless the
//     collection view's delegate answers them per item or per section.
//  4. Frames are worked out once and kept until invalidateLayout() (every setter, a
//     reload, a change of the collection view's size); lookups by rectangle search the
//     lines, so a long strip costs little per scroll step.
class FlowLayout {
public:
    static std::shared_ptr<FlowLayout> make();
    FlowLayout() = default;
    FlowLayout(const FlowLayout&) = delete;
    FlowLayout& operator=(const FlowLayout&) = delete;

    Size itemSize() const { return m_itemSize; }
    void setItemSize(Size size);
    double minimumLineSpacing() const { return m_lineSpacing; }
    void setMinimumLineSpacing(double spacing);
    double minimumInteritemSpacing() const { return m_interitemSpacing; }
    void setMinimumInteritemSpacing(double spacing);
    const EdgeInsets& sectionInset() const { return m_sectionInset; }
    void setSectionInset(const EdgeInsets& inset);
    CollectionViewScrollDirection scrollDirection() const { return m_direction; }
    void setScrollDirection(CollectionViewScrollDirection direction);

    // The collection view this layout serves (null before one takes it).
    CollectionView* collectionView() const { return m_collectionView; }
    void invalidateLayout();

    // Results for the collection view's current data and size.
    Size collectionViewContentSize();
    std::optional<Rect> frameForItemAtIndexPath(const IndexPath& path);
    std::vector<IndexPath> indexPathsForItemsInRect(const Rect& rect);

private:
    friend class CollectionView;
    struct Line {
        double start { 0 }; // along the scrolling axis
        double end { 0 };
        size_t first { 0 }; // items [first, last)
        size_t last { 0 };
    };
    struct Section {
        std::vector<Rect> frames;
        std::vector<Line> lines;
        double start { 0 };
        double end { 0 };
    };
    void prepare();

    CollectionView* m_collectionView { nullptr }; // set and cleared by the collection view
    std::vector<Section> m_sections;
    Size m_contentSize;
    Size m_itemSize { 50, 50 };
    double m_lineSpacing { 10 };
    double m_interitemSpacing { 10 };
    EdgeInsets m_sectionInset;
    CollectionViewScrollDirection m_direction { CollectionViewScrollDirection::Vertical };
    bool m_valid { false };
};

} // namespace ui
