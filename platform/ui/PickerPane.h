#pragma once

#include <memory>

#include "platform/ui/View.h"

namespace ui {

// The scrolling area of the picker screens: a content view of a given height that a
// finger drags up and down, kept within its ends. (The pickers need no more than this.)
class PickerPane : public View {
public:
    explicit PickerPane(Rect frame = {});

    View& contentView() const { return *m_content; }
    double contentHeight() const { return m_contentHeight; }
    void setContentHeight(double height);
    double contentOffset() const { return m_offset; }
    // Clamped to 0 ... contentHeight - the pane's height.
    void setContentOffset(double offset);
    // Scrolls as little as needed to show a rectangle of the content view.
    void scrollToVisible(const Rect& rect);

    void layoutSubviews() override;

private:
    std::shared_ptr<View> m_content;
    double m_contentHeight { 0 };
    double m_offset { 0 };
    double m_panStartOffset { 0 };
};

} // namespace ui
