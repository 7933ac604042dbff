/*
 * Switches between two envelope pages under one segmented control. The accessors make their page
 * on the first call, add it to the view and return the same page afterwards. So the place where an
 * accessor is called decides when a page comes into being, and segMentClick is written around
 * that.
 */
#include "screens/gifts/KQRedgiftViewController.h"

#include "screens/gifts/KQredgiftPensendView.h"
#include "screens/gifts/KQredgiftreceView.h"

#include "platform/ui/NavigationItem.h"
#include "platform/ui/SegmentedControl.h"
#include "ui/widgets/Palette.h"

void KQRedgiftViewController::viewDidLoad() {
    KQBaseViewController::viewDidLoad();
    view()->setBackgroundColor(ui::Color::rgb(0.5, 0.5, 0.5));
    navigationItem().setTitleView(segMent());
    // Called for its effect: it makes the received page and adds it to the view, matching the
    // segment selected at the start.
    ReveView();
}

ui::Rect KQRedgiftViewController::pageFrame() {
    const ui::Size size = view()->bounds().size;
    // The page leaves 64 at the top for the bar; a view of 375 by 667 gives a page at y 64 that is
    // 603 high.
    return { 0, 64, size.width, size.height - 64 };
}

const std::shared_ptr<ui::SegmentedControl>& KQRedgiftViewController::segMent() {
    if (!m_segMent) {
        m_segMent = ui::SegmentedControl::make({ "收到的红包", "赠送的红包" });
        m_segMent->setFrame({ 0, 0, 190, 29 });
        m_segMent->setSelectedSegmentIndex(0);
        m_segMent->setTintColor(colorFromHexString("#ff5100"));
        // The control is held by this controller, so its action holds the controller weakly to
        // avoid a cycle.
        std::weak_ptr<KQRedgiftViewController> weak =
            std::static_pointer_cast<KQRedgiftViewController>(sharedController());
        m_segMent->addTarget(weak, ui::kControlEventValueChanged, [weak](ui::Control&) {
            if (auto self = weak.lock()) {
                self->segMentClick();
            }
        });
    }
    return m_segMent;
}

const std::shared_ptr<KQredgiftreceView>& KQRedgiftViewController::ReveView() {
    if (!m_ReveView) {
        m_ReveView = KQredgiftreceView::initWithFrame(pageFrame());
        m_ReveView->setBackgroundColor(colorFromHexString("#f5f5f5"));
        view()->addSubview(m_ReveView);
    }
    return m_ReveView;
}

const std::shared_ptr<KQredgiftPensendView>& KQRedgiftViewController::PensendView() {
    if (!m_PensendView) {
        m_PensendView = KQredgiftPensendView::initWithFrame(pageFrame());
        m_PensendView->setBackgroundColor(colorFromHexString("#f5f5f5"));
        view()->addSubview(m_PensendView);
    }
    return m_PensendView;
}

void KQRedgiftViewController::segMentClick() {
    if (m_segMent->selectedSegmentIndex() != 0) {
        ReveView()->setHidden(true);
        PensendView()->setHidden(false);
    } else {
        ReveView()->setHidden(false);
        // The member is tested instead of calling PensendView(), which would make the sent page
        // just to hide it.
        if (m_PensendView) {
            m_PensendView->setHidden(true);
        }
    }
}
