/*
 * Builds the waiting box once, then only refills, attaches and detaches it. The constructor lays
 * out picture and label, userImage and userText change what they show, and showView and hideView
 * move the finished box in and out of the key window. The contents stay between showings, so they
 * are set anew when a wait needs others.
 */
#include "core/KQobjectProgress.h"

#include "platform/foundation/Dispatch.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "ui/image/AnimatedGif.h"

namespace {

constexpr double kBoxSide = 110;

} // namespace

std::shared_ptr<KQobjectProgress> KQobjectProgress::shareManager() {
    static std::shared_ptr<KQobjectProgress> shared;
    static fnd::OnceFlag once;
    // Registering inside the once block means that later calls do not displace another overlay set
    // through LoadingOverlay::setShared.
    fnd::callOnce(once, [] {
        shared = std::make_shared<KQobjectProgress>();
        LoadingOverlay::setShared(shared);
    });
    return shared;
}

KQobjectProgress::KQobjectProgress() {
    ui::Rect screen = ui::Screen::main().bounds();
    m_backView = ui::View::make({ 0, 0, kBoxSide, kBoxSide });
    m_backView->setCenter({ screen.size.width / 2, screen.size.height / 2 });
    m_backView->setBackgroundColor(ui::Color::clear());
    m_backView->layer().setCornerRadius(10);
    m_backView->layer().setCornerRadius(3);
    m_backView->setAlpha(1.0);

    // Margins of 14 on both sides of 82 fill the width of 110. The picture ends at 5 + 82 = 87,
    // just above the label at 88.
    m_imageOfWait = ui::ImageView::make(ui::Rect { 14, 5, 82, 82 });
    m_imageOfWait->setAlpha(1.0);
    m_backView->addSubview(m_imageOfWait);

    m_DetailLabel = ui::Label::make({ 0, 88, kBoxSide, 20 });
    m_DetailLabel->setTextAlignment(ui::TextAlignment::Center);
    m_DetailLabel->setFont(ui::Font::systemFont(12));
    m_DetailLabel->setTextColor(ui::Color::lightGray());
    m_backView->addSubview(m_DetailLabel);
}

void KQobjectProgress::userImage(const std::string& name) {
    auto data = getImageData(name);
    m_imageOfWait->setImage(data ? pic_animatedGIFWithData(*data) : nullptr);
}

void KQobjectProgress::userText(const std::string& text) {
    m_DetailLabel->setText(text);
}

void KQobjectProgress::showView() {
    if (auto window = ui::Window::keyWindowForOverlays()) {
        window->addSubview(m_backView);
    }
}

void KQobjectProgress::hideView() {
    m_backView->removeFromSuperview();
}

std::optional<fnd::Data> KQobjectProgress::getImageData(const std::string& name) const {
    return LoadingOverlay::gifResource(name);
}
