#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ui/refresh/RfRefreshHeader.h"
#include "ui/refresh/RfRefreshParts.h"

namespace ui {
class Label;
}

// A header with a title per state ("下拉可以刷新", "松开立即刷新", "正在刷新数据中...") and a
// line with the time of the last refresh.
class RfRefreshStateHeader : public RfHeaderFactories<RfRefreshStateHeader, RfRefreshHeader> {
public:
    // Makes the text of the time line from the stored time (none when nothing is stored).
    using LastUpdatedTimeText = std::function<std::string(std::optional<double> lastUpdatedTime)>;

    const std::shared_ptr<ui::Label>& stateLabel() { return m_titles.label(*this); }
    const std::shared_ptr<ui::Label>& lastUpdatedTimeLabel();
    const std::map<RfRefreshState, std::string>& stateTitles() const { return m_titles.titles(); }
    // A missing title is ignored; the label shows the current state's title at once.
    void setTitle(std::optional<std::string> title, RfRefreshState state);
    void setLastUpdatedTimeText(LastUpdatedTimeText text) { m_lastUpdatedTimeText = std::move(text); }
    const LastUpdatedTimeText& lastUpdatedTimeText() const { return m_lastUpdatedTimeText; }

    // Stores the key and shows its time at once.
    void setLastUpdatedTimeKey(std::string key) override;
    void setState(RfRefreshState state) override;

protected:
    void prepare() override;
    void placeSubviews() override;

private:
    std::string timeText(std::optional<double> date) const;

    RfStateTitles m_titles;
    std::shared_ptr<ui::Label> m_lastUpdatedTimeLabel;
    LastUpdatedTimeText m_lastUpdatedTimeText;
};
