// Image bytes as they come from a download or a cache file. Every decoder refuses what it
// cannot read, stays inside its buffers, and hands out bitmaps as large as they say.

#include "fuzz/FuzzCheck.h"
#include "platform/ui/ImageSource.h"
#include "ui/image/AnimatedGif.h"
#include "ui/image/ImageContentType.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fnd::Data bytes(data, data + size);
    pic_contentTypeForImageData(bytes);
    if (auto source = ui::ImageSource::create(bytes)) {
        for (size_t i = 0; i < std::min<size_t>(source->frameCount(), 8); ++i) {
            auto properties = source->properties(i);
            FUZZ_CHECK(properties.has_value());
            if (auto bitmap = source->frameBitmap(i)) {
                FUZZ_CHECK(bitmap->width > 0 && bitmap->height > 0);
                FUZZ_CHECK(bitmap->pixels.size() >= size_t(bitmap->width) * size_t(bitmap->height) * 4);
            }
        }
    }
    if (ui::ImageSource::formatOf(bytes) == ui::ImageFormat::Gif) {
        pic_animatedGIFWithData(bytes);
    }
    return 0;
}
