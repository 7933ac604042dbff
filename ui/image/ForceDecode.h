#pragma once

#include "platform/foundation/Data.h"
#include "platform/ui/Image.h"

#include <memory>
#include <string>

// The image redrawn into a bitmap of premultiplied-first pixels of the same pixel size,
// scale and orientation, so that drawing it later needs no decoding. Animated images and
// images with alpha come back unchanged, as does an image whose bitmap has components of
// other than 8 bits.
std::shared_ptr<ui::Image> decodedImageWithImage(const std::shared_ptr<ui::Image>& image);

// What the download and the disk cache make of encoded bytes: pic_imageWithData rescaled
// for the cache key (PicImageWithKeyScale) and, with `decompress`, force-decoded. A still
// picture is decoded straight into the bitmap that is handed out (and that the memory
// cache keeps); the separate steps would decode into one buffer and copy it into another.
std::shared_ptr<ui::Image> PicDecodedImageWithData(const fnd::Data& data, const std::string& key, bool decompress);
