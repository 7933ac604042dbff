#include "ui/image/ForceDecode.h"

#include "platform/ui/ImageSource.h"
#include "ui/image/ImageContentType.h"
#include "ui/image/ImageKeyScale.h"
#include "ui/image/ImageMultiFormat.h"

namespace {

bool isOpaque(ui::AlphaInfo info) {
    return info == ui::AlphaInfo::None || info == ui::AlphaInfo::NoneSkipLast || info == ui::AlphaInfo::NoneSkipFirst;
}

} // namespace

std::shared_ptr<ui::Image> decodedImageWithImage(const std::shared_ptr<ui::Image>& image) {
    if (!image || image->isAnimated() || !image->bitmap()) {
        return image;
    }
    const ui::Bitmap& source = *image->bitmap();
    if (!isOpaque(source.alphaInfo) || source.bitsPerComponent != 8) {
        return image;
    }
    // Drawing an opaque bitmap 1:1 into a device-RGB context gives the same colours with
    // alpha set: the copy below is that drawing. Monochrome, CMYK and indexed sources were
    // converted to RGB when they were decoded.
    auto decoded = std::make_shared<ui::Bitmap>();
    decoded->width = source.width;
    decoded->height = source.height;
    decoded->pixels = source.pixels;
    for (size_t i = 3; i < decoded->pixels.size(); i += 4) {
        decoded->pixels[i] = 255;
    }
    decoded->alphaInfo = ui::AlphaInfo::PremultipliedFirst;
    decoded->colorModel = ui::ColorModel::Rgb;
    decoded->bitsPerComponent = 8;
    return ui::Image::withBitmap(decoded, image->scale(), image->orientation());
}

std::shared_ptr<ui::Image> PicDecodedImageWithData(const fnd::Data& data, const std::string& key, bool decompress) {
    if (!decompress || pic_contentTypeForImageData(data) == "image/gif") {
        std::shared_ptr<ui::Image> image = PicImageWithKeyScale(key, pic_imageWithData(data));
        return decompress ? decodedImageWithImage(image) : image;
    }
    std::optional<ui::DecodedStill> still = ui::decodeStill(data);
    if (!still) {
        return nullptr;
    }
    ui::Bitmap& bitmap = *still->bitmap;
    if (isOpaque(bitmap.alphaInfo) && bitmap.bitsPerComponent == 8) {
        // The force-decoded form is these pixels with alpha set, which the decoder has
        // set already: only the labels change.
        bitmap.alphaInfo = ui::AlphaInfo::PremultipliedFirst;
        bitmap.colorModel = ui::ColorModel::Rgb;
    }
    ui::ImageOrientation orientation =
        pic_exifOrientationToiOSOrientation(still->properties.exifOrientation.value_or(1));
    return PicImageWithKeyScale(key, ui::Image::withBitmap(std::move(still->bitmap), 1.0, orientation));
}
