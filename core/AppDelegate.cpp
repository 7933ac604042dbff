#include "core/AppDelegate.h"

#include "net/Reachability.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Window.h"

std::shared_ptr<AppDelegate> AppDelegate::shared() {
    ui::Application& application = ui::Application::shared();
    if (auto session = std::dynamic_pointer_cast<AppDelegate>(application.delegate())) {
        return session;
    }
    if (!application.delegate()) {
        auto session = std::make_shared<AppDelegate>();
        application.setDelegate(session);
        return session;
    }
    // Another delegate (a test host): the session still has to exist, but it must not
    // push that delegate aside.
    static std::shared_ptr<AppDelegate> detached = [] {
        fnd::log("AppDelegate: the application has another delegate; the session is kept apart");
        return std::make_shared<AppDelegate>();
    }();
    return detached;
}
