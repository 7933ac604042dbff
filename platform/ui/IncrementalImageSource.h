#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "platform/foundation/Data.h"
#include "platform/ui/ImageSource.h"

namespace ui {

// Encoded image bytes that arrive in pieces (a download): the format and the first
// frame's properties as soon as its header is in, and the first frame's pixels from
// whatever has come so far.
//
// Design notes:
//  1. Each update hands over all the bytes so far, with the length they will reach.
//     Pictures are weighed against that length, so a header that claims more pixels
//     than the whole file could code gives no image, however the bytes trickle in.
//  2. Before the end, a PNG or JPEG frame comes back with the rows not yet received left
//     blank (transparent, or grey for a JPEG); a GIF gives nothing until it is complete.
//     Once complete (or once the final length has arrived), the frame is decoded as
//     ImageSource decodes it.
//  3. Not thread-safe: one download owns it.
class IncrementalImageSource {
public:
    explicit IncrementalImageSource(const ImageDecodeLimits& limits = {}) : m_limits(limits) {}

    // `finalLength` 0: not known (then nothing is decoded before the end).
    void updateData(const fnd::Data& data, size_t finalLength, bool complete);

    ImageFormat format() const { return ImageSource::formatOf(m_data); }
    // The first frame's properties, once its header has arrived.
    std::optional<ImageFrameProperties> properties() const;
    // The first frame's pixels from the bytes so far; none when too little has come.
    std::shared_ptr<const Bitmap> frameBitmap();

private:
    ImageDecodeLimits m_limits;
    fnd::Data m_data;
    size_t m_finalLength { 0 };
    bool m_complete { false };
};

} // namespace ui
