/*
 * Shows progress as the width of an inner bar and completion as a fade of that bar. setProgress()
 * first sets the width, then either fades the bar out or restores its opacity. It needs the bar
 * that configureViews() creates, so views are to be made through initWithFrame(), not the
 * constructor alone.
 */
#include "ui/widgets/WpWebViewProgressView.h"

#include "platform/ui/Application.h"
#include "platform/ui/ViewAnimation.h"
#include "platform/ui/Window.h"
#include "ui/widgets/Palette.h"

std::shared_ptr<WpWebViewProgressView> WpWebViewProgressView::initWithFrame(ui::Rect frame) {
    auto view = std::make_shared<WpWebViewProgressView>(frame);
    view->configureViews();
    return view;
}

WpWebViewProgressView::WpWebViewProgressView(ui::Rect frame) : View(frame) {}

void WpWebViewProgressView::configureViews() {
    setUserInteractionEnabled(false);
    setAutoresizingMask(ui::kAutoresizingFlexibleWidth);
    m_progressBarView = ui::View::make(bounds());
    m_progressBarView->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
    // The application's window tint wins when it set one.
    ui::Color colour = colorFromHexString("#ff673f");
    // The tint is read once, while the view is set up; a later change of the window's tint does
    // not reach the bar.
    if (auto window = ui::Application::shared().keyWindow(); window && window->ownTintColor()) {
        colour = *window->ownTintColor();
    }
    m_progressBarView->setBackgroundColor(colour);
    addSubview(m_progressBarView);
    m_barAnimationDuration = 0.27f;
    m_fadeAnimationDuration = 0.27f;
    m_fadeOutDelay = 0.1f;
}

void WpWebViewProgressView::setProgress(float progress, bool animated) {
    m_progress = progress;
    // The closures hold this bar rather than the view, so a running animation finishes on the same
    // bar even if setProgressBarView() swaps in another.
    auto bar = m_progressBarView;
    const double width = progress * bounds().size.width;
    // A progress of 0 takes effect without animation even when one is asked for, so the bar jumps
    // back for a new load instead of visibly shrinking.
    ui::ViewAnimation::animate(progress > 0 && animated ? m_barAnimationDuration : 0, 0, ui::kAnimationCurveEaseInOut,
                               [bar, width] {
                                   ui::Rect frame = bar->frame();
                                   frame.size.width = width;
                                   bar->setFrame(frame);
                               });
    if (progress >= 1) {
        // With the default times the fade starts 0.1 s in, while the bar is still growing for 0.27
        // s, and ends at about 0.37 s. The delay applies without animation as well.
        ui::ViewAnimation::animate(
            animated ? m_fadeAnimationDuration : 0, m_fadeOutDelay, ui::kAnimationCurveEaseInOut,
            [bar] { bar->setAlpha(0); },
            [bar](bool) {
                // The width is cleared only after the fade, when the bar can no longer be seen, so
                // that the next load grows from nothing.
                ui::Rect frame = bar->frame();
                frame.size.width = 0;
                bar->setFrame(frame);
            });
    } else {
        ui::ViewAnimation::animate(animated ? m_fadeAnimationDuration : 0, 0, ui::kAnimationCurveEaseInOut,
                                   [bar] { bar->setAlpha(1); });
    }
}
