/*
 * Picks one image from a still, a highlighted image or a timed sequence and draws it fitted to the
 * view's bounds. The frame on show is not stored: currentImage works it out from the media clock
 * and m_startTime, and both sizing and drawing ask it. The repeating timer only requests redraws
 * and clears m_animating once the last pass is over. Setting a new image or animation images,
 * starting, stopping and changing window all end in updateTimer, which rebuilds that timer.
 */
#include "platform/ui/ImageView.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Image.h"
#include "platform/ui/LayerAnimation.h"

#include <cmath>

namespace ui {

std::shared_ptr<ImageView> ImageView::make(std::shared_ptr<const Image> image) {
    Size size = image ? image->size() : Size {};
    auto view = std::make_shared<ImageView>(Rect { 0, 0, size.width, size.height });
    view->setImage(std::move(image));
    return view;
}

std::shared_ptr<ImageView> ImageView::make(Rect frame) {
    return std::make_shared<ImageView>(frame);
}

ImageView::ImageView(Rect frame) : View(frame) {
    setUserInteractionEnabled(false);
}

ImageView::~ImageView() {
    if (m_timer) {
        m_timer->invalidate();
    }
}

void ImageView::setImage(std::shared_ptr<const Image> image) {
    // Setting the same image again must not reset m_startTime, or an animated image would jump
    // back to its first frame.
    if (m_image == image) {
        return;
    }
    m_image = std::move(image);
    if (m_image && m_image->isAnimated()) {
        m_startTime = mediaTime();
    }
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
    updateTimer();
}

void ImageView::setHighlightedImage(std::shared_ptr<const Image> image) {
    m_highlightedImage = std::move(image);
    setNeedsDisplay();
}

void ImageView::setHighlighted(bool highlighted) {
    m_highlighted = highlighted;
    setNeedsDisplay();
}

void ImageView::setAnimationImages(std::vector<std::shared_ptr<const Image>> images) {
    m_animationImages = std::move(images);
    // An emptied list ends the animation, since currentImage indexes this list while m_animating
    // is set. A non-empty replacement keeps m_startTime, so it joins at the elapsed time.
    if (m_animationImages.empty()) {
        m_animating = false;
    }
    setNeedsDisplay();
    updateTimer();
}

void ImageView::setAnimationDuration(double seconds) {
    m_animationDuration = std::max(0.0, seconds);
}

double ImageView::sequenceDuration() const {
    if (m_animating) {
        // With no duration set, 12 images give 12 / 30.0 = 0.4 s per pass.
        return m_animationDuration > 0 ? m_animationDuration : m_animationImages.size() / 30.0;
    }
    if (m_image && m_image->isAnimated()) {
        return m_image->duration() > 0 ? m_image->duration() : m_image->frames().size() / 30.0;
    }
    return 0;
}

size_t ImageView::sequenceLength() const {
    if (m_animating) {
        return m_animationImages.size();
    }
    if (m_image && m_image->isAnimated()) {
        return m_image->frames().size();
    }
    return 0;
}

void ImageView::startAnimating() {
    if (m_animationImages.empty() || m_animating) {
        return;
    }
    m_animating = true;
    m_startTime = mediaTime();
    setNeedsDisplay();
    updateTimer();
}

void ImageView::stopAnimating() {
    if (!m_animating) {
        return;
    }
    m_animating = false;
    setNeedsDisplay();
    updateTimer();
}

bool ImageView::isAnimating() const {
    if (!m_animating) {
        return false;
    }
    // A sequence with a repeat count stops by itself after its last pass.
    double duration = sequenceDuration();
    // With 0.4 s per pass and a repeat count of 3, this turns false 1.2 s after the start, even
    // while m_animating is still set.
    return m_repeatCount == 0 || duration <= 0 || mediaTime() - m_startTime < duration * m_repeatCount;
}

std::shared_ptr<const Image> ImageView::currentImage() const {
    size_t count = sequenceLength();
    double duration = sequenceDuration();
    if (count > 0 && duration > 0) {
        // The passes are over but the timer has not yet cleared m_animating: show the still rather
        // than wrap round to the first frame.
        if (m_animating && !isAnimating()) {
            return m_highlighted && m_highlightedImage ? m_highlightedImage : m_image;
        }
        double elapsed = std::max(0.0, mediaTime() - m_startTime);
        // Four frames over 2 s at 2.6 s elapsed: the remainder 0.6 is 0.3 of a pass, times 4 is
        // 1.2, so index 1. The final modulo keeps the index in range should rounding reach count.
        size_t index = static_cast<size_t>(std::floor(std::fmod(elapsed, duration) / duration * count)) % count;
        if (m_animating) {
            return m_animationImages[index];
        }
        return m_image->frames()[index];
    }
    if (m_highlighted && m_highlightedImage) {
        return m_highlightedImage;
    }
    return m_image;
}

void ImageView::didMoveToWindow() {
    updateTimer();
}

void ImageView::updateTimer() {
    size_t count = sequenceLength();
    double duration = sequenceDuration();
    // A single frame never changes and a view outside a window shows nothing, so neither needs a
    // timer.
    bool wanted = count > 1 && duration > 0 && window() != nullptr;
    if (m_timer) {
        m_timer->invalidate();
        m_timer.reset();
    }
    if (!wanted) {
        return;
    }
    // The block holds the view weakly; a strong reference would form a cycle through m_timer and
    // keep the view alive.
    std::weak_ptr<Responder> weak = weak_from_this();
    m_timer = fnd::Timer::make(duration / static_cast<double>(count), true, [weak](fnd::Timer& timer) {
        auto self = std::static_pointer_cast<ImageView>(weak.lock());
        if (!self) {
            timer.invalidate();
            return;
        }
        self->setNeedsDisplay();
        // isAnimating compares against the clock, so the first tick past the last pass ends the
        // sequence; the redraw requested above then shows the still.
        if (self->m_animating && !self->isAnimating()) {
            self->m_animating = false;
            timer.invalidate();
            self->m_timer.reset();
        }
    });
    m_timer->schedule(fnd::RunLoop::main(), fnd::kCommonModes);
}

Size ImageView::intrinsicContentSize() const {
    auto image = currentImage();
    if (!image) {
        return { kNoIntrinsicMetric, kNoIntrinsicMetric };
    }
    return image->size();
}

Size ImageView::sizeThatFits(Size) const {
    auto image = currentImage();
    return image ? image->size() : Size {};
}

void ImageView::draw(DrawingContext& context) {
    auto image = currentImage();
    if (!image) {
        return;
    }
    Rect target = rectForContentMode(contentMode(), image->size(), bounds());
    // Left empty unless the image is a template, so other images are drawn without a tint.
    std::optional<Color> tint;
    if (image->renderingMode() == RenderingMode::AlwaysTemplate) {
        tint = tintColor();
    }
    context.drawImage(image, target, tint);
}

} // namespace ui
