/*
 * Puts a title for the current state on the automatic footer and turns a tap on it into a refresh.
 * Both a state change and a change of the hidden-title setting go through showTitle(), which reads
 * state() and so must run after the base class has stored the new one.
 */
#include "ui/refresh/RfRefreshAutoStateFooter.h"

#include "platform/ui/Label.h"
#include "platform/ui/TapGestureRecognizer.h"

void RfRefreshAutoStateFooter::prepare() {
    RfRefreshAutoFooter::prepare();
    setTitle("点击或上拉加载更多", RfRefreshStateIdle);
    setTitle("正在加载更多的数据...", RfRefreshStateRefreshing);
    setTitle("已经全部加载完毕", RfRefreshStateNoMoreData);
    auto& label = stateLabel();
    label->setUserInteractionEnabled(true);
    // The footer holds the label through its titles, so a strong pointer in the tap handler would
    // keep both alive forever.
    std::weak_ptr<RfRefreshComponent> weak = weakComponent();
    label->addGestureRecognizer(ui::TapGestureRecognizer::make([weak](ui::GestureRecognizer&) {
        if (auto self = std::static_pointer_cast<RfRefreshAutoStateFooter>(weak.lock())) {
            self->stateLabelClick();
        }
    }));
}

void RfRefreshAutoStateFooter::setTitle(std::optional<std::string> title, RfRefreshState state) {
    m_titles.setTitle(std::move(title), state, this->state(), *this);
}

void RfRefreshAutoStateFooter::setRefreshingTitleHidden(bool hidden) {
    m_refreshingTitleHidden = hidden;
    showTitle();
    // The indicator and frame footers read this setting when they place their subviews.
    setNeedsLayout();
}

void RfRefreshAutoStateFooter::stateLabelClick() {
    // Taps while refreshing or after the last page do nothing.
    if (state() == RfRefreshStateIdle) {
        beginRefreshing();
    }
}

void RfRefreshAutoStateFooter::setState(RfRefreshState state) {
    if (state == this->state()) {
        return;
    }
    RfRefreshAutoFooter::setState(state);
    showTitle();
}

void RfRefreshAutoStateFooter::showTitle() {
    if (m_refreshingTitleHidden && state() == RfRefreshStateRefreshing) {
        stateLabel()->setText("");
    } else {
        m_titles.show(state(), *this);
    }
}

void RfRefreshAutoStateFooter::placeSubviews() {
    RfRefreshAutoFooter::placeSubviews();
    m_titles.fill(*this);
}
