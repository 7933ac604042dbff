/*
 * Lays out and fills an activity row. The constructor builds the views and their constraints once
 * through setUI; afterwards the setters store their value and update the views, in any order.
 * setGuoqi is the one setter that also changes the layout, moving the right edge of both texts to
 * make room for the stamp.
 */
#include "screens/gifts/KQActiveNewViewCell.h"

#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "ui/image/PicWebImageViews.h"
#include "ui/layout/LayConstraintMaker.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/widgets/Palette.h"

namespace {

// Used for the stamp's own width and for the room the texts leave it, so both change together.
constexpr double kStampWidth = 91;

} // namespace

KQActiveNewViewCell::KQActiveNewViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier)
    : ui::TableViewCell(style, std::move(reuseIdentifier)) {
    setUI();
}

// The views are placed once, here: a reused row keeps its constraints, so the setters
// only fill the views.
void KQActiveNewViewCell::setUI() {
    // The row is as tall as its picture with its margins (10 + 70 + 10), from the start:
    // constraints made inside a row of the table's placeholder height could not hold.
    setFrame({ 0, 0, ui::Screen::main().bounds().width(), kHeight });
    std::shared_ptr<ui::View> content = contentViewPtr();
    content->setFrame(bounds());
    m_imageViewa = ui::ImageView::make(ui::Rect {});
    m_titleLabel = ui::Label::make();
    m_titleLabel->setFont(ui::Font::systemFont(15));
    m_titleLabel->setTextColor(colorFromHexString("#000000"));
    m_ContentLabel = ui::Label::make();
    // Zero lifts the line limit, so the text wraps within the height its constraints give.
    m_ContentLabel->setNumberOfLines(0);
    m_ContentLabel->setFont(ui::Font::systemFont(13));
    m_ContentLabel->setTextColor(colorFromHexString("#808080"));
    m_limitTimeImg = ui::ImageView::make(ui::Rect {});
    m_limitTimeImg->setBackgroundColor(ui::Color::clear());
    m_limitTimeImg->setHidden(true);
    // The views join the content view before any constraint is made, since constraints between
    // views need a common ancestor.
    for (const std::shared_ptr<ui::View>& view : std::initializer_list<std::shared_ptr<ui::View>> {
             m_imageViewa, m_titleLabel, m_ContentLabel, m_limitTimeImg }) {
        content->addSubview(view);
    }

    auto picture = m_imageViewa;
    auto title = m_titleLabel;
    // Top, bottom and height are all fixed, which agrees only in a row of 10 + 70 + 10 = 90
    // points. Changing one of them means changing kHeight too.
    lay_makeConstraints(m_imageViewa, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(content)).offset(10);
        make.left().equalTo(lay_left(content)).offset(12);
        make.bottom().equalTo(lay_bottom(content)).offset(-10);
        make.width().equalTo(70);
        make.height().equalTo(70);
    });
    lay_makeConstraints(m_titleLabel, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(content)).offset(12);
        make.left().equalTo(lay_right(picture)).offset(8);
        make.right().equalTo(lay_right(content)).offset(-12);
        make.height().equalTo(20);
    });
    // The title ends at 12 + 20 = 32 and this label at 90 - 15 = 75, which leaves 43 points for
    // the text.
    lay_makeConstraints(m_ContentLabel, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_bottom(title));
        make.left().equalTo(lay_right(picture)).offset(8);
        make.right().equalTo(lay_right(content)).offset(-12);
        make.bottom().equalTo(lay_bottom(content)).offset(-15);
    });
    // With 4.5 points off at either end the stamp is 81 high in a row of 90.
    lay_makeConstraints(m_limitTimeImg, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(content)).offset(4.5);
        make.bottom().equalTo(lay_bottom(content)).offset(-4.5);
        make.right().equalTo(lay_right(content)).offset(-12);
        make.width().equalTo(kStampWidth);
    });
}

void KQActiveNewViewCell::setImgName(const std::string& address) {
    m_imgName = address;
    // A reused row would otherwise show the previous activity's picture until the new one has
    // loaded.
    m_imageViewa->setImage(nullptr);
    pic_setImageWithURL(m_imageViewa, address);
}

void KQActiveNewViewCell::setTitleTop(const std::string& title) {
    m_titleTop = title;
    m_titleLabel->setText(title);
}

void KQActiveNewViewCell::setContentStr(const std::string& text) {
    m_contentStr = text;
    m_ContentLabel->setText(text);
}

// Sets stamp, edges and colours for both states, because a reused row may come from an activity in
// the other one. An empty state counts as expired.
void KQActiveNewViewCell::setGuoqi(const std::string& state) {
    m_guoqi = state;
    const bool running = state == "0";
    m_limitTimeImg->setHidden(running);
    m_limitTimeImg->setImage(running ? nullptr : ui::Image::named("earn_overdue"));
    // The stamp takes the right end of the row: the texts of an expired activity end
    // before it rather than run under it.
    const double right = running ? -12 : -(12 + kStampWidth + 4);
    auto content = contentViewPtr();
    for (const auto& text : { m_titleLabel, m_ContentLabel }) {
        // Updates the right constraint made in setUI rather than adding a second one that would
        // conflict with it; the offset is the only thing that differs.
        lay_updateConstraints(
            text, [&](LayConstraintMaker& make) { make.right().equalTo(lay_right(content)).offset(right); });
    }
    m_titleLabel->setTextColor(colorFromHexString(running ? "#000000" : "#808080"));
    m_ContentLabel->setTextColor(colorFromHexString("#808080"));
}
