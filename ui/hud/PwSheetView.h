/*
 * Declares the action sheet and the set of sizes, colours and cancel text it is styled with. The
 * sheet is a popup view made through a static factory from a title and a list of items, and it
 * shares ownership of both its items and its subviews. A tap comes back through one of two
 * handlers, one for an item's button and one for the cancel button.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "ui/hud/PwPopupItem.h"
#include "ui/hud/PwPopupView.h"

// The look of the sheets: one shared set, read when a sheet is built.
class PwSheetViewConfig {
public:
    // Returns a reference to the shared set, so a change made through it reaches the sheets built
    // afterwards, not those already built.
    static PwSheetViewConfig& globalConfig();

    double buttonHeight() const { return m_buttonHeight; }
    void setButtonHeight(double v) { m_buttonHeight = v; }
    double innerMargin() const { return m_innerMargin; }
    void setInnerMargin(double v) { m_innerMargin = v; }
    double titleFontSize() const { return m_titleFontSize; }
    void setTitleFontSize(double v) { m_titleFontSize = v; }
    double buttonFontSize() const { return m_buttonFontSize; }
    void setButtonFontSize(double v) { m_buttonFontSize = v; }
    const ui::Color& backgroundColor() const { return m_backgroundColor; }
    // Colours and texts are taken by value and moved in, so a caller can hand over a temporary
    // without a further copy.
    void setBackgroundColor(ui::Color c) { m_backgroundColor = std::move(c); }
    const ui::Color& titleColor() const { return m_titleColor; }
    void setTitleColor(ui::Color c) { m_titleColor = std::move(c); }
    const ui::Color& splitColor() const { return m_splitColor; }
    void setSplitColor(ui::Color c) { m_splitColor = std::move(c); }
    const ui::Color& itemNormalColor() const { return m_itemNormalColor; }
    void setItemNormalColor(ui::Color c) { m_itemNormalColor = std::move(c); }
    const ui::Color& itemDisableColor() const { return m_itemDisableColor; }
    void setItemDisableColor(ui::Color c) { m_itemDisableColor = std::move(c); }
    const ui::Color& itemHighlightColor() const { return m_itemHighlightColor; }
    void setItemHighlightColor(ui::Color c) { m_itemHighlightColor = std::move(c); }
    const ui::Color& itemPressedColor() const { return m_itemPressedColor; }
    void setItemPressedColor(ui::Color c) { m_itemPressedColor = std::move(c); }
    const std::string& defaultTextCancel() const { return m_defaultTextCancel; }
    void setDefaultTextCancel(std::string t) { m_defaultTextCancel = std::move(t); }

    // The constructor is public, so separate sets can exist beside the one that globalConfig()
    // returns.
    PwSheetViewConfig();

private:
    double m_buttonHeight { 50 };
    double m_innerMargin { 19 };
    double m_titleFontSize { 14 };
    double m_buttonFontSize { 17 };
    // Unlike the sizes above, the colours have no initial value written here.
    ui::Color m_backgroundColor;
    ui::Color m_titleColor;
    ui::Color m_splitColor;
    ui::Color m_itemNormalColor;
    ui::Color m_itemDisableColor;
    ui::Color m_itemHighlightColor;
    ui::Color m_itemPressedColor;
    // Chinese for "cancel"; set another text before building a sheet that needs a different
    // language.
    std::string m_defaultTextCancel { "取消" };
};

// An action sheet: a screen-wide panel that slides up from the bottom of the host, with
// an optional title, one button per item and a separate cancel button below them. An
// item's tap hides the sheet and calls the item's handler with its index.
class PwSheetView : public PwPopupView {
public:
    // An empty title makes no title area.
    static std::shared_ptr<PwSheetView> initWithTitle(const std::string& title,
                                                      std::vector<std::shared_ptr<PwPopupItem>> items);

    // Receives the tapped button itself, so the item has to be worked out from that button.
    void actionButton(ui::Button& button);
    void actionCancel();

    // The getters return references to the sheet's own pointers; copy the pointer if it must
    // outlive the sheet. With an empty title there is no title area to expect here.
    const std::shared_ptr<ui::View>& titleView() const { return m_titleView; }
    const std::shared_ptr<ui::Label>& titleLabel() const { return m_titleLabel; }
    const std::shared_ptr<ui::View>& buttonView() const { return m_buttonView; }
    const std::shared_ptr<ui::Button>& cancelButton() const { return m_cancelButton; }
    const std::vector<std::shared_ptr<PwPopupItem>>& actionItems() const { return m_actionItems; }
    // Replaces the list and nothing else: no button is added, removed or relabelled by this call.
    void setActionItems(std::vector<std::shared_ptr<PwPopupItem>> items) { m_actionItems = std::move(items); }

    std::string typeName() const override { return "PwSheetView"; }

private:
    void build(const std::string& title);

    std::shared_ptr<ui::View> m_titleView;
    std::shared_ptr<ui::Label> m_titleLabel;
    std::shared_ptr<ui::View> m_buttonView;
    std::shared_ptr<ui::Button> m_cancelButton;
    std::vector<std::shared_ptr<PwPopupItem>> m_actionItems;
};
