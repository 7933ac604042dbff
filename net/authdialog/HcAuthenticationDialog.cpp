/*
 * Asks the user for the login of a server or proxy, one sheet at a time. install() registers the
 * presenter with HcHTTPRequest, and a request that comes while a sheet is up waits in the shared
 * DialogState. Login or Cancel answers the dialog's own request together with the waiting ones
 * that the same credentials fit, takes those off the list and dismisses the sheet. closed() then
 * frees the current slot and queues the next dialog. The shared state has no lock, so it must be
 * used on the main thread, like the views.
 */
#include "net/authdialog/HcAuthenticationDialog.h"

#include <algorithm>
#include <cmath>

#include "platform/device/Device.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/Application.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewAnimation.h"
#include "platform/ui/Window.h"

namespace {

// What the dialogs share. current keeps the dialog on screen alive, waiting holds requests in
// order of arrival, and host is the hidden controller that presents the sheets, made once and used
// again.
struct DialogState {
    std::shared_ptr<HcAuthenticationDialog> current;
    std::vector<HcRequestPtr> waiting;
    std::shared_ptr<HcAutorotatingViewController> host;
};

DialogState& dialogState() {
    // Never deleted, so a dialog destroyed while the program exits can still reach it.
    static auto* state = new DialogState();
    return *state;
}

constexpr double kPromptHeight = 20;
constexpr double kBarHeight = 44;

bool onTablet() {
    return dev::userInterfaceIdiom() == dev::UserInterfaceIdiom::Pad;
}

std::optional<std::string> hostOf(const HcRequestPtr& request) {
    auto url = request->url();
    return url ? url->host() : std::nullopt;
}

} // namespace

void HcAuthenticationDialog::install() {
    HcHTTPRequest::setAuthenticationDialogPresenter(
        [](const HcRequestPtr& request) { presentAuthenticationDialogForRequest(request); });
}

std::shared_ptr<HcAuthenticationDialog> HcAuthenticationDialog::current() {
    return dialogState().current;
}

std::vector<HcRequestPtr> HcAuthenticationDialog::waitingRequests() {
    return dialogState().waiting;
}

// Gives the controller that sheets are presented from. Its view has to be in a window for that,
// yet has no size and takes no touches, so the app's own screen is unaffected. The window is
// checked at each call because a dialog's destructor takes the view out again. With no window open
// the host is returned unattached.
std::shared_ptr<ui::ViewController> HcAuthenticationDialog::presentingController() {
    auto& state = dialogState();
    auto windows = ui::Application::shared().windows();
    if (!state.host) {
        state.host = std::make_shared<HcAutorotatingViewController>();
    }
    const auto& view = state.host->view();
    if (!view->window() && !windows.empty()) {
        view->setFrame({ 0, 0, 0, 0 });
        view->setUserInteractionEnabled(false);
        windows.front()->addSubview(view);
    }
    return state.host;
}

void HcAuthenticationDialog::presentAuthenticationDialogForRequest(const HcRequestPtr& request) {
    auto& state = dialogState();
    if (state.current) {
        state.waiting.push_back(request);
        return;
    }
    auto dialog = std::make_shared<HcAuthenticationDialog>(
        request, request->authenticationNeeded() == 2 ? ProxyCredentials : ServerCredentials);
    // Set before show(), so a request that arrives while the sheet is being put up waits instead
    // of opening a second one.
    state.current = dialog;
    dialog->show();
}

void HcAuthenticationDialog::presentNextDialog() {
    auto& state = dialogState();
    // This call was queued, and another request may have opened a dialog in the meantime. Nothing
    // is lost by returning: closing that dialog queues this call again.
    if (state.current || state.waiting.empty()) {
        return;
    }
    // Taken off the list before it is shown. Left there, it would match its own dialog and be
    // answered twice.
    HcRequestPtr next = state.waiting.front();
    state.waiting.erase(state.waiting.begin());
    presentAuthenticationDialogForRequest(next);
}

void HcAuthenticationDialog::dismissCurrent() {
    if (auto dialog = dialogState().current) {
        dialog->dismiss();
    }
}

HcAuthenticationDialog::HcAuthenticationDialog(HcRequestPtr request, Type type)
    : m_request(std::move(request)), m_type(type) {}

HcAuthenticationDialog::~HcAuthenticationDialog() {
    auto& center = fnd::NotificationCenter::defaultCenter();
    if (m_keyboardObserver) {
        center.removeObserver(*m_keyboardObserver);
    }
    if (m_orientationObserver) {
        center.removeObserver(*m_orientationObserver);
    }
    // Ended only if this dialog began them, so that notifications someone else had turned on keep
    // coming.
    if (m_didEnableRotationNotifications) {
        dev::endGeneratingDeviceOrientationNotifications();
    }
    // The hidden host leaves the window with the dialog; the next dialog puts it back.
    auto& state = dialogState();
    // If a newer dialog already holds the slot, the host's view is presenting it and has to stay.
    if (state.host && state.host->isViewLoaded() && (!state.current || state.current.get() == this)) {
        state.host->view()->removeFromSuperview();
    }
}

void HcAuthenticationDialog::dismiss() {
    // The dialog must outlive the animation, as its completion calls closed(). With no presenter
    // there is nothing to animate and the slot is freed at once.
    auto keep = std::static_pointer_cast<HcAuthenticationDialog>(sharedController());
    if (auto* presenting = presentingViewController()) {
        presenting->dismissViewController(true, [keep] { keep->closed(); });
    } else {
        closed();
    }
}

void HcAuthenticationDialog::viewDidDisappear(bool animated) {
    ui::ViewController::viewDidDisappear(animated);
    // Covers a sheet that goes away by some way other than dismiss(). After dismiss() both calls
    // may come, which closed() allows for.
    closed();
}

// May be called more than once for a dialog: only the call that still finds it in the current slot
// does anything, so the next dialog is queued once.
void HcAuthenticationDialog::closed() {
    auto& state = dialogState();
    if (state.current.get() == this) {
        auto keep = state.current; // this dialog lives until its call is over
        state.current.reset();
        // Left to a later turn of the main queue, so that this sheet's dismissal is over before
        // the next one is presented.
        fnd::DispatchQueue::main()->async([] { presentNextDialog(); });
    }
}

// Decides whether the form has a second section for the domain, and whether the login sets one.
bool HcAuthenticationDialog::usesNTLM() const {
    auto scheme =
        m_type == ProxyCredentials ? m_request->proxyAuthenticationScheme() : m_request->authenticationScheme();
    return scheme == std::string(HcAuthenticationSchemeNTLM);
}

std::string HcAuthenticationDialog::prompt() const {
    return m_prompt ? m_prompt->text() : std::string();
}

// ---- Showing ------------------------------------------------------------------------------

void HcAuthenticationDialog::showTitle() {
    auto orientation = dev::deviceOrientation();
    // Only the two portrait readings count as upright. With any other value the prompt is hidden
    // and its height goes to the table.
    const bool upright =
        orientation == dev::DeviceOrientation::Portrait || orientation == dev::DeviceOrientation::PortraitUpsideDown;
    m_prompt->setText(!upright                     ? ""
                      : m_type == ProxyCredentials ? "Login to this secure proxy server."
                                                   : "Login to this secure server.");
    m_prompt->setHidden(!upright);
    // The prompt stands in the bar's top band, in front of the bar: the bar's background
    // reaches up over whatever is above it. Both keep clear of the status bar where the
    // sheet reaches under it (upright, until a turn moves the sheet below it), so that
    // the prompt is not written over the status bar's text.
    const ui::Rect bounds = view()->bounds();
    double statusBand = 0;
    if (upright && !onTablet() && view()->window()) {
        const ui::Rect statusBar = ui::Application::shared().statusBarFrame();
        const ui::Rect onScreen = view()->convertRect(bounds, nullptr);
        // How far the status bar reaches into the sheet, in screen coordinates. With a status bar
        // 20 high and the sheet's top at 0 the band is 20: the prompt lies at 20, the bar at 40
        // and the table starts at 84. With the sheet's top at 20 the band is 0 and they move up to
        // 0, 20 and 64.
        statusBand = std::clamp(statusBar.maxY() - onScreen.minY(), 0.0, statusBar.height());
    }
    const double promptHeight = upright ? kPromptHeight : 0;
    m_prompt->setFrame({ 0, statusBand, bounds.width(), promptHeight });
    m_bar->setFrame({ 0, statusBand + promptHeight, bounds.width(), kBarHeight });
    double top = statusBand + promptHeight + kBarHeight;
    // Before layout the sheet may be lower than its bars; the height then stays at 0 instead of
    // going negative.
    m_tableView->setFrame({ 0, top, bounds.width(), std::max(0.0, bounds.height() - top) });
}

namespace {

// The screen less the status bar, in the screen's upright coordinates.
ui::Rect applicationFrame() {
    ui::Rect screen = ui::Screen::main().bounds();
    ui::Rect bar = ui::Application::shared().statusBarFrame();
    auto orientation = ui::Application::shared().statusBarOrientation();
    // In upright coordinates a landscape status bar is a strip down the side, so its width is what
    // is lost: a screen of 320 by 480 with a strip 20 wide leaves 300 by 480, starting at x 20.
    if (orientation == ui::InterfaceOrientation::LandscapeLeft ||
        orientation == ui::InterfaceOrientation::LandscapeRight) {
        return { bar.width(), 0, screen.width() - bar.width(), screen.height() };
    }
    return { 0, bar.height(), screen.width(), screen.height() - bar.height() };
}

} // namespace

// Turns the sheet to match the status bar. The size is set first, with no transform, and then only
// the angle and the centre are animated.
void HcAuthenticationDialog::orientationChanged() {
    if (!isViewLoaded() || !m_prompt) {
        return;
    }
    auto orientation = ui::Application::shared().statusBarOrientation();
    double angle = 0;
    bool sideways = false;
    switch (orientation) {
    case ui::InterfaceOrientation::PortraitUpsideDown:
        angle = M_PI;
        break;
    case ui::InterfaceOrientation::LandscapeRight:
        angle = M_PI / 2;
        sideways = true;
        break;
    case ui::InterfaceOrientation::LandscapeLeft:
        angle = -M_PI / 2;
        sideways = true;
        break;
    default:
        break;
    }
    const auto& root = view();
    const ui::Rect frame = applicationFrame();
    // A view's frame can be set reliably only under the identity transform. The old transform is
    // put back afterwards so that the animation starts from the angle now on screen.
    const ui::AffineTransform previous = root->transform();
    root->setTransform(ui::AffineTransform::identity());
    ui::Size size = frame.size;
    if (sideways) {
        // The size is given as before the turn: 300 by 480 becomes 480 by 300, which covers 300 by
        // 480 again once turned by a quarter.
        std::swap(size.width, size.height);
    }
    root->setFrame({ 0, 0, size.width, size.height });
    root->setTransform(previous);
    // Weak, so a pending animation does not keep the view of a closed dialog alive.
    std::weak_ptr<ui::View> weakRoot = root;
    ui::ViewAnimation::animate(kRotationSeconds, [weakRoot, angle, frame] {
        if (auto turned = weakRoot.lock()) {
            turned->setTransform(ui::AffineTransform::rotation(angle));
            // Moved by its centre: a frame set on a turned view would resize its bounds.
            ui::Rect now = turned->frame();
            // The frame of the turned view is the box around it, so half of it leads from the
            // corner to the centre: a box 300 wide at x 20 has its centre at x 170.
            turned->setCenter({ frame.x() + now.width() / 2, frame.y() + now.height() / 2 });
        }
    });
    // The sheet's width and height have changed, so the bars and the table are laid out again.
    showTitle();
}

// Builds the form from scratch, adds the observers and presents the sheet. The bar, the prompt and
// the table must exist before showTitle() is called, since it places all three.
void HcAuthenticationDialog::show() {
    const auto& root = view();
    // Loops over a copy, because removing a view changes the list of subviews.
    for (const auto& sub : std::vector<std::shared_ptr<ui::View>>(root->subviews())) {
        sub->removeFromSuperview();
    }
    root->setBackgroundColor(ui::Color::whiteColor());
    m_bar = ui::NavigationBar::make();
    m_bar->setAutoresizingMask(ui::kAutoresizingFlexibleWidth);
    root->addSubview(m_bar);
    m_prompt = ui::Label::make();
    m_prompt->setTextAlignment(ui::TextAlignment::Center);
    m_prompt->setFont(ui::Font::systemFont(13));
    m_prompt->setAutoresizingMask(ui::kAutoresizingFlexibleWidth);
    root->addSubview(m_prompt);

    auto item = std::make_shared<ui::NavigationItem>();
    item->setTitle(m_type == ProxyCredentials ? m_request->proxyHost().value_or("") : hostOf(m_request).value_or(""));
    // The bar holds the button actions and the dialog holds the bar, so a strong pointer in them
    // would keep the dialog alive for good. The observers below use the same weak pointer.
    std::weak_ptr<HcAuthenticationDialog> weak = std::static_pointer_cast<HcAuthenticationDialog>(sharedController());
    item->setLeftBarButtonItem(ui::BarButtonItem::makeWithSystemItem(ui::BarButtonSystemItem::Cancel, [weak](auto&) {
        if (auto dialog = weak.lock()) {
            dialog->cancelAuthenticationFromDialog();
        }
    }));
    item->setRightBarButtonItem(ui::BarButtonItem::makeWithTitle("Login", ui::BarButtonItemStyle::Done, [weak](auto&) {
        if (auto dialog = weak.lock()) {
            dialog->loginWithCredentialsFromDialog();
        }
    }));
    m_bar->setItems({ item });

    m_tableView = ui::TableView::make({}, ui::TableViewStyle::Grouped);
    m_tableView->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    auto self = std::static_pointer_cast<HcAuthenticationDialog>(sharedController());
    m_tableView->setDataSource(self);
    m_tableView->setDelegate(self);
    root->addSubview(m_tableView);
    showTitle();
    m_tableView->reloadData();

    // The check for an existing observer keeps a second show() from adding another.
    if (!m_keyboardObserver && !onTablet()) {
        m_keyboardObserver = fnd::NotificationCenter::defaultCenter().addObserver(
            ui::kKeyboardWillShowNotification, nullptr, [weak](const fnd::Notification& notification) {
                if (auto dialog = weak.lock()) {
                    dialog->keyboardWillShow(notification);
                }
            });
    }
    // A tablet shows the form as a sheet in the middle of the screen and needs no turning here;
    // elsewhere the dialog follows the device's orientation itself.
    if (onTablet()) {
        setModalPresentationStyle(ModalPresentationStyle::FormSheet);
    } else if (!m_orientationObserver) {
        // Turned on only if they were off, and remembered, so that the destructor ends just what
        // was begun here.
        if (!dev::isGeneratingDeviceOrientationNotifications()) {
            dev::beginGeneratingDeviceOrientationNotifications();
            m_didEnableRotationNotifications = true;
        }
        m_orientationObserver = fnd::NotificationCenter::defaultCenter().addObserver(
            dev::kDeviceOrientationDidChangeNotification, nullptr, [weak](const fnd::Notification&) {
                if (auto dialog = weak.lock()) {
                    dialog->orientationChanged();
                }
            });
    }
    auto presenter = presentingController();
    presenter->presentViewController(self, true);
    showTitle(); // where the sheet now lies, under the status bar or not
    // After presenting, because a field can take the keyboard only once it is in a window.
    if (auto field = usernameField()) {
        field->becomeFirstResponder();
    }
}

void HcAuthenticationDialog::keyboardWillShow(const fnd::Notification& notification) {
    if (const auto* frame = notification.info<ui::Rect>(ui::kKeyboardFrameEndKey); frame && m_tableView) {
        ui::EdgeInsets inset = m_tableView->contentInset();
        // Room as high as the keyboard is added below the rows, so the last one can be scrolled
        // clear of it. If the notification carries no frame the inset stays as it is.
        inset.bottom = frame->height();
        m_tableView->setContentInset(inset);
        m_tableView->setScrollIndicatorInsets(inset);
    }
}

// ---- The form -----------------------------------------------------------------------------

int64_t HcAuthenticationDialog::numberOfSectionsInTableView(ui::TableView&) {
    // Section 0 holds user and password; section 1, with the domain alone, exists for NTLM only.
    return usesNTLM() ? 2 : 1;
}

int64_t HcAuthenticationDialog::numberOfRowsInSection(ui::TableView&, int64_t section) {
    return section == 0 ? 2 : 1;
}

std::shared_ptr<ui::TableViewCell> HcAuthenticationDialog::cellForRowAtIndexPath(ui::TableView& table,
                                                                                 const ui::IndexPath& path) {
    // Cells are kept here by section and row and are not recycled, because the typed text lives in
    // their fields: a recycled cell would lose it or show it in another row. The reference points
    // into the map, so assigning to cell below also stores it.
    auto& cell = m_cells[{ path.section, path.row }];
    if (cell) {
        return cell;
    }
    cell = ui::TableViewCell::make();
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    const ui::Rect bounds = cell->contentView().bounds();
    // The text starts where the section's title and the separators do.
    const double left = table.separatorInset().left;
    // Leaves 10 at the right, top and bottom. In a cell of 320 by 44 with a left inset of 15 the
    // field is 295 by 24; the limits at 0 keep a very small cell from giving a negative size.
    auto field = ui::TextField::make(
        { left, 10, std::max(0.0, bounds.width() - left - 10), std::max(0.0, bounds.height() - 20) });
    field->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    if (path.section == 0 && path.row == 0) {
        field->setPlaceholder("User");
    } else if (path.section == 0) {
        field->setPlaceholder("Password");
        field->setSecureTextEntry(true);
    } else {
        field->setPlaceholder("Domain");
    }
    field->setAccessibilityLabel(field->placeholder());
    cell->contentView().addSubview(field);
    return cell;
}

std::optional<std::string> HcAuthenticationDialog::titleForHeaderInSection(ui::TableView&, int64_t section) {
    if (section != 0) {
        return std::nullopt;
    }
    return m_type == ProxyCredentials ? m_request->proxyAuthenticationRealm() : m_request->authenticationRealm();
}

std::optional<std::string> HcAuthenticationDialog::titleForFooterInSection(ui::TableView& table, int64_t section) {
    // The note belongs under the whole form, so it goes to the last section: the domain's under
    // NTLM, otherwise the only one.
    if (section != numberOfSectionsInTableView(table) - 1) {
        return std::nullopt;
    }
    // A proxy dialog judges the way to the proxy: plain unless it is reached over TLS.
    bool basic;
    bool secure;
    if (m_type == ProxyCredentials) {
        basic = m_request->proxyAuthenticationScheme() == std::string(HcAuthenticationSchemeBasic);
        secure = m_request->proxyType() == std::string(HcProxyTypeHTTPS);
    } else {
        auto url = m_request->url();
        basic = m_request->authenticationScheme() == std::string(HcAuthenticationSchemeBasic);
        // The scheme is lowered first, so HTTPS in capitals counts too. A request without a URL
        // counts as plain.
        secure = url && pnet::toLower(url->scheme()) == "https";
    }
    // Both conditions are needed for the first text: Basic over http gives it, while Basic over
    // https, or another scheme over http, gives the second.
    return basic && !secure ? "Password will be sent in the clear." : "Password will be sent securely.";
}

std::optional<double> HcAuthenticationDialog::heightForHeaderInSection(ui::TableView&, int64_t section) {
    if (section != 0) {
        return 0.0;
    }
    return onTablet() ? 54.0 : 30.0;
}

std::optional<double> HcAuthenticationDialog::heightForFooterInSection(ui::TableView& table, int64_t section) {
    // Room is made only where titleForFooterInSection gives a text: with two sections the first
    // gets 0 and the second 30.
    return section == numberOfSectionsInTableView(table) - 1 ? 30.0 : 0.0;
}

// Goes through cellForRowAtIndexPath, which makes the cell if the table has not asked for it yet,
// so a field is found even when its row is off screen. The section check is what makes
// domainField() null without NTLM.
std::shared_ptr<ui::TextField> HcAuthenticationDialog::textFieldInRow(int64_t row, int64_t section) {
    if (!m_tableView || section >= numberOfSectionsInTableView(*m_tableView)) {
        return nullptr;
    }
    auto cell = cellForRowAtIndexPath(*m_tableView, ui::IndexPath::forRow(row, section));
    const auto& subviews = cell->contentView().subviews();
    return subviews.empty() ? nullptr : std::dynamic_pointer_cast<ui::TextField>(subviews.front());
}

std::shared_ptr<ui::TextField> HcAuthenticationDialog::usernameField() {
    return textFieldInRow(0, 0);
}

std::shared_ptr<ui::TextField> HcAuthenticationDialog::passwordField() {
    return textFieldInRow(1, 0);
}

std::shared_ptr<ui::TextField> HcAuthenticationDialog::domainField() {
    return textFieldInRow(0, 1);
}

// ---- Answers ------------------------------------------------------------------------------

std::vector<HcRequestPtr> HcAuthenticationDialog::requestsRequiringTheseCredentials() const {
    // A list of its own, so the callers can erase from the waiting list while they walk through
    // this one.
    std::vector<HcRequestPtr> matching;
    auto url = m_request->url();
    auto realm = m_request->authenticationRealm();
    for (const auto& other : dialogState().waiting) {
        auto otherURL = other->url();
        if (other->authenticationNeeded() != m_request->authenticationNeeded() || !url || !otherURL) {
            continue;
        }
        bool samePort = url->port() == otherURL->port();
        // One login is shared only where host, port, scheme and realm all agree; http and https on
        // the same host are asked for separately.
        if (url->host() != otherURL->host() || !samePort || url->scheme() != otherURL->scheme() ||
            other->authenticationRealm() != realm) {
            continue;
        }
        matching.push_back(other);
    }
    // The dialog's own request is not on the waiting list, so it is added here, last. Without a
    // URL it is the only one returned.
    matching.push_back(m_request);
    return matching;
}

void HcAuthenticationDialog::loginWithCredentialsFromDialog() {
    // Keeps the dialog alive to the end of the call, whatever the retries and the dismissal
    // release.
    auto keep = std::static_pointer_cast<HcAuthenticationDialog>(sharedController());
    auto user = usernameField() ? usernameField()->text() : std::string();
    auto password = passwordField() ? passwordField()->text() : std::string();
    auto domainInput = domainField();
    // Stays unset without NTLM, so a domain the request already has is not overwritten. Under NTLM
    // an empty field does set an empty domain.
    std::optional<std::string> domain;
    if (usesNTLM()) {
        domain = domainInput ? domainInput->text() : std::string();
    }
    auto& waiting = dialogState().waiting;
    for (const auto& request : requestsRequiringTheseCredentials()) {
        if (m_type == ProxyCredentials) {
            request->setProxyUsername(user);
            request->setProxyPassword(password);
            if (domain) {
                request->setProxyDomain(domain);
            }
        } else {
            request->setUsername(user);
            request->setPassword(password);
            if (domain) {
                request->setDomain(domain);
            }
        }
        // Only after the credentials are set, since the retry uses them. The request then leaves
        // the waiting list, or the next dialog would ask for it again; for the dialog's own
        // request the erase finds nothing.
        request->retryUsingSuppliedCredentials();
        waiting.erase(std::remove(waiting.begin(), waiting.end(), request), waiting.end());
    }
    // Last, because closing leads to the next dialog, which should find only requests still
    // without an answer.
    dismiss();
}

void HcAuthenticationDialog::cancelAuthenticationFromDialog() {
    auto keep = std::static_pointer_cast<HcAuthenticationDialog>(sharedController());
    auto& waiting = dialogState().waiting;
    // One Cancel refuses the whole group that one login would have served, so the user is not
    // asked again for the same realm by those already waiting.
    for (const auto& request : requestsRequiringTheseCredentials()) {
        request->cancelAuthentication();
        waiting.erase(std::remove(waiting.begin(), waiting.end(), request), waiting.end());
    }
    dismiss();
}
