#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ui/refresh/RfRefreshAutoFooter.h"
#include "ui/refresh/RfRefreshParts.h"

namespace ui {
class Label;
}

// The automatic footer with a title per state ("点击或上拉加载更多", "正在加载更多的数据...",
// "已经全部加载完毕"); a tap on the title loads the next page.
class RfRefreshAutoStateFooter : public RfFooterFactories<RfRefreshAutoStateFooter, RfRefreshAutoFooter> {
public:
    const std::shared_ptr<ui::Label>& stateLabel() { return m_titles.label(*this); }
    const std::map<RfRefreshState, std::string>& stateTitles() const { return m_titles.titles(); }
    void setTitle(std::optional<std::string> title, RfRefreshState state);
    // With it, no title shows while refreshing (and the indicator or frames stand in the middle).
    bool refreshingTitleHidden() const { return m_refreshingTitleHidden; }
    void setRefreshingTitleHidden(bool hidden);

    // The title's tap: starts a refresh when idle.
    void stateLabelClick();
    void setState(RfRefreshState state) override;

protected:
    void prepare() override;
    void placeSubviews() override;

private:
    void showTitle();

    RfStateTitles m_titles;
    bool m_refreshingTitleHidden { false };
};
