#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextField.h"
#include "ui/hud/PwPopupItem.h"
#include "ui/hud/PwPopupView.h"

// Called with the input alert's text when a button other than the first is tapped.
using PwPopupInputHandler = std::function<void(const std::string& text)>;

// The look of the alerts: one shared set, read when an alert is built (a change reaches
// the alerts built afterwards).
class PwAlertViewConfig {
public:
    static PwAlertViewConfig& globalConfig();

    double width() const { return m_width; }
    void setWidth(double v) { m_width = v; }
    double buttonHeight() const { return m_buttonHeight; }
    void setButtonHeight(double v) { m_buttonHeight = v; }
    double innerMargin() const { return m_innerMargin; }
    void setInnerMargin(double v) { m_innerMargin = v; }
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double v) { m_cornerRadius = v; }
    double titleFontSize() const { return m_titleFontSize; }
    void setTitleFontSize(double v) { m_titleFontSize = v; }
    double detailFontSize() const { return m_detailFontSize; }
    void setDetailFontSize(double v) { m_detailFontSize = v; }
    double buttonFontSize() const { return m_buttonFontSize; }
    void setButtonFontSize(double v) { m_buttonFontSize = v; }
    const ui::Color& backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(ui::Color c) { m_backgroundColor = std::move(c); }
    const ui::Color& titleColor() const { return m_titleColor; }
    void setTitleColor(ui::Color c) { m_titleColor = std::move(c); }
    const ui::Color& detailColor() const { return m_detailColor; }
    void setDetailColor(ui::Color c) { m_detailColor = std::move(c); }
    const ui::Color& splitColor() const { return m_splitColor; }
    void setSplitColor(ui::Color c) { m_splitColor = std::move(c); }
    const ui::Color& itemNormalColor() const { return m_itemNormalColor; }
    void setItemNormalColor(ui::Color c) { m_itemNormalColor = std::move(c); }
    const ui::Color& itemHighlightColor() const { return m_itemHighlightColor; }
    void setItemHighlightColor(ui::Color c) { m_itemHighlightColor = std::move(c); }
    const ui::Color& itemPressedColor() const { return m_itemPressedColor; }
    void setItemPressedColor(ui::Color c) { m_itemPressedColor = std::move(c); }
    const std::string& defaultTextOK() const { return m_defaultTextOK; }
    void setDefaultTextOK(std::string t) { m_defaultTextOK = std::move(t); }
    const std::string& defaultTextCancel() const { return m_defaultTextCancel; }
    void setDefaultTextCancel(std::string t) { m_defaultTextCancel = std::move(t); }
    const std::string& defaultTextConfirm() const { return m_defaultTextConfirm; }
    void setDefaultTextConfirm(std::string t) { m_defaultTextConfirm = std::move(t); }

    PwAlertViewConfig();

private:
    double m_width { 275 };
    double m_buttonHeight { 50 };
    double m_innerMargin { 25 };
    double m_cornerRadius { 5 };
    double m_titleFontSize { 18 };
    double m_detailFontSize { 14 };
    double m_buttonFontSize { 17 };
    ui::Color m_backgroundColor;
    ui::Color m_titleColor;
    ui::Color m_detailColor;
    ui::Color m_splitColor;
    ui::Color m_itemNormalColor;
    ui::Color m_itemHighlightColor;
    ui::Color m_itemPressedColor;
    std::string m_defaultTextOK { "好" };
    std::string m_defaultTextCancel { "取消" };
    std::string m_defaultTextConfirm { "确定" };
};

// A centred alert: a fixed-width rounded panel with an optional bold title, an optional
// detail text, an optional one-line input and one button per item (one or two in a row,
// three or more in a column). A tap hides it and calls the item's handler, or, past the
// first button of an input alert, the input handler with the text.
class PwAlertView : public PwPopupView {
public:
    // The full form; the three below end here. An empty title or detail makes no label;
    // an input handler adds the input field.
    static std::shared_ptr<PwAlertView> initWithTitle(const std::string& title, const std::string& detail,
                                                      std::vector<std::shared_ptr<PwPopupItem>> items,
                                                      const std::string& inputPlaceholder,
                                                      PwPopupInputHandler inputHandler);
    static std::shared_ptr<PwAlertView> initWithTitle(const std::string& title, const std::string& detail,
                                                      std::vector<std::shared_ptr<PwPopupItem>> items);
    // One highlighted OK button that only hides the alert.
    static std::shared_ptr<PwAlertView> initWithConfirmTitle(const std::string& title, const std::string& detail);
    // Cancel and Confirm, both highlighted; Confirm hands the text to the handler.
    static std::shared_ptr<PwAlertView> initWithInputTitle(const std::string& title, const std::string& detail,
                                                           const std::string& placeholder, PwPopupInputHandler handler);

    PwAlertView();
    ~PwAlertView() override;

    void actionButton(ui::Button& button);
    void notifyTextChange(const fnd::Notification& notification);
    void showKeyboard() override;
    void hideKeyboard() override;

    // The longest input kept, in UTF-16 units; 0: no limit.
    uint64_t maxInputLength() const { return m_maxInputLength; }
    void setMaxInputLength(uint64_t length) { m_maxInputLength = length; }
    const std::shared_ptr<ui::Label>& titleLabel() const { return m_titleLabel; }
    const std::shared_ptr<ui::Label>& detailLabel() const { return m_detailLabel; }
    const std::shared_ptr<ui::TextField>& inputView() const { return m_inputView; }
    const std::shared_ptr<ui::View>& buttonView() const { return m_buttonView; }
    const std::vector<std::shared_ptr<PwPopupItem>>& actionItems() const { return m_actionItems; }
    void setActionItems(std::vector<std::shared_ptr<PwPopupItem>> items) { m_actionItems = std::move(items); }
    const PwPopupInputHandler& inputHandler() const { return m_inputHandler; }
    void setInputHandler(PwPopupInputHandler handler) { m_inputHandler = std::move(handler); }

    std::string typeName() const override { return "PwAlertView"; }

private:
    void build(const std::string& title, const std::string& detail, const std::string& placeholder);

    uint64_t m_maxInputLength { 0 };
    std::shared_ptr<ui::Label> m_titleLabel;
    std::shared_ptr<ui::Label> m_detailLabel;
    std::shared_ptr<ui::TextField> m_inputView;
    std::shared_ptr<ui::View> m_buttonView;
    std::vector<std::shared_ptr<PwPopupItem>> m_actionItems;
    PwPopupInputHandler m_inputHandler;
    fnd::NotificationCenter::Token m_textChangeToken { 0 };
};
