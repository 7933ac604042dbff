/*
 * Makes and runs one password row: a fixed-width title beside a secure field that fills the rest.
 * Rows come from cellWithTableView(), which builds the subviews before returning, so setTitle()
 * and pwdText() may be used on its result. What the user does travels to the owner through a weak
 * delegate: editEnd() hands over the typed text and a tap on the title asks for the keyboard to be
 * hidden.
 */
#include "screens/account/KQAccountSecCell.h"

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"
#include "screens/account/AccountUi.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/widgets/Palette.h"

std::shared_ptr<KQAccountSecCell> KQAccountSecCell::cellWithTableView(ui::TableView& tableView) {
    // The cast gives null both when the table has no row to reuse and when the row is of another
    // type; either way a new one is made.
    auto cell = std::dynamic_pointer_cast<KQAccountSecCell>(tableView.dequeueReusableCell(kReuseIdentifier));
    if (!cell) {
        cell = std::make_shared<KQAccountSecCell>();
    }
    // Called here rather than in the constructor because shared_from_this() needs a shared_ptr
    // that already owns the cell.
    cell->initUI();
    return cell;
}

KQAccountSecCell::KQAccountSecCell() : ui::TableViewCell(ui::TableViewCellStyle::Default, kReuseIdentifier) {}

void KQAccountSecCell::initUI() {
    // A reused row comes through here again; without the flag it would get a second set of
    // subviews and handlers.
    if (m_built) {
        return;
    }
    m_built = true;
    auto self = std::static_pointer_cast<KQAccountSecCell>(shared_from_this());
    std::weak_ptr<KQAccountSecCell> weak = self;
    auto content = contentViewPtr();
    m_icon = ui::ImageView::make();
    m_labelTitle = ui::Label::make();
    m_textField = ui::TextField::make();
    content->addSubview(m_labelTitle);
    content->addSubview(m_textField);
    content->addSubview(m_icon);
    lay_makeConstraints(m_icon, [&](LayConstraintMaker& make) {
        make.top().equalTo(content).offset(12.5);
        make.left().equalTo(content).offset(20);
        make.bottom().equalTo(content).offset(-11.5);
        make.width().equalTo(19);
    });
    m_labelTitle->setTextColor(ui::Color::white(0.2));
    m_labelTitle->setFont(ui::Font::named("Helvetica", 15));
    lay_makeConstraints(m_labelTitle, [&](LayConstraintMaker& make) {
        make.top().equalTo(content).offset(13);
        make.left().equalTo(lay_right(m_icon)).offset(8);
        make.bottom().equalTo(content).offset(-12);
        make.width().equalTo(75);
    });
    m_textField->setTextAlignment(ui::TextAlignment::Left);
    m_textField->setAdjustsFontSizeToFitWidth(true);
    m_textField->setClearButtonMode(ui::TextFieldViewMode::UnlessEditing);
    m_textField->setSecureTextEntry(true);
    m_textField->setFont(ui::Font::systemFont(15));
    m_textField->setDelegate(std::weak_ptr<ui::TextFieldDelegate>(self));
    // The cell owns the field, so a strong reference in its handler would keep the cell alive in a
    // cycle.
    m_textField->addTarget(weak, ui::kControlEventEditingDidEnd, [weak](ui::Control&) {
        if (auto strong = weak.lock()) {
            strong->editEnd();
        }
    });
    lay_makeConstraints(m_textField, [&](LayConstraintMaker& make) {
        // Across the row the icon takes 20 to 39, the title 47 to 122, and the field starts at
        // 127. In a row 320 wide the field ends at 295, so it is 168 wide.
        make.left().equalTo(lay_right(m_labelTitle)).offset(5);
        make.top().equalTo(content).offset(13);
        make.right().equalTo(content).offset(-25);
        make.bottom().equalTo(content).offset(-12);
    });
    m_lineView = account::makeLine({ 12, 44 - 1, ui::Screen::main().bounds().width() - 12, 1 });
    content->addSubview(m_lineView);
    account::onTap(*m_labelTitle, weak, [weak] { weak.lock()->singleTapGestureTouch(); });
}

void KQAccountSecCell::setTitle(const std::string& title) {
    m_title = title;
    m_labelTitle->setText(title);
    std::string bare;
    for (size_t i = 0; i < title.size();) {
        // The full-width colon is three bytes in UTF-8, hence the step of 3; other bytes are
        // copied one by one. "原密码：" gives the placeholder "请输入原密码", while m_title keeps the colon
        // because the owner compares titles whole.
        if (title.compare(i, 3, "：") == 0) {
            i += 3;
        } else if (title[i] == ' ') {
            ++i;
        } else {
            bare += title[i++];
        }
    }
    m_textField->setPlaceholder("请输入" + bare);
}

bool KQAccountSecCell::textFieldShouldChangeCharacters(ui::TextField& field, ui::AttributedString::Range,
                                                       const std::string& replacement) {
    // Deletions arrive as an empty replacement and must pass, or a full field could not be
    // shortened.
    if (replacement == "\n" || replacement.empty()) {
        return true;
    }
    // Counts the text before the change: with 15 characters the input is accepted, with 16 it is
    // refused. A field that is not being edited is not limited.
    return !field.isFirstResponder() || account::characterCount(field.text()) < 16;
}

void KQAccountSecCell::editEnd() {
    if (auto delegate = m_delegate.lock()) {
        delegate->accountSecCell(*this, m_textField->text());
    }
}

void KQAccountSecCell::singleTapGestureTouch() {
    if (auto delegate = m_delegate.lock()) {
        delegate->accountSecCellHideKeyboard(*this);
    }
}
