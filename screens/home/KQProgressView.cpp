/*
 * Builds a small loading box and puts it on the key window, outside the view of the screen that
 * asked for it. That screen therefore has to call hideView itself, or the box stays up after the
 * screen has gone.
 */
#include "screens/home/KQProgressView.h"

#include "core/LoadingOverlay.h"

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"
#include "ui/image/AnimatedGif.h"

std::shared_ptr<KQProgressView> KQProgressView::make() {
    return std::make_shared<KQProgressView>();
}

KQProgressView::KQProgressView() : ui::View({ 0, 0, 110, 110 }) {
    setBackgroundColor(ui::Color::clear());
    setAlpha(1.0);
}

void KQProgressView::userImage(const std::string& name, const std::string& text) {
    auto data = getImageData(name);
    m_imageOfwait = ui::ImageView::make(ui::Rect { 14, 5, 82, 82 });
    // Without the resource the picture view stays empty, and the text still appears at y 88, just
    // under the picture's lower edge at 5 + 82 = 87.
    m_imageOfwait->setImage(data ? pic_animatedGIFWithData(*data) : nullptr);
    m_imageOfwait->setAlpha(1.0);
    addSubview(m_imageOfwait);

    m_DetailLabel = ui::Label::make({ 0, 88, bounds().size.width, 25 });
    m_DetailLabel->setTextAlignment(ui::TextAlignment::Center);
    m_DetailLabel->setFont(ui::Font::systemFont(14));
    m_DetailLabel->setText(text);
    addSubview(m_DetailLabel);
}

void KQProgressView::show() {
    if (auto window = ui::Window::keyWindowForOverlays()) {
        window->addSubview(sharedView());
    }
}

void KQProgressView::hideView() {
    removeFromSuperview();
}

std::optional<fnd::Data> KQProgressView::getImageData(const std::string& name) const {
    return LoadingOverlay::gifResource(name);
}
