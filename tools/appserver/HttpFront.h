#pragma once

#include "tools/common/HttpFront.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace appsrv {

// Limits of the HTTP side (tools/common/HttpFront.h): the defaults there are this
// server's. A sealed request the client's codec can make (512,000 bytes of cipher, about
// 683,000 in Base64) with every "+", "/" and "=" form-escaped stays below its 2 MiB body cap.
using HttpLimits = tools::HttpLimits;

// One request of the application protocol as the HTTP side received it.
struct HttpCall {
    std::string code;          // the six digits of /rezuvuDovirozuv/APP/<code>
    std::string body;          // the form body
    std::string cookieHeader;  // the "Cookie" header, or empty
    std::string clientAddress; // the peer's IP address
    // Beside the protocol: "lookup" for POST /lookup (the store's version lookup, with
    // the query's "id" in lookupId), "advert" for GET /rezuvuDovirozuv/advert/<name>,
    // "picture" and "page" for GET /rezuvuDovirozuv/pic/<name> and /rezuvuDovirozuv/page/<name>
    // (the name in resourceName, the query's fields, decoded, in query).
    std::string resource;
    std::string lookupId;
    std::string resourceName;
    std::vector<std::pair<std::string, std::string>> query;
    std::string host; // the "Host" header, for addresses that point back here
};

struct HttpAnswer {
    int status { 200 };
    std::string body;
    std::string contentType;
    std::string setCookie; // a "Set-Cookie" value, or empty for none
};

// The HTTP listener: POST /rezuvuDovirozuv/APP/<code>, POST /lookup and GET
// /rezuvuDovirozuv/advert|pic|page/<name> go to the handler; everything of HTTP around it
// (connections, time-outs, caps, the worker threads) is the tools' common front.
class HttpFront {
public:
    using Handler = std::function<HttpAnswer(const HttpCall&)>;
    // The answer to a request refused before the handler saw it; `code` is the request
    // code when the path carried one, else empty. `status` is 413 (body too large) or
    // 503 (no thread free).
    using Refusal = std::function<HttpAnswer(const std::string& code, int status)>;

    HttpFront(HttpLimits limits, Handler handler, Refusal refusal);
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Binds and listens on host:port (0 picks a free port). Answers the port, or the text
    // of the failure (an address already in use is refused, never shared).
    std::variant<int, std::string> bind(const std::string& host, int port);
    // Accepts and serves connections on the calling thread until stop().
    void serve();
    // Ends serve(): stops accepting, closes idle connections, lets the requests in hand
    // finish and joins the worker threads. Any thread; harmless when not serving.
    void stop();
    bool isServing() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace appsrv
