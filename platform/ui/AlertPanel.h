#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/View.h"

namespace ui {

class Label;
class Window;

enum class AlertPanelStyle { Alert, Sheet };
enum class AlertButtonRole { Default, Cancel, Destructive };

// One button of an alert or sheet panel, in the owner's numbering.
struct AlertButtonSpec {
    std::string title;
    AlertButtonRole role { AlertButtonRole::Default };
    std::optional<Color> titleColor;
    bool enabled { true };
};

// The view shared by the three kinds of alerts: an optional title and message and a
// block of buttons, shown centred (alert) or at the bottom (sheet) of the alert window.
//
// Design notes:
//  1. Buttons are numbered as their owner numbers them (the index order of
//     setContent); the panel lays them out in the platform's order: an alert with two
//     buttons puts them side by side, cancel at the left; otherwise they are stacked with
//     cancel last; a sheet stacks its buttons and sets cancel apart below them.
//  2. Shown panels live in one window of alert level that becomes the key window while
//     any panel is up; the most recently shown panel is on top and the only one visible,
//     and the one below it shows again when it goes. When the last panel goes the window
//     is released and the window that was key before becomes key again.
//  3. Panels show and go at once, without animation, so a tap on a button has run all of
//     its owner's calls when it returns.
class AlertPanel : public View {
public:
    AlertPanelStyle panelStyle() const { return m_style; }
    const std::string& alertTitle() const { return m_title; }
    const std::string& alertMessage() const { return m_message; }
    // Button titles by index (design note 1).
    std::vector<std::string> buttonTitles() const;
    // The button shown for an index, or null.
    Button* buttonAt(size_t index) const;
    // Acts as a tap on the button of that index; false when there is none or it is
    // disabled.
    bool pressButton(size_t index);
    bool isShowing() const { return m_showing; }

    // What a user reads on screen: the panel on top of the alert window, or null.
    static std::shared_ptr<AlertPanel> topPanel();
    // Every shown panel, bottom to top.
    static std::vector<std::shared_ptr<AlertPanel>> shownPanels();

    void layoutSubviews() override;
    // The panel's height at a width.
    double preferredHeight(double width) const;

protected:
    explicit AlertPanel(AlertPanelStyle style);

    void setContent(std::string title, std::string message, std::vector<AlertButtonSpec> buttons);
    const std::vector<AlertButtonSpec>& buttonSpecs() const { return m_specs; }
    // A button was pressed (enabled, shown).
    virtual void buttonPressed(size_t index) = 0;
    // Puts the panel on top of the alert window, or takes it off (design note 2).
    void showPanel();
    void hidePanel();

private:
    std::vector<size_t> displayOrder() const;
    // Lays the parts out at a width (or only measures them); returns the height.
    double arrange(double width, bool apply) const;
    bool sideBySide() const;

    AlertPanelStyle m_style;
    std::string m_title;
    std::string m_message;
    std::vector<AlertButtonSpec> m_specs;
    std::shared_ptr<Label> m_titleLabel;
    std::shared_ptr<Label> m_messageLabel;
    std::vector<std::shared_ptr<Button>> m_buttons; // by index
    std::vector<std::shared_ptr<View>> m_separators;
    std::shared_ptr<View> m_sheetGroup; // a sheet's rounded ground under its text and buttons but cancel
    bool m_showing { false };
};

} // namespace ui
