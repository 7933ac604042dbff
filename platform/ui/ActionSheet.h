#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/AlertPanel.h"

namespace ui {

class ActionSheet;

// What an action sheet's delegate hears, with the index of the button that closed it.
class ActionSheetDelegate {
public:
    virtual ~ActionSheetDelegate() = default;
    virtual void clickedButton(ActionSheet& sheet, int64_t buttonIndex) { (void)sheet, (void)buttonIndex; }
    // The sheet is built (its buttons are among its subviews) and about to show.
    virtual void willPresent(ActionSheet& sheet) { (void)sheet; }
    virtual void willDismiss(ActionSheet& sheet, int64_t buttonIndex) { (void)sheet, (void)buttonIndex; }
    virtual void didDismiss(ActionSheet& sheet, int64_t buttonIndex) { (void)sheet, (void)buttonIndex; }
};

// A choice of actions rising from the bottom of the screen. Buttons are numbered with the
// destructive button (drawn red) first, then the other buttons in the order given, then
// the cancel button, which stands apart below the others. A tap tells the delegate
// clickedButton, willDismiss, then takes the sheet away and tells didDismiss.
class ActionSheet : public AlertPanel {
public:
    static std::shared_ptr<ActionSheet> make(std::string title, std::weak_ptr<ActionSheetDelegate> delegate,
                                             std::optional<std::string> cancelButtonTitle,
                                             std::optional<std::string> destructiveButtonTitle,
                                             std::vector<std::string> otherButtonTitles = {});
    ActionSheet();

    const std::string& title() const { return alertTitle(); }
    const std::weak_ptr<ActionSheetDelegate>& delegate() const { return m_delegate; }
    void setDelegate(std::weak_ptr<ActionSheetDelegate> delegate) { m_delegate = std::move(delegate); }

    int64_t addButtonWithTitle(std::string title);
    int64_t numberOfButtons() const { return static_cast<int64_t>(m_buttons.size()); }
    int64_t cancelButtonIndex() const { return m_cancelIndex; }           // -1: none
    int64_t destructiveButtonIndex() const { return m_destructiveIndex; } // -1: none
    int64_t firstOtherButtonIndex() const;
    std::string buttonTitleAtIndex(int64_t index) const;

    // Shows the sheet over the screen that holds the view (the view only anchors it).
    void showInView(const View& view);
    void dismissWithClickedButtonIndex(int64_t index, bool animated);
    bool isVisible() const { return isShowing(); }

protected:
    void buttonPressed(size_t index) override;

private:
    std::weak_ptr<ActionSheetDelegate> m_delegate;
    std::vector<AlertButtonSpec> m_buttons;
    int64_t m_cancelIndex { -1 };
    int64_t m_destructiveIndex { -1 };
};

} // namespace ui
