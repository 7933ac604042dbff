#pragma once

#include "platform/ui/TableViewCell.h"

#include <memory>
#include <string>

namespace ui {
class ImageView;
class Label;
} // namespace ui

// A message row of the message centre, 60 high: the text, the time below it, the volume
// at the right, an orange dot while unread, and a hairline at the foot.
class KQMessageTableViewCell : public ui::TableViewCell {
public:
    KQMessageTableViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier);

    // The dot, and the text moved right of it, while unread; else no dot and the text at
    // the margin.
    void setUnread(bool unread);

    const std::shared_ptr<ui::Label>& desLb() const { return m_desLb; }
    const std::shared_ptr<ui::Label>& timeLb() const { return m_timeLb; }
    const std::shared_ptr<ui::ImageView>& unreadV() const { return m_unreadV; }
    const std::shared_ptr<ui::Label>& volumeLb() const { return m_volumeLb; }
    const std::shared_ptr<ui::View>& lineView() const { return m_lineView; }

    std::string typeName() const override { return "KQMessageTableViewCell"; }

private:
    std::shared_ptr<ui::Label> m_desLb;
    std::shared_ptr<ui::Label> m_timeLb;
    std::shared_ptr<ui::ImageView> m_unreadV;
    std::shared_ptr<ui::Label> m_volumeLb;
    std::shared_ptr<ui::View> m_lineView;
};
