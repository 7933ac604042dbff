#pragma once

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
// The HTML of a demo page: "activity" (shows back its query, decoded, and links to
// "second" and to an "iosjump" address), "second", "banner", "home" (served at "/" too, the
// in-app web viewer's home page). Nothing for other names.
std::optional<std::string> page(std::string_view name, const Query& query);

} // namespace appsrv::demo
