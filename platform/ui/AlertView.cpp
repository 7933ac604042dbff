/*
 * Shows an alert whose buttons are plain titles and reports taps to a delegate by index. The
 * titles form one list, with the cancel title first when make() gets one, and refresh() turns that
 * list into the panel's button specs. A tap calls clickedButton(), then willDismiss(), hides the
 * panel and calls didDismiss(), all before it returns.
 */
#include "platform/ui/AlertView.h"

namespace ui {

std::shared_ptr<AlertView> AlertView::make(std::string title, std::string message,
                                           std::weak_ptr<AlertViewDelegate> delegate,
                                           std::optional<std::string> cancelButtonTitle,
                                           std::vector<std::string> otherButtonTitles) {
    auto alert = std::make_shared<AlertView>();
    alert->m_delegate = std::move(delegate);
    if (cancelButtonTitle) {
        alert->m_cancelIndex = 0;
        alert->m_titles.push_back(std::move(*cancelButtonTitle));
    }
    for (auto& t : otherButtonTitles) {
        alert->m_titles.push_back(std::move(t));
    }
    // The texts must be stored before refresh(), which reads them back from the panel. With cancel
    // "No" and other "Yes" the indexes are 0 and 1.
    alert->setContent(std::move(title), std::move(message), {});
    alert->refresh();
    return alert;
}

AlertView::AlertView() : AlertPanel(AlertPanelStyle::Alert) {}

void AlertView::refresh() {
    std::vector<AlertButtonSpec> specs;
    for (size_t i = 0; i < m_titles.size(); ++i) {
        specs.push_back({ m_titles[i],
                          static_cast<int64_t>(i) == m_cancelIndex ? AlertButtonRole::Cancel : AlertButtonRole::Default,
                          std::nullopt, true });
    }
    setContent(alertTitle(), alertMessage(), std::move(specs));
}

void AlertView::setTitle(std::string title) {
    setContent(std::move(title), alertMessage(), buttonSpecs());
}

void AlertView::setMessage(std::string message) {
    setContent(alertTitle(), std::move(message), buttonSpecs());
}

int64_t AlertView::addButtonWithTitle(std::string title) {
    m_titles.push_back(std::move(title));
    refresh();
    return static_cast<int64_t>(m_titles.size()) - 1;
}

// Gives 1 when a cancel title was passed to make() and another button follows, and -1 when no
// button but cancel exists.
int64_t AlertView::firstOtherButtonIndex() const {
    for (size_t i = 0; i < m_titles.size(); ++i) {
        if (static_cast<int64_t>(i) != m_cancelIndex) {
            return static_cast<int64_t>(i);
        }
    }
    return -1;
}

std::string AlertView::buttonTitleAtIndex(int64_t index) const {
    return index >= 0 && index < numberOfButtons() ? m_titles[static_cast<size_t>(index)] : std::string {};
}

void AlertView::show() {
    if (!isShowing()) {
        showPanel();
    }
}

void AlertView::buttonPressed(size_t index) {
    // Hiding drops the stack's reference, and the delegate may drop its own.
    auto self = sharedView();
    const auto buttonIndex = static_cast<int64_t>(index);
    if (auto delegate = m_delegate.lock()) {
        delegate->clickedButton(*this, buttonIndex);
    }
    // If the delegate has already dismissed the alert in clickedButton(), this call finds it not
    // showing and returns, so the dismissal is not reported twice.
    dismissWithClickedButtonIndex(buttonIndex, true);
}

void AlertView::dismissWithClickedButtonIndex(int64_t index, bool animated) {
    (void)animated;
    if (!isShowing()) {
        return;
    }
    auto self = sharedView();
    if (auto delegate = m_delegate.lock()) {
        delegate->willDismiss(*this, index);
    }
    hidePanel();
    // Locked afresh, since the delegate may have gone away during willDismiss() or the hiding.
    if (auto delegate = m_delegate.lock()) {
        delegate->didDismiss(*this, index);
    }
}

} // namespace ui
