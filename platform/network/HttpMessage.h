#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pnet {

// Orders header names without regard to ASCII case, so lookups ignore case while the map
// keeps the spelling of the first insertion.
struct CaseInsensitiveLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

// Header fields by name. A later value for the same name (in any case) replaces the
// earlier one through set(); the response head joins repeated fields with ", ".
using HeaderMap = std::map<std::string, std::string, CaseInsensitiveLess>;

bool equalsIgnoringCase(std::string_view a, std::string_view b);
std::string toLower(std::string_view text);
std::string trimWhitespace(std::string_view text);

enum class HttpVersion { Http10, Http11 };

// What is sent: method, absolute URL text, version and header fields. The body travels
// beside it (HttpStream takes it as an input stream).
struct HttpRequestMessage {
    std::string method { "GET" };
    std::string url;
    HttpVersion version { HttpVersion::Http11 };
    std::vector<std::pair<std::string, std::string>> headers; // in the order set

    // Sets a header, replacing any field of the same name (ASCII case ignored).
    void setHeader(const std::string& name, const std::string& value);
    void removeHeader(std::string_view name);
    std::optional<std::string> header(std::string_view name) const;
};

// The head of a response as it came off the wire.
struct HttpResponseHead {
    int statusCode { 0 };
    std::string statusLine; // the whole first line without its line break
    int versionMajor { 1 }; // from "HTTP/1.1"
    int versionMinor { 1 };
    std::vector<std::pair<std::string, std::string>> fields; // every field, in order, repeats kept
    HeaderMap headers;                                       // fields by name; repeated fields joined with ", "

    bool isHttp10() const { return versionMajor == 1 && versionMinor == 0; }
    std::optional<std::string> header(std::string_view name) const;
    // Every value of a field that may repeat (Set-Cookie), in order.
    std::vector<std::string> values(std::string_view name) const;
};

// Parses one status line ("HTTP/1.1 200 OK") into the head; false when it is not one.
bool parseStatusLine(std::string_view line, HttpResponseHead& head);
// Adds one "Name: value" line to the head; false when the line has no name.
bool addHeaderLine(std::string_view line, HttpResponseHead& head);

} // namespace pnet

namespace pnet {

// The parts of an absolute URL text that cookie matching and reachability need. Not a
// general URL type: no percent-decoding, no relative references.
struct UrlComponents {
    std::string scheme; // lower case
    std::string host;   // lower case, without brackets
    std::optional<int> port;
    std::string path; // "/" when empty

    static std::optional<UrlComponents> parse(std::string_view absoluteUrl);
};

} // namespace pnet
