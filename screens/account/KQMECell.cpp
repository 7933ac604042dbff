/*
 * Builds the views of a menu row once, when the cell is constructed, and fills them through
 * setters. The icon and the title get their constraints together with their content, so both
 * setters must run before a row is laid out as meant. The separator gets its frame from setIndex,
 * which works from the content view's height at that moment.
 */
#include "screens/account/KQMECell.h"

#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/widgets/Palette.h"

std::shared_ptr<KQMECell> KQMECell::make(const std::string& reuseIdentifier) {
    return std::make_shared<KQMECell>(reuseIdentifier);
}

KQMECell::KQMECell(const std::string& reuseIdentifier)
    : ui::TableViewCell(ui::TableViewCellStyle::Default, reuseIdentifier) {
    CreateMainUI();
}

void KQMECell::CreateMainUI() {
    m_imageIcon = ui::ImageView::make();
    m_titleLA = ui::Label::make();
    m_titleLA->setTextAlignment(ui::TextAlignment::Left);
    m_titleLA->setTextColor(colorFromHexString("#323232"));
    m_titleLA->setFont(ui::Font::systemFont(16));
    m_fengeView = ui::View::make();
    m_fengeView->setBackgroundColor(colorFromHexString("#e3e3e3"));
    contentView().addSubview(m_imageIcon);
    contentView().addSubview(m_titleLA);
    contentView().addSubview(m_fengeView);
}

void KQMECell::setIconName(const std::string& name) {
    m_imageIcon->setImage(ui::Image::named(name));
    auto content = contentViewPtr();
    lay_makeConstraints(m_imageIcon, [&](LayConstraintMaker& make) {
        make.top().equalTo(content).offset(10);
        make.left().equalTo(content).offset(12);
        make.width().equalTo(25);
        make.height().equalTo(25);
    });
}

void KQMECell::setTitleName(const std::string& title) {
    m_titleLA->setText(title);
    auto content = contentViewPtr();
    lay_makeConstraints(m_titleLA, [&](LayConstraintMaker& make) {
        make.top().equalTo(content).offset(12);
        // 47 is the icon's left edge 12, plus its width 25, plus a gap of 10.
        make.left().equalTo(content).offset(47);
        make.width().equalTo(150);
        make.height().equalTo(20);
    });
}

void KQMECell::setIndex(int64_t index) {
    // The height is read during this call, so the cell needs its final height first: at 45 points
    // the line sits at 44.5.
    const double h = contentView().frame().height();
    const double W = ui::Screen::main().bounds().width();
    m_fengeView->setFrame(index == 5 ? ui::Rect { 12, h - 0.5, W - 12, 0.5 } : ui::Rect { 0, h - 0.5, W, 0.5 });
}
