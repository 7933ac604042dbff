// Images: immutable bitmaps with a scale and an orientation, animated frame lists,
// resource lookup by name and screen scale, and the conversions that redraw them.
//
// Design notes
//  1. An Image never changes after it is made; every "with" operation returns a new
//     one that shares the bitmap. So images pass between threads freely.
//  2. Named images are cached for the life of the process by name and screen scale,
//     as the screens ask for the same few dozen names again and again.
//  3. Decoding goes through ImageSource (format sniffing, limits, EXIF orientation);
//     drawing goes through BitmapContext (Cairo).
//  4. Every picture file (the home's advert and avatars, the photo library, the bundle's
//     resources) is read by readFile: anything may stand in a file's place, and no open
//     may wait, no read grow without bound or throw. What cannot be read, or read by
//     fromFile holds no picture, is told once, until the file is well again.

#include "platform/ui/Image.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/ui/BitmapContext.h"
#include "platform/ui/ImageSource.h"
#include "platform/ui/Resources.h"
#include "platform/ui/Screen.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>

namespace ui {

namespace {

bool hasImageExtension(const std::string& name, std::string& base, std::string& extension) {
    static const char* kExtensions[] = { "png", "jpg", "jpeg", "gif", "PNG", "JPG", "JPEG", "GIF" };
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return false;
    }
    std::string candidate = name.substr(dot + 1);
    for (const char* known : kExtensions) {
        if (candidate == known) {
            base = name.substr(0, dot);
            extension = candidate;
            return true;
        }
    }
    return false;
}

// The scale a file name states with "@2x" or "@3x" before its extension; 1 otherwise.
double scaleOfFileName(const std::string& path) {
    std::string stem = std::filesystem::path(path).stem().string();
    if (stem.size() >= 3 && stem.compare(stem.size() - 3, 3, "@3x") == 0) {
        return 3.0;
    }
    if (stem.size() >= 3 && stem.compare(stem.size() - 3, 3, "@2x") == 0) {
        return 2.0;
    }
    return 1.0;
}

bool swapsSides(ImageOrientation orientation) {
    return orientation == ImageOrientation::Left || orientation == ImageOrientation::Right ||
           orientation == ImageOrientation::LeftMirrored || orientation == ImageOrientation::RightMirrored;
}

double saneScale(double scale) {
    return std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

} // namespace

std::shared_ptr<Image> Image::named(const std::string& name) {
    if (name.empty()) {
        return nullptr;
    }
    double screenScale = Screen::main().scale();
    static std::mutex cacheMutex;
    static std::map<std::pair<std::string, double>, std::shared_ptr<Image>> cache;
    {
        std::lock_guard lock(cacheMutex);
        auto it = cache.find({ name, screenScale });
        if (it != cache.end()) {
            return it->second;
        }
    }

    std::string base = name, extension;
    std::vector<std::string> extensions;
    if (hasImageExtension(name, base, extension)) {
        extensions = { extension };
    } else {
        extensions = { "png", "jpg" };
    }
    // The variant of the screen's scale first, then the nearest others.
    std::vector<int> scales = screenScale >= 3   ? std::vector<int> { 3, 2, 1 }
                              : screenScale >= 2 ? std::vector<int> { 2, 3, 1 }
                                                 : std::vector<int> { 1, 2, 3 };
    // A name that states its scale is taken as it is.
    if (scaleOfFileName(base + ".x") != 1.0) {
        scales = { 1 };
    }
    std::shared_ptr<Image> found;
    for (int scale : scales) {
        for (const auto& ext : extensions) {
            std::string file = base + (scale > 1 ? "@" + std::to_string(scale) + "x" : "") + "." + ext;
            std::string path = bundleResourcePath(file);
            if (path.empty()) {
                continue;
            }
            found = fromFile(path);
            if (found) {
                break;
            }
        }
        if (found) {
            break;
        }
    }
    if (!found) {
        return nullptr;
    }
    found->m_sourceName = name;
    std::lock_guard lock(cacheMutex);
    cache[{ name, screenScale }] = found;
    return found;
}

namespace {

// What was told of each picture file: a screen that asks again (a table cell drawn again, a
// tab shown again) says nothing more until the reason changes, or until all was well with the
// file in between.
struct ToldFiles {
    std::mutex mutex;
    std::map<std::string, fnd::LogOnce, std::less<>> byPath; // guarded by mutex
};

ToldFiles& toldFiles() {
    static auto* told = new ToldFiles(); // used by readers on any thread until the process ends
    return *told;
}

// Whether a file read whole is all that is asked (the bytes), or the picture in it too.
enum class WellWhen { Read, Decoded };

std::optional<fnd::Data> readPictureFile(const std::string& path, std::string_view consequence, WellWhen well) {
    fnd::Result<fnd::Data> data = fnd::FileManager::readRegularFile(path, Image::kMaxFileBytes);
    ToldFiles& told = toldFiles();
    std::lock_guard lock(told.mutex);
    if (data || data.error()->code == ENOENT) {
        if (!data || well == WellWhen::Read) {
            told.byPath.erase(path);
        }
        return data ? std::optional<fnd::Data>(std::move(*data)) : std::nullopt;
    }
    const std::string why = data.error()->code == EFBIG
                                ? path + " is larger than " + std::to_string(Image::kMaxFileBytes / (1024 * 1024)) +
                                      " MiB, more than a picture takes"
                                : data.error()->localizedDescription;
    told.byPath[path].log("Image: " + why + "; " + std::string(consequence));
    return std::nullopt;
}

} // namespace

std::optional<fnd::Data> Image::readFile(const std::string& path, std::string_view consequence) {
    return readPictureFile(path, consequence, WellWhen::Read);
}

std::shared_ptr<Image> Image::fromFile(const std::string& path) {
    std::optional<fnd::Data> data = readPictureFile(path, "the picture is left out", WellWhen::Decoded);
    if (!data) {
        return nullptr;
    }
    std::shared_ptr<Image> image = fromData(*data, scaleOfFileName(path));
    ToldFiles& told = toldFiles();
    std::lock_guard lock(told.mutex);
    if (!image) {
        // A file that holds something else (a link may lead anywhere) is told like one that
        // cannot be read.
        told.byPath[path].log("Image: " + path + " is no picture (no PNG, JPEG or GIF that can be read); " +
                              "the picture is left out");
        return nullptr;
    }
    told.byPath.erase(path);
    image->m_sourceName = std::filesystem::path(path).filename().string();
    return image;
}

std::shared_ptr<Image> Image::fromData(const fnd::Data& data, double scale) {
    if (ImageSource::formatOf(data) != ImageFormat::Gif) {
        // A still picture: decoded from the bytes as they are, without a source's copy.
        std::optional<DecodedStill> still = decodeStill(data);
        if (!still) {
            return nullptr;
        }
        ImageOrientation orientation = orientationOfExif(still->properties.exifOrientation.value_or(1));
        return withBitmap(std::move(still->bitmap), scale, orientation);
    }
    std::unique_ptr<ImageSource> source = ImageSource::create(data);
    if (!source || source->frameCount() == 0) {
        return nullptr;
    }
    std::shared_ptr<const Bitmap> bitmap = source->frameBitmap(0);
    if (!bitmap) {
        return nullptr;
    }
    std::optional<ImageFrameProperties> properties = source->properties(0);
    ImageOrientation orientation = ImageOrientation::Up;
    if (properties && properties->exifOrientation) {
        orientation = orientationOfExif(*properties->exifOrientation);
    }
    return withBitmap(std::move(bitmap), scale, orientation);
}

std::shared_ptr<Image> Image::withBitmap(std::shared_ptr<const Bitmap> bitmap, double scale,
                                         ImageOrientation orientation) {
    if (!bitmap || bitmap->width <= 0 || bitmap->height <= 0 ||
        bitmap->pixels.size() < size_t(bitmap->width) * size_t(bitmap->height) * 4) {
        return nullptr;
    }
    std::shared_ptr<Image> image(new Image());
    image->m_bitmap = std::move(bitmap);
    image->m_scale = saneScale(scale);
    image->m_orientation = orientation;
    return image;
}

std::shared_ptr<Image> Image::animated(std::vector<std::shared_ptr<Image>> frames, double durationSeconds) {
    frames.erase(std::remove(frames.begin(), frames.end(), nullptr), frames.end());
    if (frames.empty()) {
        return nullptr;
    }
    std::shared_ptr<Image> image(new Image());
    const Image& first = *frames.front();
    image->m_bitmap = first.m_bitmap;
    image->m_scale = first.m_scale;
    image->m_orientation = first.m_orientation;
    image->m_duration = std::isfinite(durationSeconds) && durationSeconds > 0 ? durationSeconds : 0.0;
    image->m_frames = std::move(frames);
    return image;
}

std::shared_ptr<Image> Image::withColor(const Color& color, Size size) {
    std::unique_ptr<BitmapContext> context = BitmapContext::create(size, 1.0);
    if (!context) {
        return nullptr;
    }
    context->fillRect({ 0, 0, size.width, size.height }, color);
    return context->makeImage();
}

Size Image::size() const {
    if (!m_bitmap) {
        return {};
    }
    double w = m_bitmap->width / m_scale, h = m_bitmap->height / m_scale;
    return swapsSides(m_orientation) ? Size { h, w } : Size { w, h };
}

std::shared_ptr<Image> Image::withScale(double scale, ImageOrientation orientation) const {
    std::shared_ptr<Image> image(new Image(*this));
    image->m_scale = saneScale(scale);
    image->m_orientation = orientation;
    return image;
}

std::shared_ptr<Image> Image::resizable(EdgeInsets capInsets) const {
    std::shared_ptr<Image> image(new Image(*this));
    auto clean = [](double v) { return std::isfinite(v) ? std::max(0.0, v) : 0.0; };
    image->m_capInsets = { clean(capInsets.top), clean(capInsets.left), clean(capInsets.bottom),
                           clean(capInsets.right) };
    return image;
}

std::shared_ptr<Image> Image::stretchable(int leftCapWidth, int topCapHeight) const {
    // The stretched middle is the one point after each cap; a zero cap leaves that axis
    // unstretched.
    Size s = size();
    EdgeInsets caps;
    if (leftCapWidth > 0) {
        caps.left = leftCapWidth;
        caps.right = std::max(0.0, s.width - leftCapWidth - 1);
    }
    if (topCapHeight > 0) {
        caps.top = topCapHeight;
        caps.bottom = std::max(0.0, s.height - topCapHeight - 1);
    }
    return resizable(caps);
}

std::shared_ptr<Image> Image::withRenderingMode(RenderingMode mode) const {
    std::shared_ptr<Image> image(new Image(*this));
    image->m_renderingMode = mode;
    return image;
}

std::shared_ptr<Image> Image::resized(Size newSize) const {
    if (isAnimated()) {
        std::vector<std::shared_ptr<Image>> frames;
        for (const auto& frame : m_frames) {
            frames.push_back(frame->resized(newSize));
        }
        return animated(std::move(frames), m_duration);
    }
    std::unique_ptr<BitmapContext> context = BitmapContext::create(newSize, m_scale);
    if (!context) {
        return nullptr;
    }
    std::shared_ptr<Image> plain(new Image(*this));
    plain->m_capInsets = {};
    context->drawImage(*plain, { 0, 0, newSize.width, newSize.height });
    std::shared_ptr<Image> image = context->makeImage();
    if (image) {
        image->m_renderingMode = m_renderingMode;
    }
    return image;
}

std::optional<fnd::Data> Image::pngData() const {
    if (!m_bitmap) {
        return std::nullopt;
    }
    if (m_orientation == ImageOrientation::Up) {
        return encodePng(*m_bitmap);
    }
    // PNG keeps no orientation: store the pixels as they are shown.
    std::shared_ptr<Image> upright = resized(size());
    if (!upright || !upright->m_bitmap) {
        return std::nullopt;
    }
    return encodePng(*upright->m_bitmap);
}

std::optional<fnd::Data> Image::jpegData(double quality) const {
    if (!m_bitmap) {
        return std::nullopt;
    }
    return encodeJpeg(*m_bitmap, quality, m_orientation);
}

} // namespace ui
