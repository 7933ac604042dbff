#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/HcHTTPRequest.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

// An empty screen that the dialog is presented from.
class HcAutorotatingViewController : public ui::ViewController {};

// The HTTP client's own login sheet: asks for a user name, a password and, for NTLM, a
// domain when a server (401) or a proxy (407) wants credentials, then retries every
// waiting request that needs the same ones.
//
// Design notes:
//  1. At most one dialog is on screen; requests that ask meanwhile wait in a list, and
//     the next one gets its dialog on the turn of the main loop after the first closed.
//  2. Login and Cancel deal with every waiting request of the same kind, host, port,
//     scheme and realm, the dialog's own request last.
//  3. The footer says whether the password travels in the clear: Basic over plain HTTP,
//     to the server or, for a proxy dialog, to the proxy.
//  4. install() makes the HTTP client show this dialog; without it no dialog is shown.
//     Main thread only.
//  5. On a phone the sheet turns with the device by itself (its host allows every
//     orientation whatever the application's screens do): the prompt shows only while
//     the device is upright or upside down. On a tablet it is a form sheet with a taller
//     header and does not turn.
//  6. When the dialog goes away it stops observing, ends the orientation notifications it
//     started, and takes its hidden host's view out of the window.
class HcAuthenticationDialog : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    enum Type : int32_t { ServerCredentials = 0, ProxyCredentials = 1 };

    static void install();
    static void presentAuthenticationDialogForRequest(const HcRequestPtr& request);
    // Closes the dialog on screen ("+dismiss").
    static void dismissCurrent();
    static std::shared_ptr<HcAuthenticationDialog> current();
    static std::vector<HcRequestPtr> waitingRequests();
    static std::shared_ptr<ui::ViewController> presentingController();

    HcAuthenticationDialog(HcRequestPtr request, Type type);
    ~HcAuthenticationDialog() override;

    void dismiss();
    const HcRequestPtr& request() const { return m_request; }
    Type type() const { return m_type; }
    const std::shared_ptr<ui::TableView>& tableView() const { return m_tableView; }
    const std::shared_ptr<ui::NavigationBar>& navigationBar() const { return m_bar; }
    // The line above the title ("Login to this secure server.").
    std::string prompt() const;
    std::shared_ptr<ui::TextField> usernameField();
    std::shared_ptr<ui::TextField> passwordField();
    std::shared_ptr<ui::TextField> domainField();

    std::vector<HcRequestPtr> requestsRequiringTheseCredentials() const;
    void loginWithCredentialsFromDialog();
    void cancelAuthenticationFromDialog();
    void show();
    void showTitle();

    // The form.
    int64_t numberOfSectionsInTableView(ui::TableView&) override;
    int64_t numberOfRowsInSection(ui::TableView&, int64_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView&, const ui::IndexPath& path) override;
    std::optional<std::string> titleForHeaderInSection(ui::TableView&, int64_t section) override;
    std::optional<std::string> titleForFooterInSection(ui::TableView&, int64_t section) override;
    std::optional<double> heightForHeaderInSection(ui::TableView&, int64_t section) override;
    std::optional<double> heightForFooterInSection(ui::TableView&, int64_t section) override;

    void viewDidDisappear(bool animated) override;

    // Whether this dialog switched the device's orientation notifications on.
    bool didEnableRotationNotifications() const { return m_didEnableRotationNotifications; }
    // The device turned: the title line again, then the view turned to the interface's
    // orientation in an animation of kRotationSeconds.
    void orientationChanged();
    static constexpr double kRotationSeconds = 0.3;

private:
    static void presentNextDialog();
    // The view is gone: the next waiting request may have its dialog.
    void closed();
    bool usesNTLM() const;
    std::shared_ptr<ui::TextField> textFieldInRow(int64_t row, int64_t section);
    void keyboardWillShow(const fnd::Notification& notification);

    HcRequestPtr m_request;
    Type m_type;
    std::shared_ptr<ui::TableView> m_tableView;
    std::shared_ptr<ui::NavigationBar> m_bar;
    std::shared_ptr<ui::Label> m_prompt;
    std::map<std::pair<int64_t, int64_t>, std::shared_ptr<ui::TableViewCell>> m_cells; // by (section, row)
    std::optional<fnd::NotificationCenter::Token> m_keyboardObserver;
    std::optional<fnd::NotificationCenter::Token> m_orientationObserver;
    bool m_didEnableRotationNotifications { false };
};
