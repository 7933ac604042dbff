#pragma once

#include "screens/unlinked/UnlinkedCommon.h"

#include "platform/foundation/JsonFwd.h"
#include "platform/ui/ViewController.h"

#include <memory>
#include <string>

namespace ui {
class Button;
class Control;
class Label;
class TextField;
class View;
} // namespace ui

// The first exchange screen: given one stocked package and the user's balances, it asks
// for the coin shop's products, shows the rate of the product of the package's size and
// the discounted amount, and sends the exchange with "兑换". It does not wait for the
// exchange's answer; the transport shows a failure.
class KQExchangeViewController : public ui::ViewController {
public:
    KQExchangeViewController();
    ~KQExchangeViewController() override;

    // Set by the opener before the screen is shown.
    const std::string& flowId() const { return m_flowId; }
    void setFlowId(std::string code) { m_flowId = std::move(code); }
    const std::string& flowVolumn() const { return m_flowVolumn; }
    void setFlowVolumn(std::string megabytes) { m_flowVolumn = std::move(megabytes); }
    const std::string& flowRemain() const { return m_flowRemain; }
    void setFlowRemain(std::string text) { m_flowRemain = std::move(text); }
    const std::string& veltharRemain() const { return m_veltharRemain; }
    void setVeltharRemain(std::string text) { m_veltharRemain = std::move(text); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void touchesBegan(const ui::Touches& touches, const ui::Event& event) override;

    void initUI();
    void fakeData();
    // The product list: the rate and amount of the last product of the package's size.
    void ProductlistDic(const fnd::Json& products);
    void buttonExchangeDidClicked(ui::Control& sender);
    void keyboardWillShow(const fnd::Notification& notification);
    void keyboardWillHide(const fnd::Notification& notification);

    double discount() const { return m_discount; }
    bool posAlreadyMove() const { return m_posAlreadyMove; }
    const fnd::Json& productListArr() const;

    const std::shared_ptr<ui::View>& viewTop() const { return m_viewTop; }
    const std::shared_ptr<ui::Label>& labelFlowRemain();
    const std::shared_ptr<ui::Label>& labelVeltharMoneyRemain();
    const std::shared_ptr<ui::Label>& labelExchangeRatio();
    const std::shared_ptr<ui::Label>& labeldiscountRate();
    const std::shared_ptr<ui::TextField>& fieldFlowPackage();
    const std::shared_ptr<ui::TextField>& fieldVeltharMoney();
    const std::shared_ptr<ui::Button>& buttonExchange();

private:
    std::shared_ptr<ui::View> makeInputRow(const char* caption, const std::shared_ptr<ui::TextField>& field);
    void animateLayout(const fnd::Notification& notification);

    std::string m_flowId;
    std::string m_flowVolumn;
    std::string m_flowRemain;
    std::string m_veltharRemain;
    double m_discount { 1.0 };
    bool m_posAlreadyMove { false };
    std::unique_ptr<fnd::Json> m_productListArr;
    std::shared_ptr<ui::View> m_viewTop;
    std::shared_ptr<ui::Label> m_labelFlowRemain;
    std::shared_ptr<ui::Label> m_labelVeltharMoneyRemain;
    std::shared_ptr<ui::Label> m_labelExchangeRatio;
    std::shared_ptr<ui::Label> m_labeldiscountRate;
    std::shared_ptr<ui::TextField> m_fieldFlowPackage;
    std::shared_ptr<ui::TextField> m_fieldVeltharMoney;
    std::shared_ptr<ui::Button> m_buttonExchange;
    unlinked::Observers m_observers;
};
