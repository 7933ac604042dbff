#pragma once

#include "ui/refresh/RfRefreshFooter.h"

// A footer that always stands right under the content, inside a bottom inset of its own
// height, and loads the next page by itself: when the user scrolls down to it, when a drag
// ends at the end of the content, or (the state footer) on a tap on its title. The owner
// is called 0.5 s after the refresh starts, unless the refresh has ended by then.
class RfRefreshAutoFooter : public RfFooterFactories<RfRefreshAutoFooter, RfRefreshFooter> {
public:
    // Whether scrolling down to the footer starts a refresh (a drag that ends at the
    // bottom always does).
    bool automaticallyRefresh() const { return m_automaticallyRefresh; }
    void setAutomaticallyRefresh(bool refresh) { m_automaticallyRefresh = refresh; }
    // How much of the footer must be in view before scrolling starts a refresh: 1 all of
    // it, 0 its top edge.
    double triggerAutomaticallyRefreshPercent() const { return m_triggerAutomaticallyRefreshPercent; }
    void setTriggerAutomaticallyRefreshPercent(double percent) { m_triggerAutomaticallyRefreshPercent = percent; }
    // An older name of the percentage.
    double appearencePercentTriggerAutoRefresh() const { return triggerAutomaticallyRefreshPercent(); }
    void setAppearencePercentTriggerAutoRefresh(double percent) { setTriggerAutomaticallyRefreshPercent(percent); }

    void willMoveToSuperview(ui::View* newSuperview) override;
    // Hiding gives the footer's inset back (and ends a refresh); showing takes it again.
    void setHidden(bool hidden) override;
    void setState(RfRefreshState state) override;

    static constexpr double kCallbackDelay = 0.5;

protected:
    void prepare() override;
    void scrollViewContentSizeDidChange(ui::Size oldSize, ui::Size newSize) override;
    void scrollViewContentOffsetDidChange(ui::Point oldOffset, ui::Point newOffset) override;
    void scrollViewPanStateDidChange(ui::GestureRecognizer::State oldState,
                                     ui::GestureRecognizer::State newState) override;

private:
    // The scroll view while the footer is in it.
    std::shared_ptr<ui::ScrollView> attachedScrollView() const;

    double m_triggerAutomaticallyRefreshPercent { 1.0 };
    bool m_automaticallyRefresh { true };
};
