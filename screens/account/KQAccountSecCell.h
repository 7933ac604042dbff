#pragma once

#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextField.h"

#include <memory>
#include <string>

namespace ui {
class ImageView;
class Label;
class TableView;
} // namespace ui

class KQAccountSecCell;

// What a password row tells its owner.
class KQAccountSecCellDelegate {
public:
    virtual ~KQAccountSecCellDelegate() = default;
    // Editing of the row's field ended with this text.
    virtual void accountSecCell(KQAccountSecCell& cell, const std::string& editEndString) {
        (void)cell, (void)editEndString;
    }
    // The row's label was tapped.
    virtual void accountSecCellHideKeyboard(KQAccountSecCell& cell) { (void)cell; }
};

// One password row of the change-password screen: icon, title and a secure field of at
// most 16 characters.
class KQAccountSecCell : public ui::TableViewCell, public ui::TextFieldDelegate {
public:
    static constexpr const char* kReuseIdentifier = "accountSecCell";
    static std::shared_ptr<KQAccountSecCell> cellWithTableView(ui::TableView& tableView);
    KQAccountSecCell();

    const std::string& title() const { return m_title; }
    // Shows the title and the placeholder "请输入" + the title without "：" and blanks.
    void setTitle(const std::string& title);
    std::string pwdText() const { return m_textField->text(); }

    void setDelegate(std::weak_ptr<KQAccountSecCellDelegate> delegate) { m_delegate = std::move(delegate); }

    const std::shared_ptr<ui::ImageView>& icon() const { return m_icon; }
    const std::shared_ptr<ui::Label>& labelTitle() const { return m_labelTitle; }
    const std::shared_ptr<ui::TextField>& textField() const { return m_textField; }
    const std::shared_ptr<ui::View>& lineView() const { return m_lineView; }

    bool textFieldShouldChangeCharacters(ui::TextField& field, ui::AttributedString::Range range,
                                         const std::string& replacement) override;
    void editEnd();
    void singleTapGestureTouch();

private:
    void initUI();

    std::weak_ptr<KQAccountSecCellDelegate> m_delegate;
    std::string m_title;
    std::shared_ptr<ui::ImageView> m_icon;
    std::shared_ptr<ui::Label> m_labelTitle;
    std::shared_ptr<ui::TextField> m_textField;
    std::shared_ptr<ui::View> m_lineView;
    bool m_built { false };
};
