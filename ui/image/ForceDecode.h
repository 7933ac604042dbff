#pragma once

#include <memory>

#include "platform/ui/Image.h"

// The image redrawn into a bitmap of premultiplied-first pixels of the same pixel size,
// scale and orientation, so that drawing it later needs no decoding. Animated images and
// images with alpha come back unchanged, as does an image whose bitmap has components of
// other than 8 bits.
std::shared_ptr<ui::Image> decodedImageWithImage(const std::shared_ptr<ui::Image>& image);
