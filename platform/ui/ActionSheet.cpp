/*
 * Builds a sheet-style alert panel from a list of buttons and reports its showing and closing to a
 * weakly held delegate. A button's position in m_buttons is the index callers and the delegate
 * see, so each change to the list is passed on through setContent(). A press goes from
 * buttonPressed() to dismissWithClickedButtonIndex(), which also serves dismissals from code.
 */
#include "platform/ui/ActionSheet.h"

namespace ui {

std::shared_ptr<ActionSheet> ActionSheet::make(std::string title, std::weak_ptr<ActionSheetDelegate> delegate,
                                               std::optional<std::string> cancelButtonTitle,
                                               std::optional<std::string> destructiveButtonTitle,
                                               std::vector<std::string> otherButtonTitles) {
    auto sheet = std::make_shared<ActionSheet>();
    sheet->m_delegate = std::move(delegate);
    if (destructiveButtonTitle) {
        sheet->m_destructiveIndex = 0;
        sheet->m_buttons.push_back({ std::move(*destructiveButtonTitle), AlertButtonRole::Destructive, {}, true });
    }
    for (auto& t : otherButtonTitles) {
        sheet->m_buttons.push_back({ std::move(t), AlertButtonRole::Default, {}, true });
    }
    if (cancelButtonTitle) {
        // Taken before the push, so it is the index the cancel button is about to get: with one
        // destructive and two other buttons it is 3.
        sheet->m_cancelIndex = static_cast<int64_t>(sheet->m_buttons.size());
        sheet->m_buttons.push_back({ std::move(*cancelButtonTitle), AlertButtonRole::Cancel, {}, true });
    }
    sheet->setContent(std::move(title), {}, sheet->m_buttons);
    return sheet;
}

ActionSheet::ActionSheet() : AlertPanel(AlertPanelStyle::Sheet) {}

int64_t ActionSheet::addButtonWithTitle(std::string title) {
    // Goes at the end, even after a cancel button, so the stored cancel and destructive indices
    // stay valid.
    m_buttons.push_back({ std::move(title), AlertButtonRole::Default, {}, true });
    setContent(alertTitle(), {}, m_buttons);
    return numberOfButtons() - 1;
}

int64_t ActionSheet::firstOtherButtonIndex() const {
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        if (m_buttons[i].role == AlertButtonRole::Default) {
            return static_cast<int64_t>(i);
        }
    }
    return -1;
}

std::string ActionSheet::buttonTitleAtIndex(int64_t index) const {
    return index >= 0 && index < numberOfButtons() ? m_buttons[static_cast<size_t>(index)].title : std::string {};
}

void ActionSheet::showInView(const View& view) {
    (void)view;
    if (isShowing()) {
        return;
    }
    auto self = sharedView();
    if (auto delegate = m_delegate.lock()) {
        delegate->willPresent(*this);
    }
    showPanel();
}

void ActionSheet::buttonPressed(size_t index) {
    auto self = sharedView();
    const auto buttonIndex = static_cast<int64_t>(index);
    // The delegate may dismiss the sheet itself in clickedButton; once isShowing() is false, the
    // call below returns without telling it again.
    if (auto delegate = m_delegate.lock()) {
        delegate->clickedButton(*this, buttonIndex);
    }
    dismissWithClickedButtonIndex(buttonIndex, true);
}

void ActionSheet::dismissWithClickedButtonIndex(int64_t index, bool animated) {
    (void)animated;
    if (!isShowing()) {
        return;
    }
    // Holds the sheet through the callbacks, since a delegate may drop its own reference to it.
    auto self = sharedView();
    if (auto delegate = m_delegate.lock()) {
        delegate->willDismiss(*this, index);
    }
    hidePanel();
    // Locked afresh, because willDismiss may have replaced the delegate or let it go.
    if (auto delegate = m_delegate.lock()) {
        delegate->didDismiss(*this, index);
    }
}

} // namespace ui
