/*
 * Builds the subviews of a message row once and switches the row between its unread and read
 * layouts. The constructor leaves the dot hidden but the text at the unread inset, so setUnread
 * has to be called for a row before its layout is right in the read state.
 */
#include "screens/gifts/KQMessageTableViewCell.h"

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "ui/widgets/Palette.h"

KQMessageTableViewCell::KQMessageTableViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
    const double W = ui::Screen::main().bounds().width();
    m_desLb = ui::Label::make({ 24, 13.5, W - 36, 15 });
    m_desLb->setTextColor(colorFromHexString("#323232"));
    m_desLb->setFont(ui::Font::systemFont(16));
    m_timeLb = ui::Label::make({ 12, 36.5, 150, 10 });
    m_timeLb->setFont(ui::Font::systemFont(13));
    m_timeLb->setTextColor(colorFromHexString("#808080"));
    m_timeLb->setText("2016.04.28 08:13:34");
    m_unreadV = ui::ImageView::make(ui::Rect { 12, 16, 8, 8 });
    m_unreadV->layer().setCornerRadius(4);
    m_unreadV->setBackgroundColor(colorFromHexString("#FF5100"));
    m_unreadV->setHidden(true);
    m_volumeLb = ui::Label::make({ W - 13.5 - 80, 31.5, 80, 15 });
    m_volumeLb->setTextAlignment(ui::TextAlignment::Right);
    m_volumeLb->setTextColor(colorFromHexString("#FF5100"));
    m_volumeLb->setFont(ui::Font::systemFont(16));
    // The line starts at 12 and is as wide as the screen, so it runs out past the right edge
    // without a gap there.
    m_lineView = ui::View::make({ 12, 59.5, W, 0.5 });
    m_lineView->setBackgroundColor(colorFromHexString("e3e3e3"));
    for (const std::shared_ptr<ui::View>& view :
         std::initializer_list<std::shared_ptr<ui::View>> { m_desLb, m_timeLb, m_unreadV, m_volumeLb, m_lineView }) {
        contentView().addSubview(view);
    }
}

void KQMessageTableViewCell::setUnread(bool unread) {
    const double W = ui::Screen::main().bounds().width();
    m_unreadV->setHidden(!unread);
    // Both frames end 12 short of the screen edge: 24 + W - 36 and 12 + W - 24 are each W - 12.
    // Only the left edge moves.
    m_desLb->setFrame(unread ? ui::Rect { 24, 13.5, W - 36, 15 } : ui::Rect { 12, 13.5, W - 24, 15 });
}
