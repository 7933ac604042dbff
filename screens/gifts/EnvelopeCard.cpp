/*
 * Builds the envelope card inside a row's content view and switches it between its normal and used
 * looks. make() creates the views, adds them to the background picture and then constrains them.
 * The show functions fill in texts and pictures, while placeStamp() fits the used stamp into the
 * space the texts leave free. Neither show function calls placeStamp(), so it has to run again
 * once the texts are set.
 */
#include "screens/gifts/EnvelopeCard.h"

#include "screens/wallet/WalletFormats.h"
#include "screens/wallet/WalletViews.h"

#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "ui/layout/LayConstraintMaker.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/widgets/Palette.h"

#include <algorithm>

namespace gifts {

// Any value other than "1" or "2", the empty text included, gets the third carrier's badge.
std::string carrierBadge(const std::string& isp, bool grey) {
    if (isp == "1") {
        return grey ? "hongbao_yidong_gray" : "give_yidong";
    }
    if (isp == "2") {
        return grey ? "hongbao_dianxin_gray" : "give_dianxin";
    }
    return grey ? "hongbao_liantong_gray" : "give_liantong";
}

EnvelopeCard EnvelopeCard::make(const std::shared_ptr<ui::View>& content) {
    EnvelopeCard card;
    card.CellBgPic = ui::ImageView::make(ui::Rect {});
    card.CellBgPic->setUserInteractionEnabled(true);
    card.CellBgPic->setImage(ui::Image::named("hongbao_bg_n"));
    content->addSubview(card.CellBgPic);
    card.RedBag = ui::ImageView::make(ui::Image::named("hongbao_icon"));
    card.flowLabell = wallet::makeCardLabel(23, "#ff5100", ui::TextAlignment::Natural);
    card.IspTypeImg = ui::ImageView::make(ui::Rect {});
    card.IspNameLabel = wallet::makeCardLabel(16, "#ff7433", ui::TextAlignment::Right);
    card.LQtimeLabel = wallet::makeCardLabel(12, "#808080", ui::TextAlignment::Left);
    card.OverTime = ui::ImageView::make(ui::Rect {});
    card.OverTime->setHidden(true);
    card.FromWhereLabel = wallet::makeCardLabel(12, "#808080", ui::TextAlignment::Right);
    // The views join the background before any constraint is made, since the constraints below tie
    // them to it and to each other.
    for (const std::shared_ptr<ui::View>& view : std::initializer_list<std::shared_ptr<ui::View>> {
             card.RedBag, card.flowLabell, card.IspTypeImg, card.IspNameLabel, card.LQtimeLabel, card.OverTime,
             card.FromWhereLabel }) {
        card.CellBgPic->addSubview(view);
    }

    auto bg = card.CellBgPic;
    auto bag = card.RedBag;
    auto badge = card.IspTypeImg;
    auto name = card.IspNameLabel;
    lay_makeConstraints(bg, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(content));
        make.bottom().equalTo(lay_bottom(content));
        make.left().equalTo(lay_left(content)).offset(12);
        make.right().equalTo(lay_right(content)).offset(-12);
    });
    lay_makeConstraints(bag, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(bg)).offset(17);
        make.left().equalTo(lay_left(bg)).offset(10);
        make.size().equalTo(ui::Size { 16, 19 });
    });
    // The left inset of 30 clears the bag, which ends at 10 + 16 = 26. placeStamp() repeats this
    // inset and the right-hand sizes as plain numbers, so a change here must be made there too.
    lay_makeConstraints(card.flowLabell, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(bg)).offset(11);
        make.left().equalTo(lay_left(bg)).offset(30);
        make.size().equalTo(ui::Size { 100, 30 });
    });
    lay_makeConstraints(name, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(bg)).offset(11);
        make.right().equalTo(lay_right(bg)).offset(-10);
        make.size().equalTo(ui::Size { 70, 30 });
    });
    lay_makeConstraints(badge, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(bg)).offset(16);
        make.right().equalTo(lay_left(name));
        make.size().equalTo(ui::Size { 18, 18 });
    });
    // The bag ends at 17 + 19 = 36 and the badge at 16 + 18 = 34, so the offsets -1 here and 1
    // below put both lower labels at 35, on one line.
    lay_makeConstraints(card.LQtimeLabel, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_bottom(bag)).offset(-1);
        make.left().equalTo(lay_left(bg)).offset(10);
        make.size().equalTo(ui::Size { 170, 30 });
    });
    lay_makeConstraints(card.FromWhereLabel, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_bottom(badge)).offset(1);
        make.right().equalTo(lay_right(bg)).offset(-10);
        make.size().equalTo(ui::Size { 130, 30 });
    });
    // This first placement is made before the card's volume, date and source are filled in; later
    // calls replace it.
    card.placeStamp();
    return card;
}

// Sizes the stamp to the gap between the left and right texts, at most 91 by 83, keeping its
// proportions. On a 320-point screen the card is 296 wide. With a volume text 60 wide, a date 120
// wide and a source 110 wide, the left side ends at max(90, 130) = 130 and the right begins at
// min(198, 176) = 176. The stamp is then 176 - 130 - 8 = 38 wide and about 35 high.
void EnvelopeCard::placeStamp() {
    constexpr double kWidth = 91, kHeight = 83, kGap = 4;
    // The card is the row less 12 points on either side; the rows are as wide as the screen.
    const double cardWidth = ui::Screen::main().bounds().width() - 24;
    auto textWidth = [](const ui::Label& label) {
        return label.text().empty() ? 0.0 : label.intrinsicContentSize().width;
    };
    // Where the texts on the left end (volume, date) and those on the right begin (the
    // badge before the carrier's name, the source or receiver).
    const double leftEnd = std::max(30 + textWidth(*flowLabell), 10 + textWidth(*LQtimeLabel));
    const double rightStart = std::min(cardWidth - 10 - 70 - 18, cardWidth - 10 - textWidth(*FromWhereLabel));
    // Where the texts meet or overlap the difference is negative, and the clamp shrinks the stamp
    // to nothing instead of passing on a negative width.
    const double width = std::clamp(rightStart - leftEnd - 2 * kGap, 0.0, kWidth);
    auto bg = CellBgPic;
    // Remaking drops the constraints of the previous call, so repeated calls don't pile up
    // conflicting sizes. The offset is measured from the card's right edge: in the example 176 - 4
    // - 296 = -124.
    lay_remakeConstraints(OverTime, [&](LayConstraintMaker& make) {
        make.right().equalTo(lay_right(bg)).offset(rightStart - kGap - cardWidth);
        make.centerY().equalTo(lay_centerY(bg));
        make.width().equalTo(width);
        make.height().equalTo(width * kHeight / kWidth);
    });
}

// The grey flag affects only the badge; the text colours belong to showUsed(), so a used card
// needs both calls to agree.
void EnvelopeCard::showVolumeAndCarrier(const std::string& volume, const std::string& isp, bool grey) {
    wallet::setVolumeText(*flowLabell, volume);
    IspNameLabel->setText(wallet::carrierName(isp));
    IspTypeImg->setImage(ui::Image::named(carrierBadge(isp, grey)));
}

// Each property is set for both states, so a card that showed a used envelope returns fully to the
// colours and pictures make() gave it.
void EnvelopeCard::showUsed(bool used) {
    CellBgPic->setImage(ui::Image::named(used ? "hongbao_bg_d" : "hongbao_bg_n"));
    OverTime->setImage(used ? ui::Image::named("hongbao_used") : nullptr);
    OverTime->setHidden(!used);
    RedBag->setImage(ui::Image::named(used ? "hongbao_gray_icon" : "hongbao_icon"));
    flowLabell->setTextColor(colorFromHexString(used ? "808080" : "ff5100"));
    IspNameLabel->setTextColor(colorFromHexString(used ? "808080" : "ff7433"));
}

} // namespace gifts
