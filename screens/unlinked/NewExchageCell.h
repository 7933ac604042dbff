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

// One stocked package as an exchange offer: its size, an arrow, the discounted 岚币
// price, the red button "立即兑换", the day it was received and who sent it. Rows are 75
// high, one package per table section.
class NewExchageCell : public ui::TableViewCell {
public:
    using SelectBlock = std::function<void(const std::shared_ptr<KQflowStockModel>&)>;

    NewExchageCell(ui::TableViewCellStyle style, const std::string& reuseIdentifier);

    // Shows the package in the cell.
    static void setModel(const std::shared_ptr<KQflowStockModel>& model, NewExchageCell& cell);
    // The button's action: called with the shown package.
    void setSelectIndex(SelectBlock block) { m_index = std::move(block); }
    void buttonClikc(ui::Control& sender);

    // The texts of a package (the price with the stored discount).
    static std::string priceText(const std::string& lbPrice, double discount);
    static std::string timeText(const std::string& createTime);
    static std::string fromText(const std::string& from);

    const std::shared_ptr<KQflowStockModel>& modelCell() const { return m_modelCell; }
    const std::shared_ptr<ui::Label>& flowLabel() const { return m_flowLabel; }
    const std::shared_ptr<ui::Label>& LBLabel() const { return m_LBLabel; }
    const std::shared_ptr<ui::Label>& LQTimeLabel() const { return m_LQTimeLabel; }
    const std::shared_ptr<ui::Label>& FormLabel() const { return m_FormLabel; }
    const std::shared_ptr<ui::Button>& exchangeBut() const { return m_exchangeBut; }

    void layoutSubviews() override;
    std::string typeName() const override { return "NewExchageCell"; }

private:
    void layOut();

    std::shared_ptr<ui::ImageView> m_CellBgPic;
    std::shared_ptr<ui::Label> m_flowLabel;
    std::shared_ptr<ui::ImageView> m_imageEquor;
    std::shared_ptr<ui::Label> m_LBLabel;
    std::shared_ptr<ui::Button> m_exchangeBut;
    std::shared_ptr<ui::Label> m_LQTimeLabel;
    std::shared_ptr<ui::Label> m_FormLabel;
    std::shared_ptr<KQflowStockModel> m_modelCell;
    SelectBlock m_index;
};
