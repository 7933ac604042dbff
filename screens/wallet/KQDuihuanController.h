#pragma once

#include "screens/wallet/KQStockListController.h"

#include <memory>
#include <string>

class KQChongzAndDuihView;

// "兑成岚币": every stocked package of every carrier with its 岚币 price after the
// user's discount; a confirmed package is exchanged for 岚币. Loading and success work
// as on the recharge screen, over one list.
class KQDuihuanController : public KQStockListController {
public:
    static std::shared_ptr<KQDuihuanController> make() { return std::make_shared<KQDuihuanController>(); }

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;

    // The card's button: asks "您确定要兑换为岚币吗？"; "确定" sends the exchange.
    void ReveiveModel(const std::shared_ptr<KQflowStockModel>& package) override;
    bool sendAction(const std::string& code) override;
    void DuihuanSuccess();
    void updateView(const std::string& code);

    const std::string& code() const { return m_code; }
    const std::shared_ptr<KQChongzAndDuihView>& MidView();
    const KQflowStockList& DataArray() const { return m_DataArray; }

protected:
    void showPackages(KQflowStockList packages) override;

private:
    std::string m_code;
    std::shared_ptr<KQChongzAndDuihView> m_MidView;
    KQflowStockList m_DataArray;
};
