/*
 * Turns the bytes of an HTML page into a title, visible text and links, without building a tree.
 * HtmlDocument::parse walks the markup once: runs between tags go to a TextSink, which decodes
 * references and settles white space, while readTag consumes each tag and its name decides what
 * changes. Links are recorded as byte ranges of the sink's output, so that output may only grow
 * while parsing runs. The charset functions serve the step before: find the declared name, map it
 * to an encoding, and convert the bytes to the UTF-8 that the parser's references also produce.
 */
#include "platform/ui/HtmlDocument.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

namespace ui {

namespace {

// Works byte by byte; the unsigned char parameter keeps bytes above 0x7F within the range
// std::tolower accepts.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

void appendUtf8(std::string& out, uint32_t cp) {
    // Zero, surrogates and values past the Unicode range have no valid place in the text, so they
    // become U+FFFD before the length is chosen.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = 0xFFFD;
    }
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // Three-byte form, for example 0x20AC: the top 4 bits give E2, the next 6 give 82 and the
        // last 6 give AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Keys are matched with their case as written, so "&AMP;" is not found and stays as text. The map
// is built on first use and then only read.
const std::map<std::string, uint32_t>& namedEntities() {
    static const std::map<std::string, uint32_t> s_entities = {
        { "amp", '&' },      { "lt", '<' },       { "gt", '>' },        { "quot", '"' },      { "apos", '\'' },
        { "nbsp", 0xA0 },    { "copy", 0xA9 },    { "reg", 0xAE },      { "trade", 0x2122 },  { "middot", 0xB7 },
        { "times", 0xD7 },   { "divide", 0xF7 },  { "yen", 0xA5 },      { "hellip", 0x2026 }, { "mdash", 0x2014 },
        { "ndash", 0x2013 }, { "lsquo", 0x2018 }, { "rsquo", 0x2019 },  { "ldquo", 0x201C },  { "rdquo", 0x201D },
        { "bull", 0x2022 },  { "laquo", 0xAB },   { "raquo", 0xBB },    { "deg", 0xB0 },      { "plusmn", 0xB1 },
        { "ensp", 0x2002 },  { "emsp", 0x2003 },  { "thinsp", 0x2009 }, { "sect", 0xA7 },     { "para", 0xB6 },
        { "euro", 0x20AC },  { "pound", 0xA3 },   { "cent", 0xA2 },     { "larr", 0x2190 },   { "rarr", 0x2192 },
    };
    return s_entities;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Expects a lower-case name, as readTag delivers it.
bool isBlockTag(const std::string& name) {
    static const char* const kBlocks[] = { "p",       "div",     "br",     "li",     "ul",         "ol",     "h1",
                                           "h2",      "h3",      "h4",     "h5",     "h6",         "tr",     "table",
                                           "section", "article", "header", "footer", "blockquote", "pre",    "hr",
                                           "dt",      "dd",      "dl",     "form",   "center",     "nav",    "aside",
                                           "address", "figure",  "main",   "tbody",  "thead",      "caption" };
    return std::any_of(std::begin(kBlocks), std::end(kBlocks), [&](const char* b) { return name == b; });
}

struct Tag {
    std::string name; // lower case
    bool closing { false };
    std::map<std::string, std::string> attributes; // lower-case names, values decoded
};

// Reads a tag starting at html[pos] == '<'; pos ends after the '>' (or at the end).
Tag readTag(std::string_view html, size_t& pos) {
    Tag tag;
    size_t i = pos + 1;
    if (i < html.size() && html[i] == '/') {
        tag.closing = true;
        ++i;
    }
    size_t start = i;
    while (i < html.size() && (std::isalnum(static_cast<unsigned char>(html[i])) || html[i] == '-' || html[i] == ':')) {
        ++i;
    }
    tag.name = lower(html.substr(start, i - start));
    // Every pass moves i forward: what stands here is either a name character or a "=", and both
    // are consumed below. Without that, malformed markup could hold the loop forever.
    while (i < html.size() && html[i] != '>') {
        if (isSpace(html[i]) || html[i] == '/') {
            ++i;
            continue;
        }
        size_t nameStart = i;
        while (i < html.size() && !isSpace(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/') {
            ++i;
        }
        std::string name = lower(html.substr(nameStart, i - nameStart));
        while (i < html.size() && isSpace(html[i])) {
            ++i;
        }
        std::string value;
        if (i < html.size() && html[i] == '=') {
            ++i;
            while (i < html.size() && isSpace(html[i])) {
                ++i;
            }
            if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                char quote = html[i++];
                // A quoted value may contain ">" and blanks, so only the same quote ends it. When
                // that quote never comes, the value takes the rest of the input.
                size_t end = html.find(quote, i);
                if (end == std::string_view::npos) {
                    end = html.size();
                }
                value = decodeHtmlEntities(html.substr(i, end - i));
                i = std::min(end + 1, html.size());
            } else {
                size_t valueStart = i;
                // A "/" does not end an unquoted value, so href=/a/b is read whole.
                while (i < html.size() && !isSpace(html[i]) && html[i] != '>') {
                    ++i;
                }
                value = decodeHtmlEntities(html.substr(valueStart, i - valueStart));
            }
        }
        // A stray "=x" gives a value without a name, which is dropped.
        if (!name.empty()) {
            // emplace keeps the entry already there, so the first of two attributes with the same
            // name wins.
            tag.attributes.emplace(name, value);
        }
    }
    pos = std::min(i + 1, html.size());
    return tag;
}

// Finds the closing tag of a raw-text element (script, style, title, textarea).
size_t findClosing(std::string_view html, size_t from, const std::string& name) {
    std::string needle = "</" + name;
    for (size_t i = from; i + needle.size() <= html.size(); ++i) {
        if (html[i] == '<' && lower(html.substr(i, needle.size())) == needle) {
            return i;
        }
    }
    return html.size();
}

// Collects visible text, shrinking white space and starting lines at block edges.
class TextSink {
public:
    // White space is not written when met but remembered, and flush settles it once a visible
    // character follows. The flags outlive the call, so "a <b> b</b>", which arrives in two runs,
    // still gives "a b".
    void text(std::string_view raw, bool preformatted) {
        std::string decoded = decodeHtmlEntities(raw);
        for (char c : decoded) {
            if (c == '\r') {
                continue;
            }
            if (preformatted && c == '\n') {
                m_out += '\n';
                // This newline already does what a pending break or blank was waiting to do;
                // leaving the flags set could add a second separator.
                m_pendingSpace = false;
                m_pendingBreak = false;
                continue;
            }
            if (!preformatted && isSpace(c)) {
                m_pendingSpace = true;
                continue;
            }
            flush();
            m_out += c;
        }
        // Preformatted characters never set m_pendingSpace, so a blank still pending here comes
        // from earlier text and this run wrote nothing that flushed it. It is written now.
        if (preformatted && m_pendingSpace) {
            flush();
        }
    }
    // Only marks the break, so neighbouring block edges merge: "<p>a</p><p>b</p>" marks two
    // between the letters but gives "a\nb".
    void lineBreak() {
        m_pendingBreak = true;
        m_pendingSpace = false;
    }
    // Counts written bytes only; a pending blank or break is not included.
    size_t size() const { return m_out.size(); }
    std::string take() { return m_out; }
    const std::string& current() const { return m_out; }

private:
    // A break outranks a blank, and neither is written at the start of the text or after an
    // existing newline, so text does not open with a separator made here.
    void flush() {
        if (m_pendingBreak) {
            if (!m_out.empty() && m_out.back() != '\n') {
                m_out += '\n';
            }
        } else if (m_pendingSpace && !m_out.empty() && m_out.back() != '\n' && m_out.back() != ' ') {
            m_out += ' ';
        }
        m_pendingBreak = false;
        m_pendingSpace = false;
    }

    std::string m_out;
    bool m_pendingSpace { false };
    bool m_pendingBreak { false };
};

std::string collapse(std::string_view s) {
    std::string out;
    bool space = false;
    for (char c : s) {
        if (isSpace(c)) {
            // A blank counts only once something was written, which drops leading white space; a
            // trailing one stays pending and is never written. "  a \n b " gives "a b".
            space = !out.empty();
            continue;
        }
        if (space) {
            out += ' ';
            space = false;
        }
        out += c;
    }
    return out;
}

// The link whose text is what the page's text gained since `start`, less the white space
// at its ends.
HtmlLink linkOf(const std::string& text, size_t start, std::string href) {
    size_t end = text.size();
    // The separator pending when the link opened is written with the link's first character, so it
    // falls inside the range. In "See <a href=x>more</a>" start is 3 and end is 8; skipping the
    // blank gives offset 4 and length 4.
    while (start < end && isSpace(text[start])) {
        ++start;
    }
    while (end > start && isSpace(text[end - 1])) {
        --end;
    }
    std::string_view shown(text.data() + start, end - start);
    // The text is collapsed but offset and length describe the range as it stands in the page, so
    // in preformatted text length may exceed the size of the text.
    return { collapse(shown), std::move(href), start, end - start };
}

// Quotes and white space are removed wherever they stand in the name. Names outside the GB group
// pass through in lower case.
std::string canonicalCharset(std::string_view name) {
    std::string n = lower(name);
    n.erase(std::remove_if(n.begin(), n.end(), [](char c) { return c == '"' || c == '\'' || isSpace(c); }), n.end());
    if (n == "gb2312" || n == "gbk" || n == "x-gbk" || n == "euc-cn" || n == "csgb2312" || n == "gb_2312-80" ||
        n == "chinese" || n == "gb18030") {
        return "gb18030";
    }
    return n;
}

} // namespace

std::string decodeHtmlEntities(std::string_view text) {
    std::string out;
    // No reference is shorter than its UTF-8 form (the shortest, such as "&lt;", take 4 bytes), so
    // this reservation covers the whole result.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        // A reference is at most 12 characters long: look no further for its ";", so a
        // page of "&" without one is read in one pass, not once for each "&".
        size_t semi = text.substr(i + 1, 12).find(';');
        if (semi == std::string_view::npos) {
            out += '&';
            continue;
        }
        // find counted from the character after "&". For "&lt;" at i = 0 it gives 2, so semi
        // becomes 3 and body is "lt".
        semi += i + 1;
        std::string_view body = text.substr(i + 1, semi - i - 1);
        uint32_t cp = 0;
        bool ok = false;
        if (!body.empty() && body[0] == '#') {
            std::string digits(body.substr(1));
            int base = 10;
            if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
                base = 16;
                digits.erase(0, 1);
            }
            // Checking each digit first keeps signs and blanks out, which std::stoul would accept,
            // and spares it input on which it would throw.
            ok = !digits.empty() && std::all_of(digits.begin(), digits.end(), [base](char c) {
                return base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                                  : std::isdigit(static_cast<unsigned char>(c)) != 0;
            });
            if (ok) {
                // Eight digits fit in 32 bits even in hexadecimal. Longer numbers skip the
                // conversion and take 0x110000, just past the limit, so they end as U+FFFD too.
                unsigned long v = digits.size() > 8 ? 0x110000 : std::stoul(digits, nullptr, base);
                cp = v > 0x10FFFF ? 0xFFFD : static_cast<uint32_t>(v);
            }
        } else {
            auto& names = namedEntities();
            if (auto it = names.find(std::string(body)); it != names.end()) {
                cp = it->second;
                ok = true;
            }
        }
        // Only the "&" is copied and reading goes on right after it, so a reference inside the
        // rejected stretch is still found: "&&amp;" gives "&&".
        if (!ok) {
            out += '&';
            continue;
        }
        // A no-break space becomes a plain blank, which lets TextSink and collapse shrink it like
        // other white space.
        appendUtf8(out, cp == 0xA0 ? ' ' : cp);
        // Continues after the ";", so the result is not decoded again: "&amp;lt;" gives "&lt;",
        // not "<".
        i = semi;
    }
    return out;
}

HtmlDocument HtmlDocument::parse(std::string_view html) {
    HtmlDocument doc;
    TextSink sink;
    bool inLink = false;
    size_t linkStart = 0;
    std::string linkHref;
    // Depth of open <pre> elements; text is preformatted while it is above zero.
    int pre = 0;
    size_t pos = 0;
    while (pos < html.size()) {
        size_t lt = html.find('<', pos);
        if (lt == std::string_view::npos) {
            sink.text(html.substr(pos), pre > 0);
            break;
        }
        if (lt > pos) {
            sink.text(html.substr(pos, lt - pos), pre > 0);
        }
        pos = lt;
        if (html.substr(pos, 4) == "<!--") {
            size_t end = html.find("-->", pos + 4);
            pos = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        if (pos + 1 < html.size() && (html[pos + 1] == '!' || html[pos + 1] == '?')) {
            size_t end = html.find('>', pos);
            pos = end == std::string_view::npos ? html.size() : end + 1;
            continue;
        }
        if (pos + 1 >= html.size() ||
            !(std::isalpha(static_cast<unsigned char>(html[pos + 1])) || html[pos + 1] == '/')) {
            sink.text("<", pre > 0); // a lone "<" is text
            ++pos;
            continue;
        }
        Tag tag = readTag(html, pos);
        const std::string& name = tag.name;
        // The content of these elements is not markup: a "<" in a script must not be read as a
        // tag. Script and style content is skipped, the first title that is not empty is kept, and
        // a textarea shows its content with its line breaks.
        if (!tag.closing && (name == "script" || name == "style" || name == "title" || name == "textarea")) {
            size_t end = findClosing(html, pos, name);
            if (name == "title" && doc.title.empty()) {
                doc.title = collapse(decodeHtmlEntities(html.substr(pos, end - pos)));
            } else if (name == "textarea") {
                sink.text(html.substr(pos, end - pos), true);
            }
            pos = end;
            if (pos < html.size()) {
                readTag(html, pos);
            }
            continue;
        }
        // Opening and closing tags both count, so text after a block starts a new line as well.
        if (isBlockTag(name)) {
            sink.lineBreak();
        }
        if (name == "pre") {
            // A stray "</pre>" must not push the depth below zero, or the next <pre> would have no
            // effect.
            pre = std::max(0, pre + (tag.closing ? -1 : 1));
        } else if (name == "base" && !tag.closing && doc.baseHref.empty()) {
            if (auto it = tag.attributes.find("href"); it != tag.attributes.end()) {
                doc.baseHref = it->second;
            }
        } else if (name == "a") {
            // Links do not nest: a new <a> ends the open one just as "</a>" does. This must come
            // before linkHref and linkStart are set again below.
            if (inLink) {
                doc.links.push_back(linkOf(sink.current(), linkStart, std::move(linkHref)));
                inLink = false;
            }
            if (!tag.closing) {
                // An <a> without href is a mere anchor and opens no link.
                if (auto it = tag.attributes.find("href"); it != tag.attributes.end()) {
                    inLink = true;
                    linkHref = it->second;
                    linkStart = sink.size();
                }
            }
        } else if (name == "img" && !tag.closing) {
            if (auto it = tag.attributes.find("alt"); it != tag.attributes.end() && !it->second.empty()) {
                // The blanks keep the alternative text apart from the words around it and shrink
                // with theirs. Inside a link it becomes part of the link's text, so a linked
                // picture shows something.
                sink.text(" " + it->second + " ", false);
            }
        }
    }
    // A link still open at the end of the input is kept, with the text up to there.
    if (inLink) {
        doc.links.push_back(linkOf(sink.current(), linkStart, std::move(linkHref)));
    }
    doc.text = sink.take();
    // Removes bytes from the end only, so offsets stay valid. A link that shows something ends in
    // a non-blank byte, so the trim cannot cut into it.
    while (!doc.text.empty() && isSpace(doc.text.back())) {
        doc.text.pop_back();
    }
    return doc;
}

std::optional<std::string> declaredCharset(const fnd::Data& bytes) {
    // Lower-casing the head makes the search ignore case, and the name is returned in lower case
    // for the same reason.
    std::string head =
        lower(std::string_view(reinterpret_cast<const char*>(bytes.data()), std::min<size_t>(bytes.size(), 2048)));
    size_t pos = 0;
    while ((pos = head.find("<meta", pos)) != std::string::npos) {
        size_t end = head.find('>', pos);
        // The tag never closes or is cut off by the 2048-byte limit; its charset could be
        // incomplete, so it is not used.
        if (end == std::string::npos) {
            break;
        }
        std::string tag = head.substr(pos, end - pos);
        // Finds both forms, charset="gbk" as an attribute of its own and "text/html;
        // charset=gb2312" within content. The 7 added below is the length of "charset".
        if (size_t at = tag.find("charset"); at != std::string::npos) {
            size_t i = at + 7;
            while (i < tag.size() && (isSpace(tag[i]) || tag[i] == '=' || tag[i] == '"' || tag[i] == '\'')) {
                ++i;
            }
            size_t start = i;
            while (i < tag.size() && (std::isalnum(static_cast<unsigned char>(tag[i])) || tag[i] == '-' ||
                                      tag[i] == '_' || tag[i] == ':' || tag[i] == '.')) {
                ++i;
            }
            // An empty name does not end the search; a later <meta> may still declare one.
            if (i > start) {
                return tag.substr(start, i - start);
            }
        }
        pos = end;
    }
    return std::nullopt;
}

std::optional<pnet::TextEncoding> pageEncoding(std::string_view charset) {
    return pnet::TextEncoding::fromIanaCharsetName(canonicalCharset(charset));
}

// Because the name goes through pageEncoding, a page labelled "gb2312" that uses characters found
// only in GBK is still decoded in full.
std::optional<std::string> decodeToUtf8(const fnd::Data& bytes, std::string_view charset) {
    auto encoding = pageEncoding(charset);
    if (!encoding) {
        return std::nullopt;
    }
    return encoding->decode(bytes, pnet::TextEncoding::InvalidBytes::Replace);
}

} // namespace ui
