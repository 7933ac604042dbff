/*
 * Presents a set of actions as an alert or sheet and turns a tap on a button into a call of the
 * matching action's handler. The controller owns the actions, while its view, a private panel
 * subclass, holds copies of their titles, colours and enabled states. refreshPanel() pushes those
 * copies in the order of the actions, so an index means the same on both sides. A tap comes back
 * through the panel's buttonPressed() to pressAction(), which hides the alert before it runs the
 * handler.
 */
#include "platform/ui/AlertController.h"

#include "platform/foundation/Log.h"

namespace ui {

namespace {

// The panel of an alert controller: its buttons are the controller's actions.
class AlertControllerPanel : public AlertPanel {
public:
    AlertControllerPanel(AlertPanelStyle style, std::weak_ptr<Responder> owner)
        : AlertPanel(style), m_owner(std::move(owner)) {}

    void update(const std::string& title, const std::string& message, std::vector<AlertButtonSpec> buttons) {
        setContent(title, message, std::move(buttons));
    }
    void show() { showPanel(); }
    void hide() { hidePanel(); }

protected:
    void buttonPressed(size_t index) override {
        // The panel is the controller's own view, so a strong reference here would make a cycle
        // and neither would be freed. The cast holds because loadView() passes the controller
        // itself as the owner.
        if (auto owner = std::static_pointer_cast<AlertController>(m_owner.lock())) {
            owner->pressAction(index);
        }
    }

private:
    std::weak_ptr<Responder> m_owner;
};

AlertButtonRole roleFor(AlertActionStyle style) {
    switch (style) {
    case AlertActionStyle::Cancel:
        return AlertButtonRole::Cancel;
    case AlertActionStyle::Destructive:
        return AlertButtonRole::Destructive;
    case AlertActionStyle::Default:
        break;
    }
    return AlertButtonRole::Default;
}

} // namespace

std::shared_ptr<AlertAction> AlertAction::make(std::string title, AlertActionStyle style, Handler handler) {
    auto action = std::make_shared<AlertAction>();
    action->m_title = std::move(title);
    action->m_style = style;
    action->m_handler = std::move(handler);
    return action;
}

std::shared_ptr<AlertController> AlertController::make(std::optional<std::string> title,
                                                       std::optional<std::string> message, AlertControllerStyle style) {
    auto alert = std::make_shared<AlertController>(style);
    if (title) {
        alert->setTitle(std::move(*title));
    }
    if (message) {
        alert->m_message = std::move(*message);
    }
    return alert;
}

AlertController::AlertController(AlertControllerStyle style) : m_style(style) {}

// weak_from_this() needs a shared_ptr to own the controller already, as it does after make().
// Without one the panel's owner would be empty and taps would do nothing.
void AlertController::loadView() {
    setView(std::make_shared<AlertControllerPanel>(
        m_style == AlertControllerStyle::Alert ? AlertPanelStyle::Alert : AlertPanelStyle::Sheet, weak_from_this()));
    refreshPanel();
}

AlertPanel& AlertController::panel() {
    return static_cast<AlertPanel&>(*view());
}

void AlertController::setMessage(std::string message) {
    m_message = std::move(message);
    refreshPanel();
}

void AlertController::addAction(std::shared_ptr<AlertAction> action) {
    if (!action) {
        return;
    }
    if (action->style() == AlertActionStyle::Cancel) {
        for (const auto& a : m_actions) {
            if (a->style() == AlertActionStyle::Cancel) {
                fnd::log("AlertController: only one cancel action is allowed; the second is left out");
                return;
            }
        }
    }
    m_actions.push_back(std::move(action));
    refreshPanel();
}

void AlertController::refreshPanel() {
    // Before the view is loaded there is no panel to fill; loadView() calls this again once it has
    // set one.
    if (!isViewLoaded()) {
        return;
    }
    std::vector<AlertButtonSpec> buttons;
    for (const auto& a : m_actions) {
        buttons.push_back({ a->title(), roleFor(a->style()), a->titleTextColor(), a->isEnabled() });
    }
    static_cast<AlertControllerPanel&>(*view()).update(title(), m_message, std::move(buttons));
}

bool AlertController::pressAction(size_t index) {
    // The order of the tests matters: the index is checked before it is used, and the view is
    // known to be loaded before panel() dereferences it.
    if (index >= m_actions.size() || !m_actions[index]->isEnabled() || !isViewLoaded() || !panel().isShowing()) {
        return false;
    }
    // Hiding detaches the controller from its presenter, which may drop the last reference to it;
    // this one lasts until the handler has returned.
    auto self = sharedController();
    auto action = m_actions[index];
    hideFromAlertWindow(true, {});
    if (action->handler()) {
        auto handler = action->handler();
        handler(*action);
    }
    return true;
}

void AlertController::showInAlertWindow(bool animated, std::function<void()> completion) {
    auto self = sharedController();
    loadViewIfNeeded();
    // Setters such as AlertAction::setEnabled() do not notify the controller, so changes made to
    // actions since the last refresh reach the buttons here.
    refreshPanel();
    beginAppearanceTransition(true, animated);
    static_cast<AlertControllerPanel&>(*view()).show();
    endAppearanceTransition();
    if (completion) {
        completion();
    }
}

// Detaches and runs the completion even when the panel is not showing; the appearance calls are
// made just when there is a shown panel to hide.
void AlertController::hideFromAlertWindow(bool animated, std::function<void()> completion) {
    auto self = sharedController();
    detachFromPresenter();
    if (isViewLoaded() && panel().isShowing()) {
        beginAppearanceTransition(false, animated);
        static_cast<AlertControllerPanel&>(*view()).hide();
        endAppearanceTransition();
    }
    if (completion) {
        completion();
    }
}

} // namespace ui
