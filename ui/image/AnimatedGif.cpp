/*
 * Turns GIF bytes or named bundle resources into images, and redraws images to fill a given size.
 * A lookup by name reads a resource's bytes and passes them to the data decoder, which collects
 * the usable frames and adds up their times. The platform image takes one total duration, so the
 * separate delays only count towards that sum. The resizer works on still and animated images
 * alike by treating a still one as a list of one frame. Nothing is kept between calls.
 */
#include "ui/image/AnimatedGif.h"

#include "platform/ui/BitmapContext.h"
#include "platform/ui/Resources.h"
#include "platform/ui/Screen.h"

#include <cmath>
#include <optional>
#include <vector>

namespace {

std::optional<fnd::Data> readResource(const std::string& fileName) {
    std::string path = ui::bundleResourcePath(fileName);
    // An empty path means the bundle has no such file; the caller then tries its next name.
    if (path.empty()) {
        return std::nullopt;
    }
    return ui::Image::readFile(path);
}

} // namespace

std::shared_ptr<ui::Image> pic_animatedGIFWithData(const fnd::Data& data) {
    if (data.empty()) {
        return nullptr;
    }
    std::unique_ptr<ui::ImageSource> source = ui::ImageSource::create(data);
    if (!source) {
        return nullptr;
    }
    size_t count = source->frameCount();
    // A single frame needs no animation, so the platform decodes the bytes directly, at scale 1
    // and not at the screen's scale.
    if (count <= 1) {
        return ui::Image::fromData(data, 1.0);
    }
    std::vector<std::shared_ptr<ui::Image>> frames;
    double duration = 0;
    double screenScale = ui::Screen::main().scale();
    for (size_t i = 0; i < count; ++i) {
        // A frame whose pixels cannot be had is left out, with its time.
        std::shared_ptr<const ui::Bitmap> bitmap = source->frameBitmap(i);
        std::shared_ptr<ui::Image> frame = ui::Image::withBitmap(bitmap, screenScale, ui::ImageOrientation::Up);
        if (!frame) {
            continue;
        }
        duration += pic_frameDurationAtIndex(i, *source);
        frames.push_back(std::move(frame));
    }
    // Each kept frame adds at least 0.011 s, so the sum is 0 only when no frame could be kept;
    // five unusable frames give 0.5 s.
    if (duration == 0) {
        duration = static_cast<float>(count) * 0.1f;
    }
    return ui::Image::animated(std::move(frames), duration);
}

float pic_frameDurationAtIndex(size_t index, ui::ImageSource& source) {
    float duration = 0.1f;
    std::optional<ui::ImageFrameProperties> properties = source.properties(index);
    if (properties) {
        // An unclamped delay that is present wins even when it is 0: the plain delay is then not
        // consulted and the minimum below makes it 0.1 s.
        if (properties->gifUnclampedDelayTime) {
            duration = static_cast<float>(*properties->gifUnclampedDelayTime);
        } else if (properties->gifDelayTime) {
            duration = static_cast<float>(*properties->gifDelayTime);
        }
    }
    // Browsers and the platform show frames of (nearly) no delay for a tenth of a second.
    if (duration < 0.011f) {
        duration = 0.1f;
    }
    return duration;
}

std::shared_ptr<ui::Image> pic_animatedGIFNamed(const std::string& name) {
    if (ui::Screen::main().scale() > 1.0) {
        if (std::optional<fnd::Data> data = readResource(name + "@2x.gif")) {
            // Once a resource has been read its result is final: bytes that do not decode return
            // null, without trying the plain GIF or the still image.
            return pic_animatedGIFWithData(*data);
        }
    }
    if (std::optional<fnd::Data> data = readResource(name + ".gif")) {
        return pic_animatedGIFWithData(*data);
    }
    return ui::Image::named(name);
}

std::shared_ptr<ui::Image> pic_animatedImageByScalingAndCroppingToSize(const std::shared_ptr<ui::Image>& image,
                                                                       ui::Size size) {
    if (!image) {
        return nullptr;
    }
    ui::Size imageSize = image->size();
    if (size == imageSize || size == ui::Size {}) {
        return image;
    }
    // Nothing sensible can be drawn into an empty or unbounded size, nor from an empty
    // image: the image stays as it is.
    if (!(size.width > 0 && size.height > 0 && std::isfinite(size.width) && std::isfinite(size.height)) ||
        imageSize.width <= 0 || imageSize.height <= 0) {
        return image;
    }
    double widthFactor = size.width / imageSize.width;
    double heightFactor = size.height / imageSize.height;
    // The larger factor makes the scaled image cover the whole target. For 100x50 into 80x80 the
    // factors are 0.8 and 1.6, so it is drawn at 160x80.
    double scaleFactor = widthFactor > heightFactor ? widthFactor : heightFactor;
    ui::Size scaled { imageSize.width * scaleFactor, imageSize.height * scaleFactor };
    ui::Point origin;
    // Only the side that overflows gets an offset, a negative one: in the 160x80 into 80x80 case x
    // is (80 - 160) * 0.5 = -40, which cuts 40 points from the left and from the right.
    if (widthFactor > heightFactor) {
        origin.y = (size.height - scaled.height) * 0.5;
    } else if (widthFactor < heightFactor) {
        origin.x = (size.width - scaled.width) * 0.5;
    }

    // A still image is its own single frame and stays still.
    std::vector<std::shared_ptr<ui::Image>> sources = image->frames();
    bool animated = !sources.empty();
    if (!animated) {
        sources.push_back(image);
    }
    std::vector<std::shared_ptr<ui::Image>> drawn;
    for (const auto& frame : sources) {
        std::unique_ptr<ui::BitmapContext> context = ui::BitmapContext::create(size, ui::Screen::main().scale());
        // One failed context gives up the whole resize and returns the original, so an animation
        // never comes back with some frames missing.
        if (!context) {
            return image;
        }
        context->drawImage(*frame, { origin, scaled });
        drawn.push_back(context->makeImage());
    }
    if (!animated) {
        return drawn.front();
    }
    return ui::Image::animated(std::move(drawn), image->duration());
}
