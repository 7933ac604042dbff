/*
 * Loads one page over HTTP and hands the completion either the whole response or an error. start
 * creates the loader and its idle timer, then send opens a stream whose events go to onEvent,
 * which checks the head once, gathers the body and finishes at the end of the stream. A redirect
 * goes through send again on the same loader. m_self keeps the loader alive until finish or cancel
 * drops it, while the timer and stream callbacks hold weak references.
 */
#include "platform/ui/WebPageLoader.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UrlEscape.h"
#include "platform/network/CookieStorage.h"
#include "platform/ui/HtmlDocument.h"

#include <cstdlib>
#include <utility>

namespace ui {

namespace {

fnd::Error loadError(WebViewError code, const std::string& text, const fnd::Url& url) {
    return fnd::Error::make(kWebViewErrorDomain, static_cast<int>(code), text).withInfo("url", url.absoluteString());
}

bool isHttpScheme(const fnd::Url& url) {
    return pnet::equalsIgnoringCase(url.scheme(), "http") || pnet::equalsIgnoringCase(url.scheme(), "https");
}

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string cookieHeader(const std::string& url) {
    std::string header;
    for (const auto& cookie : pnet::CookieStorage::shared().cookiesForUrl(url)) {
        if (!header.empty()) {
            header += "; ";
        }
        header += cookie.name + "=" + cookie.value;
    }
    return header;
}

// "text/html; charset=gb2312" -> { "text/html", "gb2312" }.
std::pair<std::string, std::string> splitContentType(const std::string& value) {
    const size_t semicolon = value.find(';');
    std::string mime = pnet::toLower(pnet::trimWhitespace(value.substr(0, semicolon)));
    std::string charset;
    // Walks from one ';' to the next, so the charset may follow other parameters, and the last
    // charset wins. Without a ';' the whole value is the type and the loop is skipped. Surrounding
    // quotes are taken off: charset="utf-8" gives utf-8.
    size_t at = semicolon;
    while (at != std::string::npos) {
        const size_t next = value.find(';', at + 1);
        std::string parameter =
            pnet::trimWhitespace(value.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        const size_t equals = parameter.find('=');
        if (equals != std::string::npos &&
            pnet::equalsIgnoringCase(pnet::trimWhitespace(parameter.substr(0, equals)), "charset")) {
            charset = pnet::trimWhitespace(parameter.substr(equals + 1));
            if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"') {
                charset = charset.substr(1, charset.size() - 2);
            }
        }
        at = next;
    }
    return { mime, charset };
}

// Without a stream error the kind counts as Other, which keeps the Unknown code and the general
// text. An existing one is attached as the underlying error, so the exact cause survives the
// coarser code.
fnd::Error streamFailure(const std::optional<pnet::StreamError>& streamError, const fnd::Url& url) {
    using Kind = pnet::StreamError::Kind;
    WebViewError code = WebViewError::Unknown;
    std::string text = "the page could not be loaded";
    switch (streamError ? streamError->kind : Kind::Other) {
    case Kind::HostNotFound:
        code = WebViewError::CannotFindHost;
        text = "the server could not be found";
        break;
    case Kind::ConnectionRefused:
        code = WebViewError::CannotConnectToHost;
        text = "could not connect to the server";
        break;
    case Kind::NotConnected:
    case Kind::BrokenPipe:
    case Kind::ConnectionLost:
    case Kind::ShortBody:
        code = WebViewError::NetworkConnectionLost;
        text = "the network connection was lost";
        break;
    case Kind::Tls:
        code = WebViewError::SecureConnectionFailed;
        text = "a secure connection to the server could not be made";
        break;
    case Kind::BadResponse:
    case Kind::HeadersTooLarge:
        code = WebViewError::BadServerResponse;
        text = "the server's answer could not be read";
        break;
    case Kind::ProxyRefused:
        code = WebViewError::CannotConnectToHost;
        text = "the proxy refused the connection to the server";
        break;
    case Kind::RequestBody:
    case Kind::Other:
        break;
    }
    fnd::Error error = loadError(code, text, url);
    return streamError ? error.withUnderlying(streamError->toError()) : error;
}

} // namespace

std::string withoutFragment(const fnd::Url& url) {
    std::string text = url.absoluteString();
    if (auto hash = text.find('#'); hash != std::string::npos) {
        text.erase(hash);
    }
    return text;
}

// An empty type counts as a page, and handleHead then takes it as text/html. The whole text is
// compared, so parameters must be cut off first, as splitContentType does.
bool isPageMimeType(std::string_view mimeType) {
    const std::string type = pnet::toLower(mimeType);
    return type.empty() || type == "text/html" || type == "application/xhtml+xml" || type == "text/plain";
}

WebView::NetworkLoader WebPageLoader::networkLoader(Options options) {
    return [options](const WebRequest& request, WebView::Completion completion) -> WebView::CancelFetch {
        // Held weakly, so the cancel function does not prolong the load and has no effect once it
        // has ended. When start fails at once, the completion has already run before the cancel
        // function is returned.
        std::weak_ptr<WebPageLoader> loader = start(request, options, std::move(completion));
        return [loader] {
            if (auto running = loader.lock()) {
                running->cancel();
            }
        };
    };
}

std::shared_ptr<WebPageLoader> WebPageLoader::start(const WebRequest& request, Options options,
                                                    WebView::Completion completion) {
    std::shared_ptr<WebPageLoader> loader(new WebPageLoader(std::move(options), std::move(completion)));
    // From here the loader owns itself, a cycle that finish and cancel break.
    loader->m_self = loader;
    std::weak_ptr<WebPageLoader> weak = loader;
    // The timer has to exist before send is called, because send and finish use it without testing
    // for null.
    loader->m_idleTimer = fnd::Timer::make(loader->m_options.idleTimeoutSeconds, false, [weak](fnd::Timer&) {
        if (auto self = weak.lock()) {
            self->fail(loadError(WebViewError::TimedOut, "the request timed out", self->m_url));
        }
    });
    loader->m_idleTimer->schedule(fnd::RunLoop::main(), fnd::kCommonModes);
    loader->send(request.url);
    return loader;
}

WebPageLoader::WebPageLoader(Options options, WebView::Completion completion)
    : m_options(std::move(options)), m_completion(std::move(completion)) {}

WebPageLoader::~WebPageLoader() {
    closeStream();
    if (m_idleTimer) {
        m_idleTimer->invalidate();
    }
}

void WebPageLoader::cancel() {
    // Keeps the object alive through m_self.reset(), which may drop the last owner. m_completion
    // is cleared first, so a cancelled load does not report anything.
    auto keep = shared_from_this();
    m_completion = nullptr;
    closeStream();
    m_idleTimer->invalidate();
    m_self.reset();
}

void WebPageLoader::send(const fnd::Url& url) {
    // The state of one response is reset for each hop, but m_redirects is left alone so that it
    // counts the whole chain. m_url keeps its fragment, while the request goes out without it.
    m_url = url;
    m_headHandled = false;
    m_response = WebResponse {};
    if (!isHttpScheme(url)) {
        fail(loadError(WebViewError::UnsupportedUrl, "unsupported URL", url));
        return;
    }
    pnet::HttpRequestMessage message;
    message.url = withoutFragment(url);
    message.setHeader("User-Agent", m_options.userAgent);
    message.setHeader("Accept", "text/html,application/xhtml+xml,text/plain;q=0.9,*/*;q=0.8");
    if (std::string cookies = cookieHeader(message.url); !cookies.empty()) {
        message.setHeader("Cookie", cookies);
    }
    m_stream = pnet::HttpStream::make(std::move(message));
    if (!m_stream) {
        fail(loadError(WebViewError::BadUrl, "bad URL", url));
        return;
    }
    std::weak_ptr<WebPageLoader> weak = weak_from_this();
    m_stream->setClient([weak](pnet::StreamEvent event) {
        if (auto self = weak.lock()) {
            self->onEvent(event);
        }
    });
    m_stream->schedule(fnd::RunLoop::mainShared(), fnd::kCommonModes);
    // Each event restarts the timer as well, so the timeout measures silence, not the length of
    // the whole load.
    m_idleTimer->setFireAfter(m_options.idleTimeoutSeconds);
    if (!m_stream->open()) {
        fail(loadError(WebViewError::BadUrl, "bad URL", url));
    }
}

void WebPageLoader::onEvent(pnet::StreamEvent event) {
    if (!m_completion || !m_stream) {
        return;
    }
    auto keep = shared_from_this();
    m_idleTimer->setFireAfter(m_options.idleTimeoutSeconds);
    if (event == pnet::StreamEvent::ErrorOccurred) {
        fail(streamFailure(m_stream->error(), m_url));
        return;
    }
    if (!m_headHandled) {
        auto head = m_stream->responseHead();
        if (!head) {
            fail(loadError(WebViewError::BadServerResponse, "the server's answer could not be read", m_url));
            return;
        }
        // Set before handleHead runs, because a redirect there calls send, which clears it again
        // for the next response.
        m_headHandled = true;
        if (!handleHead(*head)) {
            return;
        }
    }
    // Pending bytes are read before the end is acted on, so data that comes with the last event
    // still joins the page.
    if (!readAvailable()) {
        return;
    }
    if (event == pnet::StreamEvent::EndEncountered) {
        finish(std::move(m_response));
    }
}

bool WebPageLoader::handleHead(const pnet::HttpResponseHead& head) {
    std::string address = withoutFragment(m_url);
    // Cookies are stored before a redirect is followed, so that the next request can already send
    // them.
    pnet::CookieStorage::shared().setCookies(pnet::Cookie::cookiesFromResponse(head, address, fnd::now()),
                                             pnet::cookieChannelOf(address));
    if (auto location = head.header("Location"); location && isRedirectStatus(head.statusCode)) {
        // A relative Location is resolved against the current URL; one that does not parse gets a
        // second try with its characters escaped. If that fails too, the answer is handled below
        // like an ordinary page.
        auto target = fnd::Url::parse(*location, m_url);
        if (!target) {
            target = fnd::Url::parse(fnd::escapeUrlString(*location), m_url);
        }
        if (target) {
            // The count is raised before the test: with maxRedirects at 5, five redirects are
            // followed and the sixth fails.
            if (++m_redirects > m_options.maxRedirects) {
                fail(loadError(WebViewError::HttpTooManyRedirects, "too many redirects", m_url));
                return false;
            }
            closeStream();
            send(*target);
            return false;
        }
        fnd::logf("WebPageLoader: the redirect to \"%s\" is no address", location->c_str());
    }
    auto [mime, charset] = splitContentType(head.header("Content-Type").value_or(""));
    if (!isPageMimeType(mime)) {
        fail(loadError(WebViewError::CannotShowMimeType, "cannot show content of type " + mime, m_url));
        return false;
    }
    if (auto length = head.header("Content-Length")) {
        char* end = nullptr;
        const unsigned long long declared = std::strtoull(length->c_str(), &end, 10);
        // Turns a large page down before its body is read. A header without a number is ignored,
        // and a number too big for the type comes back from strtoull as the largest value, so it
        // is refused too.
        if (end != length->c_str() && declared > m_options.maxPageBytes) {
            fail(loadError(WebViewError::DataLengthExceedsMaximum, "the page is too large", m_url));
            return false;
        }
    }
    // The status is passed on, not judged: a 404 with a page as its body is delivered like a 200.
    m_response.statusCode = head.statusCode;
    m_response.mimeType = mime.empty() ? "text/html" : mime;
    m_response.textEncodingName = pageEncoding(charset) ? charset : std::string {};
    m_response.url = m_url;
    return true;
}

bool WebPageLoader::readAvailable() {
    uint8_t buffer[16 * 1024];
    for (;;) {
        const ssize_t n = m_stream->read(buffer, sizeof buffer);
        if (n <= 0) {
            return true; // an error arrives as its own event
        }
        // The declared length may be absent or wrong, so the limit is applied again to the bytes
        // received. A page of exactly maxPageBytes passes.
        if (m_response.body.size() + static_cast<size_t>(n) > m_options.maxPageBytes) {
            fail(loadError(WebViewError::DataLengthExceedsMaximum, "the page is too large", m_url));
            return false;
        }
        m_response.body.insert(m_response.body.end(), buffer, buffer + n);
    }
}

void WebPageLoader::fail(fnd::Error error) {
    finish(std::move(error));
}

void WebPageLoader::closeStream() {
    if (m_stream) {
        m_stream->close(); // no event follows

        m_stream.reset();
    }
}

// The stream and timer are stopped before the completion runs, so neither can report on a finished
// load. Exchanging m_completion for null makes it run at most once, even if it cancels the load
// from inside. m_self is dropped last, with keep holding the object until the function returns.
void WebPageLoader::finish(fnd::Result<WebResponse> result) {
    auto keep = shared_from_this();
    closeStream();
    m_idleTimer->invalidate();
    if (auto completion = std::exchange(m_completion, nullptr)) {
        completion(std::move(result));
    }
    m_self.reset();
}

} // namespace ui
