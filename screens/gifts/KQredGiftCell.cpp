/*
 * Draws a row for a received red envelope and, while the row is open, a strip of action buttons on
 * its card. The constructor builds the card and the hidden strip once. setIsChange keeps the open
 * state, which setRedgiftModel reads when it picks the background. A tap runs from the button
 * through buttonClickXU to the list's block, which gets only the tag.
 */
#include "screens/gifts/KQredGiftCell.h"

#include "screens/wallet/WalletFormats.h"

#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "ui/layout/LayConstraintMaker.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/widgets/Palette.h"

namespace {

// The title colour follows the selected state through the colours registered per state; the border
// has no such link, so both must change together here.
void markButton(ui::Button& button, bool selected) {
    button.setSelected(selected);
    button.layer().setBorderColor(colorFromHexString(selected ? "#ff7433" : "#b2b2b2"));
}

} // namespace

KQredGiftCell::KQredGiftCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
    SetUpUI();
}

void KQredGiftCell::SetUpUI() {
    m_card = gifts::EnvelopeCard::make(contentViewPtr());
    m_buttonView = ui::View::make();
    m_buttonView->setHidden(true);
    m_card.CellBgPic->addSubview(m_buttonView);
    auto bg = m_card.CellBgPic;
    lay_makeConstraints(m_buttonView, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(bg)).offset(73);
        make.left().equalTo(lay_left(bg)).offset(10);
        make.right().equalTo(lay_right(bg)).offset(-10);
        make.height().equalTo(30);
    });
}

// Writes to the cell passed in and does not keep the item; setRedgiftModel does that.
void KQredGiftCell::setDataWidthModel(const KQMyGiftBoxItem& item, KQredGiftCell& cell, bool) {
    cell.m_card.showVolumeAndCarrier(item.volume(), item.isp(), !item.isUnused());
    cell.m_card.LQtimeLabel->setText(wallet::receiveDateText(item.time()));
    cell.m_card.FromWhereLabel->setText(wallet::sourceText(item.content(), item.from()));
    cell.m_card.placeStamp();
}

void KQredGiftCell::setRedgiftModel(std::shared_ptr<KQMyGiftBoxItem> item) {
    m_redgiftModel = std::move(item);
    // A null item is stored, but the card keeps its previous look.
    if (!m_redgiftModel) {
        return;
    }
    const bool used = !m_redgiftModel->isUnused();
    m_card.showUsed(used);
    // A used card keeps the look showUsed gave it; an unused one follows the open state, so
    // setting a model on an open row does not make it look closed.
    if (!used) {
        m_card.CellBgPic->setImage(ui::Image::named(m_isChange ? "hongbao_bg_s" : "hongbao_bg_n"));
    }
    m_card.IspTypeImg->setImage(ui::Image::named(gifts::carrierBadge(m_redgiftModel->isp(), used)));
}

void KQredGiftCell::setIsChange(bool open) {
    m_isChange = open;
    m_card.CellBgPic->setImage(ui::Image::named(open ? "hongbao_bg_s" : "hongbao_bg_n"));
    m_buttonView->setHidden(!open);
    if (!open) {
        return;
    }
    // Loops over a copy because removeFromSuperview changes the list of subviews. Without the
    // removal, each opening would stack three more buttons.
    for (const auto& old : std::vector<std::shared_ptr<ui::View>>(m_buttonView->subviews())) {
        old->removeFromSuperview();
    }
    static const char* const kTitles[] = { "直充流量", "转赠流量", "兑成岚币" };
    // On a screen 374 wide, w is 270 / 3 + 6 = 96, so the buttons start at 0, 116 and 232.
    const double w = (ui::Screen::main().bounds().width() - 24 - 80) / 3 + 6;
    // The cell owns the strip, which owns the buttons and their handlers; a strong pointer here
    // would be a cycle. The cell must already be held by a shared_ptr.
    std::weak_ptr<KQredGiftCell> weak = std::static_pointer_cast<KQredGiftCell>(shared_from_this());
    for (int i = 0; i < 3; ++i) {
        auto button = ui::Button::make(ui::ButtonType::Custom, { i * (w + 20), 1.5, w, 27 });
        button->layer().setBorderWidth(1);
        button->layer().setCornerRadius(5);
        markButton(*button, false);
        button->titleLabel().setFont(ui::Font::systemFont(13));
        button->setTitle(kTitles[i], ui::kControlStateNormal);
        button->setTitleColor(colorFromHexString("#323232"), ui::kControlStateNormal);
        button->setTitleColor(colorFromHexString("#ff5100"), ui::kControlStateSelected);
        // Tags follow the order of kTitles, which must therefore match the order of the tag
        // constants.
        button->setTag(kRechargeTag + i);
        button->addTarget(weak, ui::kControlEventTouchUpInside, [weak](ui::Control& sender) {
            auto self = weak.lock();
            if (auto* tapped = dynamic_cast<ui::Button*>(&sender); self && tapped) {
                self->buttonClickXU(*tapped);
            }
        });
        m_buttonView->addSubview(button);
        m_buttonFlow = button;
    }
}

void KQredGiftCell::buttonClickXU(ui::Button& button) {
    for (const auto& view : m_buttonView->subviews()) {
        if (auto* other = dynamic_cast<ui::Button*>(view.get())) {
            markButton(*other, false);
        }
    }
    // Marked after the loop, which also clears the tapped button. Tapping a selected button again
    // still reports its tag.
    markButton(button, true);
    if (m_selectIndex) {
        m_selectIndex(button.tag());
    }
}
