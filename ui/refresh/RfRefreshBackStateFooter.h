/*
 * Declares a back footer that leaves its label and texts to one RfStateTitles member, which the
 * accessors read and the overrides update after their base.
 */
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ui/refresh/RfRefreshBackFooter.h"
#include "ui/refresh/RfRefreshParts.h"

namespace ui {
class Label;
}

// The back footer with a title per state ("上拉可以加载更多", "松开立即加载更多",
// "正在加载更多的数据...", "已经全部加载完毕").
class RfRefreshBackStateFooter : public RfFooterFactories<RfRefreshBackStateFooter, RfRefreshBackFooter> {
public:
    const std::shared_ptr<ui::Label>& stateLabel() { return m_titles.label(*this); }
    const std::map<RfRefreshState, std::string>& stateTitles() const { return m_titles.titles(); }
    void setTitle(std::optional<std::string> title, RfRefreshState state);
    std::optional<std::string> titleForState(RfRefreshState state) const { return m_titles.title(state); }

    // Does nothing when the state stays the same; otherwise the title changes once the base footer
    // has reacted.
    void setState(RfRefreshState state) override;

protected:
    void prepare() override;
    void placeSubviews() override;

private:
    RfStateTitles m_titles;
};
