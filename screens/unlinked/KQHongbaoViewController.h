#pragma once

#include "core/KQBaseViewController.h"
#include "platform/ui/ScrollView.h"

#include <memory>
#include <string>
#include <vector>

namespace ui {
class Control;
class View;
} // namespace ui
class KQReceiveViewController;
class KQPresentViewController;

// "我的红包": two head buttons, "收到的红包" and "赠送的红包", over a paging area whose
// first page is the received list and second the sent list. It only arranges the lists
// and moves the indicator under the head; it asks the server for nothing itself.
//
// The sent list's view joins the paging area the first time its page is reached (by a
// tap or by paging), and the list appears (and loads) then; the lists are this screen's
// children, so they appear and disappear with it once they are on the page.
class KQHongbaoViewController : public KQBaseViewController, public ui::ScrollViewDelegate {
public:
    static constexpr double kIndicatorSeconds = 0.5;

    ~KQHongbaoViewController() override;

    void viewDidLoad() override;

    void didClickHeadButtonAction(ui::Control& sender);
    void scrollViewDidScroll(ui::ScrollView& scrollView) override;
    void buttonClick();

    const std::vector<std::string>& headArray() const { return m_headArray; }
    double buttonWidth() const { return m_buttonWidth; }
    const std::shared_ptr<ui::View>& lineView() const { return m_lineView; }
    const std::shared_ptr<ui::ScrollView>& MianScrollView() const { return m_MianScrollView; }
    const std::shared_ptr<KQReceiveViewController>& receiveVC() const { return m_receiveVC; }
    const std::shared_ptr<KQPresentViewController>& presentVC() const { return m_presentVC; }
    // Whether the sent list's view is on the paging area.
    bool showsSentList() const;

protected:
    std::vector<ui::ViewController*> appearanceChildren() const override;

private:
    void addSentList();
    void moveLine(double x);

    std::vector<std::string> m_headArray;
    double m_buttonWidth { 0 };
    std::shared_ptr<ui::View> m_lineView;
    std::shared_ptr<ui::View> m_Upline;
    std::shared_ptr<ui::ScrollView> m_MianScrollView;
    std::shared_ptr<KQReceiveViewController> m_receiveVC;
    std::shared_ptr<KQPresentViewController> m_presentVC;
};
