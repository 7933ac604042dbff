/*
 * Loads the stocked packages from the server or the database and carries one confirmed action from
 * the alert to its answer. Both sources end in showPackages, which the derived screen implements.
 * For actions, confirmAction stores a pending code, clickedButton sends it and moves it to the
 * sent set, and takeOwnAnswer removes it when the matching answer arrives. Notification handlers
 * and timers that need the screen hold it weakly, so it can go away while a request is open.
 */
#include "screens/wallet/KQStockListController.h"

#include "screens/home/KQProgressView.h"

#include "core/AppDelegate.h"
#include "core/KQDatabaseOperation.h"
#include "core/KQHttpRequest.h"
#include "core/KQServerInterface.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

KQStockListController::~KQStockListController() {
    auto& center = fnd::NotificationCenter::defaultCenter();
    for (auto token : m_observers) {
        center.removeObserver(token);
    }
    // Kept apart from m_observers because it can also be removed earlier, by
    // stopObservingSurplusList.
    if (m_surplusObserver) {
        center.removeObserver(*m_surplusObserver);
    }
}

fnd::NotificationCenter::Token KQStockListController::observe(const std::string& name,
                                                              std::function<void(const fnd::Notification&)> handler) {
    auto token = fnd::NotificationCenter::defaultCenter().addObserver(std::weak_ptr<void>(sharedController()), name,
                                                                      nullptr, std::move(handler));
    m_observers.push_back(token);
    return token;
}

void KQStockListController::loadPackages() {
    // The offline branch calls showPackages before returning, so a derived screen must have
    // whatever that needs ready by then.
    if (AppDelegate::shared()->operatorType() == -1) {
        getDataDB();
        return;
    }
    getData();
}

void KQStockListController::observeSurplusList() {
    // A second registration would make every answer fill the screen twice.
    if (m_surplusObserver) {
        return;
    }
    std::weak_ptr<KQStockListController> weak = std::static_pointer_cast<KQStockListController>(sharedController());
    m_surplusObserver = fnd::NotificationCenter::defaultCenter().addObserver(
        weak, "notification_login_success_block_300220", nullptr, [weak](const fnd::Notification& notification) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            // Tells the pending fallback timer that the cache is no longer needed.
            self->m_isNetworkOK = true;
            self->hideProgress();
            const auto* list = notification.objectAs<nlohmann::json>();
            // A notification without a JSON payload counts as an empty list, so it clears the
            // screen's packages.
            self->showPackages(list ? KQflowStockModel::modelsFromArray(*list) : KQflowStockList {});
        });
}

void KQStockListController::stopObservingSurplusList() {
    if (m_surplusObserver) {
        fnd::NotificationCenter::defaultCenter().removeObserver(*m_surplusObserver);
        // Emptying the token lets observeSurplusList register again and keeps the destructor from
        // removing it a second time.
        m_surplusObserver.reset();
    }
}

void KQStockListController::getData() {
    KQServerInterface::getSurplusList();
    observeSurplusList();
    // Hides a box from an earlier load before m_proView is replaced; afterwards nothing here could
    // reach it.
    hideProgress();
    m_proView = KQProgressView::make();
    m_proView->setCenter(view()->center());
    m_proView->userImage("load_cont_icon", "加载中...");
    m_proView->show();
    std::weak_ptr<KQStockListController> weak = std::static_pointer_cast<KQStockListController>(sharedController());
    // An answer after 1 s sets the flag and the timer does nothing. With an answer after 5 s, the
    // cache shows at 3 s and the answer replaces it at 5 s.
    fnd::DispatchQueue::main()->after(kFallbackSeconds, [weak] {
        auto self = weak.lock();
        if (self && !self->m_isNetworkOK) {
            self->hideProgress();
            self->getDataDB();
        }
    });
}

void KQStockListController::getDataDB() {
    showPackages(KQflowStockModel::modelsFromArray(KQDatabaseOperation::Instance().getFlowdateTodb()));
}

void KQStockListController::hideProgress() {
    // Null until the first online load. The pointer stays set after hiding, so this may run again
    // on a box already hidden.
    if (m_proView) {
        m_proView->hideView();
    }
}

std::optional<std::string> KQStockListController::takeOwnAnswer() {
    const std::string& request = KQHttpRequest::defaultKQHttpRequest()->answeringRequest();
    // With exceptions turned off, malformed text gives a discarded value, which fails the
    // is_object test below. The checks run in order, so flowId is read only from an object that
    // has it as a string.
    auto parsed = nlohmann::json::parse(request, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("flowId") || !parsed["flowId"].is_string()) {
        return std::nullopt;
    }
    std::string code = parsed["flowId"].get<std::string>();
    auto it = m_sentCodes.find(code);
    if (it == m_sentCodes.end()) {
        return std::nullopt;
    }
    // Each sent code is good for one answer. With "A7" in the set, a request whose flowId is "A7"
    // returns it and empties the set; the same answer again returns nothing.
    m_sentCodes.erase(it);
    return code;
}

void KQStockListController::postFlowChanged() {
    fnd::NotificationCenter::defaultCenter().post("notification_flow_changed");
}

void KQStockListController::postOwnEvent(const std::string& name) {
    fnd::NotificationCenter::defaultCenter().post(name, {}, {}, this);
}

void KQStockListController::observeOwnEvent(const std::string& name, std::function<void()> handler) {
    // Passes this as the sender where observe passes null, which ties the handler to events posted
    // by this very screen.
    m_observers.push_back(fnd::NotificationCenter::defaultCenter().addObserver(
        std::weak_ptr<void>(sharedController()), name, this,
        [handler = std::move(handler)](const fnd::Notification&) { handler(); }));
}

void KQStockListController::toastLater(std::string text) {
    // The block holds only the text and not the screen, so the message still appears if the screen
    // has closed meanwhile.
    fnd::DispatchQueue::main()->after(kToastDelaySeconds,
                                      [text = std::move(text)] { KQHttpRequest::showMessage(text); });
}

void KQStockListController::confirmAction(const std::string& code, const std::string& message) {
    // Only one code can be pending; a further call overwrites it. It is set before the alert
    // shows, so clickedButton finds it.
    m_pendingCode = code;
    auto self = std::dynamic_pointer_cast<ui::AlertViewDelegate>(sharedController());
    ui::AlertView::make("提示", message, self, std::string("取消"), { "确定" })->show();
}

void KQStockListController::clickedButton(ui::AlertView&, int64_t buttonIndex) {
    // Takes the code and clears it in one step, whichever button was pressed, so a cancelled code
    // cannot be sent by a later click.
    std::string code = std::exchange(m_pendingCode, std::string());
    if (buttonIndex != 1 || code.empty()) {
        return;
    }
    if (sendAction(code)) {
        m_sentCodes.insert(code);
    }
}

void KQStockListController::observeCardTaps(const std::string& name) {
    std::weak_ptr<KQStockListController> weak = std::static_pointer_cast<KQStockListController>(sharedController());
    observe(name, [weak](const fnd::Notification& notification) {
        const auto* package = notification.objectAs<std::shared_ptr<KQflowStockModel>>();
        auto self = weak.lock();
        // Guards against a missing payload, a null package and an empty code; clickedButton would
        // drop an empty code anyway.
        if (self && package && *package && !(*package)->code.empty()) {
            self->ReveiveModel(*package);
        }
    });
}

void KQStockListController::observeSuccess(const std::string& name, std::function<void()> handler) {
    std::weak_ptr<KQStockListController> weak = std::static_pointer_cast<KQStockListController>(sharedController());
    observe(name, [weak, handler = std::move(handler)](const fnd::Notification&) {
        // Checks that the screen still exists before running the handler, but the pointer is
        // released at once, so handlers lock their own.
        if (weak.lock()) {
            handler();
        }
    });
}

void KQStockListController::tell(const std::string& message) {
    // No delegate is given, so the button does not reach clickedButton and leaves a pending code
    // alone.
    ui::AlertView::make("提示", message, {}, std::nullopt, { "确定" })->show();
}

KQflowStockList KQStockListController::removeCode(KQflowStockList packages, const std::string& code) {
    // Removes every package with that code and keeps the order of the rest; an unknown code leaves
    // the list as it was.
    std::erase_if(packages, [&](const auto& package) { return package->code == code; });
    return packages;
}
