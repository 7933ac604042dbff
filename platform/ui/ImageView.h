#pragma once

#include <memory>
#include <vector>

#include "platform/ui/View.h"

namespace fnd {
class Timer;
}

namespace ui {

class Image;

// Shows an image fitted into its bounds by the content mode. It can also show a
// highlighted image, or play a sequence of images (its animation images, or the frames
// of an animated image) over a duration, repeating a number of times (0: for ever).
class ImageView : public View {
public:
    // A view the size of the image (or of no size).
    static std::shared_ptr<ImageView> make(std::shared_ptr<const Image> image = nullptr);
    static std::shared_ptr<ImageView> make(Rect frame);
    explicit ImageView(Rect frame = {});
    ~ImageView() override;

    const std::shared_ptr<const Image>& image() const { return m_image; }
    void setImage(std::shared_ptr<const Image> image);
    const std::shared_ptr<const Image>& highlightedImage() const { return m_highlightedImage; }
    void setHighlightedImage(std::shared_ptr<const Image> image);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);

    const std::vector<std::shared_ptr<const Image>>& animationImages() const { return m_animationImages; }
    void setAnimationImages(std::vector<std::shared_ptr<const Image>> images);
    // Seconds for one pass through the images; 0 means 1/30 s per image.
    double animationDuration() const { return m_animationDuration; }
    void setAnimationDuration(double seconds);
    int animationRepeatCount() const { return m_repeatCount; }
    void setAnimationRepeatCount(int count) { m_repeatCount = std::max(0, count); }
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const;

    // What the view shows at this moment: a frame of the running sequence, of an
    // animated image, the highlighted image or the image.
    std::shared_ptr<const Image> currentImage() const;

    Size intrinsicContentSize() const override;
    Size sizeThatFits(Size) const override;
    void draw(DrawingContext& context) override;
    void didMoveToWindow() override;
    std::string visibleText() const override { return {}; }

private:
    // The sequence playing now (the animation images while animating, else the frames
    // of an animated image): seconds per pass and number of images.
    double sequenceDuration() const;
    size_t sequenceLength() const;
    void updateTimer();

    std::shared_ptr<const Image> m_image;
    std::shared_ptr<const Image> m_highlightedImage;
    std::vector<std::shared_ptr<const Image>> m_animationImages;
    double m_animationDuration { 0 };
    int m_repeatCount { 0 };
    bool m_highlighted { false };
    bool m_animating { false };
    double m_startTime { 0 }; // media time the sequence started
    std::shared_ptr<fnd::Timer> m_timer;
};

} // namespace ui
