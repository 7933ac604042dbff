#pragma once

#include "core/KQBaseViewController.h"
#include "platform/ui/ScrollView.h"

#include <array>
#include <memory>
#include <string>

namespace ui {
class Control;
class View;
} // namespace ui
class ExchangeList;

// One page of the carrier-paged exchange: the exchange list of one carrier.
class KQExchangePage : public ui::ViewController {
public:
    void viewDidLoad() override;
    // The page came on screen the first time: the pages after the first fetch then.
    void firstShown();

    const std::shared_ptr<ExchangeList>& list() const { return m_list; }

protected:
    struct Kind {
        const char* isp;
        const char* successName;
        const char* confirmMessage;
        const char* reuseIdentifier;
        bool fetchAtLoad;
    };
    explicit KQExchangePage(Kind kind) : m_kind(kind) {}

private:
    Kind m_kind;
    std::shared_ptr<ExchangeList> m_list;
};

class KQYDViewController : public KQExchangePage {
public:
    KQYDViewController() : KQExchangePage({ "1", "duihuanSuccess", "你确定要兑换吗?", "NewCellYD", true }) {}
    void getDataFormNetYD();
};

class KQLTViewController : public KQExchangePage {
public:
    KQLTViewController() : KQExchangePage({ "3", "LianTongSeccess", "您确定要兑换吗?", "NewCellLT", false }) {}
    void getDataFormNetLT();
};

class KQDXViewController : public KQExchangePage {
public:
    KQDXViewController() : KQExchangePage({ "2", "DianxinSeccess", "您确定要兑换吗?", "NewCellDX", false }) {}
    void getDataFormNetDX();
};

// Exchange carrier by carrier: a bordered tab box "移动", "联通", "电信" over a
// horizontally paged scroll view with one exchange list per carrier. The orange
// highlight follows the scroll; a page joins the scroll view (and fetches) the first
// time the scroll reaches it.
class KQflowToLbController : public KQBaseViewController, public ui::ScrollViewDelegate {
public:
    static constexpr double kHighlightSeconds = 0.5;

    void viewDidLoad() override;

    void createButton();
    void createScrollView();
    void ButonSetDidClicked();
    void buttonCLickflowtoLb(ui::Control& sender);
    void scrollViewDidScroll(ui::ScrollView& scrollView) override;

    double butWidth() const { return m_butWidth; }
    const std::shared_ptr<ui::View>& backButView() const { return m_backButView; }
    const std::shared_ptr<ui::ScrollView>& mainscrollView() const { return m_mainscrollView; }
    const std::shared_ptr<KQYDViewController>& yidongVC() const { return m_yidongVC; }
    const std::shared_ptr<KQLTViewController>& liantongVC() const { return m_liantongVC; }
    const std::shared_ptr<KQDXViewController>& dianxinVC() const { return m_dianxinVC; }

private:
    void showPage(KQExchangePage& page);
    void moveHighlight(double x);

    double m_butWidth { 0 };
    std::shared_ptr<ui::View> m_tabBox;
    std::shared_ptr<ui::View> m_backButView;
    std::shared_ptr<ui::ScrollView> m_mainscrollView;
    std::shared_ptr<KQYDViewController> m_yidongVC;
    std::shared_ptr<KQLTViewController> m_liantongVC;
    std::shared_ptr<KQDXViewController> m_dianxinVC;
};
