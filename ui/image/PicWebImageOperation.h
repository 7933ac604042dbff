#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Url.h"

// A load that can be called off.
class PicWebImageOperation {
public:
    virtual ~PicWebImageOperation() = default;
    virtual void cancel() = 0;
};

// The URL argument of the image loader's entry points: a URL, none, or a text that is
// read as a URL (none when it is not one), so that callers pass what their models hold.
struct PicImageURL {
    std::optional<fnd::Url> url;

    PicImageURL() = default;
    PicImageURL(std::nullopt_t) {}
    PicImageURL(const fnd::Url& value) : url(value) {}
    PicImageURL(std::optional<fnd::Url> value) : url(std::move(value)) {}
    PicImageURL(const std::string& text) : url(parse(text)) {}
    PicImageURL(const char* text) : url(text ? parse(text) : std::nullopt) {}

    // A text with spaces or other characters a URL may not hold is escaped first.
    static std::optional<fnd::Url> parse(const std::string& text);
};
