#include "ui/image/ForceDecode.h"

std::shared_ptr<ui::Image> decodedImageWithImage(const std::shared_ptr<ui::Image>& image) {
    if (!image || image->isAnimated() || !image->bitmap()) {
        return image;
    }
    const ui::Bitmap& source = *image->bitmap();
    switch (source.alphaInfo) {
    case ui::AlphaInfo::PremultipliedLast:
    case ui::AlphaInfo::PremultipliedFirst:
    case ui::AlphaInfo::Last:
    case ui::AlphaInfo::First:
        return image;
    case ui::AlphaInfo::None:
    case ui::AlphaInfo::NoneSkipLast:
    case ui::AlphaInfo::NoneSkipFirst:
        break;
    }
    if (source.bitsPerComponent != 8) {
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
