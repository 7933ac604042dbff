/*
 * Offers overloads for starting, querying and cancelling picture loads on image views and buttons,
 * all of them free functions. The type of the first argument picks the image view or the button
 * form, and the remaining ones decide how much is left at its default. Calls that start a load
 * take a shared pointer, while queries and cancels take a plain reference. The block and option
 * types come from the included header, so a file that includes this one can use both sets of names
 * on the same view.
 */
#pragma once

// The older names of the view loading calls, kept for callers written against them. Each
// forwards to its pic_ form; an older completion hears no URL.

#include "ui/image/PicWebImageViews.h"

// Image views.
std::optional<fnd::Url> imageURL(ui::ImageView& view);
// With no further arguments the load runs with a null placeholder, options 0 and no callbacks.
void setImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url);
void setImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url, PicPlaceholder placeholder);
void setImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url, PicPlaceholder placeholder,
                     PicImageLoadOptions options);
// The callback takes three arguments: a lambda that also expects the URL does not convert to this
// type and belongs with the pic_ call.
void setImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url,
                     PicImageSetLegacyCompletionBlock completed);
void setImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url, PicPlaceholder placeholder,
                     PicImageSetLegacyCompletionBlock completed);
void setImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url, PicPlaceholder placeholder,
                     PicImageLoadOptions options, PicImageSetLegacyCompletionBlock completed);
// A bare nullptr for the progress or the completion is unambiguous here, since no other overload
// for image views takes six arguments.
void setImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url, PicPlaceholder placeholder,
                     PicImageLoadOptions options, PicImageDownloadProgressBlock progress,
                     PicImageSetLegacyCompletionBlock completed);
// Meant for the loads that setAnimationImagesWithURLs starts.
void cancelCurrentArrayLoad(ui::ImageView& view);
// Concerns the image of setImageWithURL; highlighted and animation images have their own cancel
// calls.
void cancelCurrentImageLoad(ui::ImageView& view);
// There is no completion parameter, so the caller is not told when the images have arrived.
void setAnimationImagesWithURLs(const std::shared_ptr<ui::ImageView>& view, const std::vector<PicImageURL>& urls);

// Highlighted images.
void setHighlightedImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url);
// The options come third, as there is no placeholder to pass before them.
void setHighlightedImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url,
                                PicImageLoadOptions options);
void setHighlightedImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url,
                                PicImageSetLegacyCompletionBlock completed);
void setHighlightedImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url,
                                PicImageLoadOptions options, PicImageSetLegacyCompletionBlock completed);
// The one highlighted form here that reports progress; the others pass a null progress block.
void setHighlightedImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url,
                                PicImageLoadOptions options, PicImageDownloadProgressBlock progress,
                                PicImageSetLegacyCompletionBlock completed);
void cancelCurrentHighlightedImageLoad(ui::ImageView& view);

// Buttons.
std::optional<fnd::Url> currentImageURL(ui::Button& button);
// Asks about the state given by the caller, where currentImageURL goes by the button's present
// state.
std::optional<fnd::Url> imageURLForState(ui::Button& button, ui::ControlState state);
// Loads belong to a control state, so a button with different pictures for two states needs a call
// for each.
void setImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url, ui::ControlState state);
void setImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url, ui::ControlState state,
                     PicPlaceholder placeholder);
void setImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url, ui::ControlState state,
                     PicPlaceholder placeholder, PicImageLoadOptions options);
void setImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url, ui::ControlState state,
                     PicImageSetLegacyCompletionBlock completed);
void setImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url, ui::ControlState state,
                     PicPlaceholder placeholder, PicImageSetLegacyCompletionBlock completed);
// Even the longest button form has no progress block.
void setImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url, ui::ControlState state,
                     PicPlaceholder placeholder, PicImageLoadOptions options,
                     PicImageSetLegacyCompletionBlock completed);
// The background image is loaded apart from the button's image and is cancelled by its own call.
void setBackgroundImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url,
                               ui::ControlState state);
void setBackgroundImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url,
                               ui::ControlState state, PicPlaceholder placeholder);
void setBackgroundImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url,
                               ui::ControlState state, PicPlaceholder placeholder, PicImageLoadOptions options);
void setBackgroundImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url,
                               ui::ControlState state, PicImageSetLegacyCompletionBlock completed);
void setBackgroundImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url,
                               ui::ControlState state, PicPlaceholder placeholder,
                               PicImageSetLegacyCompletionBlock completed);
void setBackgroundImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url,
                               ui::ControlState state, PicPlaceholder placeholder, PicImageLoadOptions options,
                               PicImageSetLegacyCompletionBlock completed);
// Cancels the image load of the button's current state.
void cancelCurrentImageLoad(ui::Button& button);
// Takes the state from the caller, unlike the cancel call above, which reads it from the button.
void cancelBackgroundImageLoadForState(ui::Button& button, ui::ControlState state);
