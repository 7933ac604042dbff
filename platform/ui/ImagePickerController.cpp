/*
 * Runs a picture picker as a navigation stack. imagePaths() lists the picture files in the folder
 * behind the current source, and a root screen, grid or camera, presents them. Taps that pick,
 * choose or cancel find the controller through pickerOf() and call its public methods, so a driver
 * calling those methods takes the same path as a user. A pick goes straight to finish() or first
 * through an edit screen pushed on top; finish() loads the file, crops it if it was edited and
 * tells the delegate. Screens pass an index for a pick, and it is looked up in a fresh listing of
 * the folder.
 */
#include "platform/ui/ImagePickerController.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/BitmapContext.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/PickerPane.h"
#include "platform/ui/Screen.h"

#include <algorithm>
#include <cctype>

namespace ui {

namespace {

constexpr size_t kGridColumns = 4;
// Used between cells and along the outer edges alike, so four columns take five gaps.
constexpr double kGridSpacing = 2;

// Judges by name alone; whether the file really decodes shows only when it is loaded. The
// extension starts after the last dot, so "a.b.PNG" passes, while "photo." and dot files such as
// ".png" do not. name[0] is read only once a dot was found, so the name is not empty there.
bool isPictureName(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || name[0] == '.') {
        return false;
    }
    std::string ext = name.substr(dot + 1);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // the bytes of a non-ASCII name can be where char is signed.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif";
}

// Null when the screen is in no navigation controller or in one of another kind, so callers test
// the result before use.
ImagePickerController* pickerOf(const ViewController& screen) {
    return dynamic_cast<ImagePickerController*>(screen.navigationController());
}

// One thumbnail of the grid.
class PictureCell : public Control {
public:
    PictureCell(Rect frame, const std::string& path) : Control(frame) {
        auto image = ImageView::make(bounds());
        image->setContentMode(ContentMode::ScaleAspectFill);
        image->setClipsToBounds(true);
        // The touch has to reach the cell, which carries the action, and not the picture covering
        // it.
        image->setUserInteractionEnabled(false);
        image->setImage(Image::fromFile(path));
        addSubview(image);
        auto slash = path.rfind('/');
        setAccessibilityLabel(slash == std::string::npos ? path : path.substr(slash + 1));
    }
};

// The grid of the photo library.
class PictureGridScreen : public ViewController {
public:
    void loadView() override {
        auto root = View::make(Screen::main().bounds());
        root->setBackgroundColor(Color::whiteColor());
        setView(root);
    }

    // Needs the screen to be in the picker's stack already: with no picker to ask, the title falls
    // back to "照片" and the grid stays empty.
    void viewDidLoad() override {
        auto* picker = pickerOf(*this);
        setTitle(picker && picker->sourceType() == ImagePickerSourceType::SavedPhotosAlbum ? "相机胶卷" : "照片");
        // The handlers are stored in objects this screen keeps alive, so a strong pointer in them
        // would form a cycle and the screen would never be freed. weak_from_this() yields the
        // Responder base, hence the cast back in each handler.
        std::weak_ptr<Responder> weak = weak_from_this();
        navigationItem().setRightBarButtonItem(
            BarButtonItem::makeWithSystemItem(BarButtonSystemItem::Cancel, [weak](BarButtonItem&) {
                auto self = std::static_pointer_cast<ViewController>(weak.lock());
                if (auto* p = self ? pickerOf(*self) : nullptr) {
                    p->cancel();
                }
            }));
        Rect b = view()->bounds();
        const double top = 64;
        m_pane = std::make_shared<PickerPane>(Rect { 0, top, b.width(), b.height() - top });
        view()->addSubview(m_pane);
        // A view 320 wide gives (320 - 2 * 5) / 4 = 77.5 per cell.
        const double side = (b.width() - kGridSpacing * (kGridColumns + 1)) / kGridColumns;
        const auto paths = picker ? picker->imagePaths() : std::vector<std::string> {};
        for (size_t i = 0; i < paths.size(); ++i) {
            // Cells fill row by row. With a side of 77.5, picture 5 falls in column 1 of row 1, at
            // x = y = 2 + 79.5 = 81.5.
            double x = kGridSpacing + static_cast<double>(i % kGridColumns) * (side + kGridSpacing);
            double y = kGridSpacing + static_cast<double>(i / kGridColumns) * (side + kGridSpacing);
            auto cell = std::make_shared<PictureCell>(Rect { x, y, side, side }, paths[i]);
            cell->addTarget(kControlEventTouchUpInside, [weak, i](Control&) {
                auto self = std::static_pointer_cast<ViewController>(weak.lock());
                if (auto* p = self ? pickerOf(*self) : nullptr) {
                    p->pickImageAt(i);
                }
            });
            m_pane->contentView().addSubview(cell);
            m_cells.push_back(cell);
        }
        // Rounds up so that a part-filled last row counts: 9 pictures give (9 + 3) / 4 = 3 rows
        // and, with a side of 77.5, a height of 2 + 3 * 79.5 = 240.5.
        size_t rows = (paths.size() + kGridColumns - 1) / kGridColumns;
        m_pane->setContentHeight(kGridSpacing + static_cast<double>(rows) * (side + kGridSpacing));
    }

    // The edit screen hides the bar, so it has to be shown again when the user comes back here.
    void viewWillAppear(bool) override {
        if (auto* nav = navigationController()) {
            nav->setNavigationBarHidden(false);
        }
    }

    // Brings a cell into view (the driver taps it next).
    View* revealCell(size_t index) {
        // Also covers a call made before the view has loaded: m_cells is still empty then, and
        // m_pane, not yet created, is left alone.
        if (index >= m_cells.size()) {
            return nullptr;
        }
        m_pane->scrollToVisible(m_cells[index]->frame());
        return m_cells[index].get();
    }

private:
    std::shared_ptr<PickerPane> m_pane;
    // In the order of imagePaths() at the time the view loaded; an index into one is an index into
    // the other.
    std::vector<std::shared_ptr<Control>> m_cells;
};

// The camera: a preview of the next picture, the shutter and cancel.
class CameraScreen : public ViewController {
public:
    void loadView() override {
        auto root = View::make(Screen::main().bounds());
        root->setBackgroundColor(Color::black());
        setView(root);
    }

    // Preview and shutter state are both settled here, from the folder's contents as the view
    // loads.
    void viewDidLoad() override {
        auto* picker = pickerOf(*this);
        const auto paths = picker ? picker->imagePaths() : std::vector<std::string> {};
        Rect b = view()->bounds();
        // Leaves 40 above and 100 below for the buttons. In a view 480 high the preview ends at
        // 380 and the shutter runs from 395 to 465.
        auto preview = ImageView::make(Rect { 0, 40, b.width(), b.height() - 140 });
        preview->setContentMode(ContentMode::ScaleAspectFill);
        preview->setClipsToBounds(true);
        if (!paths.empty()) {
            preview->setImage(Image::fromFile(paths.front()));
        }
        view()->addSubview(preview);
        std::weak_ptr<Responder> weak = weak_from_this();
        auto shutter = Button::make(ButtonType::Custom, { (b.width() - 70) / 2, b.height() - 85, 70, 70 });
        shutter->setTitle("拍照", kControlStateNormal);
        shutter->setBackgroundColor(Color::white(0.3));
        // Half of the button's 70, which makes it a circle.
        shutter->layer().setCornerRadius(35);
        shutter->setEnabled(!paths.empty());
        shutter->addTarget(kControlEventTouchUpInside, [weak](Control&) {
            auto self = std::static_pointer_cast<ViewController>(weak.lock());
            if (auto* p = self ? pickerOf(*self) : nullptr) {
                p->pickImageAt(0);
            }
        });
        view()->addSubview(shutter);
        m_shutter = shutter;
        auto cancel = Button::make(ButtonType::Custom, { 15, b.height() - 70, 60, 40 });
        cancel->setTitle("取消", kControlStateNormal);
        cancel->addTarget(kControlEventTouchUpInside, [weak](Control&) {
            auto self = std::static_pointer_cast<ViewController>(weak.lock());
            if (auto* p = self ? pickerOf(*self) : nullptr) {
                p->cancel();
            }
        });
        view()->addSubview(cancel);
    }

    // With the bar hidden there is no bar button to cancel with, which is why this screen has its
    // own.
    void viewWillAppear(bool) override {
        if (auto* nav = navigationController()) {
            nav->setNavigationBarHidden(true);
        }
    }

    // Null until the view has loaded; the screen keeps ownership.
    View* shutter() const { return m_shutter.get(); }

private:
    std::shared_ptr<Button> m_shutter;
};

// Move-and-scale: the picture with the square that will be kept, "取消" and "选取".
class PictureEditScreen : public ViewController {
public:
    // Takes the path and not an index, so the picture being edited stays the same whatever happens
    // to the folder's listing.
    explicit PictureEditScreen(std::string path) : m_path(std::move(path)) {}

    void loadView() override {
        auto root = View::make(Screen::main().bounds());
        root->setBackgroundColor(Color::black());
        setView(root);
    }

    void viewDidLoad() override {
        Rect b = view()->bounds();
        // A square as wide as the view, centred vertically: at 320 by 480 it starts at y = 80.
        // Aspect fill makes the picture's shorter side span it, so the square frames the same part
        // that centredSquareCrop() cuts out.
        auto picture = ImageView::make(Rect { 0, (b.height() - b.width()) / 2, b.width(), b.width() });
        picture->setContentMode(ContentMode::ScaleAspectFill);
        picture->setImage(Image::fromFile(m_path));
        view()->addSubview(picture);
        auto square = View::make(picture->frame());
        square->layer().setBorderWidth(1);
        square->layer().setBorderColor(Color::whiteColor());
        square->setUserInteractionEnabled(false);
        view()->addSubview(square);
        std::weak_ptr<Responder> weak = weak_from_this();
        auto back = Button::make(ButtonType::Custom, { 15, b.height() - 60, 60, 44 });
        back->setTitle("取消", kControlStateNormal);
        back->addTarget(kControlEventTouchUpInside, [weak](Control&) {
            auto self = std::static_pointer_cast<ViewController>(weak.lock());
            if (auto* nav = self ? self->navigationController() : nullptr) {
                // Goes back to the source screen for another pick; this does not cancel the
                // picker, and the delegate hears nothing.
                nav->popViewController(true);
            }
        });
        view()->addSubview(back);
        auto choose = Button::make(ButtonType::Custom, { b.width() - 75, b.height() - 60, 60, 44 });
        choose->setTitle("选取", kControlStateNormal);
        choose->addTarget(kControlEventTouchUpInside, [weak](Control&) {
            auto self = std::static_pointer_cast<ViewController>(weak.lock());
            if (auto* p = self ? pickerOf(*self) : nullptr) {
                p->chooseEditedImage();
            }
        });
        view()->addSubview(choose);
        m_choose = choose;
    }

    void viewWillAppear(bool) override {
        if (auto* nav = navigationController()) {
            nav->setNavigationBarHidden(true);
        }
    }

    const std::string& path() const { return m_path; }
    View* chooseButton() const { return m_choose.get(); }

private:
    std::string m_path;
    std::shared_ptr<Button> m_choose;
};

} // namespace

void ImagePickerControllerDelegate::didCancel(ImagePickerController& picker) {
    picker.dismissViewController(true);
}

std::shared_ptr<ImagePickerController> ImagePickerController::make() {
    return std::make_shared<ImagePickerController>();
}

ImagePickerController::ImagePickerController() = default;

std::string ImagePickerController::libraryDirectory() {
    return fnd::Paths::homeDirectory() + "/Pictures";
}

std::string ImagePickerController::cameraDirectory() {
    return fnd::Paths::homeDirectory() + "/Camera";
}

// The two library sources count as available even when their folder is missing; imagePaths() is
// then simply empty.
bool ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType type) {
    switch (type) {
    case ImagePickerSourceType::PhotoLibrary:
    case ImagePickerSourceType::SavedPhotosAlbum:
        return true;
    case ImagePickerSourceType::Camera:
        return fnd::FileManager::isDirectory(cameraDirectory());
    }
    return false;
}

void ImagePickerController::setSourceType(ImagePickerSourceType type) {
    if (!isSourceTypeAvailable(type)) {
        fnd::logf("ImagePickerController: source %d is not available", static_cast<int>(type));
        return;
    }
    // Setting the same source again leaves the stack alone, an open edit screen included.
    if (type == m_sourceType) {
        return;
    }
    m_sourceType = type;
    // Before the view has loaded, storing the value is enough: viewDidLoad() builds the screen
    // from it.
    if (isViewLoaded()) {
        rebuildSourceScreen();
    }
}

// Reads the folder on every call and does not sort: the order is the one contentsOfDirectory()
// returns, and the indexes given to pickImageAt() depend on it. A missing or unreadable folder
// gives an empty list.
std::vector<std::string> ImagePickerController::imagePaths() const {
    const std::string dir = m_sourceType == ImagePickerSourceType::Camera ? cameraDirectory() : libraryDirectory();
    std::vector<std::string> out;
    if (!fnd::FileManager::isDirectory(dir)) {
        return out;
    }
    auto names = fnd::FileManager::contentsOfDirectory(dir);
    if (!names) {
        return out;
    }
    for (const auto& name : *names) {
        // A folder can be called "trip.png", so the name test alone is not enough.
        if (isPictureName(name) && !fnd::FileManager::isDirectory(dir + "/" + name)) {
            out.push_back(dir + "/" + name);
        }
    }
    return out;
}

void ImagePickerController::viewDidLoad() {
    NavigationController::viewDidLoad();
    view()->setBackgroundColor(Color::whiteColor());
    rebuildSourceScreen();
}

// Replaces the whole stack, so an edit screen opened from the former source goes too. The new
// screen asks the picker for its paths, which is why m_sourceType must be set first.
void ImagePickerController::rebuildSourceScreen() {
    std::shared_ptr<ViewController> screen;
    if (m_sourceType == ImagePickerSourceType::Camera) {
        screen = std::make_shared<CameraScreen>();
    } else {
        screen = std::make_shared<PictureGridScreen>();
    }
    setViewControllers({ screen }, false);
}

bool ImagePickerController::pickImageAt(size_t index) {
    const auto paths = imagePaths();
    // The camera offers just its first picture, however many the folder holds.
    if (index >= paths.size() || (m_sourceType == ImagePickerSourceType::Camera && index != 0)) {
        return false;
    }
    // A pick made by the driver may concern a cell that is scrolled out of sight.
    if (auto* grid = dynamic_cast<PictureGridScreen*>(topViewController())) {
        grid->revealCell(index);
    }
    if (m_allowsEditing) {
        pushViewController(std::make_shared<PictureEditScreen>(paths[index]), true);
        return true;
    }
    finish(paths[index], false);
    return true;
}

// Although const, this scrolls the grid to the cell. The pointer belongs to the screen on top and
// is good only as long as that screen lives.
View* ImagePickerController::viewForImage(size_t index) const {
    if (auto* grid = dynamic_cast<PictureGridScreen*>(topViewController())) {
        return grid->revealCell(index);
    }
    if (auto* camera = dynamic_cast<CameraScreen*>(topViewController()); camera && index == 0) {
        return camera->shutter();
    }
    return nullptr;
}

View* ImagePickerController::chooseButton() const {
    auto* edit = dynamic_cast<PictureEditScreen*>(topViewController());
    return edit ? edit->chooseButton() : nullptr;
}

// Acts only while the edit screen is on top; the crop itself is made in finish() from the file's
// path.
bool ImagePickerController::chooseEditedImage() {
    auto* edit = dynamic_cast<PictureEditScreen*>(topViewController());
    if (!edit) {
        return false;
    }
    finish(edit->path(), true);
    return true;
}

bool ImagePickerController::cancel() {
    // Holds the picker for the length of the call, since the delegate may dismiss it and drop the
    // last other reference.
    auto self = sharedController();
    if (auto delegate = m_delegate.lock()) {
        delegate->didCancel(*this);
    } else {
        dismissViewController(true);
    }
    return true;
}

void ImagePickerController::finish(const std::string& path, bool edited) {
    auto self = sharedController();
    ImagePickerInfo info;
    info.mediaType = kMediaTypeImage;
    info.sourcePath = path;
    info.originalImage = Image::fromFile(path);
    // The delegate is not called for a file that does not load, and the picker stays open for
    // another choice.
    if (!info.originalImage) {
        fnd::logf("ImagePickerController: %s is no picture", path.c_str());
        return;
    }
    if (edited) {
        Rect crop;
        info.editedImage = centredSquareCrop(*info.originalImage, &crop);
        info.cropRect = crop;
    }
    if (auto delegate = m_delegate.lock()) {
        delegate->didFinishPickingMedia(*this, info);
    }
}

// Works in the image's own units and converts to pixels only for the rectangle. An image of 400 by
// 300 at scale 2 gives side 300 and x = 50, and the rectangle is { 100, 0, 600, 600 }.
std::shared_ptr<Image> centredSquareCrop(const Image& image, Rect* cropRectInPixels) {
    Size size = image.size();
    double side = std::min(size.width, size.height);
    if (side <= 0) {
        return nullptr;
    }
    double x = (size.width - side) / 2;
    double y = (size.height - side) / 2;
    auto context = BitmapContext::create({ side, side }, image.scale());
    if (!context) {
        return nullptr;
    }
    // The whole image is drawn shifted up and left, and the edges of the context cut off what lies
    // outside the square.
    context->drawImage(image, { -x, -y, size.width, size.height });
    if (cropRectInPixels) {
        double s = image.scale();
        *cropRectInPixels = { x * s, y * s, side * s, side * s };
    }
    return context->makeImage();
}

} // namespace ui
