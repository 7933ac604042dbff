// The progress HUD's older interface: old property and operation names mapped onto the
// current ones, finding and hiding all HUDs of a view, and showing the HUD while a task
// runs on a queue.

#include "ui/hud/PvProgressHUD.h"

#include "platform/foundation/MainThreadRef.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Window.h"

namespace {

// The dimmed background: black at alpha 0.2 (the single-precision value, widened).
ui::Color dimColor() {
    return ui::Color::white(0, double(0.2f));
}

} // namespace

std::shared_ptr<PvProgressHUD> PvProgressHUD::initWithWindow(const std::shared_ptr<ui::Window>& window) {
    return initWithView(window);
}

std::vector<std::shared_ptr<PvProgressHUD>> PvProgressHUD::allHUDsForView(const std::shared_ptr<ui::View>& view) {
    std::vector<std::shared_ptr<PvProgressHUD>> huds;
    if (!view) {
        return huds;
    }
    for (const auto& subview : view->subviews()) {
        if (auto hud = std::dynamic_pointer_cast<PvProgressHUD>(subview)) {
            huds.push_back(hud);
        }
    }
    return huds;
}

uint64_t PvProgressHUD::hideAllHUDsForView(const std::shared_ptr<ui::View>& view, bool animated) {
    auto huds = allHUDsForView(view);
    for (const auto& hud : huds) {
        hud->setRemoveFromSuperViewOnHide(true);
        hud->hideAnimated(animated);
    }
    return huds.size();
}

void PvProgressHUD::showWhileExecuting(std::function<void()> task, bool animated) {
    showAnimated(animated, std::move(task), fnd::DispatchQueue::global(), {});
}

void PvProgressHUD::showAnimated(bool animated, std::function<void()> task) {
    showAnimated(animated, std::move(task), fnd::DispatchQueue::global(), {});
}

void PvProgressHUD::showAnimated(bool animated, std::function<void()> task, PvHUDCompletionBlock completion) {
    showAnimated(animated, std::move(task), fnd::DispatchQueue::global(), std::move(completion));
}

void PvProgressHUD::showAnimated(bool animated, std::function<void()> task, std::shared_ptr<fnd::DispatchQueue> queue) {
    showAnimated(animated, std::move(task), std::move(queue), {});
}

void PvProgressHUD::showAnimated(bool animated, std::function<void()> task, std::shared_ptr<fnd::DispatchQueue> queue,
                                 PvHUDCompletionBlock completion) {
    setTaskInProgress(true);
    setCompletionBlock(std::move(completion));
    auto self = std::static_pointer_cast<PvProgressHUD>(sharedView());
    if (!queue) {
        queue = fnd::DispatchQueue::global();
    }
    // Both units keep the HUD alive until they have run; the task never touches it. The
    // first one ends on the queue's thread, where it may hold the last reference (the HUD
    // hidden and let go meanwhile): its reference is let go on the main thread, and the
    // task, which may keep views of the caller alive, is handed back there after it ran.
    queue->async([self = fnd::MainThreadRef<PvProgressHUD>(self), task = std::move(task)]() mutable {
        if (task) {
            task();
        }
        fnd::DispatchQueue::main()->async([self = std::move(self), task = std::move(task)] { self->cleanUp(); });
    });
    showAnimated(animated);
}

void PvProgressHUD::cleanUp() {
    setTaskInProgress(false);
    hideAnimated(m_useAnimation);
}

std::string PvProgressHUD::labelText() const {
    return m_label->text();
}

void PvProgressHUD::setLabelText(const std::string& text) {
    m_label->setText(text);
}

ui::Font PvProgressHUD::labelFont() const {
    return m_label->font();
}

void PvProgressHUD::setLabelFont(const ui::Font& font) {
    m_label->setFont(font);
}

ui::Color PvProgressHUD::labelColor() const {
    return m_label->textColor();
}

void PvProgressHUD::setLabelColor(const ui::Color& color) {
    m_label->setTextColor(color);
}

std::string PvProgressHUD::detailsLabelText() const {
    return m_detailsLabel->text();
}

void PvProgressHUD::setDetailsLabelText(const std::string& text) {
    m_detailsLabel->setText(text);
}

ui::Font PvProgressHUD::detailsLabelFont() const {
    return m_detailsLabel->font();
}

void PvProgressHUD::setDetailsLabelFont(const ui::Font& font) {
    m_detailsLabel->setFont(font);
}

ui::Color PvProgressHUD::detailsLabelColor() const {
    return m_detailsLabel->textColor();
}

void PvProgressHUD::setDetailsLabelColor(const ui::Color& color) {
    m_detailsLabel->setTextColor(color);
}

ui::Color PvProgressHUD::color() const {
    return m_bezelView->color();
}

void PvProgressHUD::setColor(const ui::Color& color) {
    m_bezelView->setColor(color);
}

void PvProgressHUD::setXOffset(double x) {
    setOffset({ x, m_offset.y });
}

void PvProgressHUD::setYOffset(double y) {
    setOffset({ m_offset.x, y });
}

double PvProgressHUD::cornerRadius() const {
    return m_bezelView->layer().cornerRadius();
}

void PvProgressHUD::setCornerRadius(double radius) {
    m_bezelView->layer().setCornerRadius(radius);
}

bool PvProgressHUD::dimBackground() const {
    return m_backgroundView->style() == PvBackgroundStyleSolidColor && m_backgroundView->color() == dimColor();
}

void PvProgressHUD::setDimBackground(bool dim) {
    m_backgroundView->setStyle(PvBackgroundStyleSolidColor);
    m_backgroundView->setColor(dim ? dimColor() : ui::Color::clear());
}

void PvProgressHUD::setActivityIndicatorColor(std::optional<ui::Color> color) {
    if (color == m_activityIndicatorColor) {
        return;
    }
    m_activityIndicatorColor = std::move(color);
    if (auto spinner = std::dynamic_pointer_cast<ui::ActivityIndicatorView>(m_indicator)) {
        spinner->setColor(m_activityIndicatorColor);
    }
}

ui::Size PvProgressHUD::size() const {
    return m_bezelView->frame().size;
}
