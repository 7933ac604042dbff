/*
 * Builds and fills one package row and passes a tap on its button to the stored block. The
 * constructor creates the views with empty texts, setModel fills them from a package and then
 * places them by constraints, and layoutSubviews fits the background to the row's real width. The
 * package kept by setModel is the one a tap reports, so the texts and the tap stay together when a
 * row is filled again.
 */
#include "screens/unlinked/NewExchageCell.h"

#include "screens/unlinked/UnlinkedCommon.h"
#include "screens/unlinked/UnlinkedViews.h"

#include "screens/home/TextCut.h"

#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/widgets/Palette.h"

#include <algorithm>

using namespace unlinked;

NewExchageCell::NewExchageCell(ui::TableViewCellStyle style, const std::string& reuseIdentifier)
    : ui::TableViewCell(style, reuseIdentifier) {
    m_CellBgPic = ui::ImageView::make(ui::Rect { 12, 0, screenWidth() - 24, 75 });
    m_CellBgPic->setImage(ui::Image::named("exchange_bg"));
    m_CellBgPic->setBackgroundColor(colorFromHexString("#FFF6F0"));
    m_CellBgPic->layer().setCornerRadius(4);
    addSubview(m_CellBgPic);

    ui::Color red = colorFromHexString("#fd5e5e");
    ui::Color grey = colorFromHexString("#808080");
    m_flowLabel = makeLabel({}, "", 17, red);
    m_imageEquor = ui::ImageView::make(ui::Image::named("exchange_arrow"));
    m_LBLabel = makeLabel({}, "", 17, red);
    m_LQTimeLabel = makeLabel({}, "", 12, grey, ui::TextAlignment::Left);
    m_FormLabel = makeLabel({}, "", 12, grey, ui::TextAlignment::Right);
    // These five parts live inside the background and move with it; the button is added to the
    // cell itself below.
    for (const auto& part : std::initializer_list<std::shared_ptr<ui::View>> { m_flowLabel, m_imageEquor, m_LBLabel,
                                                                               m_LQTimeLabel, m_FormLabel }) {
        m_CellBgPic->addSubview(part);
    }

    m_exchangeBut = ui::Button::make(ui::ButtonType::Custom);
    m_exchangeBut->setTitle("立即兑换", ui::kControlStateNormal);
    m_exchangeBut->layer().setCornerRadius(5);
    m_exchangeBut->setBackgroundColor(red);
    m_exchangeBut->addTarget(ui::kControlEventTouchUpInside, [this](ui::Control& sender) { buttonClikc(sender); });
    // The large index asks for a place above the background, which covers the same area of the
    // row.
    insertSubview(m_exchangeBut, 9999);
}

// The discount is a percentage of the price that is paid: "12.5" at 90 gives 11.25, shown without
// decimals as "11岚币". A price without a leading number counts as 0, and so does a discount that is
// not stored.
std::string NewExchageCell::priceText(const std::string& lbPrice, double discount) {
    float price = static_cast<float>(floatValue(lbPrice)) * (static_cast<float>(discount) / 100);
    return format("%.0f岚币", static_cast<double>(price));
}

std::string NewExchageCell::timeText(const std::string& createTime) {
    // The day is the first ten characters; a shorter time shows what there is.
    std::string day = kqtext::firstCharacters(createTime, 10);
    // Every dash within the kept characters becomes a dot; an empty time leaves only the caption.
    std::replace(day.begin(), day.end(), '-', '.');
    return "领取时间:" + day;
}

std::string NewExchageCell::fromText(const std::string& from) {
    return from.empty() ? "来自岚枢科技" : "来自" + from;
}

void NewExchageCell::setModel(const std::shared_ptr<KQflowStockModel>& model, NewExchageCell& cell) {
    // Stored before the null check, so a null replaces the earlier package; the texts and
    // constraints then stay as they were.
    cell.m_modelCell = model;
    if (!model) {
        return;
    }
    // The discount is read from storage at each fill, so a changed one shows the next time the row
    // is filled.
    cell.m_LBLabel->setText(priceText(model->lbPrice, storedDiscount()));
    cell.m_flowLabel->setText(model->volume + "M");
    cell.m_LQTimeLabel->setText(timeText(model->createTime));
    cell.m_FormLabel->setText(fromText(model->from));
    cell.layOut();
}

void NewExchageCell::layOut() {
    auto bg = m_CellBgPic;
    // The label gets no width of its own: its left edge is fixed and its right edge is tied to the
    // arrow by the same 4 points the arrow states below. Its text therefore decides the width, and
    // the arrow and the price shift with it.
    lay_remakeConstraints(m_flowLabel, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(bg)).offset(12);
        make.left().equalTo(lay_left(bg)).offset(4);
        make.right().equalTo(lay_left(m_imageEquor)).offset(-4);
        make.height().equalTo(30);
    });
    lay_remakeConstraints(m_imageEquor, [&](LayConstraintMaker& make) {
        // 24 plus half of the 7-point height puts the arrow's middle at 27.5, level with the
        // 30-point labels that start at 12 and have their middle at 27.
        make.top().equalTo(lay_top(bg)).offset(24);
        make.left().equalTo(lay_right(m_flowLabel)).offset(4);
        make.size().equalTo(ui::Size { 11, 7 });
    });
    lay_remakeConstraints(m_LBLabel, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(bg)).offset(12);
        make.left().equalTo(lay_right(m_imageEquor)).offset(5);
        make.size().equalTo(ui::Size { 80, 30 });
    });
    // The button is the cell's own subview; its constraints reach the background's edges.
    lay_remakeConstraints(m_exchangeBut, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(bg)).offset(12);
        make.right().equalTo(lay_right(bg)).offset(-10);
        make.size().equalTo(ui::Size { 90, 28 });
    });
    lay_remakeConstraints(m_LQTimeLabel, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(bg)).offset(46);
        make.left().equalTo(lay_left(bg)).offset(10);
        make.size().equalTo(ui::Size { 170, 30 });
    });
    lay_remakeConstraints(m_FormLabel, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(bg)).offset(46);
        make.right().equalTo(lay_right(bg)).offset(-10);
        make.size().equalTo(ui::Size { 130, 30 });
    });
}

// Runs after the base layout so that this frame is the one that holds. A row 320 wide gives a
// background 296 wide, and a row narrower than 24 gives 0 instead of a negative width.
void NewExchageCell::layoutSubviews() {
    ui::TableViewCell::layoutSubviews();
    // The background keeps 12 points from both sides of the row itself: in a table
    // narrower than the screen a screen-wide background ran past the row's right edge
    // and cut off the sender.
    m_CellBgPic->setFrame({ 12, 0, std::max(0.0, bounds().width() - 24), 75 });
}

void NewExchageCell::buttonClikc(ui::Control&) {
    // Without a block the tap does nothing.
    if (m_index) {
        m_index(m_modelCell);
    }
}
