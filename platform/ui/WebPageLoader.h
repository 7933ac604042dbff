#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/Data.h"
#include "platform/foundation/RunLoop.h"
#include "platform/network/HttpMessage.h"
#include "platform/network/HttpStream.h"
#include "platform/ui/WebView.h"

namespace ui {

// True for the content types a web view shows: HTML (and XHTML) as a page, plain text as
// it is. An empty type (the server named none) counts as HTML.
bool isPageMimeType(std::string_view mimeType);

// The URL's text without its fragment: what a page is fetched and its cookies kept by.
std::string withoutFragment(const fnd::Url& url);

// How a WebPageLoader fetches.
struct WebPageLoaderOptions {
    std::string userAgent { WebView::defaultUserAgent() };
    double idleTimeoutSeconds { 30 };
    size_t maxPageBytes { 8 * 1024 * 1024 };
    int maxRedirects { 10 };
};

// Fetches one web page over HTTP(S) for a web view: the web view's default network
// loader.
//
// Design notes:
//  1. A GET with the web view's user agent and the cookies of the process cookie storage
//     for the address; the cookies every response sets (redirects included) are stored.
//  2. Redirects (301, 302, 303, 307, 308 with a Location) are followed up to
//     maxRedirects, each as a fresh GET of the resolved address, which must be http or
//     https; the response carries the final address so relative links resolve there.
//  3. The head decides early: a content type no web view shows, or a declared length
//     over maxPageBytes, fails before the body is read; a body that grows past
//     maxPageBytes fails as soon as it does.
//  4. The charset of the Content-Type is passed on when pages can be read in it; an
//     unknown one is dropped, so the page's <meta> or the default decides instead.
//  5. Everything runs on the main loop (the stream is scheduled there in the common
//     modes): the completion runs there exactly once, unless cancel() came first. Any
//     idleTimeoutSeconds without a stream event fails the load as timed out.
//  6. A running loader keeps itself alive until it completes or is cancelled.
class WebPageLoader : public std::enable_shared_from_this<WebPageLoader> {
public:
    using Options = WebPageLoaderOptions;

    // A loader for WebView::setNetworkLoader that fetches with these options.
    static WebView::NetworkLoader networkLoader(Options options = {});

    // Starts fetching `request` (call on the main thread).
    static std::shared_ptr<WebPageLoader> start(const WebRequest& request, Options options,
                                                WebView::Completion completion);
    // Ends the fetch and closes its stream; the completion is not called.
    void cancel();

    ~WebPageLoader();
    WebPageLoader(const WebPageLoader&) = delete;
    WebPageLoader& operator=(const WebPageLoader&) = delete;

private:
    WebPageLoader(Options options, WebView::Completion completion);

    void send(const fnd::Url& url);
    void onEvent(pnet::StreamEvent event);
    // Handles the head of a response; false when the exchange ended with it (a
    // redirect was followed or the load failed).
    bool handleHead(const pnet::HttpResponseHead& head);
    bool readAvailable();
    void fail(fnd::Error error);
    void closeStream();
    void finish(fnd::Result<WebResponse> result);

    const Options m_options;
    WebView::Completion m_completion;      // cleared once called or cancelled
    std::shared_ptr<WebPageLoader> m_self; // set while running
    std::shared_ptr<pnet::HttpStream> m_stream;
    std::shared_ptr<fnd::Timer> m_idleTimer; // fails the load after idleTimeoutSeconds of silence
    fnd::Url m_url;                          // of the exchange running
    int m_redirects { 0 };
    bool m_headHandled { false };
    WebResponse m_response;
};

} // namespace ui
