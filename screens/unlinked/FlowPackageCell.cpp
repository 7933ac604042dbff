/*
 * Builds the rows of the gift form, decides whether a typed number may join the list, and passes
 * the form's actions to its owner. A row is laid out by initUI, which cellWithTableView runs after
 * the constructor and only for a new row, so a reused row goes on with the views it has. Fields
 * are made at first use and kept in members, so that layout and later reads share one object. A
 * number to add goes from the two fields through checkPhoneNumValid to the delegate. Delegates are
 * held weakly, and an action without a living one reaches nobody.
 */
#include "screens/unlinked/FlowPackageCell.h"

#include "screens/unlinked/GiftReceiver.h"

#include "core/Categories.h"
#include "platform/foundation/Json.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/SegmentedControl.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/widgets/ComboBoxView.h"
#include "ui/widgets/Palette.h"

namespace {

// The look both number fields and the added-number field share.
std::shared_ptr<ui::TextField> makeNumberField(bool editable) {
    auto field = ui::TextField::make();
    field->layer().setBorderColor(colorFromHexString("#d0cfcf"));
    field->layer().setBorderWidth(0.5);
    field->layer().setCornerRadius(4);
    field->setFont(ui::Font::systemFont(12));
    // The empty left view, 7 points wide, works as a margin: the text starts after it instead of
    // at the border.
    field->setLeftView(ui::View::make({ 0, 0, 7, 1 }));
    field->setLeftViewMode(ui::TextFieldViewMode::Always);
    if (editable) {
        field->setAdjustsFontSizeToFitWidth(true);
        field->setPlaceholder("请输入转赠的号码");
        field->setClearButtonMode(ui::TextFieldViewMode::WhileEditing);
        field->setKeyboardType(ui::KeyboardType::NumberPad);
    } else {
        // A disabled field only displays its number, so it gets no placeholder, clear button or
        // keyboard type.
        field->setEnabled(false);
    }
    return field;
}

} // namespace

// The dictionary is moved in unchecked; whether it holds a number shows only when phoneNum() reads
// it.
std::shared_ptr<KQFlowPackageItem> KQFlowPackageItem::itemWithDictionary(fnd::Json dict) {
    return std::make_shared<KQFlowPackageItem>(std::move(dict));
}

// A missing key, a value that is not a string, or a dictionary that is no JSON object gives an
// empty text instead of an exception: { "phoneNum": 5 } reads as empty.
std::string KQFlowPackageItem::phoneNum() const {
    auto it = m_dict.find("phoneNum");
    return it != m_dict.end() && it->is_string() ? it->get<std::string>() : std::string();
}

FlowPackageCell::FlowPackageCell(std::string reuseIdentifier)
    : ui::TableViewCell(ui::TableViewCellStyle::Subtitle, std::move(reuseIdentifier)) {}

// ---- the number row ----

const std::shared_ptr<ui::TextField>& FlowPackagePhoneNumCell::textFieldPhoneNum() {
    // Made once and kept: initUI places this same field, so phoneNum() reads what was typed into
    // the visible one.
    if (!m_textFieldPhoneNum) {
        m_textFieldPhoneNum = makeNumberField(true);
    }
    return m_textFieldPhoneNum;
}

const std::shared_ptr<ui::TextField>& FlowPackagePhoneNumCell::textFieldPhoneNumAgain() {
    // Until a text is set here, the repeated number reads as empty, and checkPhoneNumValid refuses
    // the pair.
    if (!m_textFieldPhoneNumAgain) {
        m_textFieldPhoneNumAgain = makeNumberField(true);
    }
    return m_textFieldPhoneNumAgain;
}

std::string FlowPackagePhoneNumCell::phoneNum() {
    return textFieldPhoneNum()->text();
}

std::string FlowPackagePhoneNumCell::phoneNumAgain() {
    return textFieldPhoneNumAgain()->text();
}

void FlowPackagePhoneNumCell::initUI() {
    auto content = contentViewPtr();
    // Each view joins the content before its constraints are made, as these refer to the content
    // and to its other subviews. From the left, the field takes 15 to 169, the mark 175 to 189,
    // and the hint starts at 195. All of them are centred on the field's middle, 25 + 14 = 39
    // points below the top.
    auto field = textFieldPhoneNum();
    content->addSubview(field);
    lay_makeConstraints(field, [&](LayConstraintMaker& make) {
        make.size().equalTo(ui::Size { 154, 28 });
        make.top().equalTo(content).offset(25);
        make.left().equalTo(content).offset(15);
    });
    auto mark = ui::ImageView::make(ui::Image::named("correct"));
    content->addSubview(mark);
    lay_makeConstraints(mark, [&](LayConstraintMaker& make) {
        make.size().equalTo(ui::Size { 14, 14 });
        make.left().equalTo(lay_right(field)).offset(6);
        make.centerY().equalTo(field);
    });
    auto hint = ui::Label::make();
    hint->setText("请仔细核对转赠号码");
    hint->setTextColor(colorFromHexString("#fe9c02"));
    hint->setFont(ui::Font::systemFont(12));
    content->addSubview(hint);
    lay_makeConstraints(hint, [&](LayConstraintMaker& make) {
        make.left().equalTo(lay_right(mark)).offset(6);
        make.right().equalTo(content).offset(-15);
        make.centerY().equalTo(field);
    });
    // The row's button starts nothing: the add has no control of its own.
    m_button = ui::Button::make(ui::ButtonType::Custom);
    m_button->titleLabel().setFont(ui::Font::systemFont(12));
    content->addSubview(m_button);
    lay_makeConstraints(m_button, [&](LayConstraintMaker& make) {
        make.size().equalTo(ui::Size { 50, 50 });
        make.right().equalTo(content).offset(-15);
        make.centerY().equalTo(field);
    });
}

// Passes only when both fields hold the same text, that text is a receiver number, and no item of
// the existing list has it. With a number A already in the list, typing A twice gives false.
bool FlowPackagePhoneNumCell::checkPhoneNumValid() {
    std::string again = phoneNumAgain();
    if (again.empty() || phoneNum().empty() || phoneNum() != again || !unlinked::isGiftReceiver(again)) {
        return false;
    }
    // The list is the one last given to setArrayExistPhoneNum. The row does not extend it after an
    // add, so the owner has to hand in the longer list, or the same number would pass again. Null
    // entries are skipped.
    for (const auto& item : m_arrayExistPhoneNum) {
        if (item && item->phoneNum() == again) {
            return false;
        }
    }
    return true;
}

void FlowPackagePhoneNumCell::buttNewAddDidClicked() {
    if (!checkPhoneNumValid()) {
        return;
    }
    // Copied out before the delegate runs, so that nothing the delegate does to the fields can
    // change the number it was given.
    std::string number = phoneNumAgain();
    if (auto delegate = m_delegate.lock()) {
        delegate->flowPackagePhoneNum(*this, number);
    }
    // The fields are emptied even when no delegate is left; the focus then returns to the first
    // field for the next number.
    textFieldPhoneNum()->setText("");
    textFieldPhoneNumAgain()->setText("");
    textFieldPhoneNum()->becomeFirstResponder();
}

// ---- an added number ----

const std::shared_ptr<ui::TextField>& FlowPackageNewDataCell::textFieldPhoneNum() {
    if (!m_textFieldPhoneNum) {
        m_textFieldPhoneNum = makeNumberField(false);
    }
    return m_textFieldPhoneNum;
}

void FlowPackageNewDataCell::initUI() {
    auto content = contentViewPtr();
    auto field = textFieldPhoneNum();
    content->addSubview(field);
    lay_makeConstraints(field, [&](LayConstraintMaker& make) {
        make.size().equalTo(ui::Size { 154, 27 });
        make.top().equalTo(content).offset(7);
        make.left().equalTo(content).offset(15);
    });
}

void FlowPackageNewDataCell::setItem(std::shared_ptr<KQFlowPackageItem> item) {
    // The text is read before the move below, after which item would be null. A null item empties
    // the field, so a reused row does not keep showing an earlier number.
    textFieldPhoneNum()->setText(item ? item->phoneNum() : std::string());
    FlowPackageCell::setItem(std::move(item));
}

// ---- the closing row ----

void FlowPackageOtherCell::initUI() {
    auto content = contentViewPtr();
    auto note = ui::Label::make();
    // 0 means no limit on lines: a longer note wraps, and the line and the button below move down
    // with it. With a note h points high, the button ends at 8 + h + 19 + 0.5 + 60 + 32 = h +
    // 119.5.
    note->setNumberOfLines(0);
    note->setFont(ui::Font::systemFont(12));
    note->setTextColor(colorFromHexString("#777777"));
    content->addSubview(note);
    lay_makeConstraints(note, [&](LayConstraintMaker& make) {
        make.top().equalTo(content).offset(8);
        make.left().equalTo(content).offset(15);
        make.right().equalTo(content).offset(-15);
    });
    auto line = ui::View::make();
    line->setBackgroundColor(colorFromHexString("#e3e3e3"));
    content->addSubview(line);
    lay_makeConstraints(line, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_bottom(note)).offset(19);
        make.left().equalTo(content).offset(7);
        make.right().equalTo(content).offset(-7);
        make.height().equalTo(0.5);
    });
    m_buttonGift = ui::Button::make(ui::ButtonType::Custom);
    m_buttonGift->titleLabel().setFont(ui::Font::systemFont(13));
    m_buttonGift->setTitle("转赠", ui::kControlStateNormal);
    m_buttonGift->setBackgroundImage(cm_stretchableImageWithName("give_btn_nomal"), ui::kControlStateNormal);
    m_buttonGift->setBackgroundImage(cm_stretchableImageWithName("give_btn_press"), ui::kControlStateHighlighted);
    m_buttonGift->setBackgroundImage(cm_stretchableImageWithName("give_btn_unavailable"), ui::kControlStateDisabled);
    // shared_from_this needs a shared_ptr that already owns the cell, so this cannot move into the
    // constructor. The handler captures a weak pointer because the cell owns the button: a strong
    // one would form a cycle and keep both alive.
    std::weak_ptr<FlowPackageOtherCell> weak = std::static_pointer_cast<FlowPackageOtherCell>(shared_from_this());
    m_buttonGift->addTarget(weak, ui::kControlEventTouchUpInside, [weak](ui::Control&) {
        if (auto cell = weak.lock()) {
            cell->buttonGiftDidClicked();
        }
    });
    content->addSubview(m_buttonGift);
    lay_makeConstraints(m_buttonGift, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_bottom(line)).offset(60);
        make.left().equalTo(content).offset(39);
        make.right().equalTo(content).offset(-39);
        make.height().equalTo(32);
    });
}

void FlowPackageOtherCell::buttonGiftDidClicked() {
    if (auto delegate = m_delegate.lock()) {
        delegate->flowPackageDidClicked();
    }
}

const std::shared_ptr<ui::TextField>& FlowPackageOtherCell::textFieldStartTime() {
    if (!m_textFieldStartTime) {
        m_textFieldStartTime = makeNumberField(true);
        // These two calls replace the phone number placeholder and the number pad that
        // makeNumberField(true) has set.
        m_textFieldStartTime->setPlaceholder("");
        m_textFieldStartTime->setKeyboardType(ui::KeyboardType::Default);
    }
    return m_textFieldStartTime;
}

const std::shared_ptr<ui::TextField>& FlowPackageOtherCell::textFieldEndTimem() {
    if (!m_textFieldEndTimem) {
        m_textFieldEndTimem = makeNumberField(true);
        m_textFieldEndTimem->setPlaceholder("");
        m_textFieldEndTimem->setKeyboardType(ui::KeyboardType::Default);
    }
    return m_textFieldEndTimem;
}

const std::shared_ptr<ui::SegmentedControl>& FlowPackageOtherCell::segmentService() {
    if (!m_segmentService) {
        m_segmentService = ui::SegmentedControl::make({ "移动", "联通", "电信" });
        // The first segment is selected from the start, so there is a choice to read before any
        // tap.
        m_segmentService->setSelectedSegmentIndex(0);
        ui::TextAttributes attributes;
        attributes.font = ui::Font::systemFont(13);
        attributes.foregroundColor = colorFromHexString("#999999");
        m_segmentService->setTitleTextAttributes(attributes, ui::kControlStateNormal);
    }
    return m_segmentService;
}

const std::shared_ptr<ComboBoxView>& FlowPackageOtherCell::comboList() {
    if (!m_comboList) {
        m_comboList = ComboBoxView::init();
        m_comboList->layer().setBorderColor(colorFromHexString("#d0cfcf"));
        m_comboList->layer().setBorderWidth(0.5);
        m_comboList->layer().setCornerRadius(4);
        // The corner radius alone does not cut subviews; clipping keeps the inner field and list
        // within the rounded border.
        m_comboList->setClipsToBounds(true);
        m_comboList->textField()->setFont(ui::Font::systemFont(12));
        m_comboList->setTableArray({ "20M流量包", "1G流量包", "2G流量包" });
    }
    return m_comboList;
}
