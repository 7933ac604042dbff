#include "ui/refresh/RfRefreshFooter.h"

#include "platform/ui/CollectionView.h"
#include "platform/ui/TableView.h"
#include "ui/refresh/RfExtensions.h"
#include "ui/refresh/RfScrollViewAdditions.h"

RfRefreshFooter::~RfRefreshFooter() {
    stopWatchingReloads();
}

void RfRefreshFooter::prepare() {
    RfRefreshComponent::prepare();
    setRf_h(*this, RfRefreshFooterHeight);
    m_automaticallyHidden = false;
}

void RfRefreshFooter::willMoveToSuperview(ui::View* newSuperview) {
    RfRefreshComponent::willMoveToSuperview(newSuperview);
    stopWatchingReloads();
    auto* scroll = dynamic_cast<ui::ScrollView*>(newSuperview);
    if (!dynamic_cast<ui::TableView*>(scroll) && !dynamic_cast<ui::CollectionView*>(scroll)) {
        return;
    }
    // The footer watches the reloads of its own scroll view. It neither takes the place
    // of the owner's reload block nor is kept alive by the scroll view: the observer holds
    // it weakly and goes when the footer leaves.
    std::weak_ptr<RfRefreshComponent> weak = weakComponent();
    m_reloadSource = std::static_pointer_cast<ui::ScrollView>(scroll->sharedView());
    m_reloadObserver = scroll->addReloadDataObserver([weak] {
        auto self = std::static_pointer_cast<RfRefreshFooter>(weak.lock());
        auto source = self ? self->scrollView() : nullptr;
        if (source && self->automaticallyHidden()) {
            self->setHidden(rf_totalDataCount(*source) == 0);
        }
    });
}

void RfRefreshFooter::stopWatchingReloads() {
    if (auto source = m_reloadSource.lock()) {
        source->removeObserver(m_reloadObserver);
    }
    m_reloadSource.reset();
    m_reloadObserver = 0;
}

void RfRefreshFooter::endRefreshingWithNoMoreData() {
    setState(RfRefreshStateNoMoreData);
}

void RfRefreshFooter::noticeNoMoreData() {
    endRefreshingWithNoMoreData();
}

void RfRefreshFooter::resetNoMoreData() {
    setState(RfRefreshStateIdle);
}
