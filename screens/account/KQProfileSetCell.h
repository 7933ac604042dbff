#pragma once

#include "platform/ui/TextField.h"
#include "screens/account/KQProfileCommonItem.h"

#include <map>
#include <memory>
#include <string>

namespace ui {
class Button;
class ImageView;
class Label;
class TableView;
} // namespace ui

// One row of the personal settings: its value and the text shown without one.
class KQProfileSetItem : public KQProfileCommonItem {
public:
    // "title", "placeholder" and "icon" of the dictionary.
    static std::shared_ptr<KQProfileSetItem> itemWithDict(const std::map<std::string, std::string>& dict);

    const std::string& data() const { return m_data; }
    void setData(std::string data) { m_data = std::move(data); }
    const std::string& placeholder() const { return m_placeholder; }
    void setPlaceholder(std::string placeholder) { m_placeholder = std::move(placeholder); }
    const std::weak_ptr<void>& objDest() const { return m_objDest; }
    void setObjDest(std::weak_ptr<void> object) { m_objDest = std::move(object); }

private:
    std::string m_data;
    std::string m_placeholder;
    std::weak_ptr<void> m_objDest;
};

class KQProfileSetCellDelegate {
public:
    virtual ~KQProfileSetCellDelegate() = default;
    // The row's field ended editing with this text.
    virtual void textFiledEditEnd(const std::string& text) { (void)text; }
};

// The cell of a settings row: a title and, by type, a content label (2), an editable
// number field (0) or a read-only field (3).
class KQProfileSetCell : public KQProfileCommonCell, public ui::TextFieldDelegate {
public:
    static constexpr const char* kReuseIdentifier = "profileCell_set";
    static std::shared_ptr<KQProfileSetCell> cellWithTableView(ui::TableView& tableView);
    KQProfileSetCell();

    int64_t type() const { return m_type; }
    void setType(int64_t type);
    void setItem(std::shared_ptr<KQProfileCommonItem> item) override;
    void setDelegate(std::weak_ptr<KQProfileSetCellDelegate> delegate) { m_delegate = std::move(delegate); }
    void pf_becomeFirstResponse();

    bool textFieldShouldChangeCharacters(ui::TextField& field, ui::AttributedString::Range range,
                                         const std::string& replacement) override;
    void textFieldDidBeginEditing(ui::TextField& field) override;
    void textFieldDidEndEditing(ui::TextField& field) override;

    const std::shared_ptr<ui::TextField>& textField() const { return m_textField; }
    const std::shared_ptr<ui::ImageView>& arrowView() const { return m_arrowView; }
    const std::shared_ptr<ui::Label>& labelContent() const { return m_labelContent; }
    const std::shared_ptr<ui::Label>& labelTitle() const { return m_labelTitle; }

private:
    void initUI();

    std::weak_ptr<KQProfileSetCellDelegate> m_delegate;
    int64_t m_type { 0 };
    std::shared_ptr<ui::TextField> m_textField;
    std::shared_ptr<ui::ImageView> m_arrowView;
    std::shared_ptr<ui::Label> m_labelContent;
    std::shared_ptr<ui::Label> m_labelTitle;
    bool m_built { false };
};
