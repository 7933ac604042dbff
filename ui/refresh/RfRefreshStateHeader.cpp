/*
 * Adds two lines of text to the pull header: the title of the current state and the time of the
 * last refresh. A state change goes to the base class first, then updates the title, and finally
 * sets the unchanged key again so that the time line is rebuilt. The time text comes from the
 * caller's function when one is set, otherwise from timeText. Layout depends on which of the two
 * labels is hidden.
 */
#include "ui/refresh/RfRefreshStateHeader.h"

#include "platform/foundation/Calendar.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/ui/Label.h"
#include "ui/refresh/RfExtensions.h"

void RfRefreshStateHeader::prepare() {
    RfRefreshHeader::prepare();
    setTitle("下拉可以刷新", RfRefreshStateIdle);
    setTitle("松开立即刷新", RfRefreshStatePulling);
    setTitle("正在刷新数据中...", RfRefreshStateRefreshing);
}

const std::shared_ptr<ui::Label>& RfRefreshStateHeader::lastUpdatedTimeLabel() {
    if (!m_lastUpdatedTimeLabel) {
        m_lastUpdatedTimeLabel = rf_label();
        addSubview(m_lastUpdatedTimeLabel);
    }
    return m_lastUpdatedTimeLabel;
}

void RfRefreshStateHeader::setTitle(std::optional<std::string> title, RfRefreshState state) {
    m_titles.setTitle(std::move(title), state, this->state(), *this);
}

void RfRefreshStateHeader::setState(RfRefreshState state) {
    if (state == this->state()) {
        return;
    }
    RfRefreshHeader::setState(state);
    m_titles.show(state, *this);
    // Setting the same key rereads the stored time, so a value written since the last state change
    // appears.
    setLastUpdatedTimeKey(lastUpdatedTimeKey());
}

void RfRefreshStateHeader::setLastUpdatedTimeKey(std::string key) {
    // The base class must have the new key before lastUpdatedTime() below looks up the time.
    RfRefreshHeader::setLastUpdatedTimeKey(std::move(key));
    auto& label = lastUpdatedTimeLabel();
    // A hidden label is not formatted for; its text stays as it was until the next key or state
    // change.
    if (label->isHidden()) {
        return;
    }
    std::optional<double> date = lastUpdatedTime();
    label->setText(m_lastUpdatedTimeText ? m_lastUpdatedTimeText(date) : timeText(date));
}

std::string RfRefreshStateHeader::timeText(std::optional<double> date) const {
    if (!date) {
        return "最后更新：无记录";
    }
    fnd::Calendar calendar = fnd::Calendar::device();
    fnd::DateComponents then = calendar.components(*date);
    fnd::DateComponents now = calendar.components(fnd::now());
    const char* pattern = "yyyy-MM-dd HH:mm";
    // A time of 09:05 today reads "今天 09:05", one on 7 March of this year "03-07 09:05", and one
    // from another year carries the full date. Both dates use the device calendar, so "today" is
    // the user's day.
    if (then.year == now.year && then.month == now.month && then.day == now.day) {
        pattern = "今天 HH:mm";
    } else if (then.year == now.year) {
        pattern = "MM-dd HH:mm";
    }
    return "最后更新：" + fnd::DateFormatter(pattern, calendar.timeZone()).string(*date);
}

void RfRefreshStateHeader::placeSubviews() {
    RfRefreshHeader::placeSubviews();
    auto& state = stateLabel();
    // With the title hidden, neither label is placed here.
    if (state->isHidden()) {
        return;
    }
    auto& time = lastUpdatedTimeLabel();
    // Without a time line the title gets the whole header.
    if (time->isHidden()) {
        m_titles.fill(*this);
        return;
    }
    // Each label takes half the height: a header of 54 points puts the time line at y 27. A label
    // placed by constraints is skipped on its own, so the other still gets its half.
    const double half = rf_h(*this) * 0.5;
    if (!rf_hasConstraints(*state)) {
        state->setFrame({ 0, 0, rf_w(*this), half });
    }
    if (!rf_hasConstraints(*time)) {
        time->setFrame({ 0, half, rf_w(*this), rf_h(*this) - half });
    }
}
