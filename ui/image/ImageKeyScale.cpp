/*
 * Gives a decoded image the scale its cache key asks for, calling itself once per frame for an
 * animation and keeping the total duration.
 */
#include "ui/image/ImageKeyScale.h"

#include "platform/ui/AttributedString.h"
#include "platform/ui/Screen.h"

#include <vector>

std::shared_ptr<ui::Image> PicImageWithKeyScale(const std::string& key, const std::shared_ptr<ui::Image>& image) {
    if (!image) {
        return nullptr;
    }
    if (image->isAnimated()) {
        std::vector<std::shared_ptr<ui::Image>> frames;
        for (const auto& frame : image->frames()) {
            frames.push_back(PicImageWithKeyScale(key, frame));
        }
        return ui::Image::animated(std::move(frames), image->duration());
    }
    double scale = ui::Screen::main().scale();
    if (ui::utf16Length(key) >= 8) {
        if (key.find("@2x.") != std::string::npos) {
            scale = 2.0;
        }
        // This test runs after the "@2x." one and overrides it, so a key holding both marks gets
        // scale 3.
        if (key.find("@3x.") != std::string::npos) {
            scale = 3.0;
        }
    }
    return image->withScale(scale, image->orientation());
}
