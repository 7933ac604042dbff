#pragma once

#include "screens/gifts/EnvelopeCard.h"
#include "screens/gifts/KQMyGiftBoxItem.h"

#include "platform/ui/TableViewCell.h"

#include <memory>
#include <string>

// A row of the sent red envelopes: the grey, stamped card with the volume, the carrier,
// the send date and the receiver.
class KQredPendCell : public ui::TableViewCell {
public:
    KQredPendCell(ui::TableViewCellStyle style, std::string reuseIdentifier);

    void setPensendModel(std::shared_ptr<KQMyGiftBoxItem> item);

    const std::shared_ptr<KQMyGiftBoxItem>& PensendModel() const { return m_PensendModel; }
    const gifts::EnvelopeCard& card() const { return m_card; }

    std::string typeName() const override { return "KQredPendCell"; }

private:
    void setUp();

    std::shared_ptr<KQMyGiftBoxItem> m_PensendModel;
    gifts::EnvelopeCard m_card;
};
