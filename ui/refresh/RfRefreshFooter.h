#pragma once

#include <cstdint>
#include <memory>

#include "ui/refresh/RfRefreshComponent.h"

// The base of both footer kinds (RfRefreshBackFooter, RfRefreshAutoFooter): below the
// content, 44 points high, with a no-more-data state once every page is loaded.
class RfRefreshFooter : public RfFooterFactories<RfRefreshFooter, RfRefreshComponent> {
public:
    ~RfRefreshFooter() override;

    // Every page is loaded: the no-more-data state at once; pulling starts nothing more.
    void endRefreshingWithNoMoreData();
    // An older name of endRefreshingWithNoMoreData().
    virtual void noticeNoMoreData();
    // Back to idle, so that pulling loads again.
    void resetNoMoreData();

    // With it, the footer hides itself while its table or collection view has no rows
    // (looked at after each reloadData).
    bool automaticallyHidden() const { return m_automaticallyHidden; }
    void setAutomaticallyHidden(bool hidden) { m_automaticallyHidden = hidden; }
    // The part of the bottom inset that the footer sits below.
    double ignoredScrollViewContentInsetBottom() const { return m_ignoredScrollViewContentInsetBottom; }
    void setIgnoredScrollViewContentInsetBottom(double inset) { m_ignoredScrollViewContentInsetBottom = inset; }

    void willMoveToSuperview(ui::View* newSuperview) override;

protected:
    void prepare() override;

private:
    void stopWatchingReloads();

    std::weak_ptr<ui::ScrollView> m_reloadSource; // the table or collection view watched
    uint64_t m_reloadObserver { 0 };
    double m_ignoredScrollViewContentInsetBottom { 0 };
    bool m_automaticallyHidden { false };
};
