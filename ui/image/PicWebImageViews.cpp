/*
 * Loads images from URLs into image views and buttons and keeps track of the loads so they can be
 * cancelled. A full setter cancels the earlier load under its key, deals with the placeholder and
 * a nil URL, asks the shared manager for the image with a completion built by viewCompletion, and
 * stores the returned handle under the same key; the shorter overloads only fill in defaults. The
 * cancel has to come before the new load, or a late result of the old one could replace the new
 * image. Loads under different keys, such as a button's image and its background, run side by side
 * on one view.
 */
#include "ui/image/PicWebImageViews.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/LayoutConstraint.h"

#include <map>

// Design notes:
//  1. A view keeps its running loads in an associated table by key; a stored entry is one
//     handle or a list of them (the frames of an image sequence). Setting an entry
//     cancels the one it replaces; a finished load stays until replaced or cancelled.
//  2. Completions hold the view weakly and set images on the main thread: at once there,
//     else by a synchronous hop, so the image is in place before the callback returns.
//  3. The table and the attached values are touched on the main thread only.

namespace {

// Keys of the values attached to views.
const char kLoadTableKey = 'l';
// The address of such a constant is the key given to associated(), not its character, so the
// constants have to stay separate objects.
const char kImageURLKey = 'u';
const char kIndicatorKey = 'i';
const char kShowIndicatorKey = 's';
const char kIndicatorStyleKey = 't';
const char kButtonURLsKey = 'b';

// These name entries in the load table. Since they differ, the normal image, the highlighted image
// and the animation frames of one view can load at the same time without cancelling one another.
const char* kImageLoadKey = "UIImageViewImageLoad";
const char* kAnimationImagesKey = "UIImageViewAnimationImages";
const char* kHighlightedImageKey = "highlightedImage";

// A single load is stored as a list of one, so cancelling needs just one path. A handle in the
// list may be null.
struct LoadEntry {
    std::vector<std::shared_ptr<PicWebImageOperation>> operations;
};
using LoadTable = std::map<std::string, LoadEntry>;

// Creates the table on first use and returns a reference to the one held by the view, so changes
// made through it last. The cast cannot give null, because this slot is filled only here and with
// this type.
LoadTable& loadTable(ui::View& view) {
    std::any& slot = view.associated(&kLoadTableKey);
    if (!slot.has_value()) {
        slot = LoadTable();
    }
    return *std::any_cast<LoadTable>(&slot);
}

// Gives null when the slot is empty or holds another type, which the getters below turn into their
// defaults. T has to be exactly the type that was stored, as any_cast does no conversions.
template <class T>
T* attached(ui::View& view, const void* key) {
    std::any& slot = view.associated(key);
    return std::any_cast<T>(&slot);
}

// Adds the state's number to the prefix, so state 1 with "UIButtonImageOperation" gives
// "UIButtonImageOperation1" and loads for different states get separate entries.
std::string buttonKey(const char* prefix, ui::ControlState state) {
    return prefix + std::to_string(state);
}

// The completion a view-level load hands the manager: the view held weakly, the image
// set on the main thread, the caller's callback told the URL it asked for.
template <class V>
PicImageLoadCompletionBlock viewCompletion(const std::shared_ptr<V>& view, std::optional<fnd::Url> requested,
                                           PicImageSetCompletionBlock completed,
                                           std::function<void(V&, const std::shared_ptr<ui::Image>&)> setImage,
                                           std::function<void(V&)> beforeAnything, PicImageLoadOptions options) {
    std::weak_ptr<V> weak = view;
    return [weak, requested, completed, setImage, beforeAnything,
            options](std::shared_ptr<ui::Image> image, std::optional<fnd::Error> error, PicImageCacheSource source,
                     bool finished, std::optional<fnd::Url>) {
        // Runs before the image is looked at, so it also happens for a failed load; image views
        // use it to take the activity indicator away.
        if (auto target = weak.lock(); target && beforeAnything) {
            beforeAnything(*target);
        }
        // Spares the hop to the main thread when the view is already gone. The test is repeated
        // inside the hop because the view can die in between.
        if (weak.expired()) {
            return;
        }
        // Capturing by reference works only because this call waits for the block; with an
        // asynchronous hop the parameters would be gone by the time it ran.
        PicRunOnMainSync([&] {
            auto target = weak.lock();
            if (!target) {
                return;
            }
            // With this option the caller places the image itself, and is also handed images that
            // are not final. Without an image or a callback the code goes on to setImage, so a
            // failed load can still show a delayed placeholder.
            if (image && (options & PicImageLoadAvoidAutoSetImage) && completed) {
                completed(image, error, source, requested);
                return;
            }
            // Unfinished images are shown as they arrive, but the callback below waits for the
            // final result.
            setImage(*target, image);
            if (completed && finished) {
                completed(image, error, source, requested);
            }
        });
    };
}

// Tells the caller, on the main thread, that there was no URL to load.
void reportNilURL(PicImageSetCompletionBlock completed) {
    if (!completed) {
        return;
    }
    // The callback is captured by value, since the block may run after this function has returned.
    PicRunOnMainAsync([completed] { completed(nullptr, PicNilURLError(), PicImageCacheSourceNone, std::nullopt); });
}

} // namespace

// Shared by the image, highlighted image and button setters, so a caller can recognise a nil URL
// by the same domain and code -1 in all of them.
fnd::Error PicNilURLError() {
    return fnd::Error::make(PicWebImageErrorDomain, -1, "Trying to load a nil url");
}

// ---- The table of running loads.

void pic_setImageLoadOperation(ui::View& view, std::shared_ptr<PicWebImageOperation> operation,
                               const std::string& key) {
    // The old load is cancelled even when the new handle is null, so passing null just empties the
    // key and leaves no entry behind.
    pic_cancelImageLoadOperationWithKey(view, key);
    if (operation) {
        loadTable(view)[key] = LoadEntry { { std::move(operation) } };
    }
}

// Stores the whole list under one key, so that one cancel reaches all its loads. Unlike the single
// form it adds an entry even when there is nothing to run.
void pic_setImageLoadOperation(ui::View& view, std::vector<std::shared_ptr<PicWebImageOperation>> operations,
                               const std::string& key) {
    pic_cancelImageLoadOperationWithKey(view, key);
    loadTable(view)[key] = LoadEntry { std::move(operations) };
}

void pic_cancelImageLoadOperationWithKey(ui::View& view, const std::string& key) {
    LoadTable& table = loadTable(view);
    auto it = table.find(key);
    if (it == table.end()) {
        return;
    }
    // The entry leaves the table before any handle is cancelled, so a cancel that leads back into
    // this table finds the key free and cannot disturb an iterator still in use.
    LoadEntry entry = std::move(it->second);
    table.erase(it);
    for (const auto& operation : entry.operations) {
        // The list form stores what it is given, null handles included.
        if (operation) {
            operation->cancel();
        }
    }
}

// Forgets the handles without cancelling them: the loads go on and their completions still run.
// Use the cancel function above to stop them.
void pic_removeImageLoadOperationWithKey(ui::View& view, const std::string& key) {
    loadTable(view).erase(key);
}

// ---- Image views.

void pic_setImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url, PicPlaceholder placeholder,
                         PicImageLoadOptions options, PicImageDownloadProgressBlock progress,
                         PicImageSetCompletionBlock completed) {
    if (!view) {
        return;
    }
    // Done before the URL is tested, so that a nil URL also stops the previous load, whose image
    // would otherwise appear later.
    pic_cancelCurrentImageLoad(*view);
    // Stored even when it is nil, so pic_imageURL does not go on reporting the URL of an earlier
    // request.
    view->associated(&kImageURLKey) = url.url;
    std::weak_ptr<ui::ImageView> weak = view;
    // With the delay option the placeholder is held back and used only if the load brings no
    // image; see setImage below.
    if (!(options & PicImageLoadDelayPlaceholder)) {
        PicRunOnMainAsync([weak, placeholder] {
            if (auto target = weak.lock()) {
                target->setImage(placeholder);
            }
        });
    }
    if (!url.url) {
        PicRunOnMainAsync([weak, completed] {
            // An indicator left from the load cancelled above has to go here, because no new load
            // will start to remove it.
            if (auto target = weak.lock()) {
                removeActivityIndicator(*target);
            }
            // Outside the view test, so the caller hears of the nil URL even if the view has died
            // meanwhile.
            if (completed) {
                completed(nullptr, PicNilURLError(), PicImageCacheSourceNone, std::nullopt);
            }
        });
        return;
    }
    // The indicator is opt-in for a view. The function passed to viewCompletion below takes it
    // away again.
    if (showActivityIndicatorView(*view)) {
        addActivityIndicator(view);
    }
    // When no image came and the placeholder was not delayed, the view is left as it is: the
    // placeholder was already handled above.
    auto setImage = [placeholder, options](ui::ImageView& target, const std::shared_ptr<ui::Image>& image) {
        if (image) {
            target.setImage(image);
            target.setNeedsLayout();
        } else if (options & PicImageLoadDelayPlaceholder) {
            target.setImage(placeholder);
            target.setNeedsLayout();
        }
    };
    auto operation = PicWebImageManager::sharedManager()->downloadImageWithURL(
        url, options, std::move(progress),
        viewCompletion<ui::ImageView>(
            view, url.url, std::move(completed), setImage,
            [](ui::ImageView& target) { removeActivityIndicator(target); }, options));
    // Stored under the key that was cancelled at the top; a different key here would let the next
    // request run beside this one.
    pic_setImageLoadOperation(*view, operation, kImageLoadKey);
}

// This and the following short forms pass a null placeholder, options 0 and null callbacks for
// what the caller left out. A change in how loading works belongs in the full form above.
void pic_setImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url) {
    pic_setImageWithURL(view, url, nullptr, 0, nullptr, nullptr);
}

void pic_setImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url,
                         PicPlaceholder placeholder) {
    pic_setImageWithURL(view, url, std::move(placeholder), 0, nullptr, nullptr);
}

void pic_setImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url, PicPlaceholder placeholder,
                         PicImageLoadOptions options) {
    pic_setImageWithURL(view, url, std::move(placeholder), options, nullptr, nullptr);
}

void pic_setImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url,
                         PicImageSetCompletionBlock completed) {
    pic_setImageWithURL(view, url, nullptr, 0, nullptr, std::move(completed));
}

void pic_setImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url, PicPlaceholder placeholder,
                         PicImageSetCompletionBlock completed) {
    pic_setImageWithURL(view, url, std::move(placeholder), 0, nullptr, std::move(completed));
}

void pic_setImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url, PicPlaceholder placeholder,
                         PicImageLoadOptions options, PicImageSetCompletionBlock completed) {
    pic_setImageWithURL(view, url, std::move(placeholder), options, nullptr, std::move(completed));
}

// Uses the disk-cached copy of this same URL as the placeholder, and the given placeholder only if
// there is none. It is not the image the view showed before. The lookup returns its image
// directly, so the caller waits for it.
void pic_setImageWithPreviousCachedImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url,
                                                PicPlaceholder placeholder, PicImageLoadOptions options,
                                                PicImageDownloadProgressBlock progress,
                                                PicImageSetCompletionBlock completed) {
    auto manager = PicWebImageManager::sharedManager();
    // The key comes from the manager that does the load, so both look under the same name.
    auto cached = PicImageCache::sharedImageCache()->imageFromDiskCacheForKey(manager->cacheKeyForURL(url.url));
    // The cached image obeys the placeholder rules: with the delay option it appears only when the
    // load brings no image.
    pic_setImageWithURL(view, url, cached ? PicPlaceholder(cached) : std::move(placeholder), options,
                        std::move(progress), std::move(completed));
}

// Tells what was last asked for, not what is on screen: the value is set before loading and stays
// after a failure or a cancel. It is nullopt before the first request and after a nil URL;
// highlighted and animation loads do not change it.
std::optional<fnd::Url> pic_imageURL(ui::ImageView& view) {
    auto* url = attached<std::optional<fnd::Url>>(view, &kImageURLKey);
    return url ? *url : std::nullopt;
}

void pic_setAnimationImagesWithURLs(const std::shared_ptr<ui::ImageView>& view, const std::vector<PicImageURL>& urls) {
    if (!view) {
        return;
    }
    // Stops the loads of an earlier sequence only; a running load of the view's normal image goes
    // on.
    pic_cancelCurrentAnimationImagesLoad(*view);
    std::weak_ptr<ui::ImageView> weak = view;
    std::vector<std::shared_ptr<PicWebImageOperation>> operations;
    for (const auto& url : urls) {
        auto operation = PicWebImageManager::sharedManager()->downloadImageWithURL(
            url, 0, nullptr,
            [weak](std::shared_ptr<ui::Image> image, std::optional<fnd::Error>, PicImageCacheSource, bool,
                   std::optional<fnd::Url>) {
                if (weak.expired()) {
                    return;
                }
                PicRunOnMainSync([&] {
                    auto target = weak.lock();
                    if (!target) {
                        return;
                    }
                    // The animation is stopped around the change of frames and started again below
                    // even when this load failed, so one missing frame does not leave the view
                    // still.
                    target->stopAnimating();
                    if (image) {
                        // Reading, extending and writing back all happen inside the main-thread
                        // hop, so two loads that end together cannot lose each other's frame: with
                        // 2 frames present the first makes 3 and the second 4. A frame takes its
                        // place by arrival, not by its position in urls.
                        auto frames = target->animationImages();
                        frames.push_back(image);
                        target->setAnimationImages(std::move(frames));
                        target->setNeedsLayout();
                    }
                    target->startAnimating();
                });
            });
        operations.push_back(operation);
    }
    // One key for the whole sequence lets pic_cancelCurrentAnimationImagesLoad stop it in one
    // call.
    pic_setImageLoadOperation(*view, std::move(operations), kAnimationImagesKey);
}

// Works on the load table alone: it does not itself reset the stored URL, the image or the
// indicator.
void pic_cancelCurrentImageLoad(ui::ImageView& view) {
    pic_cancelImageLoadOperationWithKey(view, kImageLoadKey);
}

void pic_cancelCurrentAnimationImagesLoad(ui::ImageView& view) {
    pic_cancelImageLoadOperationWithKey(view, kAnimationImagesKey);
}

// Read when a load starts, so a change takes effect with the next request and does not remove an
// indicator already shown.
void setShowActivityIndicatorView(ui::ImageView& view, bool show) {
    view.associated(&kShowIndicatorKey) = show;
}

// A view on which this was never set counts as off.
bool showActivityIndicatorView(ui::ImageView& view) {
    auto* show = attached<bool>(view, &kShowIndicatorKey);
    return show && *show;
}

// Used when an indicator is created; one that already exists keeps its style.
void setIndicatorStyle(ui::ImageView& view, ui::ActivityIndicatorStyle style) {
    view.associated(&kIndicatorStyleKey) = style;
}

ui::ActivityIndicatorStyle getIndicatorStyle(ui::ImageView& view) {
    auto* style = attached<ui::ActivityIndicatorStyle>(view, &kIndicatorStyleKey);
    return style ? *style : ui::ActivityIndicatorStyle::WhiteLarge;
}

std::shared_ptr<ui::ActivityIndicatorView> activityIndicator(ui::ImageView& view) {
    auto* indicator = attached<std::shared_ptr<ui::ActivityIndicatorView>>(view, &kIndicatorKey);
    return indicator ? *indicator : nullptr;
}

// Null empties the slot, and activityIndicator then reports that there is none. Adding the
// indicator to the view or taking it out is left to the two functions below.
void setActivityIndicator(ui::ImageView& view, std::shared_ptr<ui::ActivityIndicatorView> indicator) {
    if (indicator) {
        view.associated(&kIndicatorKey) = std::move(indicator);
    } else {
        view.removeAssociated(&kIndicatorKey);
    }
}

// The view must not be null, as it is dereferenced at once. An indicator that exists is reused and
// just started again.
void addActivityIndicator(const std::shared_ptr<ui::ImageView>& view) {
    std::weak_ptr<ui::ImageView> weak = view;
    if (!activityIndicator(*view)) {
        auto indicator = ui::ActivityIndicatorView::make(getIndicatorStyle(*view));
        // Stored right away rather than in the block below, so a second call made before that
        // block runs finds it and does not create another.
        setActivityIndicator(*view, indicator);
        // Otherwise constraints derived from the autoresizing mask would compete with the centring
        // ones added below.
        indicator->setTranslatesAutoresizingMaskIntoConstraints(false);
        PicRunOnMainAsync([weak, indicator] {
            auto target = weak.lock();
            if (!target) {
                return;
            }
            // Has to precede the constraints, which need both views in one hierarchy.
            target->addSubview(indicator);
            // Each constraint sets the indicator's centre to 1 times the view's centre plus 0,
            // once for each axis.
            for (auto attribute : { ui::LayoutAttribute::CenterX, ui::LayoutAttribute::CenterY }) {
                ui::addConstraint(*target, ui::LayoutConstraint::make(indicator, attribute, ui::LayoutRelation::Equal,
                                                                      target, attribute, 1, 0));
            }
        });
    }
    PicRunOnMainAsync([weak] {
        if (auto target = weak.lock()) {
            // Looked up again instead of captured, so an indicator dropped from the view in the
            // meantime is not started.
            if (auto indicator = activityIndicator(*target)) {
                indicator->startAnimating();
            }
        }
    });
}

// The local pointer keeps the indicator alive while it leaves its superview and the slot is
// emptied. Without an indicator this does nothing, so it may be called repeatedly.
void removeActivityIndicator(ui::ImageView& view) {
    if (auto indicator = activityIndicator(view)) {
        indicator->removeFromSuperview();
        setActivityIndicator(view, nullptr);
    }
}

// ---- Highlighted images.

void pic_setHighlightedImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url,
                                    PicImageLoadOptions options, PicImageDownloadProgressBlock progress,
                                    PicImageSetCompletionBlock completed) {
    if (!view) {
        return;
    }
    // Comes before the nil test, so a nil URL also ends the earlier highlighted load. The normal
    // image has its own key and is not affected.
    pic_cancelCurrentHighlightedImageLoad(*view);
    if (!url.url) {
        reportNilURL(std::move(completed));
        return;
    }
    // There is no placeholder here: a load without an image leaves the current highlighted image
    // in place.
    auto setImage = [](ui::ImageView& target, const std::shared_ptr<ui::Image>& image) {
        if (image) {
            target.setHighlightedImage(image);
            target.setNeedsLayout();
        }
    };
    // The null argument before options means that these loads do not touch the activity indicator,
    // which belongs to the normal image.
    auto operation = PicWebImageManager::sharedManager()->downloadImageWithURL(
        url, options, std::move(progress),
        viewCompletion<ui::ImageView>(view, url.url, std::move(completed), setImage, nullptr, options));
    pic_setImageLoadOperation(*view, operation, kHighlightedImageKey);
}

// The short forms from here on use options 0 and null callbacks for what is left out.
void pic_setHighlightedImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url) {
    pic_setHighlightedImageWithURL(view, url, 0, nullptr, nullptr);
}

void pic_setHighlightedImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url,
                                    PicImageLoadOptions options) {
    pic_setHighlightedImageWithURL(view, url, options, nullptr, nullptr);
}

void pic_setHighlightedImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url,
                                    PicImageSetCompletionBlock completed) {
    pic_setHighlightedImageWithURL(view, url, 0, nullptr, std::move(completed));
}

void pic_setHighlightedImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url,
                                    PicImageLoadOptions options, PicImageSetCompletionBlock completed) {
    pic_setHighlightedImageWithURL(view, url, options, nullptr, std::move(completed));
}

void pic_cancelCurrentHighlightedImageLoad(ui::ImageView& view) {
    pic_cancelImageLoadOperationWithKey(view, kHighlightedImageKey);
}

// ---- Buttons.

namespace {

using ButtonURLs = std::map<ui::ControlState, fnd::Url>;

// Holds the requested image URL for each button state and is created on first use. Background URLs
// are not recorded, and a state last given a nil URL has no entry.
ButtonURLs& imageURLStorage(ui::Button& button) {
    std::any& slot = button.associated(&kButtonURLsKey);
    if (!slot.has_value()) {
        slot = ButtonURLs();
    }
    return *std::any_cast<ButtonURLs>(&slot);
}

} // namespace

namespace {

// Starts the load of a button's image or background for one state; `set` puts the image
// in place.
std::shared_ptr<PicWebImageOperation>
loadForButton(const std::shared_ptr<ui::Button>& button, const PicImageURL& url, ui::ControlState state,
              PicImageLoadOptions options, PicImageSetCompletionBlock completed,
              void (ui::Button::*set)(std::shared_ptr<const ui::Image>, ui::ControlState)) {
    // The setter arrives as a member pointer, so images and backgrounds share this code. Without
    // an image nothing is set, and the placeholder put up by the caller stays.
    auto setImage = [state, set](ui::Button& target, const std::shared_ptr<ui::Image>& image) {
        if (image) {
            (target.*set)(image, state);
        }
    };
    // The handle is only returned; the caller has to store it under the matching key, or the load
    // could not be cancelled for its state.
    return PicWebImageManager::sharedManager()->downloadImageWithURL(
        url, options, nullptr,
        viewCompletion<ui::Button>(button, url.url, std::move(completed), setImage, nullptr, options));
}

} // namespace

void pic_setImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url, ui::ControlState state,
                         PicPlaceholder placeholder, PicImageLoadOptions options,
                         PicImageSetCompletionBlock completed) {
    if (!button) {
        return;
    }
    // Set directly and not through a main-thread hop as for image views, so this has to be called
    // on the main thread. The delay option is not consulted for buttons.
    button->setImage(placeholder, state);
    pic_cancelImageLoadForState(*button, state);
    if (!url.url) {
        // Without the erase, pic_imageURLForState would go on returning the URL of the earlier
        // request.
        imageURLStorage(*button).erase(state);
        reportNilURL(std::move(completed));
        return;
    }
    // Recorded before the load starts, so a callback can already read the new URL from the button.
    imageURLStorage(*button).insert_or_assign(state, *url.url);
    auto operation = loadForButton(button, url, state, options, std::move(completed), &ui::Button::setImage);
    pic_setImageLoadOperation(*button, operation, state);
}

// The short forms for buttons add a null placeholder, options 0 and a null callback in the same
// way; the state has no default.
void pic_setImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url, ui::ControlState state) {
    pic_setImageWithURL(button, url, state, nullptr, 0, nullptr);
}

void pic_setImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url, ui::ControlState state,
                         PicPlaceholder placeholder) {
    pic_setImageWithURL(button, url, state, std::move(placeholder), 0, nullptr);
}

void pic_setImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url, ui::ControlState state,
                         PicPlaceholder placeholder, PicImageLoadOptions options) {
    pic_setImageWithURL(button, url, state, std::move(placeholder), options, nullptr);
}

void pic_setImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url, ui::ControlState state,
                         PicImageSetCompletionBlock completed) {
    pic_setImageWithURL(button, url, state, nullptr, 0, std::move(completed));
}

void pic_setImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url, ui::ControlState state,
                         PicPlaceholder placeholder, PicImageSetCompletionBlock completed) {
    pic_setImageWithURL(button, url, state, std::move(placeholder), 0, std::move(completed));
}

void pic_setBackgroundImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url,
                                   ui::ControlState state, PicPlaceholder placeholder, PicImageLoadOptions options,
                                   PicImageSetCompletionBlock completed) {
    if (!button) {
        return;
    }
    // Cancels only the background load of this state; image loads and other states use different
    // keys.
    pic_cancelBackgroundImageLoadForState(*button, state);
    button->setBackgroundImage(placeholder, state);
    // Nothing has to be erased here, as opposed to the image setter, because background URLs are
    // not stored.
    if (!url.url) {
        reportNilURL(std::move(completed));
        return;
    }
    auto operation = loadForButton(button, url, state, options, std::move(completed), &ui::Button::setBackgroundImage);
    pic_setBackgroundImageLoadOperation(*button, operation, state);
}

// As with the image setters, the short forms only supply defaults and leave the work to the full
// form.
void pic_setBackgroundImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url,
                                   ui::ControlState state) {
    pic_setBackgroundImageWithURL(button, url, state, nullptr, 0, nullptr);
}

void pic_setBackgroundImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url,
                                   ui::ControlState state, PicPlaceholder placeholder) {
    pic_setBackgroundImageWithURL(button, url, state, std::move(placeholder), 0, nullptr);
}

void pic_setBackgroundImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url,
                                   ui::ControlState state, PicPlaceholder placeholder, PicImageLoadOptions options) {
    pic_setBackgroundImageWithURL(button, url, state, std::move(placeholder), options, nullptr);
}

void pic_setBackgroundImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url,
                                   ui::ControlState state, PicImageSetCompletionBlock completed) {
    pic_setBackgroundImageWithURL(button, url, state, nullptr, 0, std::move(completed));
}

void pic_setBackgroundImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url,
                                   ui::ControlState state, PicPlaceholder placeholder,
                                   PicImageSetCompletionBlock completed) {
    pic_setBackgroundImageWithURL(button, url, state, std::move(placeholder), 0, std::move(completed));
}

std::optional<fnd::Url> pic_imageURLForState(ui::Button& button, ui::ControlState state) {
    auto& urls = imageURLStorage(button);
    // Uses find and not the index operator, so asking about a state does not add an entry for it.
    auto it = urls.find(state);
    return it == urls.end() ? std::nullopt : std::optional<fnd::Url>(it->second);
}

// Falls back to the normal state as the button's display does: if only the normal state was given
// a URL, a highlighted button still reports that one.
std::optional<fnd::Url> pic_currentImageURL(ui::Button& button) {
    auto url = pic_imageURLForState(button, button.state());
    return url ? url : pic_imageURLForState(button, ui::kControlStateNormal);
}

void pic_setImageLoadOperation(ui::Button& button, std::shared_ptr<PicWebImageOperation> operation,
                               ui::ControlState state) {
    // The string key selects the view overload of the same name, so this call does not come back
    // here.
    pic_setImageLoadOperation(button, std::move(operation), buttonKey("UIButtonImageOperation", state));
}

// Stops the load but keeps the recorded URL, which pic_imageURLForState will still return.
void pic_cancelImageLoadForState(ui::Button& button, ui::ControlState state) {
    pic_cancelImageLoadOperationWithKey(button, buttonKey("UIButtonImageOperation", state));
}

void pic_setBackgroundImageLoadOperation(ui::Button& button, std::shared_ptr<PicWebImageOperation> operation,
                                         ui::ControlState state) {
    // The prefix differs from the one for images, so storing a background load for state 0 does
    // not cancel the image load for state 0.
    pic_setImageLoadOperation(button, std::move(operation), buttonKey("UIButtonBackgroundImageOperation", state));
}

// Must build the same key as pic_setBackgroundImageLoadOperation; if the two prefixes drifted
// apart, the cancel would find nothing and return silently.
void pic_cancelBackgroundImageLoadForState(ui::Button& button, ui::ControlState state) {
    pic_cancelImageLoadOperationWithKey(button, buttonKey("UIButtonBackgroundImageOperation", state));
}
