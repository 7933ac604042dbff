#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/network/TextEncoding.h"

namespace ui {

// A link of a page: the text it shows, the address it names (as written), and where its
// text stands in the page's text (bytes; length 0 for a link that shows nothing).
struct HtmlLink {
    std::string text;
    std::string href;
    size_t offset { 0 };
    size_t length { 0 };
};

// What the web view shows of a page: its title, its visible text and its links. Not a
// web engine: tags are dropped (scripts and styles with their content), block elements
// and line breaks start new lines, runs of white space shrink to one blank outside <pre>,
// and character references (named ones in common use, decimal and hexadecimal) are
// decoded; malformed markup is read as far as it goes and never fails.
struct HtmlDocument {
    std::string title;
    std::string text;
    std::vector<HtmlLink> links;
    std::string baseHref; // from <base href>, as written

    static HtmlDocument parse(std::string_view html);
};

// Replaces character references in text ("&amp;" "&#20320;" "&#x4F60;") with UTF-8.
std::string decodeHtmlEntities(std::string_view text);

// The charset a page declares in a <meta> element near its start ("gb2312"), or none.
std::optional<std::string> declaredCharset(const fnd::Data& bytes);

// The encoding pages named `charset` are read in, or none when it is unknown. The GB
// family ("gb2312", "gbk", "x-gbk", "euc-cn") is read as GB18030, their common superset,
// as browsers do.
std::optional<pnet::TextEncoding> pageEncoding(std::string_view charset);

// Bytes in a named character set (read as pageEncoding does) to UTF-8. Bytes that are
// not valid in the set become U+FFFD; an unknown set gives none.
std::optional<std::string> decodeToUtf8(const fnd::Data& bytes, std::string_view charset);

} // namespace ui
