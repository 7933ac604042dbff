// A response as it comes off the wire: the status line, header lines up to a blank line,
// then the body. Whatever the head says, its fields parse safely, and the body decoded
// in the charset it names is valid UTF-8 text.

#include "fuzz/FuzzCheck.h"
#include "net/HcHTTPRequest.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Url.h"
#include "platform/network/CookieStorage.h"
#include "platform/network/HttpMessage.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    pnet::HttpResponseHead head;
    bool statusLine = true;
    std::string_view body;
    while (!input.empty()) {
        size_t end = input.find('\n');
        std::string_view line = input.substr(0, end);
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (statusLine) {
            pnet::parseStatusLine(line, head);
            statusLine = false;
        } else if (line.empty()) {
            body = input;
            break;
        } else {
            pnet::addHeaderLine(line, head);
        }
    }

    const auto requestUrl = pnet::UrlComponents::parse("http://app.example/a/b");
    for (const auto& value : head.values("Set-Cookie")) {
        pnet::Cookie::parseSetCookie(value, *requestUrl, 1.0e9);
    }
    if (auto date = head.header("Date")) {
        HcHTTPRequest::dateFromRFC1123String(*date);
    }
    if (auto location = head.header("Location")) {
        fnd::Url::parse(*location, *fnd::Url::parse("http://app.example/a/b"));
    }
    if (auto contentType = head.header("Content-Type")) {
        std::string mimeType;
        std::optional<HcTextEncoding> encoding;
        HcHTTPRequest::parseMimeType(*contentType, mimeType, encoding);
        if (encoding) {
            fnd::Data bytes(body.begin(), body.end());
            auto strict = encoding->decode(bytes);
            FUZZ_CHECK(!strict || fnd::isValidUtf8(*strict));
            auto lenient = encoding->decode(bytes, HcTextEncoding::InvalidBytes::Replace);
            FUZZ_CHECK(lenient && fnd::isValidUtf8(*lenient));
        }
    }
    return 0;
}
