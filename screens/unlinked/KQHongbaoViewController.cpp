/*
 * Shows received and sent red envelopes as two pages of a horizontal pager, under two head buttons
 * and a sliding line. The received list joins the pager at load; the sent list is created then
 * too, but addSentList() puts its view in only when the second page is reached by tap or swipe.
 * Both ways move the line through moveLine(), and appearanceChildren() names the sent list only
 * once it has joined.
 */
#include "screens/unlinked/KQHongbaoViewController.h"

#include "screens/unlinked/KQReceiveViewController.h"
#include "screens/unlinked/UnlinkedCommon.h"
#include "screens/unlinked/UnlinkedViews.h"

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/ViewAnimation.h"
#include "ui/widgets/Palette.h"

using namespace unlinked;

KQHongbaoViewController::~KQHongbaoViewController() {
    // The pager exists only after viewDidLoad(), so a screen destroyed before that has no delegate
    // to clear.
    if (m_MianScrollView) {
        m_MianScrollView->setDelegate({});
    }
}

void KQHongbaoViewController::viewDidLoad() {
    KQBaseViewController::viewDidLoad();
    double w = screenWidth();
    double h = screenHeight();
    setTitle("我的红包");
    view()->setBackgroundColor(ui::Color::whiteColor());
    auto self = std::static_pointer_cast<KQHongbaoViewController>(sharedController());

    m_headArray = { "收到的红包", "赠送的红包" };
    m_lineView = ui::View::make();
    m_lineView->setBackgroundColor(colorFromHexString("#ff5100"));
    view()->addSubview(m_lineView);
    m_Upline = ui::View::make({ 0, 113, w, 1 });
    m_Upline->setBackgroundColor(colorFromHexString("#e3e3e3"));
    view()->addSubview(m_Upline);
    m_buttonWidth = view()->frame().width() / 2;

    for (size_t i = 0; i < m_headArray.size(); ++i) {
        // On a view 320 points wide each button takes 160, at x 0 and 160. The buttons end at 64 +
        // 45 = 109, where the 4-point line starts, and the grey rule follows at 113.
        double x = static_cast<double>(i) * m_buttonWidth;
        auto button = ui::Button::make(ui::ButtonType::System, { x, 64, m_buttonWidth, 45 });
        button->setTitle(m_headArray[i], ui::kControlStateNormal);
        for (ui::ControlState state :
             { ui::kControlStateNormal, ui::kControlStateSelected, ui::kControlStateHighlighted }) {
            button->setTitleColor(colorFromHexString("#6A717B"), state);
        }
        button->setTintColor(colorFromHexString("#ffffff"));
        button->setBackgroundColor(colorFromHexString("#ffffff"));
        button->titleLabel().setFont(ui::Font::systemFont(18));
        // didClickHeadButtonAction() finds the buttons and tells the pages apart by these tags,
        // 100 for received and 101 for sent.
        button->setTag(100 + static_cast<int64_t>(i));
        onTap<KQHongbaoViewController>(button, self, [](KQHongbaoViewController& screen, ui::Control& sender) {
            screen.didClickHeadButtonAction(sender);
        });
        if (i == 0) {
            m_lineView->setFrame({ 0, 109, m_buttonWidth, 4 });
        }
        view()->addSubview(button);
    }
    auto divider = ui::View::make({ m_buttonWidth, 73, 0.8, 30 });
    divider->setBackgroundColor(colorFromHexString("#e3e3e3"));
    view()->addSubview(divider);

    m_MianScrollView = ui::ScrollView::make({ 0, 120, w, h - 120 });
    m_MianScrollView->setBackgroundColor(ui::Color::clear());
    m_MianScrollView->setContentSize({ 2 * w, h - 120 });
    m_MianScrollView->setDelegate(std::weak_ptr<ui::ScrollViewDelegate>(self));
    // Without bouncing, the offset stays between 0 and one page width, and paging brings it to
    // rest on one of the two. The equality test in scrollViewDidScroll() relies on that.
    m_MianScrollView->setBounces(false);
    m_MianScrollView->setPagingEnabled(true);
    m_MianScrollView->setShowsHorizontalScrollIndicator(false);
    m_MianScrollView->setShowsVerticalScrollIndicator(false);
    view()->addSubview(m_MianScrollView);

    m_receiveVC = std::make_shared<KQReceiveViewController>();
    addChildViewController(m_receiveVC);
    m_receiveVC->view()->setFrame({ 0, 0, w, h - 120 });
    m_MianScrollView->addSubview(m_receiveVC->view());

    m_presentVC = std::make_shared<KQPresentViewController>();
    addChildViewController(m_presentVC);
    // The frame is set for the second page while the view is still outside the pager, so
    // addSentList() has only to add it.
    m_presentVC->view()->setFrame({ w, 0, w, h - 120 });

    auto back = makeBackButton();
    onTap<KQHongbaoViewController>(back, self,
                                   [](KQHongbaoViewController& screen, ui::Control&) { screen.buttonClick(); });
    // Where the other screens have theirs: a negative space before it would pull it 10
    // points towards the edge.
    navigationItem().setLeftBarButtonItem(ui::BarButtonItem::makeWithCustomView(back));
}

std::vector<ui::ViewController*> KQHongbaoViewController::appearanceChildren() const {
    std::vector<ui::ViewController*> children;
    if (m_receiveVC) {
        children.push_back(m_receiveVC.get());
    }
    // Leaving the list out until it has joined the pager keeps it from being reported as appearing
    // before the user has opened its page.
    if (showsSentList()) {
        children.push_back(m_presentVC.get());
    }
    return children;
}

bool KQHongbaoViewController::showsSentList() const {
    // isViewLoaded() is asked first because view() may itself load the view. The superview then
    // decides: a loaded view outside the pager does not count as shown.
    return m_presentVC && m_presentVC->isViewLoaded() && m_presentVC->view()->superview() == m_MianScrollView.get();
}

void KQHongbaoViewController::addSentList() {
    // A tap and any scroll callback at the full page offset may both lead here, so repeated calls
    // must do nothing.
    if (showsSentList()) {
        return;
    }
    m_MianScrollView->addSubview(m_presentVC->view());
    // The list joins a screen on show: it appears now (and asks for its first page).
    if (appearanceState() == ui::AppearanceState::Appeared) {
        // A screen that has not yet appeared skips this pair of calls; the list is then simply
        // among the appearanceChildren().
        m_presentVC->beginAppearanceTransition(true, false);
        endChildAppearing(*m_presentVC);
    }
}

void KQHongbaoViewController::moveLine(double x) {
    // The animation block holds a weak pointer to the line and a copy of the width, never the
    // screen, so it keeps neither alive and does nothing once the line is gone.
    std::weak_ptr<ui::View> weak = m_lineView;
    double width = m_buttonWidth;
    ui::ViewAnimation::animate(kIndicatorSeconds, [weak, x, width] {
        if (auto line = weak.lock()) {
            line->setFrame({ x, 109, width, 4 });
        }
    });
}

void KQHongbaoViewController::didClickHeadButtonAction(ui::Control& sender) {
    // Both buttons are cleared before the tapped one is selected, which leaves exactly one
    // selected. The cast gives null for a missing tag, and that button is passed over.
    for (int64_t tag : { 100, 101 }) {
        if (auto* button = dynamic_cast<ui::Control*>(view()->viewWithTag(tag))) {
            button->setSelected(false);
        }
    }
    sender.setSelected(true);
    if (sender.tag() == 100) {
        moveLine(0);
        m_MianScrollView->setContentOffset({ 0, 0 });
    } else if (sender.tag() == 101) {
        moveLine(m_buttonWidth);
        m_MianScrollView->setContentOffset({ view()->frame().width(), 0 });
        // Called directly so that the list joins on a tap without depending on a scroll callback
        // for the new offset.
        addSentList();
    }
}

void KQHongbaoViewController::scrollViewDidScroll(ui::ScrollView& scrollView) {
    double x = scrollView.contentOffset().x;
    double pageWidth = view()->frame().width();
    if (x == pageWidth) {
        addSentList();
    }
    // With a page 320 wide, the line goes right at 320 and left at 160 or less. Between the two it
    // stays where it was, so a half-finished swipe does not make it jump back and forth.
    if (x >= pageWidth) {
        moveLine(m_buttonWidth);
    } else if (x <= pageWidth / 2) {
        moveLine(0);
    }
}

void KQHongbaoViewController::buttonClick() {
    popScreen(*this);
}
