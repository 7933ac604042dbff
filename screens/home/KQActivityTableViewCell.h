#pragma once

#include "platform/foundation/JsonFwd.h"
#include "platform/ui/TableViewCell.h"

#include <memory>
#include <string>

// One activity of the home tab's list ("活动推荐"): texts taken from one activity of the
// server's answer or of the list cache.
class KQActivityTableViewModel {
public:
    // "url" from "pic", "jumpLink" from "address", "title", "content" from "desc",
    // "isOutTime" from "state"; a missing key gives an empty text.
    static std::shared_ptr<KQActivityTableViewModel> fromActivity(const fnd::Json& activity);

    std::string url;      // picture address
    std::string jumpLink; // the activity's web page
    std::string title;
    std::string content;   // description
    std::string isOutTime; // "0" running, anything else expired
};

// The home tab's activity row: a 70 x 70 picture, the title, a two-line text, and either
// the recommended badge (running) or the expired stamp.
class KQActivityTableViewCell : public ui::TableViewCell {
public:
    KQActivityTableViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier);

    void setCellData(const KQActivityTableViewModel& model);

    const std::shared_ptr<ui::ImageView>& imgViewLogo() const { return m_imgViewLogo; }
    const std::shared_ptr<ui::Label>& lableTitle() const { return m_lableTitle; }
    const std::shared_ptr<ui::Label>& labelContent() const { return m_labelContent; }
    const std::shared_ptr<ui::ImageView>& imgViewOutTime() const { return m_imgViewOutTime; }
    const std::shared_ptr<ui::ImageView>& imgViewJian() const { return m_imgViewJian; }

    std::string typeName() const override { return "KQActivityTableViewCell"; }

private:
    std::shared_ptr<ui::ImageView> m_imgViewLogo;
    std::shared_ptr<ui::Label> m_lableTitle;
    std::shared_ptr<ui::Label> m_labelContent;
    std::shared_ptr<ui::ImageView> m_imgViewOutTime;
    std::shared_ptr<ui::ImageView> m_imgViewJian;
};
