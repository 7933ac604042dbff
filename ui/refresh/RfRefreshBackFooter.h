#pragma once

#include <cstdint>

#include "ui/refresh/RfRefreshFooter.h"

// A footer that lies below the content and shows only while the user pulls the content
// up beyond its end. Let go far enough, it stays in view by enlarging the bottom inset
// while the next page loads, and springs back afterwards.
class RfRefreshBackFooter : public RfFooterFactories<RfRefreshBackFooter, RfRefreshFooter> {
public:
    void setState(RfRefreshState state) override;
    // On a collection view the end comes 0.1 s later (and so does noticeNoMoreData()).
    void endRefreshing() override;
    void noticeNoMoreData() override;
    void willMoveToSuperview(ui::View* newSuperview) override;

    // How far the content reaches below the visible height (negative when shorter).
    double heightForContentBreakView() const;
    // The offset y at which the footer starts to come into view.
    double happenOffsetY() const;
    // The total data count when the current refresh began.
    int64_t lastRefreshCount() const { return m_lastRefreshCount; }
    // What the refresh added to the bottom inset.
    double lastBottomDelta() const { return m_lastBottomDelta; }

protected:
    void scrollViewContentOffsetDidChange(ui::Point oldOffset, ui::Point newOffset) override;
    void scrollViewContentSizeDidChange(ui::Size oldSize, ui::Size newSize) override;

private:
    void placeBelowContent();

    int64_t m_lastRefreshCount { 0 };
    double m_lastBottomDelta { 0 };
};
