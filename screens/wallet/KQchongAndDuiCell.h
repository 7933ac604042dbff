#pragma once

#include "screens/wallet/KQflowStockModel.h"

#include "platform/ui/TableViewCell.h"

#include <functional>
#include <memory>
#include <string>

namespace ui {
class Button;
class Control;
class ImageView;
class Label;
} // namespace ui

// A card of the recharge and exchange list: carrier and size, the receive date, the
// source and the action button; in exchange mode also the arrow and the discounted
// 岚币 price. The button hands the package to the owning screen by the notification
// "ChongButtonClick" (recharge) or "DuiButtonClick" (exchange), the package as object.
class KQchongAndDuiCell : public ui::TableViewCell {
public:
    // Exchange mode; every other mode is recharge.
    static constexpr int64_t kExchangeMode = 1;
    static constexpr int64_t kRechargeMode = 2;

    static std::shared_ptr<KQchongAndDuiCell> make(const std::string& reuseIdentifier);
    KQchongAndDuiCell(ui::TableViewCellStyle style, std::string reuseIdentifier);

    // Fills the cell with the package in the mode; the stored discount is read anew.
    static void setDataModel(const std::shared_ptr<KQflowStockModel>& model, KQchongAndDuiCell& cell, int64_t mode);
    void SetClickCellTavik(std::function<void(const std::shared_ptr<KQflowStockModel>&)> block) {
        m_CellClick = std::move(block);
    }
    void buttonClikc(ui::Control& sender);

    const std::shared_ptr<KQflowStockModel>& currentModel() const { return m_currentModel; }
    int64_t JiemainNum() const { return m_JiemainNum; }
    const std::shared_ptr<ui::ImageView>& CellBgPic() const { return m_CellBgPic; }
    const std::shared_ptr<ui::Label>& flowLabell() const { return m_flowLabell; }
    const std::shared_ptr<ui::ImageView>& imageEquor() const { return m_imageEquor; }
    const std::shared_ptr<ui::Label>& LBLabel() const { return m_LBLabel; }
    const std::shared_ptr<ui::Label>& LQtimeLabel() const { return m_LQtimeLabel; }
    const std::shared_ptr<ui::Label>& FromWhereLabel() const { return m_FromWhereLabel; }
    const std::shared_ptr<ui::Button>& CurentButton() const { return m_CurentButton; }

    std::string typeName() const override { return "KQchongAndDuiCell"; }

private:
    void SetUI();
    void layoutForMode(int64_t mode);

    std::shared_ptr<KQflowStockModel> m_currentModel;
    int64_t m_JiemainNum { 0 };
    int64_t m_laidOutMode { -1 }; // the mode the constraints were made for; -1 none yet
    std::function<void(const std::shared_ptr<KQflowStockModel>&)> m_CellClick;
    std::shared_ptr<ui::ImageView> m_CellBgPic;
    std::shared_ptr<ui::Label> m_flowLabell;
    std::shared_ptr<ui::ImageView> m_imageEquor;
    std::shared_ptr<ui::Label> m_LBLabel;
    std::shared_ptr<ui::Button> m_CurentButton;
    std::shared_ptr<ui::Label> m_LQtimeLabel;
    std::shared_ptr<ui::Label> m_FromWhereLabel;
};
