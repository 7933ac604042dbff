#pragma once

#include "platform/foundation/JsonFwd.h"

#include <memory>
#include <optional>
#include <string>

// One banner of the home tab's carousel, from one element of the banner answer.
class KQBannerImgModel {
public:
    // Nothing for an element without a picture address ("url"): it has nothing to show.
    static std::shared_ptr<KQBannerImgModel> fromBanner(const fnd::Json& banner);

    std::string url;      // picture address
    std::string jumpLink; // page opened by a tap; empty: a tap does nothing
    std::string title;    // title of the web viewer
};
