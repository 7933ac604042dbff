/*
 * Keeps the latest bytes of a picture that is still arriving and answers from them afresh on each
 * call, caching neither properties nor pixels. frameBitmap hands finished data to ImageSource, and
 * unfinished PNG or JPEG data to the codecs together with the expected length.
 */
#include "platform/ui/IncrementalImageSource.h"

#include "platform/ui/ImageCodecs.h"

namespace ui {

void IncrementalImageSource::updateData(const fnd::Data& data, size_t finalLength, bool complete) {
    m_data = data;
    m_finalLength = finalLength;
    m_complete = complete;
}

std::optional<ImageFrameProperties> IncrementalImageSource::properties() const {
    ImageFrameProperties properties;
    switch (format()) {
    case ImageFormat::Png:
        if (codec::readPngProperties(m_data, properties)) {
            return properties;
        }
        return std::nullopt;
    case ImageFormat::Jpeg:
        if (codec::readJpegProperties(m_data, properties)) {
            return properties;
        }
        return std::nullopt;
    case ImageFormat::Gif:
        // The logical screen size follows the six signature bytes, little-endian.
        if (m_data.size() >= 10) {
            // Bytes 0x40 0x01 give 64 | (1 << 8) = 320. The size check above covers offset 9, the
            // last one read.
            properties.pixelWidth = m_data[6] | (m_data[7] << 8);
            properties.pixelHeight = m_data[8] | (m_data[9] << 8);
            return properties;
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

std::shared_ptr<const Bitmap> IncrementalImageSource::frameBitmap() {
    if (m_complete || (m_finalLength > 0 && m_data.size() >= m_finalLength)) {
        // Every byte is in: the frame is what the whole file makes of it.
        auto source = ImageSource::create(m_data, m_limits);
        return source ? source->frameBitmap(0) : nullptr;
    }
    if (m_finalLength == 0) {
        return nullptr;
    }
    auto header = properties();
    // The product is taken in 64 bits: 65535 x 65535 would overflow a 32-bit int and could slip
    // under the limit.
    if (!header || int64_t(header->pixelWidth) * int64_t(header->pixelHeight) > m_limits.maxPixels) {
        return nullptr;
    }
    switch (format()) {
    case ImageFormat::Png:
        // Here m_finalLength exceeds the bytes held, which is how the decoder can tell a partial
        // picture from a broken one.
        return codec::decodePng(m_data, m_limits, m_finalLength);
    case ImageFormat::Jpeg:
        return codec::decodeJpeg(m_data, m_limits, m_finalLength);
    default:
        return nullptr;
    }
}

} // namespace ui
