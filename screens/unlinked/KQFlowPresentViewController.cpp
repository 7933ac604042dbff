/*
 * Fills the screen with the gift form and, when the form reports a checked number, asks the server
 * to give the package m_flowId to it. The opener must set m_flowId before that, as flowPackage()
 * reads it only at the moment of sending.
 */
#include "screens/unlinked/KQFlowPresentViewController.h"

#include "screens/unlinked/UnlinkedViews.h"

#include "core/KQServerInterface.h"
#include "ui/layout/LayViewAdditions.h"

const std::shared_ptr<KQFlowPackageView>& KQFlowPresentViewController::viewFlowPackageView() {
    if (!m_viewFlowPackageView) {
        m_viewFlowPackageView = KQFlowPackageView::make();
        // Weak, because this screen owns the form and a strong reference back would keep both
        // alive.
        m_viewFlowPackageView->setDelegate(std::weak_ptr<KQFlowPackageDelegate>(
            std::static_pointer_cast<KQFlowPresentViewController>(sharedController())));
    }
    return m_viewFlowPackageView;
}

void KQFlowPresentViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    setTitle("转赠流量");
    view()->setBackgroundColor(ui::Color::whiteColor());
    auto form = viewFlowPackageView();
    view()->addSubview(form);
    lay_makeConstraints(form, [&](LayConstraintMaker& make) { make.edges().equalTo(view()); });
}

void KQFlowPresentViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    // The form's table fills the screen; its rows start below the bars.
    unlinked::insetBelowBars(*viewFlowPackageView()->tableView(), *this);
}

void KQFlowPresentViewController::flowPackage(KQFlowPackageView&, const std::string& number) {
    KQServerInterface::presentFlow(m_flowId, number);
}
