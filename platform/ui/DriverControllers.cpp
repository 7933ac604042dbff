/*
 * Finds the controller or alert on show, opens and closes screens, and works alerts, pickers and
 * links for a driving script. Lookups of screens and pickers start from controllerChain, which
 * lists controllers from a window's root to the topmost one, while alerts are read from AlertPanel
 * and are kept out of that chain. Actions call settle before they look, so that pending work is
 * done first; the const queries do not, so a caller that has just changed something must settle
 * itself. A failed action goes through fail with a reason, or passes on the false of the tap it
 * made.
 */
#include "platform/ui/AddressBook.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/AlertPanel.h"
#include "platform/ui/Application.h"
#include "platform/ui/Driver.h"
#include "platform/ui/ImagePickerController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PeoplePickerController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/ViewControllerRegistry.h"
#include "platform/ui/WebView.h"
#include "platform/ui/Window.h"

// The driver's view of controllers, alerts, pickers and web pages.

namespace ui {

namespace {

// Searches from the end of the chain, so the topmost match wins when two controllers of the type
// are stacked. The result is a bare pointer that owns nothing, and the chain passed in is often a
// temporary, so callers that use it after a tap take sharedController first.
template <class T>
T* findInChain(const std::vector<std::shared_ptr<ViewController>>& chain) {
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (auto* found = dynamic_cast<T*>(it->get())) {
            return found;
        }
    }
    return nullptr;
}

} // namespace

// Walks down from one window's root, following presented controllers and visible children. A
// navigation controller showing one screen gives two entries, the navigation controller and then
// the screen. The result is empty when no window qualifies.
std::vector<std::shared_ptr<ViewController>> Driver::controllerChain() const {
    std::vector<std::shared_ptr<ViewController>> chain;
    auto windows = Window::allWindows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const auto& window = *it;
        // Windows at alert level or above hold no screen a script can push over or go back from,
        // so they are passed over along with hidden and rootless ones.
        if (window->isHidden() || window->windowLevel() >= kWindowLevelAlert || !window->rootViewController()) {
            continue;
        }
        ViewController* c = window->rootViewController().get();
        while (c) {
            chain.push_back(c->sharedController());
            // A presented controller is followed only from a controller with no parent; a child's
            // is ignored here. An alert controller is not followed either, so the walk goes on to
            // the visible child and the screen under the alert stays the top one.
            ViewController* presented = c->parentViewController() ? nullptr : c->presentedViewController();
            if (presented && !dynamic_cast<AlertController*>(presented)) {
                c = presented;
            } else {
                c = c->visibleChild();
            }
        }
        // The first window that qualifies, counted from the end of the list, supplies the whole
        // chain; chains of several windows are never joined.
        break;
    }
    return chain;
}

std::shared_ptr<ViewController> Driver::topViewController() const {
    auto chain = controllerChain();
    return chain.empty() ? nullptr : chain.back();
}

std::string Driver::topControllerTitle() const {
    auto top = topViewController();
    if (!top) {
        return {};
    }
    // The controller's own title wins; the navigation item's is used only when that one is empty.
    return top->title().empty() ? top->navigationItem().title() : top->title();
}

bool Driver::push(const std::string& className) {
    return push(className, {});
}

bool Driver::push(const std::string& className, const std::vector<std::pair<std::string, std::string>>& values) {
    settle();
    std::string why;
    // The screen is made before the top is looked up, so an unknown class or bad value fails with
    // the registry's reason and nothing on screen has changed.
    auto screen = ViewControllerRegistry::make(className, values, &why);
    if (!screen) {
        return fail(why);
    }
    auto top = topViewController();
    if (!top) {
        return fail("no screen is shown to open " + className + " over");
    }
    // A screen inside a navigation stack gets the new one pushed there; otherwise it presents it.
    // Neither is animated, so no transition has to be waited out.
    if (NavigationController* stack = top->navigationController()) {
        stack->pushViewController(screen, false);
    } else {
        top->presentViewController(screen, false);
    }
    settle();
    return true;
}

bool Driver::showLaunchScreen() {
    settle();
    if (m_launchScreen) {
        // An earlier launch screen is hidden before the member is overwritten, since back can
        // reach only the latest one.
        m_launchScreen->setHidden(true);
    }
    m_launchScreen = Application::makeLaunchScreen();
    settle();
    return true;
}

bool Driver::back() {
    settle();
    // The launch screen lies over the controllers, so going back removes it alone and leaves the
    // screen beneath as it was.
    if (m_launchScreen) {
        m_launchScreen->setHidden(true);
        m_launchScreen.reset();
        settle();
        return true;
    }
    auto top = topViewController();
    if (!top) {
        return fail("no screen is shown");
    }
    NavigationController* stack = top->navigationController();
    // Popping needs a second screen on the stack and the top one to be the stack's own top.
    // Failing that, the top's presenter dismisses it, then the presenter of its whole stack. A
    // lone root screen that nobody presented has nowhere to go back to.
    if (stack && stack->viewControllers().size() > 1 && stack->topViewController() == top.get()) {
        stack->popViewController(false);
    } else if (ViewController* presenter = top->presentingViewController()) {
        presenter->dismissViewController(false);
    } else if (stack && stack->presentingViewController()) {
        stack->presentingViewController()->dismissViewController(false);
    } else {
        return fail("the top screen (" + top->typeName() + ") is the root of its window");
    }
    settle();
    return true;
}

std::optional<AlertInfo> Driver::currentAlert() const {
    auto panel = AlertPanel::topPanel();
    if (!panel) {
        return std::nullopt;
    }
    // The kind strings are matched by describeAlert in the script runner, so the two must change
    // together.
    return AlertInfo { panel->panelStyle() == AlertPanelStyle::Alert ? "alert" : "sheet", panel->alertTitle(),
                       panel->alertMessage(), panel->buttonTitles() };
}

bool Driver::pressAlertButton(size_t index) {
    settle();
    auto panel = AlertPanel::topPanel();
    if (!panel) {
        return fail("no alert is shown");
    }
    Button* button = panel->buttonAt(index);
    if (!button) {
        return fail("the alert has no button " + std::to_string(index));
    }
    return tap(*button);
}

bool Driver::pressAlertButton(const std::string& title) {
    settle();
    auto panel = AlertPanel::topPanel();
    if (!panel) {
        return fail("no alert is shown");
    }
    auto titles = panel->buttonTitles();
    for (size_t i = 0; i < titles.size(); ++i) {
        if (titles[i] == title) {
            // The first button with the title is pressed when several share it. The overload
            // settles and fetches the panel again before it taps.
            return pressAlertButton(i);
        }
    }
    return fail("the alert has no button \"" + title + "\"");
}

bool Driver::pickImage(size_t index) {
    settle();
    auto* picker = findInChain<ImagePickerController>(controllerChain());
    if (!picker) {
        return fail("no image picker is shown");
    }
    // The tap may dismiss the picker and let go of it, yet its members are read afterwards, so a
    // shared reference is held until the end.
    auto keep = picker->sharedController();
    View* target = picker->viewForImage(index);
    if (!target) {
        return fail("the image picker shows no picture " + std::to_string(index));
    }
    if (!tap(*target)) {
        return false;
    }
    // The edit screen's button can be looked up only once the push to that screen has had its
    // time.
    advance(kPushTransitionSeconds);
    if (picker->allowsEditing()) {
        View* choose = picker->chooseButton();
        if (!choose) {
            return fail("the image picker shows no edit screen");
        }
        if (!tap(*choose)) {
            return false;
        }
    }
    advance(kPresentTransitionSeconds);
    return true;
}

bool Driver::cancelImagePicker() {
    settle();
    auto* picker = findInChain<ImagePickerController>(controllerChain());
    if (!picker) {
        return fail("no image picker is shown");
    }
    picker->cancel();
    advance(kPresentTransitionSeconds);
    return true;
}

bool Driver::pickPerson(const std::string& displayName, size_t phoneIndex) {
    settle();
    auto* picker = findInChain<PeoplePickerController>(controllerChain());
    if (!picker) {
        return fail("no people picker is shown");
    }
    auto keep = picker->sharedController();
    const auto& contacts = picker->contacts();
    // The size of the list stands for "not found", so a missing name and a contact without a row
    // end in the same failure.
    size_t index = contacts.size();
    for (size_t i = 0; i < contacts.size(); ++i) {
        if (contacts[i].displayName() == displayName) {
            index = i;
            break;
        }
    }
    View* row = index < contacts.size() ? picker->rowForContact(index) : nullptr;
    if (!row) {
        return fail("the people picker shows no contact \"" + displayName + "\"");
    }
    if (!tap(*row)) {
        return false;
    }
    // The phone rows come with the contact's own page, so the push transition is let through
    // before one is asked for.
    advance(kPushTransitionSeconds);
    View* phone = picker->rowForPhone(phoneIndex);
    if (!phone) {
        return fail("the contact has no phone value " + std::to_string(phoneIndex));
    }
    if (!tap(*phone)) {
        return false;
    }
    advance(kPresentTransitionSeconds);
    return true;
}

bool Driver::cancelPeoplePicker() {
    settle();
    auto* picker = findInChain<PeoplePickerController>(controllerChain());
    if (!picker) {
        return fail("no people picker is shown");
    }
    auto keep = picker->sharedController();
    // The bar's first right item is tapped as a user would; a picker without one is cancelled
    // directly.
    auto* cancel = picker->navigationBar().rightItemViews().empty()
                       ? nullptr
                       : picker->navigationBar().rightItemViews().front().get();
    if (cancel) {
        if (!tap(*cancel)) {
            return false;
        }
    } else {
        picker->cancel();
    }
    advance(kPresentTransitionSeconds);
    return true;
}

void Driver::setContactsAccess(AddressBookAuthorization status, bool grantNextRequest) {
    AddressBook::setAuthorizationStatus(status);
    AddressBook::setAccessAnswer(grantNextRequest);
}

bool Driver::tapLink(WebView& webView, const std::string& linkText) {
    settle();
    // The link is found by its text and activated inside the web view, so no touch point is worked
    // out as a tap would need.
    if (!webView.activateLink(linkText)) {
        return fail("the page has no link \"" + linkText + "\"");
    }
    settle();
    return true;
}

} // namespace ui
