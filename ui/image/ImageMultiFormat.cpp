/*
 * Decodes image bytes of any supported format, sending GIFs to the animated decoder and giving the
 * rest the orientation found in their metadata.
 */
#include "ui/image/ImageMultiFormat.h"

#include "platform/ui/ImageSource.h"
#include "ui/image/AnimatedGif.h"
#include "ui/image/ImageContentType.h"

using ui::ImageOrientation;

std::shared_ptr<ui::Image> pic_imageWithData(const fnd::Data& data) {
    if (data.empty()) {
        return nullptr;
    }
    // GIF data leaves here, so it never gets the EXIF step below.
    if (pic_contentTypeForImageData(data) == "image/gif") {
        return pic_animatedGIFWithData(data);
    }
    std::shared_ptr<ui::Image> image = ui::Image::fromData(data, 1.0);
    if (!image) {
        return nullptr;
    }
    ImageOrientation orientation = pic_imageOrientationFromImageData(data);
    // An upright result leaves the decoded image untouched; this also covers data without
    // orientation metadata, which is reported as up.
    if (orientation != ImageOrientation::Up) {
        image = image->withScale(image->scale(), orientation);
    }
    return image;
}

ImageOrientation pic_imageOrientationFromImageData(const fnd::Data& data) {
    std::unique_ptr<ui::ImageSource> source = ui::ImageSource::create(data);
    if (!source) {
        return ImageOrientation::Up;
    }
    std::optional<ui::ImageFrameProperties> properties = source->properties(0);
    if (!properties || !properties->exifOrientation) {
        return ImageOrientation::Up;
    }
    return pic_exifOrientationToiOSOrientation(*properties->exifOrientation);
}

// The values come from file metadata, so numbers outside 1 to 8 can arrive and fall to the
// default. As an example, 6 gives Right and 8 gives Left.
ImageOrientation pic_exifOrientationToiOSOrientation(int32_t exifOrientation) {
    switch (exifOrientation) {
    case 1:
        return ImageOrientation::Up;
    case 2:
        return ImageOrientation::UpMirrored;
    case 3:
        return ImageOrientation::Down;
    case 4:
        return ImageOrientation::DownMirrored;
    case 5:
        return ImageOrientation::LeftMirrored;
    case 6:
        return ImageOrientation::Right;
    case 7:
        return ImageOrientation::RightMirrored;
    case 8:
        return ImageOrientation::Left;
    default:
        return ImageOrientation::Up;
    }
}
