#pragma once

#include "core/KQBaseViewController.h"

#include <memory>

class ExchangeList;

// Lists the user's stocked China Mobile packages as exchange offers; "立即兑换" exchanges
// one after a confirmation. The right button opens the carrier-paged exchange.
class KQNewExchangeViewController : public KQBaseViewController {
public:
    void viewDidLoad() override;

    void ButonSetDidClicked();
    void getDataFormNet();

    const std::shared_ptr<ExchangeList>& list() const { return m_list; }

private:
    std::shared_ptr<ExchangeList> m_list;
};
