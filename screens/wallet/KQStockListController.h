#pragma once

#include "screens/wallet/KQflowStockModel.h"

#include "core/KQBaseViewController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertView.h"

#include <memory>
#include <set>
#include <string>

class KQProgressView;

// What the recharge, exchange and gift screens share: loading the stocked packages
// (the surplus list, with the cache when offline or when no answer came within 3 s),
// sending one action per confirmed package and recognising the answer to it.
//
// Design notes:
//  1. Loading: offline (operatorType -1) the cache shows at once and nothing is sent;
//     otherwise the request goes out behind the loading box, and 3 s later the cache
//     shows unless an answer came. Every answer replaces the whole list, so a package is
//     never listed twice, also when a late answer follows the cache.
//  2. Actions: each confirmed package's code that went out is remembered as sent until
//     its answer; one refused offline is not, since no answer will come for it.
//     The core's success notification carries no package; the screen takes it only when
//     the request being answered is one of its own (KQHttpRequest::answeringRequest), so
//     a recharge or exchange sent from another screen changes nothing here, and the
//     package removed is exactly the one whose answer this is.
class KQStockListController : public KQBaseViewController, public ui::AlertViewDelegate {
public:
    static constexpr double kFallbackSeconds = 3;
    static constexpr double kToastDelaySeconds = 0.5;

    ~KQStockListController() override;

    // The confirmation's answer: index 1 ("确定") sends the package asked about.
    void clickedButton(ui::AlertView& alert, int64_t buttonIndex) override;

    bool isNetworkOK() const { return m_isNetworkOK; }
    const std::shared_ptr<KQProgressView>& proView() const { return m_proView; }
    // Codes sent and not answered yet.
    const std::set<std::string>& sentCodes() const { return m_sentCodes; }

protected:
    // Offline: the cache at once; else the request behind the loading box with its 3 s
    // fallback. Observes the answers from here on.
    void loadPackages();
    void observeSurplusList();
    void stopObservingSurplusList();
    void getData();
    void getDataDB();
    // Every package of the answer or of the cache, as models; the screen files and shows them.
    virtual void showPackages(KQflowStockList packages) = 0;

    // Asks the user to confirm the action on the package with that code ("取消" and
    // "确定"); "确定" sends it (sendAction) and, when it went out, remembers it as sent by
    // this screen.
    void confirmAction(const std::string& code, const std::string& message);
    // Whether the request went out (the core refuses offline).
    virtual bool sendAction(const std::string& code) = 0;
    // Observes the cards' button event of this screen's mode: a package with a code is
    // offered to ReveiveModel.
    void observeCardTaps(const std::string& name);
    virtual void ReveiveModel(const std::shared_ptr<KQflowStockModel>& package) { (void)package; }
    // Observes the core's success notification: takeOwnAnswer decides.
    void observeSuccess(const std::string& name, std::function<void()> handler);
    // On the core's success notification: the code of this screen's package that the
    // answer is for, when the answer is to one of this screen's requests.
    std::optional<std::string> takeOwnAnswer();
    // Posts "notification_flow_changed" and then the screen's own event (sent by this
    // screen only, heard by this screen only), in the order the screen wants.
    void postFlowChanged();
    void postOwnEvent(const std::string& name);
    void observeOwnEvent(const std::string& name, std::function<void()> handler);
    // The fading message, 0.5 s from now.
    void toastLater(std::string text);
    // Adds an observer that lives as long as this screen.
    fnd::NotificationCenter::Token observe(const std::string& name,
                                           std::function<void(const fnd::Notification&)> handler);
    void hideProgress();
    // A one-button alert "提示" / message / "确定".
    static void tell(const std::string& message);
    static KQflowStockList removeCode(KQflowStockList packages, const std::string& code);

private:
    bool m_isNetworkOK { false };
    std::shared_ptr<KQProgressView> m_proView;
    std::set<std::string> m_sentCodes;
    std::string m_pendingCode; // the package awaiting the user's answer to the confirmation
    std::optional<fnd::NotificationCenter::Token> m_surplusObserver;
    std::vector<fnd::NotificationCenter::Token> m_observers;
};
