/*
 * Adapts HTTP to the application's handler: each route fills an HttpCall, runs the handler and
 * copies the HttpAnswer into the response. POST bodies pass through Impl::handle, which collects
 * them under the size cap and decodes them before the handler runs, while the GET routes share a
 * small lambda and read no body. Requests turned away by the common front reach the refusal
 * callback instead, with the request code recovered from the raw path. The routes hold a plain
 * pointer to Impl, so serving has to end before Impl is destroyed.
 */
#include "tools/appserver/HttpFront.h"

#include "tools/common/BodyCoding.h"

#include <algorithm>
#include <utility>

// The application's routes on the tools' common front: requests of the protocol, the
// store lookup and the demo web resources become HttpCalls; refusals of a too large body
// or a full queue carry the protocol's own reply.

namespace appsrv {

namespace {

// The group captures the six digits that handle() reads as matches[1].
constexpr const char* kRoute = R"(/rezuvuDovirozuv/APP/(\d{6}))";
constexpr const char* kAdvertRoute = R"(/rezuvuDovirozuv/advert/[A-Za-z0-9_.-]{1,64})";
constexpr const char* kDemoWebRoute = R"(/rezuvuDovirozuv/(pic|page)/([A-Za-z0-9_.-]{1,64}))";

// The request code of a path of the route, or empty.
std::string codeOfPath(std::string_view path) {
    // A refusal by the front has only the request head and no route matches, so the path is
    // checked by hand against the same shape as kRoute. "/rezuvuDovirozuv/APP/100234" gives
    // "100234"; five digits fail the length test and "10023x" fails the digit test.
    constexpr std::string_view kPrefix = "/rezuvuDovirozuv/APP/";
    if (path.size() != kPrefix.size() + 6 || path.substr(0, kPrefix.size()) != kPrefix) {
        return {};
    }
    std::string_view code = path.substr(kPrefix.size());
    bool digits = std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
    return digits ? std::string(code) : std::string();
}

} // namespace

struct HttpFront::Impl {
    explicit Impl(HttpLimits limits) : front(limits) {}

    tools::HttpFront front;
    Handler handler;
    Refusal refusal;

    void handle(const httplib::Request& request, httplib::Response& response, const httplib::ContentReader& reader);
};

// Serves both POST routes: read, decode, then handler or refusal. The status decides the branch,
// so the handler sees a body only once it is complete and decoded.
void HttpFront::Impl::handle(const httplib::Request& request, httplib::Response& response,
                             const httplib::ContentReader& reader) {
    HttpCall call;
    bool fits = true;
    size_t maxBody = front.limits().maxBodyBytes;
    reader([&](const char* data, size_t length) {
        // Tested before appending, so call.body stays within the cap: with a cap of 10 and 8 bytes
        // held, a piece of 4 stops the reading and the body stays at 8.
        if (call.body.size() + length > maxBody) {
            fits = false;
            return false;
        }
        call.body.append(data, length);
        return true;
    });
    // The lookup path has no captured code, so call.code stays empty there and its refusal is
    // asked for without one.
    if (request.path == "/lookup") {
        call.resource = "lookup";
        call.lookupId = request.get_param_value("id");
    } else {
        call.code = request.matches[1];
    }
    call.host = request.get_header_value("Host");
    int status = fits ? 200 : 413;
    if (fits) {
        // A coded body is inflated within the same cap, never beyond it.
        tools::DecodedBody decoded = tools::decodeBody(tools::sentContentEncoding(request), call.body, maxBody);
        status = decoded.status;
        call.body = std::move(decoded.bytes);
    }
    HttpAnswer answer;
    // Reached both by a body too large as sent and by one that grows past the cap when inflated.
    // The connection is closed because part of the body may still be unread on it, and those bytes
    // would be taken for the next request.
    if (status == 413) {
        answer = refusal(call.code, 413);
        response.set_header("Connection", "close");
    } else if (status != 200) {
        answer.status = status; // a coding it does not know, or a body not in its coding
        answer.contentType = "text/plain";
    } else {
        call.cookieHeader = request.get_header_value("Cookie");
        call.clientAddress = request.remote_addr;
        answer = handler(call);
    }
    response.status = answer.status;
    if (!answer.setCookie.empty()) {
        response.set_header("Set-Cookie", answer.setCookie);
    }
    response.set_content(answer.body, answer.contentType.c_str());
}

HttpFront::HttpFront(HttpLimits limits, Handler handler, Refusal refusal) : m_impl(std::make_unique<Impl>(limits)) {
    m_impl->handler = std::move(handler);
    m_impl->refusal = std::move(refusal);
    // The callbacks below capture this raw pointer. Impl lives on the heap and owns the front that
    // stores them, so its address holds for as long as they exist.
    Impl* impl = m_impl.get();
    impl->front.setRefusal([impl](int status, const tools::HttpHead* head) -> tools::HttpReply {
        // Only 413 and 503 have a reply in the protocol's form; another status goes out with an
        // empty body. The head can be null, and then the code is empty.
        if (!impl->refusal || (status != 413 && status != 503)) {
            return { status, {}, {} };
        }
        HttpAnswer answer = impl->refusal(head ? codeOfPath(head->path) : std::string(), status);
        return { status, answer.body, answer.contentType };
    });
    httplib::Server& routes = impl->front.routes();
    routes.Post(kRoute, [impl](const httplib::Request& request, httplib::Response& response,
                               const httplib::ContentReader& reader) { impl->handle(request, response, reader); });
    routes.Post("/lookup", [impl](const httplib::Request& request, httplib::Response& response,
                                  const httplib::ContentReader& reader) { impl->handle(request, response, reader); });
    // Takes the call by value so each route can preset its resource fields before the shared ones
    // are filled in. Cookies are neither read nor set on this path.
    auto get = [impl](HttpCall call, const httplib::Request& request, httplib::Response& response) {
        call.host = request.get_header_value("Host");
        call.clientAddress = request.remote_addr;
        HttpAnswer answer = impl->handler(call);
        response.status = answer.status;
        response.set_content(answer.body, answer.contentType.c_str());
    };
    routes.Get(kAdvertRoute, [get](const httplib::Request& request, httplib::Response& response) {
        HttpCall call;
        call.resource = "advert";
        get(std::move(call), request, response);
    });
    routes.Get("/", [get](const httplib::Request& request, httplib::Response& response) {
        HttpCall call;
        call.resource = "page";
        call.resourceName = "home";
        get(std::move(call), request, response);
    });
    routes.Get(kDemoWebRoute, [get](const httplib::Request& request, httplib::Response& response) {
        HttpCall call;
        call.resource = request.matches[1] == "pic" ? "picture" : "page";
        call.resourceName = request.matches[2];
        for (const auto& [key, value] : request.params) {
            call.query.emplace_back(key, value);
        }
        get(std::move(call), request, response);
    });
}

HttpFront::~HttpFront() {
    // Joins the worker threads while m_impl is still alive, since requests in hand use its handler
    // through the raw pointer.
    stop();
}

std::variant<int, std::string> HttpFront::bind(const std::string& host, int port) {
    return m_impl->front.bind(host, port);
}

void HttpFront::serve() {
    m_impl->front.serve();
}

void HttpFront::stop() {
    m_impl->front.stop();
}

bool HttpFront::isServing() const {
    return m_impl->front.isServing();
}

} // namespace appsrv
