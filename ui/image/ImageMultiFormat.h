#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/Data.h"
#include "platform/ui/Image.h"

// Decodes image bytes: a GIF of several frames into an animated image, anything else
// into a still image (scale 1) turned by its EXIF orientation. None for empty or
// undecodable data.
std::shared_ptr<ui::Image> pic_imageWithData(const fnd::Data& data);

// The EXIF orientation of the first image in the data as a platform orientation; up
// when the data has no readable image, no properties or no orientation.
ui::ImageOrientation pic_imageOrientationFromImageData(const fnd::Data& data);

// EXIF orientation 1...8 to the platform's orientation; any other value is up.
ui::ImageOrientation pic_exifOrientationToiOSOrientation(int32_t exifOrientation);
