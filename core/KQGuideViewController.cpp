/*
 * Builds a three-page paging guide in viewDidLoad and leads from its last page to the main screen.
 * Positions come from the screen bounds read once at load, so a later size change doesn't move
 * anything. The views form one chain: the root view holds the scroll view and the dots, the scroll
 * view holds the pictures, and the third picture holds the start button. Scrolling reports back
 * through the delegate to move the dots, while a tap goes through goBtnAction to
 * presentMainScreenOver.
 */
#include "core/KQGuideViewController.h"

#include "core/KQobjectProgress.h"
#include "core/MainViewController.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/Screen.h"
#include "ui/widgets/Palette.h"

#include <cmath>
#include <string>

namespace {

const ui::Color kStartColor = ui::Color::rgb(1.0, 81 / 255.0, 0);

} // namespace

// The overlay gets its picture and text before it is shown, and is still up when this returns:
// nothing here hides it.
void presentMainScreenOver(ui::ViewController& screen) {
    auto overlay = KQobjectProgress::shareManager();
    overlay->userImage("load_cont_icon");
    overlay->userText("加载中.....");
    overlay->showView();
    screen.presentViewController(MainViewController::defaultMainViewController(), true);
}

// Measured to the button's top edge: at height 667 the top lies at 667 - 102 = 565 and, being 36
// high, the button ends at 601. Heights are matched exactly; any other gets 100.
double KQGuideViewController::startButtonInset(double screenHeight) {
    if (screenHeight == 480) {
        return 83;
    }
    if (screenHeight == 568) {
        return 91;
    }
    if (screenHeight == 667) {
        return 102;
    }
    if (screenHeight == 736) {
        return 108;
    }
    return 100;
}

void KQGuideViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    if (ui::NavigationController* stack = navigationController()) {
        stack->setNavigationBarHidden(true);
    }
    const double W = ui::Screen::main().bounds().width();
    const double H = ui::Screen::main().bounds().height();
    auto weakSelf = std::static_pointer_cast<KQGuideViewController>(sharedController());

    m_scrollView = ui::ScrollView::make({ 0, 0, W, H });
    // Three screens wide for the three pages; a height of 0 leaves nothing to scroll vertically.
    m_scrollView->setContentSize({ 3 * W, 0 });
    m_scrollView->setPagingEnabled(true);
    m_scrollView->setBounces(false);
    m_scrollView->setShowsHorizontalScrollIndicator(false);
    m_scrollView->setShowsVerticalScrollIndicator(false);
    m_scrollView->setBackgroundColor(ui::Color::lightGray());
    m_scrollView->setDelegate(std::weak_ptr<ui::ScrollViewDelegate>(weakSelf));

    const char* prefix = H == 736 ? "guide6p_0" : "guide_0";
    std::shared_ptr<ui::ImageView> pages[3];
    for (int i = 0; i < 3; ++i) {
        pages[i] = ui::ImageView::make(ui::Rect { i * W, 0, W, H });
        pages[i]->setImage(ui::Image::named(prefix + std::to_string(i + 1)));
        // The pictures are drawn for the tall phones; on a 3:2 screen they are cropped
        // top and bottom rather than squeezed.
        pages[i]->setContentMode(ui::ContentMode::ScaleAspectFill);
        // Without clipping, a filled picture wider than its page would spill onto its neighbour.
        pages[i]->setClipsToBounds(true);
    }

    auto start = ui::Button::make(ui::ButtonType::System, { (W - 120) / 2, H - startButtonInset(H), 120, 36 });
    start->setTitle("立即体验", ui::kControlStateNormal);
    start->titleLabel().setFont(ui::Font::systemFont(19));
    start->setTitleColor(colorFromHexString("##ff5100"), ui::kControlStateNormal);
    start->layer().setBorderWidth(1);
    start->layer().setBorderColor(kStartColor);
    start->layer().setCornerRadius(3);
    start->setClipsToBounds(true);
    // The controller owns the button through the scroll view, so a strong capture in the handler
    // would keep both alive forever.
    std::weak_ptr<KQGuideViewController> weak = weakSelf;
    start->addTarget(weak, ui::kControlEventTouchUpInside, [weak](ui::Control& sender) {
        if (auto self = weak.lock()) {
            self->goBtnAction(sender);
        }
    });
    pages[2]->addSubview(start);
    // The button's taps pass through the picture, which must therefore accept touches.
    pages[2]->setUserInteractionEnabled(true);
    for (const auto& page : pages) {
        m_scrollView->addSubview(page);
    }
    view()->addSubview(m_scrollView);

    m_pageControl = ui::PageControl::make({ (W - 130) / 2, H - 36 - 15, 130, 36 });
    m_pageControl->setNumberOfPages(3);
    m_pageControl->setCurrentPage(0);
    m_pageControl->setCurrentPageIndicatorTintColor(kStartColor);
    m_pageControl->setPageIndicatorTintColor(kStartColor.withAlpha(0.3));
    view()->addSubview(m_pageControl);
}

void KQGuideViewController::scrollViewDidScroll(ui::ScrollView& scrollView) {
    const double W = ui::Screen::main().bounds().width();
    // At width 375, offset 749 still gives page 1 and 750 gives page 2.
    m_pageControl->setCurrentPage(static_cast<int64_t>(std::trunc(scrollView.contentOffset().x / W)));
}

void KQGuideViewController::goBtnAction(ui::Control&) {
    presentMainScreenOver(*this);
}
