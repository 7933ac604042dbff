/*
 * Builds a list card once, then refills it for each package and rearranges it when the mode
 * changes. make creates the cell and runs SetUI, which adds the views; the constructor alone
 * leaves the cell without them. setDataModel stores the package and mode, writes the texts and
 * then calls layoutForMode, which gives the views their places. A press on the button reports the
 * stored package, so what is sent always follows the latest fill.
 */
#include "screens/wallet/KQchongAndDuiCell.h"

#include "screens/wallet/WalletFormats.h"
#include "screens/wallet/WalletViews.h"

#include "core/KQDataStorage.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/widgets/Palette.h"

std::shared_ptr<KQchongAndDuiCell> KQchongAndDuiCell::make(const std::string& reuseIdentifier) {
    auto cell = std::make_shared<KQchongAndDuiCell>(ui::TableViewCellStyle::Default, reuseIdentifier);
    // SetUI needs a shared pointer to the cell for the button's handler, and none exists while the
    // constructor is still running.
    cell->SetUI();
    return cell;
}

KQchongAndDuiCell::KQchongAndDuiCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {}

void KQchongAndDuiCell::SetUI() {
    const double W = ui::Screen::main().bounds().width();
    // The card has a fixed frame, 296 points wide on a 320-point screen. The labels, arrow and
    // button are placed against its edges by constraints, so moving the card moves them too.
    m_CellBgPic = ui::ImageView::make(ui::Rect { 12, 0, W - 24, 75 });
    m_CellBgPic->setImage(ui::Image::named("exchange_bg"));
    addSubview(m_CellBgPic);

    m_flowLabell = wallet::makeCardLabel(17, "#ff5100", ui::TextAlignment::Left);
    addSubview(m_flowLabell);
    m_imageEquor = ui::ImageView::make(ui::Image::named("exchange_arrow"));
    m_imageEquor->setFrame({});
    addSubview(m_imageEquor);
    m_LBLabel = wallet::makeCardLabel(17, "#ff5100", ui::TextAlignment::Natural);
    addSubview(m_LBLabel);

    m_CurentButton = ui::Button::make(ui::ButtonType::Custom);
    m_CurentButton->setTitleColor(ui::Color::whiteColor(), ui::kControlStateNormal);
    m_CurentButton->titleLabel().setFont(ui::Font::systemFont(14));
    m_CurentButton->layer().setCornerRadius(5);
    m_CurentButton->setBackgroundColor(colorFromHexString("#ff5100"));
    // The button belongs to the cell, so its handler holds the cell weakly; a strong pointer would
    // keep both alive.
    std::weak_ptr<KQchongAndDuiCell> weak = std::static_pointer_cast<KQchongAndDuiCell>(sharedView());
    m_CurentButton->addTarget(weak, ui::kControlEventTouchUpInside, [weak](ui::Control& sender) {
        if (auto self = weak.lock()) {
            self->buttonClikc(sender);
        }
    });
    insertSubview(m_CurentButton, 9999);

    m_LQtimeLabel = wallet::makeCardLabel(12, "#808080", ui::TextAlignment::Left);
    addSubview(m_LQtimeLabel);
    m_FromWhereLabel = wallet::makeCardLabel(12, "#808080", ui::TextAlignment::Right);
    addSubview(m_FromWhereLabel);
}

// Being static, this works on the cell it is given.
void KQchongAndDuiCell::setDataModel(const std::shared_ptr<KQflowStockModel>& model, KQchongAndDuiCell& cell,
                                     int64_t mode) {
    cell.m_JiemainNum = mode;
    cell.m_currentModel = model;
    // Without a package only the mode and the empty pointer are stored. Texts and constraints stay
    // as they were, and a press would then report a null package.
    if (!model) {
        return;
    }
    bool exchange = mode == kExchangeMode;
    cell.m_flowLabell->setText(wallet::carrierWord(model->isp) + wallet::volumeText(model->volume));
    cell.m_CurentButton->setTitle(exchange ? "立即兑换" : "立即充值", ui::kControlStateNormal);
    cell.m_LQtimeLabel->setText(wallet::receiveDateText(model->createTime));
    cell.m_FromWhereLabel->setText(wallet::sourceText(model->fname, model->from));
    if (exchange) {
        cell.m_LBLabel->setText(
            wallet::exchangePriceText(model->lbPrice, KQDataStorage::readInfo("discount").value_or("")));
    } else {
        // A reused cell may still hold the price from an exchange fill, so the text is emptied
        // here.
        cell.m_LBLabel->setText("");
    }
    cell.layoutForMode(mode);
}

void KQchongAndDuiCell::layoutForMode(int64_t mode) {
    bool exchange = mode == kExchangeMode;
    // Only a switch between exchange and the rest needs new constraints: after mode 2, mode 0
    // returns here while mode 1 goes on. The test for -1 lets the first fill through; without it a
    // first fill in recharge mode would count as done and the views would never be placed.
    if (m_laidOutMode >= 0 && (m_laidOutMode == kExchangeMode) == exchange) {
        return;
    }
    m_laidOutMode = mode;
    auto card = m_CellBgPic;
    // These three views have the same place in both modes. The button comes first in the chain: in
    // exchange mode the arrow hangs on it, and both upper labels hang on the arrow.
    lay_remakeConstraints(m_CurentButton, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(card)).offset(13);
        make.right().equalTo(lay_right(card)).offset(-10);
        make.size().equalTo(ui::Size { 75, 28 });
    });
    lay_remakeConstraints(m_LQtimeLabel, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(card)).offset(46);
        make.left().equalTo(lay_left(card)).offset(10);
        make.size().equalTo(ui::Size { 150, 30 });
    });
    lay_remakeConstraints(m_FromWhereLabel, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(card)).offset(46);
        make.right().equalTo(lay_right(card)).offset(-10);
        make.size().equalTo(ui::Size { 130, 30 });
    });
    if (!exchange) {
        lay_remakeConstraints(m_flowLabell, [&](LayConstraintMaker& make) {
            make.top().equalTo(lay_top(card)).offset(13);
            make.left().equalTo(lay_left(card)).offset(10);
            make.width().equalTo(100);
            make.height().equalTo(30);
        });
        // The arrow and the price have no place in recharge mode.
        lay_remakeConstraints(m_imageEquor, [](LayConstraintMaker& make) { make.size().equalTo(ui::Size { 0, 0 }); });
        lay_remakeConstraints(m_LBLabel, [](LayConstraintMaker& make) { make.size().equalTo(ui::Size { 0, 0 }); });
        return;
    }
    // Volume, arrow and price read left to right; the arrow sits so that the price label
    // ends 5 points before the button.
    auto button = m_CurentButton;
    auto arrow = m_imageEquor;
    // On a card 296 points wide the button starts at 296 - 10 - 75 = 211, so the arrow runs from
    // 110 to 121. The price label then runs from 126 to 206. A change to the button's width shifts
    // all of them.
    lay_remakeConstraints(m_imageEquor, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(card)).offset(24);
        make.right().equalTo(lay_left(button)).offset(-90);
        make.size().equalTo(ui::Size { 11, 7 });
    });
    // This label has no fixed width here; it fills the space up to 6 points before the arrow. That
    // is 94 points on a 296-point card and 149 on a 351-point one.
    lay_remakeConstraints(m_flowLabell, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(card)).offset(13);
        make.left().equalTo(lay_left(card)).offset(10);
        make.right().equalTo(lay_left(arrow)).offset(-6);
        make.height().equalTo(30);
    });
    lay_remakeConstraints(m_LBLabel, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(card)).offset(12);
        make.left().equalTo(lay_right(arrow)).offset(5);
        make.size().equalTo(ui::Size { 80, 30 });
    });
}

// The block is optional and runs first; the notification is posted either way, so an owner using
// both hears of each press twice. Package and mode are read again after the block returns, so if
// the block refills this cell, the notification carries the new values.
void KQchongAndDuiCell::buttonClikc(ui::Control&) {
    if (m_CellClick) {
        m_CellClick(m_currentModel);
    }
    fnd::NotificationCenter::defaultCenter().post(m_JiemainNum == kExchangeMode ? "DuiButtonClick" : "ChongButtonClick",
                                                  m_currentModel);
}
