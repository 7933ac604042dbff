#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/AlertPanel.h"
#include "platform/ui/ViewController.h"

namespace ui {

// The platform's numbering.
enum class AlertControllerStyle { ActionSheet = 0, Alert = 1 };
enum class AlertActionStyle { Default = 0, Cancel = 1, Destructive = 2 };

// One choice of an alert controller: a title, a style and a handler run after the
// choice has closed the alert.
class AlertAction {
public:
    using Handler = std::function<void(AlertAction&)>;
    static std::shared_ptr<AlertAction> make(std::string title, AlertActionStyle style, Handler handler = {});

    const std::string& title() const { return m_title; }
    AlertActionStyle style() const { return m_style; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    // The colour of the action's title (the tint colour, or red for destructive
    // actions, when unset).
    const std::optional<Color>& titleTextColor() const { return m_titleColor; }
    void setTitleTextColor(std::optional<Color> color) { m_titleColor = std::move(color); }
    const Handler& handler() const { return m_handler; }

private:
    std::string m_title;
    AlertActionStyle m_style { AlertActionStyle::Default };
    Handler m_handler;
    std::optional<Color> m_titleColor;
    bool m_enabled { true };
};

// An alert or action sheet presented like a controller: presentViewController shows it in
// the alert window over the presenting screen, which stays on screen without appearance
// calls. Actions are numbered in the order added (the driver's index); at most one may
// be a cancel action (a second one is refused). A tap on an enabled action ends the
// presentation at once, then runs the action's handler, so the handler may present
// something new from the same screen.
class AlertController : public ViewController {
public:
    static std::shared_ptr<AlertController> make(std::optional<std::string> title, std::optional<std::string> message,
                                                 AlertControllerStyle style);
    explicit AlertController(AlertControllerStyle style = AlertControllerStyle::Alert);

    AlertControllerStyle preferredStyle() const { return m_style; }
    const std::string& message() const { return m_message; }
    void setMessage(std::string message);
    void addAction(std::shared_ptr<AlertAction> action);
    const std::vector<std::shared_ptr<AlertAction>>& actions() const { return m_actions; }

    AlertPanel& panel();
    // Acts as a tap on the action of that index; false when there is none, it is disabled
    // or the alert is not shown.
    bool pressAction(size_t index);

    void loadView() override;

private:
    friend class ViewController;
    void showInAlertWindow(bool animated, std::function<void()> completion);
    void hideFromAlertWindow(bool animated, std::function<void()> completion);
    void refreshPanel();

    AlertControllerStyle m_style;
    std::string m_message;
    std::vector<std::shared_ptr<AlertAction>> m_actions;
};

} // namespace ui
