#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/AlertPanel.h"

namespace ui {

class AlertView;

// What an alert view's delegate hears, with the index of the button that closed it.
class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void clickedButton(AlertView& alert, int64_t buttonIndex) { (void)alert, (void)buttonIndex; }
    virtual void willDismiss(AlertView& alert, int64_t buttonIndex) { (void)alert, (void)buttonIndex; }
    virtual void didDismiss(AlertView& alert, int64_t buttonIndex) { (void)alert, (void)buttonIndex; }
};

// The older alert: a title, a message and buttons, numbered with the cancel button (when
// there is one) first and the other buttons after it in the order given. A tap on a
// button tells the delegate clickedButton, then willDismiss, takes the alert off the
// screen and tells didDismiss, all before the tap returns. The alert keeps itself alive
// while it is shown. Its tag is the view's tag.
class AlertView : public AlertPanel {
public:
    static std::shared_ptr<AlertView> make(std::string title, std::string message,
                                           std::weak_ptr<AlertViewDelegate> delegate,
                                           std::optional<std::string> cancelButtonTitle,
                                           std::vector<std::string> otherButtonTitles = {});
    AlertView();

    const std::string& title() const { return alertTitle(); }
    void setTitle(std::string title);
    const std::string& message() const { return alertMessage(); }
    void setMessage(std::string message);
    const std::weak_ptr<AlertViewDelegate>& delegate() const { return m_delegate; }
    void setDelegate(std::weak_ptr<AlertViewDelegate> delegate) { m_delegate = std::move(delegate); }

    // Adds a button after the others; returns its index.
    int64_t addButtonWithTitle(std::string title);
    int64_t numberOfButtons() const { return static_cast<int64_t>(m_titles.size()); }
    // -1 when there is none.
    int64_t cancelButtonIndex() const { return m_cancelIndex; }
    int64_t firstOtherButtonIndex() const;
    // "" for an index out of range.
    std::string buttonTitleAtIndex(int64_t index) const;

    void show();
    // Closes the alert as if the button had been tapped, without clickedButton.
    void dismissWithClickedButtonIndex(int64_t index, bool animated);
    bool isVisible() const { return isShowing(); }

protected:
    void buttonPressed(size_t index) override;

private:
    void refresh();

    std::weak_ptr<AlertViewDelegate> m_delegate;
    std::vector<std::string> m_titles;
    int64_t m_cancelIndex { -1 };
};

} // namespace ui
