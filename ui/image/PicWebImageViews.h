#pragma once

// Pictures from URLs in image views and buttons.
//
//     pic_setImageWithURL(cell->iconView(), item.imgUrl, ui::Image::named("placeholder"));
//
// Each load goes through the shared image manager (memory, then disk, then the
// network). A view keeps the loads it runs by key, so a new load into the same place
// cancels the previous one: a reused cell shows only the image of its last URL. Every
// entry point is called on the main thread; images are set there, and the view is held
// weakly, so a view that goes away is never touched by a late result.
//
// Passing a bare nullptr as the third argument is ambiguous (placeholder or
// completion): leave it out instead.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "ui/image/PicWebImageManager.h"

using PicImageSetCompletionBlock = std::function<void(std::shared_ptr<ui::Image> image, std::optional<fnd::Error> error,
                                                      PicImageCacheSource cacheType, std::optional<fnd::Url> imageURL)>;
using PicImageSetLegacyCompletionBlock = std::function<void(
    std::shared_ptr<ui::Image> image, std::optional<fnd::Error> error, PicImageCacheSource cacheType)>;
using PicPlaceholder = std::shared_ptr<const ui::Image>;

// ---- The table of running loads of any view.

// Cancels what is stored under the key, then stores the new load(s).
void pic_setImageLoadOperation(ui::View& view, std::shared_ptr<PicWebImageOperation> operation, const std::string& key);
void pic_setImageLoadOperation(ui::View& view, std::vector<std::shared_ptr<PicWebImageOperation>> operations,
                               const std::string& key);
void pic_cancelImageLoadOperationWithKey(ui::View& view, const std::string& key);
void pic_removeImageLoadOperationWithKey(ui::View& view, const std::string& key);

// ---- Image views.

void pic_setImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url, PicPlaceholder placeholder,
                         PicImageLoadOptions options, PicImageDownloadProgressBlock progress,
                         PicImageSetCompletionBlock completed);
void pic_setImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url);
void pic_setImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url,
                         PicPlaceholder placeholder);
void pic_setImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url, PicPlaceholder placeholder,
                         PicImageLoadOptions options);
void pic_setImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url,
                         PicImageSetCompletionBlock completed);
void pic_setImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url, PicPlaceholder placeholder,
                         PicImageSetCompletionBlock completed);
void pic_setImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url, PicPlaceholder placeholder,
                         PicImageLoadOptions options, PicImageSetCompletionBlock completed);
// The cached image of the URL (memory, else disk, read now) is the placeholder.
void pic_setImageWithPreviousCachedImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url,
                                                PicPlaceholder placeholder, PicImageLoadOptions options,
                                                PicImageDownloadProgressBlock progress,
                                                PicImageSetCompletionBlock completed);
// The URL of the view's latest image load.
std::optional<fnd::Url> pic_imageURL(ui::ImageView& view);
// Frames join the view's animation images in the order their loads finish.
void pic_setAnimationImagesWithURLs(const std::shared_ptr<ui::ImageView>& view, const std::vector<PicImageURL>& urls);
void pic_cancelCurrentImageLoad(ui::ImageView& view);
void pic_cancelCurrentAnimationImagesLoad(ui::ImageView& view);

// An activity indicator over the view while its image loads.
void setShowActivityIndicatorView(ui::ImageView& view, bool show);
bool showActivityIndicatorView(ui::ImageView& view);
void setIndicatorStyle(ui::ImageView& view, ui::ActivityIndicatorStyle style);
ui::ActivityIndicatorStyle getIndicatorStyle(ui::ImageView& view);
std::shared_ptr<ui::ActivityIndicatorView> activityIndicator(ui::ImageView& view);
void setActivityIndicator(ui::ImageView& view, std::shared_ptr<ui::ActivityIndicatorView> indicator);
void addActivityIndicator(const std::shared_ptr<ui::ImageView>& view);
void removeActivityIndicator(ui::ImageView& view);

// ---- The highlighted image of image views (no placeholder, no URL kept).

void pic_setHighlightedImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url,
                                    PicImageLoadOptions options, PicImageDownloadProgressBlock progress,
                                    PicImageSetCompletionBlock completed);
void pic_setHighlightedImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url);
void pic_setHighlightedImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url,
                                    PicImageLoadOptions options);
void pic_setHighlightedImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url,
                                    PicImageSetCompletionBlock completed);
void pic_setHighlightedImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url,
                                    PicImageLoadOptions options, PicImageSetCompletionBlock completed);
void pic_cancelCurrentHighlightedImageLoad(ui::ImageView& view);

// ---- Buttons, per control state (no progress reports).

void pic_setImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url, ui::ControlState state,
                         PicPlaceholder placeholder, PicImageLoadOptions options, PicImageSetCompletionBlock completed);
void pic_setImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url, ui::ControlState state);
void pic_setImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url, ui::ControlState state,
                         PicPlaceholder placeholder);
void pic_setImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url, ui::ControlState state,
                         PicPlaceholder placeholder, PicImageLoadOptions options);
void pic_setImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url, ui::ControlState state,
                         PicImageSetCompletionBlock completed);
void pic_setImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url, ui::ControlState state,
                         PicPlaceholder placeholder, PicImageSetCompletionBlock completed);

void pic_setBackgroundImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url,
                                   ui::ControlState state, PicPlaceholder placeholder, PicImageLoadOptions options,
                                   PicImageSetCompletionBlock completed);
void pic_setBackgroundImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url,
                                   ui::ControlState state);
void pic_setBackgroundImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url,
                                   ui::ControlState state, PicPlaceholder placeholder);
void pic_setBackgroundImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url,
                                   ui::ControlState state, PicPlaceholder placeholder, PicImageLoadOptions options);
void pic_setBackgroundImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url,
                                   ui::ControlState state, PicImageSetCompletionBlock completed);
void pic_setBackgroundImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url,
                                   ui::ControlState state, PicPlaceholder placeholder,
                                   PicImageSetCompletionBlock completed);

// The URL of the image load of a state; for the current state, that of the normal state
// when the current one has none.
std::optional<fnd::Url> pic_imageURLForState(ui::Button& button, ui::ControlState state);
std::optional<fnd::Url> pic_currentImageURL(ui::Button& button);
void pic_setImageLoadOperation(ui::Button& button, std::shared_ptr<PicWebImageOperation> operation,
                               ui::ControlState state);
void pic_cancelImageLoadForState(ui::Button& button, ui::ControlState state);
void pic_setBackgroundImageLoadOperation(ui::Button& button, std::shared_ptr<PicWebImageOperation> operation,
                                         ui::ControlState state);
void pic_cancelBackgroundImageLoadForState(ui::Button& button, ui::ControlState state);

// The error of a load without a URL.
fnd::Error PicNilURLError();
