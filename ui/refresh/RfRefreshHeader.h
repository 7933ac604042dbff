#pragma once

#include <optional>
#include <string>

#include "ui/refresh/RfRefreshComponent.h"

// A header above the scroll view's content that refreshes it when the user pulls the
// content down past its height and lets go. It keeps itself in view while refreshing by
// enlarging the scroll view's top inset, and records when a refresh ended.
class RfRefreshHeader : public RfHeaderFactories<RfRefreshHeader, RfRefreshComponent> {
public:
    void setState(RfRefreshState state) override;
    // On a collection view the end comes 0.1 s later.
    void endRefreshing() override;

    // The defaults-store key of the time of the last finished refresh.
    const std::string& lastUpdatedTimeKey() const { return m_lastUpdatedTimeKey; }
    virtual void setLastUpdatedTimeKey(std::string key);
    // Seconds since 1970 stored under the key, if any.
    std::optional<double> lastUpdatedTime() const;
    // The part of the top inset that the header sits above.
    double ignoredScrollViewContentInsetTop() const { return m_ignoredScrollViewContentInsetTop; }
    void setIgnoredScrollViewContentInsetTop(double inset);
    // While refreshing: the owner's top inset minus the one the header has set.
    double insetTDelta() const { return m_insetTDelta; }

protected:
    void prepare() override;
    void placeSubviews() override;
    void scrollViewContentOffsetDidChange(ui::Point oldOffset, ui::Point newOffset) override;

private:
    std::string m_lastUpdatedTimeKey;
    double m_ignoredScrollViewContentInsetTop { 0 };
    double m_insetTDelta { 0 };
};
