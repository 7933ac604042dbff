/*
 * Reads text as a URL as it stands, and only when that fails tries an escaped copy.
 */
#include "ui/image/PicWebImageOperation.h"

#include "platform/foundation/UrlEscape.h"

std::optional<fnd::Url> PicImageURL::parse(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    if (auto url = fnd::Url::parse(text)) {
        return url;
    }
    return fnd::Url::parse(fnd::escapeUrlString(text));
}
