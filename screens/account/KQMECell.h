#pragma once

#include "platform/ui/TableViewCell.h"

#include <memory>
#include <string>

namespace ui {
class ImageView;
class Label;
} // namespace ui

// One row of the me tab's menu: an icon, a title and a separator line whose shape
// depends on the row's index (5: inset by 12, else full width).
class KQMECell : public ui::TableViewCell {
public:
    static std::shared_ptr<KQMECell> make(const std::string& reuseIdentifier);
    explicit KQMECell(const std::string& reuseIdentifier);

    void setIconName(const std::string& name);
    void setTitleName(const std::string& title);
    void setIndex(int64_t index);

    const std::shared_ptr<ui::ImageView>& imageIcon() const { return m_imageIcon; }
    const std::shared_ptr<ui::Label>& titleLA() const { return m_titleLA; }
    const std::shared_ptr<ui::View>& fengeView() const { return m_fengeView; }

private:
    void CreateMainUI();

    std::shared_ptr<ui::ImageView> m_imageIcon;
    std::shared_ptr<ui::Label> m_titleLA;
    std::shared_ptr<ui::View> m_fengeView;
};
