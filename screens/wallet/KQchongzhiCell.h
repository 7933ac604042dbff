#pragma once

#include "screens/wallet/KQflowStockModel.h"

#include "platform/ui/TableViewCell.h"

#include <memory>
#include <string>

namespace ui {
class ImageView;
class Label;
} // namespace ui

// A card of the gift list: the size in large type (its unit letter smaller), the
// carrier's name and badge, the receive date and the source. The card image marks the
// selected card.
class KQchongzhiCell : public ui::TableViewCell {
public:
    static std::shared_ptr<KQchongzhiCell> make(const std::string& reuseIdentifier);
    KQchongzhiCell(ui::TableViewCellStyle style, std::string reuseIdentifier);

    static void setDataWidthModel(const std::shared_ptr<KQflowStockModel>& model, KQchongzhiCell& cell);
    // The selected look: card "give_bg_s", else "give_bg_n".
    void setIsChange(bool selected);
    bool isChange() const { return m_isChange; }

    const std::shared_ptr<ui::ImageView>& CellBgPic() const { return m_CellBgPic; }
    const std::shared_ptr<ui::Label>& flowLabell() const { return m_flowLabell; }
    const std::shared_ptr<ui::ImageView>& IspTypeImg() const { return m_IspTypeImg; }
    const std::shared_ptr<ui::Label>& IspNameLabel() const { return m_IspNameLabel; }
    const std::shared_ptr<ui::Label>& LQtimeLabel() const { return m_LQtimeLabel; }
    const std::shared_ptr<ui::Label>& FromWhereLabel() const { return m_FromWhereLabel; }
    // The name of the badge picture shown.
    const std::string& badgeName() const { return m_badgeName; }

    std::string typeName() const override { return "KQchongzhiCell"; }

private:
    void SetAllUI();

    bool m_isChange { false };
    std::string m_badgeName;
    std::shared_ptr<ui::ImageView> m_CellBgPic;
    std::shared_ptr<ui::Label> m_flowLabell;
    std::shared_ptr<ui::ImageView> m_IspTypeImg;
    std::shared_ptr<ui::Label> m_IspNameLabel;
    std::shared_ptr<ui::Label> m_LQtimeLabel;
    std::shared_ptr<ui::Label> m_FromWhereLabel;
};
