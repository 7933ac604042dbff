#pragma once

#include "screens/gifts/EnvelopeCard.h"
#include "screens/gifts/KQMyGiftBoxItem.h"

#include "platform/ui/TableViewCell.h"

#include <functional>
#include <memory>
#include <string>

namespace ui {
class Button;
}

// A row of the received red envelopes: the red card (grey and stamped once the envelope
// is used) and, while the list holds the row open, a strip of three buttons whose tag
// (200 "直充流量", 201 "转赠流量", 202 "兑成岚币") goes to the list's block.
class KQredGiftCell : public ui::TableViewCell {
public:
    static constexpr int64_t kRechargeTag = 200;
    static constexpr int64_t kGiftOnTag = 201;
    static constexpr int64_t kConvertTag = 202;

    KQredGiftCell(ui::TableViewCellStyle style, std::string reuseIdentifier);

    // Texts and badge of the item; the flag has no effect.
    static void setDataWidthModel(const KQMyGiftBoxItem& item, KQredGiftCell& cell, bool isselect);
    // Keeps the item and sets the looks that depend on whether it is used.
    void setRedgiftModel(std::shared_ptr<KQMyGiftBoxItem> item);
    // Opens (the three buttons, built anew) or closes the row.
    void setIsChange(bool open);
    void setSelectButtonIndex(std::function<void(int64_t)> block) { m_selectIndex = std::move(block); }
    void setSelectCellstate(bool) {}
    void buttonClickXU(ui::Button& button);

    const std::shared_ptr<KQMyGiftBoxItem>& redgiftModel() const { return m_redgiftModel; }
    bool isChange() const { return m_isChange; }
    bool selectCellstate() const { return false; }
    const gifts::EnvelopeCard& card() const { return m_card; }
    const std::shared_ptr<ui::View>& buttonView() const { return m_buttonView; }
    const std::shared_ptr<ui::Button>& buttonFlow() const { return m_buttonFlow; }

    std::string typeName() const override { return "KQredGiftCell"; }

private:
    void SetUpUI();

    std::shared_ptr<KQMyGiftBoxItem> m_redgiftModel;
    bool m_isChange { false };
    std::function<void(int64_t)> m_selectIndex;
    gifts::EnvelopeCard m_card;
    std::shared_ptr<ui::View> m_buttonView;
    std::shared_ptr<ui::Button> m_buttonFlow; // the button built last
};
