/*
 * Shows a sent envelope on a card that is put in the used look whatever the item's own state. The
 * card is built once, and setPensendModel refills it for each new item.
 */
#include "screens/gifts/KQredPendCell.h"

#include "screens/gifts/GiftFormats.h"

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "ui/widgets/Palette.h"

KQredPendCell::KQredPendCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
    setUp();
}

void KQredPendCell::setUp() {
    m_card = gifts::EnvelopeCard::make(contentViewPtr());
    m_card.showUsed(true);
    m_card.OverTime->setHidden(true); // until a model is set
}

void KQredPendCell::setPensendModel(std::shared_ptr<KQMyGiftBoxItem> item) {
    m_PensendModel = std::move(item);
    // A null item is kept too, but the texts of the previous one stay on the card.
    if (!m_PensendModel) {
        return;
    }
    m_card.showUsed(true);
    m_card.showVolumeAndCarrier(m_PensendModel->volume(), m_PensendModel->isp(), true);
    m_card.LQtimeLabel->setText(gifts::sendDateText(m_PensendModel->time()));
    m_card.FromWhereLabel->setText(gifts::receiverText(m_PensendModel->to()));
    m_card.placeStamp();
}
