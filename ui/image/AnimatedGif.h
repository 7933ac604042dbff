#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageSource.h"

// A GIF of several frames as an animated image: the frames at the screen's scale, the
// duration the sum of the frame durations. A GIF of one frame is a still image at scale
// 1. None for empty or undecodable data.
std::shared_ptr<ui::Image> pic_animatedGIFWithData(const fnd::Data& data);

// Seconds a GIF frame is shown: its unclamped delay, else its delay, else 0.1; anything
// below 0.011 counts as 0.1.
float pic_frameDurationAtIndex(size_t index, ui::ImageSource& source);

// The bundle's GIF resource of that name (its "@2x" variant first on screens of scale
// above 1), else the named still image of that name.
std::shared_ptr<ui::Image> pic_animatedGIFNamed(const std::string& name);

// The image's frames scaled to fill the size (aspect kept) and cropped to it, centred.
std::shared_ptr<ui::Image> pic_animatedImageByScalingAndCroppingToSize(const std::shared_ptr<ui::Image>& image,
                                                                       ui::Size size);
