#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/NavigationController.h"

namespace ui {

class Button;
class Image;
class ImagePickerController;

// Sources (the platform's numbering).
enum class ImagePickerSourceType { PhotoLibrary = 0, Camera = 1, SavedPhotosAlbum = 2 };

// The media type of a picked picture.
inline constexpr const char* kMediaTypeImage = "public.image";

// What a pick hands back.
struct ImagePickerInfo {
    std::string mediaType;                // kMediaTypeImage
    std::shared_ptr<Image> originalImage; // as picked
    std::shared_ptr<Image> editedImage;   // with editing allowed: the square the user chose
    std::optional<Rect> cropRect;         // that square, in the original's pixels
    std::string sourcePath;               // the file the picture came from
};

class ImagePickerControllerDelegate {
public:
    virtual ~ImagePickerControllerDelegate() = default;
    virtual void didFinishPickingMedia(ImagePickerController& picker, const ImagePickerInfo& info) {
        (void)picker, (void)info;
    }
    // Without an override the picker dismisses itself, as on the platform.
    virtual void didCancel(ImagePickerController& picker);
};

// The stand-in for the platform's picture picker, a real screen of the toolkit presented
// like any controller.
//
// Design notes:
//  1. The photo library is the folder FLOWWALLET_HOME/Pictures (and the saved-photos
//     album the same folder): its PNG, JPEG and GIF files, by name, shown as a grid of
//     thumbnails that a tap picks. The camera is available only while the folder
//     FLOWWALLET_HOME/Camera exists; its shutter "takes" the first picture of that folder
//     by name (the shutter is disabled while the folder holds none).
//  2. With editing allowed, a pick opens an edit screen showing the square that will be
//     kept, the largest one centred on the picture, with "取消" (back) and "选取"
//     (choose); choosing hands over the original and the cropped square. Without editing
//     a pick hands over the original at once.
//  3. "取消" in the bar cancels: the delegate's didCancel (by default the picker
//     dismisses itself). The picker never dismisses itself after a pick: the delegate
//     does.
//  4. Asking for a source that is not available leaves the source as it was and logs.
class ImagePickerController : public NavigationController {
public:
    static std::shared_ptr<ImagePickerController> make();
    ImagePickerController();

    static bool isSourceTypeAvailable(ImagePickerSourceType type);
    static std::string libraryDirectory();
    static std::string cameraDirectory();

    ImagePickerSourceType sourceType() const { return m_sourceType; }
    void setSourceType(ImagePickerSourceType type);
    bool allowsEditing() const { return m_allowsEditing; }
    void setAllowsEditing(bool allows) { m_allowsEditing = allows; }
    const std::weak_ptr<ImagePickerControllerDelegate>& delegate() const { return m_delegate; }
    void setDelegate(std::weak_ptr<ImagePickerControllerDelegate> delegate) { m_delegate = std::move(delegate); }

    // The pictures the current source offers (file paths), in the order shown.
    std::vector<std::string> imagePaths() const;

    // What a user's taps do, for the screens and the driver: pick the picture at an
    // index of imagePaths() (the camera: take a picture, index 0), choose on the edit
    // screen, cancel. Each answers whether it could act.
    bool pickImageAt(size_t index);
    // The view a user taps for a picture (scrolled into view): the grid's cell, or the
    // camera's shutter for index 0; the edit screen's "选取" button. Null when not shown.
    View* viewForImage(size_t index) const;
    View* chooseButton() const;
    bool chooseEditedImage();
    bool cancel();

    void viewDidLoad() override;

private:
    void rebuildSourceScreen();
    void finish(const std::string& path, bool edited);

    ImagePickerSourceType m_sourceType { ImagePickerSourceType::PhotoLibrary };
    bool m_allowsEditing { false };
    std::weak_ptr<ImagePickerControllerDelegate> m_delegate;
};

// Cuts the largest centred square out of an image (the edited picture of a pick), with
// the square's rectangle in the image's pixels.
std::shared_ptr<Image> centredSquareCrop(const Image& image, Rect* cropRectInPixels = nullptr);

} // namespace ui
