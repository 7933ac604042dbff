/*
 * Builds a banner from string values alone: a number or null under a key counts as missing.
 */
#include "screens/home/KQBannerImgModel.h"

#include "platform/foundation/Json.h"

std::shared_ptr<KQBannerImgModel> KQBannerImgModel::fromBanner(const fnd::Json& banner) {
    auto text = [&](const char* key) -> std::optional<std::string> {
        if (!banner.is_object()) {
            return std::nullopt;
        }
        auto it = banner.find(key);
        if (it == banner.end() || !it->is_string()) {
            return std::nullopt;
        }
        return it->get<std::string>();
    };
    // This check covers both a missing and an empty address, so a returned model has a non-empty
    // url; updateBannerImg relies on that when joining addresses.
    auto url = text("url");
    if (!url || url->empty()) {
        return nullptr;
    }
    auto model = std::make_shared<KQBannerImgModel>();
    model->url = *url;
    model->jumpLink = text("jumpLink").value_or("");
    model->title = text("title").value_or("");
    return model;
}
