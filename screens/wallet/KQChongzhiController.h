#pragma once

#include "screens/wallet/KQStockListController.h"

#include <memory>
#include <string>

class KQChongzAndDuihView;

// "直充流量": the stocked packages of the own number's carrier, each of which can be
// recharged to the own number (the stored "uname"). The home tab pushes it; it loads
// itself. A confirmed recharge's success removes that package, tells the rest of the
// application that the balance changed and shows a message half a second later.
class KQChongzhiController : public KQStockListController {
public:
    static std::shared_ptr<KQChongzhiController> make() { return std::make_shared<KQChongzhiController>(); }

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;

    // The card's button: asks "您确定要充值到%@吗？"; "确定" sends the recharge.
    void ReveiveModel(const std::shared_ptr<KQflowStockModel>& package) override;
    bool sendAction(const std::string& code) override;
    void ChongzhiSuccess();
    void updateChongView(const std::string& code);
    void profileSetDidClicked();

    // Carrier of the stored number: -1 none, 0 China Mobile, 1 China Unicom, 2 China Telecom.
    int32_t PhoneType() const { return m_PhoneType; }
    const std::string& code() const { return m_code; }
    const std::string& isp() const { return m_isp; }
    const std::shared_ptr<KQChongzAndDuihView>& MidView();
    const KQflowStockList& MobileArray() const { return m_MobileArray; }
    const KQflowStockList& TelecomArray() const { return m_TelecomArray; }
    const KQflowStockList& UnicornArray() const { return m_UnicornArray; }

protected:
    void showPackages(KQflowStockList packages) override;

private:
    KQflowStockList* arrayForIsp(const std::string& isp);
    KQflowStockList* ownArray();
    void showOwnArray();

    int32_t m_PhoneType { -1 };
    std::string m_code; // the package chosen last
    std::string m_isp;  // its carrier code
    std::shared_ptr<KQChongzAndDuihView> m_MidView;
    KQflowStockList m_MobileArray;
    KQflowStockList m_TelecomArray;
    KQflowStockList m_UnicornArray;
};
