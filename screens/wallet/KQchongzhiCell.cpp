/*
 * Builds the gift-list card once and refills it as the table reuses it. Cells have to come from
 * make: the constructor leaves every view pointer null, and SetAllUI creates the views that
 * setIsChange and setDataWidthModel then use without checking. Package content and selected look
 * are set by separate calls, so a reused cell needs both before it is shown again.
 */
#include "screens/wallet/KQchongzhiCell.h"

#include "screens/wallet/WalletFormats.h"
#include "screens/wallet/WalletViews.h"

#include "platform/ui/AttributedString.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/widgets/Palette.h"

namespace {

// Every value other than "1" and "2", an empty one included, falls through to "give_liantong", so
// there is always a picture name.
const char* badgeFor(const std::string& isp) {
    return isp == "1" ? "give_yidong" : isp == "2" ? "give_dianxin" : "give_liantong";
}

} // namespace

std::shared_ptr<KQchongzhiCell> KQchongzhiCell::make(const std::string& reuseIdentifier) {
    auto cell = std::make_shared<KQchongzhiCell>(ui::TableViewCellStyle::Default, reuseIdentifier);
    cell->SetAllUI();
    return cell;
}

KQchongzhiCell::KQchongzhiCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {}

void KQchongzhiCell::SetAllUI() {
    const double W = ui::Screen::main().bounds().width();
    // The card is inset 12 points on both sides, so a 375-point screen gives a width of 351. Its
    // height of 75 equals the row height the list sets.
    m_CellBgPic = ui::ImageView::make(ui::Rect { 12, 0, W - 24, 75 });
    m_CellBgPic->setImage(ui::Image::named("give_bg_n"));
    addSubview(m_CellBgPic);
    m_flowLabell = wallet::makeCardLabel(23, "#ff5100", ui::TextAlignment::Natural);
    addSubview(m_flowLabell);
    m_IspTypeImg = ui::ImageView::make(ui::Rect {});
    addSubview(m_IspTypeImg);
    m_IspNameLabel = wallet::makeCardLabel(17, "#ff7433", ui::TextAlignment::Right);
    addSubview(m_IspNameLabel);
    m_LQtimeLabel = wallet::makeCardLabel(12, "#808080", ui::TextAlignment::Left);
    addSubview(m_LQtimeLabel);
    m_FromWhereLabel = wallet::makeCardLabel(12, "#808080", ui::TextAlignment::Right);
    addSubview(m_FromWhereLabel);

    auto card = m_CellBgPic;
    auto name = m_IspNameLabel;
    lay_makeConstraints(m_flowLabell, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(card)).offset(13);
        make.left().equalTo(lay_left(card)).offset(10);
        make.size().equalTo(ui::Size { 100, 30 });
    });
    lay_makeConstraints(m_IspNameLabel, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(card)).offset(10);
        make.right().equalTo(lay_right(card)).offset(-10);
        make.size().equalTo(ui::Size { 70, 30 });
    });
    // The badge hangs on the left edge of the name label, whose width is fixed at 70. With the
    // label's 10-point inset the badge's right edge is always 80 points in from the card's right
    // edge, however short the name is.
    lay_makeConstraints(m_IspTypeImg, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(card)).offset(16);
        make.right().equalTo(lay_left(name));
        make.size().equalTo(ui::Size { 18, 18 });
    });
    lay_makeConstraints(m_LQtimeLabel, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(card)).offset(46);
        make.left().equalTo(lay_left(card)).offset(10);
        make.size().equalTo(ui::Size { 170, 30 });
    });
    // The selected card's picture has a tick in its bottom-right corner, up to about 21
    // points in from the right edge at the source's line: the source ends clear of it, on
    // every card alike so that it does not move when a card is chosen.
    lay_makeConstraints(m_FromWhereLabel, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(card)).offset(46);
        make.right().equalTo(lay_right(card)).offset(-26);
        make.size().equalTo(ui::Size { 130, 30 });
    });
}

void KQchongzhiCell::setIsChange(bool selected) {
    m_isChange = selected;
    m_CellBgPic->setImage(ui::Image::named(selected ? "give_bg_s" : "give_bg_n"));
}

// Fills in the package's texts and badge but leaves the selected look alone. A null model changes
// nothing, so the cell keeps what it showed before.
void KQchongzhiCell::setDataWidthModel(const std::shared_ptr<KQflowStockModel>& model, KQchongzhiCell& cell) {
    if (!model) {
        return;
    }
    wallet::setVolumeText(*cell.m_flowLabell, model->volume);
    cell.m_IspNameLabel->setText(wallet::carrierName(model->isp));
    // The name is kept beside the image because badgeName() answers from it.
    cell.m_badgeName = badgeFor(model->isp);
    cell.m_IspTypeImg->setImage(ui::Image::named(cell.m_badgeName));
    cell.m_LQtimeLabel->setText(wallet::receiveDateText(model->createTime));
    cell.m_FromWhereLabel->setText(wallet::sourceText(model->fname, model->from));
}
