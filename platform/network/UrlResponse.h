#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Url.h"
#include "platform/network/HttpMessage.h"

namespace pnet {

// The head of what a URL load got back. An HTTP response has a status code and header
// fields; a file response has neither.
struct UrlResponse {
    fnd::Url url;
    std::string mimeType;                 // lower case, without parameters; may be empty
    int64_t expectedContentLength { -1 }; // -1 when the length is not known
    std::string textEncodingName;         // the charset the response named, lower case; may be empty
    std::optional<int> statusCode;        // HTTP only
    std::vector<std::pair<std::string, std::string>> headerFields; // HTTP only, in order, repeats kept
    HeaderMap allHeaderFields;                                     // fields by name, repeats joined with ", "

    bool isHttp() const { return statusCode.has_value(); }
    std::optional<std::string> valueForHttpHeaderField(std::string_view name) const;
    // A file name for saving the body: from Content-Disposition, else the URL's last
    // path component, else "Unknown".
    std::string suggestedFilename() const;

    // An HTTP response for `url` from a received head.
    static UrlResponse fromHead(const fnd::Url& url, const HttpResponseHead& head);
    // A non-HTTP response (a file).
    static UrlResponse forFile(const fnd::Url& url, std::string mimeType, int64_t length);
};

} // namespace pnet
