/*
 * Shows the stored advert picture full screen and leaves it by one of two routes, the skip button
 * or a one-shot timer. Loading the view builds the picture, the button and the timer, and both
 * callbacks end in presentMainScreenOver. Each route first disarms the other, which keeps the main
 * screen from being presented twice.
 */
#include "core/KQAdvtImgViewController.h"

#include "core/KQGuideViewController.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"

std::string KQAdvtImgViewController::advertImagePath() {
    return fnd::Paths::homeDirectory() + "/Documents/" + "Advertisement.png";
}

KQAdvtImgViewController::~KQAdvtImgViewController() {
    // A parked timer would otherwise stay in the run loop for the life of the process.
    if (m_exitTimer) {
        m_exitTimer->invalidate();
    }
}

void KQAdvtImgViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    const double W = ui::Screen::main().bounds().width();
    const double H = ui::Screen::main().bounds().height();
    // The controller owns the button and the timer, so a strong reference in their callbacks would
    // form a cycle and the destructor would not run.
    std::weak_ptr<KQAdvtImgViewController> weak = std::static_pointer_cast<KQAdvtImgViewController>(sharedController());

    m_advertImgView = ui::ImageView::make(ui::Rect { 0, 0, W, H });
    m_advertImgView->setImage(ui::Image::fromFile(advertImagePath()));
    // An advert is drawn for the tall phones: on a shorter screen it is cropped top and
    // bottom, as the guide's pictures are, rather than squeezed.
    m_advertImgView->setContentMode(ui::ContentMode::ScaleAspectFill);
    m_advertImgView->setClipsToBounds(true);
    view()->addSubview(m_advertImgView);
    // Image views ignore touches by default, and the skip button inside this one would then get no
    // taps.
    m_advertImgView->setUserInteractionEnabled(true);

    // On a 375-wide screen the button spans x 305 to 355, which leaves 20 at the right edge.
    m_goBtn = ui::Button::make(ui::ButtonType::System, { W - 60 - 10, 36, 50, 50 });
    m_goBtn->setTitle("跳过", ui::kControlStateNormal);
    m_goBtn->setTitleColor(ui::Color::whiteColor(), ui::kControlStateNormal);
    m_goBtn->titleLabel().setFont(ui::Font::systemFont(16));
    m_goBtn->setBackgroundImage(ui::Image::named("advertise_btn"), ui::kControlStateNormal);
    m_goBtn->addTarget(weak, ui::kControlEventTouchUpInside, [weak](ui::Control& sender) {
        if (auto self = weak.lock()) {
            self->goBtnAction(sender);
        }
    });
    m_advertImgView->addSubview(m_goBtn);

    // The 3 s run from the loading of the view, not from its appearance.
    m_exitTimer = fnd::Timer::make(3.0, false, [weak](fnd::Timer& timer) {
        if (auto self = weak.lock()) {
            self->timerFuction(timer);
        }
    });
    m_exitTimer->schedule(fnd::RunLoop::current());
}

void KQAdvtImgViewController::goBtnAction(ui::Control&) {
    // Must come before the presentation, or the timer could still fire and present a second time.
    m_exitTimer->setFireDate(fnd::Timer::kNever);
    presentMainScreenOver(*this);
}

void KQAdvtImgViewController::timerFuction(fnd::Timer&) {
    // A tap arriving after the timer has fired must not start another presentation.
    m_goBtn->setEnabled(false);
    presentMainScreenOver(*this);
}
