#pragma once

#include <memory>
#include <string>

#include "platform/ui/Image.h"

// The image at the scale its cache key names: 3 for a key with "@3x.", 2 for one with
// "@2x.", else the screen's scale; keys shorter than 8 characters always get the screen's
// scale. Animated images are re-made frame by frame. None for no image.
std::shared_ptr<ui::Image> PicImageWithKeyScale(const std::string& key, const std::shared_ptr<ui::Image>& image);
