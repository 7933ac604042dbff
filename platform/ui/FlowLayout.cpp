/*
 * Turns a collection view's item counts, its delegate's answers and the layout's own settings into
 * one frame per item, cached in m_sections. The setters only mark that cache stale; the queries
 * call prepare() first, which rebuilds it when needed, so callers need no order of their own.
 * Sections and lines are stacked along the scrolling axis from one running position, which also
 * gives the content size. One body of code serves both directions by choosing which side of a size
 * counts as along and which as across.
 */
#include "platform/ui/FlowLayout.h"

#include "platform/ui/CollectionView.h"

#include <algorithm>

namespace ui {

std::shared_ptr<FlowLayout> FlowLayout::make() {
    return std::make_shared<FlowLayout>();
}

void FlowLayout::setItemSize(Size size) {
    m_itemSize = size;
    invalidateLayout();
}

void FlowLayout::setMinimumLineSpacing(double spacing) {
    m_lineSpacing = spacing;
    invalidateLayout();
}

void FlowLayout::setMinimumInteritemSpacing(double spacing) {
    m_interitemSpacing = spacing;
    invalidateLayout();
}

void FlowLayout::setSectionInset(const EdgeInsets& inset) {
    m_sectionInset = inset;
    invalidateLayout();
}

void FlowLayout::setScrollDirection(CollectionViewScrollDirection direction) {
    m_direction = direction;
    invalidateLayout();
}

// Works nothing out itself, so several setters in a row cost a single rebuild at the next query.
void FlowLayout::invalidateLayout() {
    m_valid = false;
    if (m_collectionView) {
        m_collectionView->setNeedsLayout();
    }
}

void FlowLayout::prepare() {
    if (m_valid) {
        return;
    }
    CollectionView* view = m_collectionView;
    if (view) {
        view->ensureLoaded(); // may invalidate this layout again
    }
    // Set only after ensureLoaded(), whose invalidation would otherwise leave the flag false and
    // make the next query build everything again.
    m_valid = true;
    m_sections.clear();
    m_contentSize = {};
    if (!view) {
        return;
    }
    auto delegate = view->collectionDelegate();
    const bool horizontal = m_direction == CollectionViewScrollDirection::Horizontal;
    const Size bounds = view->bounds().size;
    // "Along" is the scrolling axis, "across" the axis that lines fill.
    auto along = [&](Size s) { return horizontal ? s.width : s.height; };
    auto across = [&](Size s) { return horizontal ? s.height : s.width; };
    const double extent = across(bounds);

    double position = 0;
    for (size_t s = 0; s < view->m_counts.size(); ++s) {
        auto index = static_cast<int64_t>(s);
        EdgeInsets inset = m_sectionInset;
        double lineSpacing = m_lineSpacing, interitem = m_interitemSpacing;
        if (delegate) {
            // An empty answer keeps the layout's own value, separately for inset, line spacing and
            // item spacing.
            inset = delegate->insetForSectionAtIndex(*view, *this, index).value_or(inset);
            lineSpacing = delegate->minimumLineSpacingForSectionAtIndex(*view, *this, index).value_or(lineSpacing);
            interitem = delegate->minimumInteritemSpacingForSectionAtIndex(*view, *this, index).value_or(interitem);
        }
        const double insetBefore = horizontal ? inset.left : inset.top;
        const double insetAfter = horizontal ? inset.right : inset.bottom;
        const double crossStart = horizontal ? inset.top : inset.left;
        const double room = std::max(0.0, extent - crossStart - (horizontal ? inset.bottom : inset.right));

        Section section;
        section.start = position;
        const auto count = static_cast<size_t>(view->m_counts[s]);
        std::vector<Size> sizes(count, m_itemSize);
        if (delegate) {
            for (size_t i = 0; i < count; ++i) {
                sizes[i] = delegate->sizeForItemAtIndexPath(*view, *this, { index, static_cast<int64_t>(i) })
                               .value_or(m_itemSize);
            }
        }
        section.frames.resize(count);
        double lineStart = position + insetBefore;
        size_t first = 0;
        while (first < count) {
            // Fill the line.
            size_t last = first + 1;
            // The first item is taken without a fit test, so the loop moves on even when an item
            // exceeds the room. With a room of 320, items of 50 and a spacing of 10, used grows
            // through 50, 110, 170, 230 and 290; a sixth item would need 350, so the line holds
            // five.
            double used = across(sizes[first]);
            while (last < count && used + interitem + across(sizes[last]) <= room) {
                used += interitem + across(sizes[last]);
                ++last;
            }
            double depth = 0;
            double filled = 0;
            for (size_t i = first; i < last; ++i) {
                depth = std::max(depth, along(sizes[i]));
                filled += across(sizes[i]);
            }
            // Spread it (design note 2).
            size_t n = last - first;
            // The spacing only decides what fits; the gap comes from the room left over. The five
            // items above fill 250, which leaves 70 for four gaps of 17.5. A lone item of 400 in a
            // room of 320 starts 40 before crossStart and overhangs both sides equally.
            double gap = n > 1 ? (room - filled) / static_cast<double>(n - 1) : 0;
            double cross = crossStart + (n == 1 ? (room - filled) / 2 : 0);
            for (size_t i = first; i < last; ++i) {
                double a = lineStart + (depth - along(sizes[i])) / 2;
                section.frames[i] = horizontal ? Rect { a, cross, sizes[i].width, sizes[i].height }
                                               : Rect { cross, a, sizes[i].width, sizes[i].height };
                cross += across(sizes[i]) + gap;
            }
            section.lines.push_back({ lineStart, lineStart + depth, first, last });
            lineStart += depth + lineSpacing;
            first = last;
        }
        // Taken from the last line rather than from lineStart, which already includes a spacing
        // for a line that never came. From position 0, two lines of 50 with spacing and insets of
        // 10 end at 60 and 120, so the section ends at 130. An empty section still takes up its
        // two insets.
        double end = section.lines.empty() ? position + insetBefore : section.lines.back().end;
        position = end + insetAfter;
        section.end = position;
        m_sections.push_back(std::move(section));
    }
    m_contentSize = horizontal ? Size { position, bounds.height } : Size { bounds.width, position };
}

Size FlowLayout::collectionViewContentSize() {
    prepare();
    return m_contentSize;
}

std::optional<Rect> FlowLayout::frameForItemAtIndexPath(const IndexPath& path) {
    prepare();
    // Compared while still signed, since a negative index cast to size_t would turn into a huge
    // one.
    if (path.section < 0 || path.section >= static_cast<int64_t>(m_sections.size())) {
        return std::nullopt;
    }
    const auto& frames = m_sections[static_cast<size_t>(path.section)].frames;
    if (path.row < 0 || path.row >= static_cast<int64_t>(frames.size())) {
        return std::nullopt;
    }
    return frames[static_cast<size_t>(path.row)];
}

std::vector<IndexPath> FlowLayout::indexPathsForItemsInRect(const Rect& rect) {
    prepare();
    std::vector<IndexPath> out;
    const bool horizontal = m_direction == CollectionViewScrollDirection::Horizontal;
    const double lo = horizontal ? rect.minX() : rect.minY();
    const double hi = horizontal ? rect.maxX() : rect.maxY();
    for (size_t s = 0; s < m_sections.size(); ++s) {
        const Section& section = m_sections[s];
        if (section.end < lo || section.start > hi) {
            continue;
        }
        // The binary search needs line ends in ascending order, which holds while sizes and line
        // spacing are not negative. Lines that merely touch the range pass here; the test per item
        // decides.
        auto line =
            std::partition_point(section.lines.begin(), section.lines.end(), [&](const Line& l) { return l.end < lo; });
        for (; line != section.lines.end() && line->start <= hi; ++line) {
            for (size_t i = line->first; i < line->last; ++i) {
                if (section.frames[i].intersects(rect)) {
                    out.push_back({ static_cast<int64_t>(s), static_cast<int64_t>(i) });
                }
            }
        }
    }
    return out;
}

} // namespace ui
