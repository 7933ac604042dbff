#pragma once

#include "platform/foundation/Data.h"

namespace fwtest {

// The loading picture "load_cont_icon": twelve dots on a ring, one bright dot running
// round with a fading tail, 12 frames of 0.08 s on a transparent 82 x 82 canvas, looping
// for ever. The committed resources/load_cont_icon.gif was written by this generator
// (FW_WRITE_LOAD_ICON=<path> makes the icon test write it again).
fnd::Data makeLoadIconGif();

inline constexpr int kLoadIconSide = 82;
inline constexpr int kLoadIconFrames = 12;
inline constexpr int kLoadIconDelayCentiseconds = 8;

} // namespace fwtest
