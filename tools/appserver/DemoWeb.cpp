/*
 * Draws demo pictures and writes small HTML pages in memory, choosing both by name and giving
 * nothing for a name it doesn't know. A picture is computed pixel by pixel as raw RGB rows, which
 * are then deflated and wrapped into PNG chunks. A page is a body placed in one common HTML frame;
 * only the activity page reads the store, finding its activity by comparing the query's id with
 * the ids inside stored addresses. Text from the store or the query is escaped where it joins the
 * markup. Nothing is kept between calls, so the same number gives the same picture.
 */
#include "tools/appserver/DemoWeb.h"

#include "tools/appserver/Formats.h"
#include "tools/common/Text.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace appsrv::demo {

namespace {

using tools::escapeHtml;

// Channels run from 0 to 255 and stay fractional, so that mixing twice rounds only once, when the
// bytes are stored.
struct Colour {
    double r, g, b;
};

// Linear per channel: t = 0 gives a, t = 1 gives b. t isn't clamped, so callers keep it within
// that range.
Colour mix(const Colour& a, const Colour& b, double t) {
    return { a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t };
}

// Pairs of colours a picture's gradient runs between, picked by its number.
constexpr std::pair<Colour, Colour> kPalette[] = {
    { { 255, 103, 63 }, { 255, 176, 59 } }, // orange
    { { 76, 164, 254 }, { 90, 200, 250 } }, // blue
    { { 76, 217, 100 }, { 52, 170, 140 } }, // green
    { { 175, 82, 222 }, { 255, 95, 150 } }, // violet
    { { 247, 85, 85 }, { 255, 149, 0 } },   // red
    { { 88, 86, 214 }, { 76, 164, 254 } },  // indigo
};

// PNG stores its integers with the most significant byte first, whatever the machine's own order:
// 750 (0x2EE) becomes 00 00 02 EE.
void appendBe32(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xff));
    }
}

// A chunk is length, type, data and checksum. The length counts the data alone, while the CRC
// covers type and data, hence the joined body. `type` must have four characters, as exactly four
// are read.
void appendChunk(std::string& out, const char* type, const std::string& data) {
    appendBe32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    appendBe32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// An 8-bit RGB PNG of the rows given (each row a filter byte 0 and width * 3 bytes).
std::optional<std::string> encodePng(int width, int height, const std::string& rows) {
    // packedSize goes in as the room available and comes back as the bytes used. compressBound
    // gives the worst case, so the output always fits, and the resize below cuts off the unused
    // tail.
    uLongf packedSize = compressBound(rows.size());
    std::string packed(packedSize, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(rows.data()),
                  rows.size(), 6) != Z_OK) {
        return std::nullopt;
    }
    packed.resize(packedSize);
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string head;
    appendBe32(head, static_cast<uint32_t>(width));
    appendBe32(head, static_cast<uint32_t>(height));
    // The explicit length 5 matters: built from the literal alone, the string would end at the
    // first zero byte and the header would be three bytes short.
    head += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter, no interlace
    appendChunk(png, "IHDR", head);
    appendChunk(png, "IDAT", packed);
    appendChunk(png, "IEND", {});
    return png;
}

// A diagonal gradient with two soft light discs: enough to tell pictures apart.
std::optional<std::string> drawPicture(int width, int height, int number) {
    // The number wraps around the six palette entries: 1 takes the second (blue), 6 the first
    // (orange) again.
    const auto& [from, to] = kPalette[static_cast<size_t>(number) % std::size(kPalette)];
    // The large disc moves with the number in five steps, its centre from 25% to 65% of the width.
    // Palette and position thus repeat together only after 30 numbers, which keeps pictures of one
    // colour distinguishable.
    const double discX = width * (0.25 + 0.1 * (number % 5)), discY = height * 0.4, discR = height * 0.45;
    const double smallX = width * 0.8, smallY = height * 0.8, smallR = height * 0.22;
    std::string rows;
    // One filter byte and three bytes a pixel: a 750 x 360 banner has rows of 2251 bytes, 810360
    // in all.
    rows.reserve(static_cast<size_t>(height) * (width * 3 + 1));
    for (int y = 0; y < height; ++y) {
        rows.push_back('\0');
        for (int x = 0; x < width; ++x) {
            // The mean of the two relative positions is 0 at the top left and just under 1 at the
            // bottom right, which makes the gradient diagonal for any aspect ratio.
            Colour c = mix(from, to, (static_cast<double>(x) / width + static_cast<double>(y) / height) / 2);
            double light = 0;
            if (std::hypot(x - discX, y - discY) < discR) {
                light += 0.18;
            }
            if (std::hypot(x - smallX, y - smallY) < smallR) {
                light += 0.25;
            }
            // Where the discs overlap their light adds up, to 0.43 of the way to white at most.
            c = mix(c, { 255, 255, 255 }, light);
            for (double channel : { c.r, c.g, c.b }) {
                rows.push_back(static_cast<char>(std::clamp(static_cast<int>(channel), 0, 255)));
            }
        }
    }
    return encodePng(width, height, rows);
}

// N of "<prefix><N>.png", 1 to 99.
std::optional<int> numberOf(std::string_view name, std::string_view prefix) {
    // The order of these tests matters: the length test (prefix, at least one digit, ".png") comes
    // before the suffix is cut, because substr throws when the name is shorter than four
    // characters.
    if (name.substr(0, prefix.size()) != prefix || name.size() < prefix.size() + 5 ||
        name.substr(name.size() - 4) != ".png") {
        return std::nullopt;
    }
    auto number = format::parseCount(name.substr(prefix.size(), name.size() - prefix.size() - 4), 99);
    // Refusing a leading zero leaves one name per picture: "banner7.png" is found, "banner07.png"
    // isn't.
    if (!number || *number < 1 || name[prefix.size()] == '0') {
        return std::nullopt;
    }
    return static_cast<int>(*number);
}

// A page of its own title and body; the style is for browsers (the in-app viewer shows text only).
std::string document(const std::string& title, const std::string& body) {
    // Only the title is escaped here. The body goes in as markup, so callers must escape any
    // outside text they put into it.
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
           escapeHtml(title) +
           "</title>\n<style>body{margin:0;padding:0 15px 15px;font:15px/1.6 sans-serif;color:#323232}"
           "img{display:block;max-width:100%;margin:12px auto;border-radius:6px}h2{font-size:16px;color:#ff5100}"
           ".note{color:#808080}</style></head>\n<body>\n" +
           body + "</body></html>\n";
}

// The first value of `key` in the query; empty when there is none.
std::string valueOf(const Query& query, std::string_view key) {
    for (const auto& [name, value] : query) {
        if (name == key) {
            return value;
        }
    }
    return {};
}

// The "id" of an activity address that leads to the activity page ("" for one without);
// nothing for an address of another page.
std::optional<std::string> activityIdOf(std::string_view address) {
    size_t at = address.find(kPagePath);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = address.substr(at + kPagePath.size());
    std::string_view name = rest.substr(0, rest.find('?'));
    if (name != "activity") {
        return std::nullopt;
    }
    // A name shorter than the rest means a '?' follows it, which the + 1 skips. For
    // ".../page/activity?id=3" the name is "activity" and the query "id=3", so the result is "3".
    std::string_view query = name.size() < rest.size() ? rest.substr(name.size() + 1) : std::string_view();
    while (!query.empty()) {
        std::string_view pair = query.substr(0, query.find('&'));
        if (pair.substr(0, 3) == "id=") {
            return std::string(pair.substr(3));
        }
        // The last pair has no '&' after it, so pair.size() + 1 would be one past what is left;
        // the min keeps remove_prefix within its bounds.
        query.remove_prefix(std::min(query.size(), pair.size() + 1));
    }
    return std::string();
}

// The activity whose address leads to the page with this id; null when none does.
nlohmann::json activityOf(const std::string& id, const PageLookups& lookups) {
    if (lookups.activities) {
        for (const auto& activity : lookups.activities()) {
            // An address of another page yields no value, which equals no string, not even an
            // empty id. A request without an id therefore matches only an activity page stored
            // without one. The first match wins.
            if (activityIdOf(activity.value("address", "")) == id) {
                return activity;
            }
        }
    }
    return nullptr;
}

std::string activityPage(const Query& query, const std::string& host, const PageLookups& lookups) {
    const nlohmann::json activity = activityOf(valueOf(query, "id"), lookups);
    // With no matching activity the json is null, on which value() would throw. Every field then
    // reads as empty, and the page still appears with its general title and rules.
    auto field = [&](const char* key) { return activity.is_object() ? activity.value(key, "") : std::string(); };
    // The number the application appends is the user's own: the page greets its owner by
    // nickname and names where the reward goes, the number masked as on any other screen.
    const std::string phone = valueOf(query, "phone");
    const bool isNumber = format::isMobileNumber(phone);
    // Query text that isn't a mobile number is neither looked up nor shown; the greeting then has
    // no name.
    std::string name = isNumber && lookups.nickname ? lookups.nickname(phone) : std::string();
    if (name.empty() && isNumber) {
        name = format::maskPhone(phone);
    }
    const std::string title = field("title").empty() ? "活动详情" : field("title");
    std::string body;
    if (!field("pic").empty()) {
        body += "<p><img src=\"" + escapeHtml(withHost(field("pic"), host)) + "\" alt=\"\"></p>\n";
    }
    body += "<p>" + (name.empty() ? std::string() : escapeHtml(name) + "，") + "你好！欢迎参加本次活动。</p>\n";
    if (!field("desc").empty()) {
        body += "<p>" + escapeHtml(field("desc")) + "</p>\n";
    }
    if (!field("beginTime").empty()) {
        body += "<p class=\"note\">活动时间：" + escapeHtml(field("beginTime")) + " 至 " +
                escapeHtml(field("endTime")) + "</p>\n";
    }
    // The object test is needed because an unknown activity has an empty state, which also differs
    // from "0" and would be announced as ended.
    if (activity.is_object() && field("state") != "0") {
        body += "<p class=\"note\">本活动已结束，感谢您的关注。</p>\n";
    }
    const std::string account = isNumber ? format::maskPhone(phone) + "的账户" : "您的账户";
    body += "<h2>活动规则</h2>\n"
            "<p>1、活动期间按活动说明完成任务，即可领取流量红包。</p>\n"
            "<p>2、流量红包发放到" +
            account +
            "，可在“我的红包”中充值到本机或转赠好友。</p>\n"
            "<p>3、流量红包当月有效，过期未用自动失效。</p>\n"
            "<p><a href=\"iosjump://hongbao\">查看我的红包</a></p>\n"
            "<p><a href=\"second\">完整活动规则</a></p>\n";
    return document(title, body);
}

} // namespace

std::string withHost(std::string text, const std::string& host) {
    // The conditional yields a temporary copy, which the reference keeps alive until the function
    // returns.
    const std::string& name = format::isHostHeader(host) ? host : std::string("127.0.0.1");
    // The search resumes behind the inserted name, so replaced text isn't scanned again and the
    // loop ends.
    for (size_t at = text.find(kHostMark); at != std::string::npos; at = text.find(kHostMark, at + name.size())) {
        text.replace(at, kHostMark.size(), name);
    }
    return text;
}

std::optional<std::string> picture(std::string_view name) {
    if (auto number = numberOf(name, "banner")) {
        return drawPicture(750, 360, *number);
    }
    if (auto number = numberOf(name, "activity")) {
        // The offset shifts activity pictures along the palette: activity1 is drawn as number 3
        // (violet), while banner1 is number 1 (blue).
        return drawPicture(140, 140, *number + 2);
    }
    return std::nullopt;
}

std::optional<std::string> page(std::string_view name, const Query& query, const std::string& host,
                                const PageLookups& lookups) {
    if (name == "activity") {
        return activityPage(query, host, lookups);
    }
    // The activity and banner pages link here by the bare name "second", which a browser resolves
    // beside them under the page path.
    if (name == "second") {
        return document("活动规则", "<h1>活动规则</h1>\n<p>活动期间完成任务即可领取流量，流量红包当月有效。</p>\n"
                                    "<p><a href=\"iosjump://hongbao\">领取流量红包</a></p>\n");
    }
    if (name == "home") {
        // The in-app web viewer's home page, served at the server's root.
        return document("岚枢首页", "<h1>岚枢首页</h1>\n<p>流量随身存，好友互赠，岚币兑流量。</p>\n"
                                    "<p><a href=\"rezuvuDovirozuv/page/banner?id=1\">本月专题</a></p>\n"
                                    "<p><a href=\"rezuvuDovirozuv/page/second\">活动规则</a></p>\n");
    }
    if (name == "banner") {
        // The id comes straight from the query and needn't belong to any banner, so it is escaped
        // before being shown.
        return document("流量沐栖",
                        "<h1>流量沐栖</h1>\n<p>专题 " + escapeHtml(valueOf(query, "id")) +
                            "：岚币兑流量，好友互赠，流量不浪费。</p>\n<p><a href=\"second\">活动规则</a></p>\n");
    }
    return std::nullopt;
}

} // namespace appsrv::demo
