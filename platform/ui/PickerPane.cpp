/*
 * Scrolls a content view by moving its frame inside a clipped pane. Drags, height changes and
 * scrollToVisible go through setContentOffset, which clamps m_offset and lays out at once;
 * layoutSubviews then turns the offset into the content's negative y.
 */
#include "platform/ui/PickerPane.h"

#include "platform/ui/PanGestureRecognizer.h"

#include <algorithm>

namespace ui {

PickerPane::PickerPane(Rect frame) : View(frame) {
    setClipsToBounds(true);
    m_content = View::make({ 0, 0, frame.width(), 0 });
    addSubview(m_content);
    auto pan = PanGestureRecognizer::make([this](GestureRecognizer& g) {
        auto& recognizer = static_cast<PanGestureRecognizer&>(g);
        if (g.state() == GestureRecognizer::State::Began) {
            m_panStartOffset = m_offset;
        }
        if (g.state() == GestureRecognizer::State::Began || g.state() == GestureRecognizer::State::Changed) {
            // Counted from the offset at Began, not step by step: from 100, a finger moved up by
            // 30 gives a translation of -30 and an offset of 130.
            setContentOffset(m_panStartOffset - recognizer.translationIn(this).y);
        }
    });
    addGestureRecognizer(pan);
}

void PickerPane::setContentHeight(double height) {
    m_contentHeight = std::max(0.0, height);
    // Shorter content can leave the old offset past the end, so it is clamped again.
    setContentOffset(m_offset);
}

void PickerPane::setContentOffset(double offset) {
    double most = std::max(0.0, m_contentHeight - bounds().height());
    m_offset = std::clamp(offset, 0.0, most);
    setNeedsLayout();
    layoutIfNeeded();
}

void PickerPane::scrollToVisible(const Rect& rect) {
    double height = bounds().height();
    if (rect.minY() < m_offset) {
        setContentOffset(rect.minY());
    } else if (rect.maxY() > m_offset + height) {
        setContentOffset(rect.maxY() - height);
    }
}

void PickerPane::layoutSubviews() {
    View::layoutSubviews();
    m_content->setFrame({ 0, -m_offset, bounds().width(), m_contentHeight });
}

} // namespace ui
