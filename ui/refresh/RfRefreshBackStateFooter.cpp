/*
 * Gives each state its title: prepare() fills m_titles, and every real state change and layout
 * pass then goes on to it after the base footer.
 */
#include "ui/refresh/RfRefreshBackStateFooter.h"

#include "platform/ui/Label.h"

void RfRefreshBackStateFooter::prepare() {
    RfRefreshBackFooter::prepare();
    // The titles have to be in place here, because initWithFrame() sets the idle state straight
    // after prepare() and that change already shows one.
    setTitle("上拉可以加载更多", RfRefreshStateIdle);
    setTitle("松开立即加载更多", RfRefreshStatePulling);
    setTitle("正在加载更多的数据...", RfRefreshStateRefreshing);
    setTitle("已经全部加载完毕", RfRefreshStateNoMoreData);
}

void RfRefreshBackStateFooter::setTitle(std::optional<std::string> title, RfRefreshState state) {
    m_titles.setTitle(std::move(title), state, this->state(), *this);
}

void RfRefreshBackStateFooter::setState(RfRefreshState state) {
    if (state == this->state()) {
        return;
    }
    RfRefreshBackFooter::setState(state);
    m_titles.show(state, *this);
}

void RfRefreshBackStateFooter::placeSubviews() {
    RfRefreshBackFooter::placeSubviews();
    m_titles.fill(*this);
}
