/*
 * Builds settings rows from dictionaries and draws them in a reusable table cell that shows a
 * value either as a label or in a text field. The caller obtains a cell, sets its type and then
 * its item; the order matters because filling in the item reads the type. Typed text goes to the
 * delegate when editing ends. The cell does not write it into the item, so the delegate has to
 * store it there.
 */
#include "screens/account/KQProfileSetCell.h"

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TableView.h"
#include "screens/account/AccountUi.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/widgets/Palette.h"

// A key missing from the dictionary yields an empty string instead of an error. The item's data is
// not set here, so until someone calls setData the row shows its placeholder.
std::shared_ptr<KQProfileSetItem> KQProfileSetItem::itemWithDict(const std::map<std::string, std::string>& dict) {
    auto value = [&](const char* key) {
        auto it = dict.find(key);
        return it == dict.end() ? std::string() : it->second;
    };
    auto item = std::make_shared<KQProfileSetItem>();
    item->setTitle(value("title"));
    item->setPlaceholder(value("placeholder"));
    item->setIcon(value("icon"));
    return item;
}

// The cast gives null both when the table has no cell to reuse and when the reused one is of
// another class; either way a new cell is made. initUI runs on both paths and returns at once on a
// cell already built.
std::shared_ptr<KQProfileSetCell> KQProfileSetCell::cellWithTableView(ui::TableView& tableView) {
    auto cell = std::dynamic_pointer_cast<KQProfileSetCell>(tableView.dequeueReusableCell(kReuseIdentifier));
    if (!cell) {
        cell = std::make_shared<KQProfileSetCell>();
    }
    cell->initUI();
    return cell;
}

KQProfileSetCell::KQProfileSetCell() : KQProfileCommonCell(ui::TableViewCellStyle::Subtitle, kReuseIdentifier) {}

// Kept out of the constructor because shared_from_this() works only once a shared_ptr owns the
// cell, and the text field needs that pointer for its delegate.
void KQProfileSetCell::initUI() {
    if (m_built) {
        return;
    }
    m_built = true;
    auto self = std::static_pointer_cast<KQProfileSetCell>(shared_from_this());
    auto content = contentViewPtr();
    const double W = ui::Screen::main().bounds().width();
    m_labelTitle = account::makeLabel({}, "", ui::Font::systemFont(16), colorFromHexString("#323232"));
    m_labelTitle->setUserInteractionEnabled(true);
    m_textField = ui::TextField::make();
    m_textField->setFont(ui::Font::systemFont(15));
    m_textField->setAdjustsFontSizeToFitWidth(true);
    m_textField->setDelegate(std::weak_ptr<ui::TextFieldDelegate>(self));
    m_labelContent = account::makeLabel({}, "", ui::Font::systemFont(14), colorFromHexString("#777777"));
    m_labelContent->setUserInteractionEnabled(true);
    m_arrowView = account::makeImageView({ W - 25, 15, 9, 14 }, "my_right_arrow_gray_icon");
    m_arrowView->setHidden(true);
    auto hairline = account::makeLine({});
    for (const std::shared_ptr<ui::View>& view : std::initializer_list<std::shared_ptr<ui::View>> {
             m_labelTitle, m_textField, m_labelContent, m_arrowView, hairline }) {
        content->addSubview(view);
    }
    lay_makeConstraints(hairline, [&](LayConstraintMaker& make) {
        make.left().right().equalTo(content);
        make.height().equalTo(0.5);
        make.bottom().equalTo(content).offset(-0.5);
    });
    lay_makeConstraints(m_labelTitle, [&](LayConstraintMaker& make) {
        make.left().equalTo(content).offset(12);
        make.top().bottom().equalTo(content);
        make.width().equalTo(60);
    });
    // Field and label share one place, so setType decides which is seen. Their left edge lies at
    // 12 + 60 + 9 = 81 from the content's edge.
    for (const std::shared_ptr<ui::View>& view :
         std::initializer_list<std::shared_ptr<ui::View>> { m_textField, m_labelContent }) {
        lay_makeConstraints(view, [&](LayConstraintMaker& make) {
            make.left().equalTo(lay_right(m_labelTitle)).offset(9);
            make.centerY().equalTo(content);
            make.right().equalTo(content).offset(-10);
        });
    }
    m_textField->setHidden(true);
}

void KQProfileSetCell::setType(int64_t type) {
    m_type = type;
    // Undoes the disabling done by type 3, since a reused cell may have had that type before.
    m_textField->setEnabled(true);
    switch (type) {
    case 0:
        m_textField->setHidden(false);
        m_labelContent->setHidden(true);
        m_textField->setKeyboardType(ui::KeyboardType::NumberPad);
        break;
    case 2:
        m_textField->setHidden(true);
        m_textField->setKeyboardType(ui::KeyboardType::Default);
        break;
    case 3:
        m_textField->setHidden(false);
        m_textField->setEnabled(false);
        m_labelContent->setHidden(true);
        break;
    default:
        break;
    }
}

void KQProfileSetCell::setItem(std::shared_ptr<KQProfileCommonItem> item) {
    KQProfileCommonCell::setItem(item);
    auto row = std::dynamic_pointer_cast<KQProfileSetItem>(item);
    if (!row) {
        return;
    }
    m_labelTitle->setText(row->title());
    // The text "null" counts as no value, just like an empty string, so both show the placeholder.
    const std::string shown = row->data().empty() || row->data() == "null" ? row->placeholder() : row->data();
    if (m_type == 3) {
        m_textField->setText(shown);
        m_textField->setTextColor(colorFromHexString("#323232"));
        m_textField->setFont(ui::Font::systemFont(16));
        return;
    }
    // The value goes in as the placeholder, not as text, so that the field's text holds only what
    // the user types.
    m_textField->setTextColor(colorFromHexString("#b4b4b4"));
    ui::TextAttributes placeholder;
    placeholder.foregroundColor = colorFromHexString("#777777");
    placeholder.font = ui::Font::systemFont(15);
    m_textField->setAttributedPlaceholder(ui::AttributedString(shown, placeholder));
    m_labelContent->setText(shown);
}

void KQProfileSetCell::pf_becomeFirstResponse() {
    if (!m_textField->isHidden()) {
        m_textField->becomeFirstResponder();
    }
}

bool KQProfileSetCell::textFieldShouldChangeCharacters(ui::TextField& field, ui::AttributedString::Range,
                                                       const std::string& replacement) {
    // Only ASCII digits pass, so one other character rejects a whole pasted text. An empty
    // replacement is a deletion and is allowed at any length.
    for (char ch : replacement) {
        if (ch < '0' || ch > '9') {
            return false;
        }
    }
    if (replacement.empty()) {
        return true;
    }
    if (field.isFirstResponder()) {
        // Measures the text before the change: at 19 characters one more digit is accepted, at 20
        // it is refused.
        return field.text().size() < 20;
    }
    return true;
}

// Clears the shown value so that typing starts on a blank field; textFieldDidEndEditing brings it
// back if nothing was typed.
void KQProfileSetCell::textFieldDidBeginEditing(ui::TextField& field) {
    field.setAttributedPlaceholder(std::nullopt);
    field.setPlaceholder("");
}

void KQProfileSetCell::textFieldDidEndEditing(ui::TextField& field) {
    // The delegate is told first, so the setItem call below shows the item as the owner left it.
    if (auto delegate = m_delegate.lock()) {
        delegate->textFiledEditEnd(field.text());
    }
    // An edit that typed nothing keeps the old value (the owner does not take an empty
    // text): show it again instead of leaving the row blank.
    if (field.text().empty()) {
        setItem(item());
    }
}
