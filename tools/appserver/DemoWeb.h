#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the server serves over GET beside the protocol, so that the demo's banners and
// activities have pictures and pages to show: made-up pictures drawn on request and a
// few small HTML pages.
namespace appsrv::demo {

// Stored addresses write the server's own "host:port" as this mark; replies put the
// request's "Host" header in its place (the port is only known once the server listens).
inline constexpr std::string_view kHostMark = "{host}";
// Where the pictures and pages live.
inline constexpr std::string_view kPicturePath = "/rezuvuDovirozuv/pic/";
inline constexpr std::string_view kPagePath = "/rezuvuDovirozuv/page/";

// Replaces every kHostMark of `text` by `host` (a checked "Host" header; 127.0.0.1 when
// it is none).
std::string withHost(std::string text, const std::string& host);

// The PNG bytes of a demo picture: "banner<N>.png" (750 x 360) or "activity<N>.png"
// (140 x 140), N from 1 to 99. Nothing for any other name.
std::optional<std::string> picture(std::string_view name);

using Query = std::vector<std::pair<std::string, std::string>>;

// What a page may look up in the server's store; called only by the pages that need it.
struct PageLookups {
    // Every activity as the activity answer lists it ("title", "desc", "pic", "address",
    // "beginTime", "endTime", "state"), its addresses still holding kHostMark.
    std::function<nlohmann::json()> activities;
    // The nickname of the account with this mobile number; empty when it has none, or
    // when there is no such account.
    std::function<std::string(const std::string& phone)> nickname;
};

// The HTML of a demo page, its pictures addressed through `host` (as withHost):
// - "activity": the page of the activity whose address led here (the same "id", or none),
//   with its picture, description, dates and rules, a greeting by the nickname of the
//   "phone" the application appends (the masked number when there is no nickname), and
//   links to "second" and to the red-envelope screen ("iosjump"). Of the profile the
//   application appends nothing else shows;
// - "second" (the rules), "banner", "home" (served at "/" too, the in-app web viewer's home
//   page).
// Nothing for other names.
std::optional<std::string> page(std::string_view name, const Query& query, const std::string& host,
                                const PageLookups& lookups);

} // namespace appsrv::demo
