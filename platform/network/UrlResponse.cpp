/*
 * Turns an HTTP response head or a file's details into a response, and answers questions about it.
 * The type, charset and length are worked out once, when the response is built, while a suggested
 * file name is derived on each call, from the Content-Disposition header first, then the URL path,
 * then a fixed word.
 */
#include "platform/network/UrlResponse.h"

#include "platform/foundation/UrlEscape.h"

#include <cstdlib>

namespace pnet {

namespace {

// The value of `parameter` in a header value such as `text/html; charset=UTF-8`.
std::optional<std::string> parameterOf(std::string_view value, std::string_view parameter) {
    // The text before the first semicolon is the main value, so the search for parameters starts
    // after it.
    size_t pos = value.find(';');
    while (pos != std::string_view::npos) {
        std::string_view rest = value.substr(pos + 1);
        size_t end = rest.find(';');
        std::string item = trimWhitespace(rest.substr(0, end));
        size_t equals = item.find('=');
        if (equals != std::string::npos && equalsIgnoringCase(trimWhitespace(item.substr(0, equals)), parameter)) {
            std::string found = trimWhitespace(item.substr(equals + 1));
            // The length check keeps a lone quote mark, being both first and last character, from
            // counting as a pair.
            if (found.size() >= 2 && found.front() == '"' && found.back() == '"') {
                found = found.substr(1, found.size() - 2);
            }
            return found;
        }
        // end counts from pos + 1, hence the sum: in "a;b;c" pos 1 and end 1 give 3, the second
        // semicolon.
        pos = end == std::string_view::npos ? end : pos + 1 + end;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> UrlResponse::valueForHttpHeaderField(std::string_view name) const {
    auto it = allHeaderFields.find(name);
    if (it == allHeaderFields.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::string UrlResponse::suggestedFilename() const {
    if (auto disposition = valueForHttpHeaderField("Content-Disposition")) {
        if (auto name = parameterOf(*disposition, "filename"); name && !name->empty()) {
            size_t slash = name->find_last_of("/\\");
            std::string base = slash == std::string::npos ? *name : name->substr(slash + 1);
            // A header name ending in a separator, or one that is a dot directory, falls through
            // to the URL path.
            if (!base.empty() && base != "." && base != "..") {
                return base;
            }
        }
    }
    const std::string& path = url.path();
    size_t slash = path.find_last_of('/');
    // The path is cut before unescaping, so an escaped slash can still appear in the result:
    // "a%2Fb" becomes "a/b", which the next check refuses.
    std::string last = fnd::percentUnescape(slash == std::string::npos ? path : path.substr(slash + 1)).value_or("");
    if (!last.empty() && last != "." && last != ".." && last.find('/') == std::string::npos) {
        return last;
    }
    return "Unknown";
}

UrlResponse UrlResponse::fromHead(const fnd::Url& url, const HttpResponseHead& head) {
    UrlResponse response;
    response.url = url;
    response.statusCode = head.statusCode;
    response.headerFields = head.fields;
    response.allHeaderFields = head.headers;
    if (auto type = head.header("Content-Type")) {
        response.mimeType = toLower(trimWhitespace(std::string_view(*type).substr(0, type->find(';'))));
        response.textEncodingName = toLower(parameterOf(*type, "charset").value_or(""));
    }
    // With Transfer-Encoding the body's end is marked by the coding, so a Content-Length beside it
    // is ignored.
    if (auto length = head.header("Content-Length"); length && !head.header("Transfer-Encoding")) {
        char* end = nullptr;
        long long value = std::strtoll(length->c_str(), &end, 10);
        // The whole text must be a non-negative number; "12x" or "-1" leaves the expected length
        // at its default.
        if (end && *end == '\0' && !length->empty() && value >= 0) {
            response.expectedContentLength = value;
        }
    }
    return response;
}

UrlResponse UrlResponse::forFile(const fnd::Url& url, std::string mimeType, int64_t length) {
    UrlResponse response;
    response.url = url;
    response.mimeType = std::move(mimeType);
    response.expectedContentLength = length;
    return response;
}

} // namespace pnet
