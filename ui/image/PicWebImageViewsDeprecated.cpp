/*
 * Maps the unprefixed loading calls of image views and buttons onto the pic_ functions. The calls
 * that start a load of one URL go straight to the longest pic_ overload and fill in what the
 * caller left out: a null placeholder, options 0, no progress block. A completion of the older
 * type first passes through adapted, which gives it the four-argument form the pic_ calls take.
 * Nothing is stored here, so loads started through either set of names end up in the same pic_
 * functions, and so do the cancels.
 */
#include "ui/image/PicWebImageViewsDeprecated.h"

namespace {

// The view-level completion that tells an older callback what it knows: no URL. It is
// passed even without an older callback, as the older calls always did.
PicImageSetCompletionBlock adapted(PicImageSetLegacyCompletionBlock completed) {
    // The older callback is captured by value, so it lives as long as the wrapper and not just for
    // this call. The result is a non-empty function even around an empty callback, so a null test
    // on the completion cannot tell the two apart.
    return [completed](std::shared_ptr<ui::Image> image, std::optional<fnd::Error> error, PicImageCacheSource source,
                       std::optional<fnd::Url>) {
        // Calling an empty std::function throws std::bad_function_call, so an empty older
        // completion has to be caught here.
        if (completed) {
            // The image and the error are the wrapper's own parameters and may be moved on; the
            // callback stays in place, so the wrapper can be called again.
            completed(std::move(image), std::move(error), source);
        }
    };
}

} // namespace

// Answers for the plain image only: loads of the highlighted image keep no URL to report.
std::optional<fnd::Url> imageURL(ui::ImageView& view) {
    return pic_imageURL(view);
}

// The completion goes in as a plain nullptr and not through adapted, so the pic_ call gets an
// empty function, unlike from the overloads below that take a completion.
void setImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url) {
    pic_setImageWithURL(view, url, nullptr, 0, nullptr, nullptr);
}

void setImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url, PicPlaceholder placeholder) {
    pic_setImageWithURL(view, url, std::move(placeholder), 0, nullptr, nullptr);
}

void setImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url, PicPlaceholder placeholder,
                     PicImageLoadOptions options) {
    pic_setImageWithURL(view, url, std::move(placeholder), options, nullptr, nullptr);
}

void setImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url,
                     PicImageSetLegacyCompletionBlock completed) {
    pic_setImageWithURL(view, url, nullptr, 0, nullptr, adapted(std::move(completed)));
}

void setImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url, PicPlaceholder placeholder,
                     PicImageSetLegacyCompletionBlock completed) {
    pic_setImageWithURL(view, url, std::move(placeholder), 0, nullptr, adapted(std::move(completed)));
}

void setImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url, PicPlaceholder placeholder,
                     PicImageLoadOptions options, PicImageSetLegacyCompletionBlock completed) {
    pic_setImageWithURL(view, url, std::move(placeholder), options, nullptr, adapted(std::move(completed)));
}

// Progress blocks have the same type in both sets of names and go through untouched; only the
// completion needs adapting.
void setImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url, PicPlaceholder placeholder,
                     PicImageLoadOptions options, PicImageDownloadProgressBlock progress,
                     PicImageSetLegacyCompletionBlock completed) {
    pic_setImageWithURL(view, url, std::move(placeholder), options, std::move(progress), adapted(std::move(completed)));
}

// The array is the list of animation images; the view's single image has a cancel call of its own.
void cancelCurrentArrayLoad(ui::ImageView& view) {
    pic_cancelCurrentAnimationImagesLoad(view);
}

void cancelCurrentImageLoad(ui::ImageView& view) {
    pic_cancelCurrentImageLoad(view);
}

void setAnimationImagesWithURLs(const std::shared_ptr<ui::ImageView>& view, const std::vector<PicImageURL>& urls) {
    pic_setAnimationImagesWithURLs(view, urls);
}

// A highlighted image has no placeholder, so the options already come third and the 0 stands where
// the image calls pass the placeholder.
void setHighlightedImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url) {
    pic_setHighlightedImageWithURL(view, url, 0, nullptr, nullptr);
}

void setHighlightedImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url,
                                PicImageLoadOptions options) {
    pic_setHighlightedImageWithURL(view, url, options, nullptr, nullptr);
}

void setHighlightedImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url,
                                PicImageSetLegacyCompletionBlock completed) {
    pic_setHighlightedImageWithURL(view, url, 0, nullptr, adapted(std::move(completed)));
}

void setHighlightedImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url,
                                PicImageLoadOptions options, PicImageSetLegacyCompletionBlock completed) {
    pic_setHighlightedImageWithURL(view, url, options, nullptr, adapted(std::move(completed)));
}

void setHighlightedImageWithURL(const std::shared_ptr<ui::ImageView>& view, const PicImageURL& url,
                                PicImageLoadOptions options, PicImageDownloadProgressBlock progress,
                                PicImageSetLegacyCompletionBlock completed) {
    pic_setHighlightedImageWithURL(view, url, options, std::move(progress), adapted(std::move(completed)));
}

void cancelCurrentHighlightedImageLoad(ui::ImageView& view) {
    pic_cancelCurrentHighlightedImageLoad(view);
}

std::optional<fnd::Url> currentImageURL(ui::Button& button) {
    return pic_currentImageURL(button);
}

std::optional<fnd::Url> imageURLForState(ui::Button& button, ui::ControlState state) {
    return pic_imageURLForState(button, state);
}

// The longest pic_ form for buttons takes six arguments, just as the one for image views does; the
// type of the first argument picks between them. Here the state comes third and there is no
// progress block.
void setImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url, ui::ControlState state) {
    pic_setImageWithURL(button, url, state, nullptr, 0, nullptr);
}

void setImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url, ui::ControlState state,
                     PicPlaceholder placeholder) {
    pic_setImageWithURL(button, url, state, std::move(placeholder), 0, nullptr);
}

void setImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url, ui::ControlState state,
                     PicPlaceholder placeholder, PicImageLoadOptions options) {
    pic_setImageWithURL(button, url, state, std::move(placeholder), options, nullptr);
}

void setImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url, ui::ControlState state,
                     PicImageSetLegacyCompletionBlock completed) {
    pic_setImageWithURL(button, url, state, nullptr, 0, adapted(std::move(completed)));
}

void setImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url, ui::ControlState state,
                     PicPlaceholder placeholder, PicImageSetLegacyCompletionBlock completed) {
    pic_setImageWithURL(button, url, state, std::move(placeholder), 0, adapted(std::move(completed)));
}

void setImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url, ui::ControlState state,
                     PicPlaceholder placeholder, PicImageLoadOptions options,
                     PicImageSetLegacyCompletionBlock completed) {
    pic_setImageWithURL(button, url, state, std::move(placeholder), options, adapted(std::move(completed)));
}

// The arguments are the same as for the button's image, so the function name alone decides which
// of the two pictures is loaded.
void setBackgroundImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url,
                               ui::ControlState state) {
    pic_setBackgroundImageWithURL(button, url, state, nullptr, 0, nullptr);
}

void setBackgroundImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url,
                               ui::ControlState state, PicPlaceholder placeholder) {
    pic_setBackgroundImageWithURL(button, url, state, std::move(placeholder), 0, nullptr);
}

void setBackgroundImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url,
                               ui::ControlState state, PicPlaceholder placeholder, PicImageLoadOptions options) {
    pic_setBackgroundImageWithURL(button, url, state, std::move(placeholder), options, nullptr);
}

void setBackgroundImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url,
                               ui::ControlState state, PicImageSetLegacyCompletionBlock completed) {
    pic_setBackgroundImageWithURL(button, url, state, nullptr, 0, adapted(std::move(completed)));
}

void setBackgroundImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url,
                               ui::ControlState state, PicPlaceholder placeholder,
                               PicImageSetLegacyCompletionBlock completed) {
    pic_setBackgroundImageWithURL(button, url, state, std::move(placeholder), 0, adapted(std::move(completed)));
}

void setBackgroundImageWithURL(const std::shared_ptr<ui::Button>& button, const PicImageURL& url,
                               ui::ControlState state, PicPlaceholder placeholder, PicImageLoadOptions options,
                               PicImageSetLegacyCompletionBlock completed) {
    pic_setBackgroundImageWithURL(button, url, state, std::move(placeholder), options, adapted(std::move(completed)));
}

// The state is read from the button at the time of the call, not remembered from when the load
// began. If a load was started for the normal state and the button is highlighted now, the cancel
// goes to the highlighted state. To end the load of a known state, use
// pic_cancelImageLoadForState.
void cancelCurrentImageLoad(ui::Button& button) {
    pic_cancelImageLoadForState(button, button.state());
}

// The caller names the state here, so the result does not depend on what the button is doing at
// the moment.
void cancelBackgroundImageLoadForState(ui::Button& button, ui::ControlState state) {
    pic_cancelBackgroundImageLoadForState(button, state);
}
