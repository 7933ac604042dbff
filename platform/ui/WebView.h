#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/Url.h"
#include "platform/ui/HtmlDocument.h"
#include "platform/ui/View.h"

namespace ui {

class Label;
class PickerPane;
class WebView;

// Why a page load starts (the platform's numbering).
enum class WebNavigationType {
    LinkClicked = 0,
    FormSubmitted = 1,
    BackForward = 2,
    Reload = 3,
    FormResubmitted = 4,
    Other = 5
};

// A page request: the address, and the address of the page it loads into (the same for
// a page of its own; another one for a frame).
struct WebRequest {
    fnd::Url url;
    fnd::Url mainDocumentUrl;

    // A top-level request for an absolute address; none for text that is no URL.
    static std::optional<WebRequest> make(std::string_view urlText);
    static WebRequest forUrl(const fnd::Url& url) { return { url, url }; }
    std::string absoluteString() const { return url.absoluteString(); }
};

// What a page fetch hands back.
struct WebResponse {
    int statusCode { 200 };
    std::string mimeType { "text/html" };
    std::string textEncodingName; // the charset the server named, if any
    fnd::Data body;
    std::optional<fnd::Url> url; // where the page came from after redirects; none: the request's
};

// Errors of page loads (the platform's URL error codes).
inline constexpr const char* kWebViewErrorDomain = "ui.WebView";
enum class WebViewError {
    Unknown = -1,
    Cancelled = -999,
    BadUrl = -1000,
    TimedOut = -1001,
    UnsupportedUrl = -1002,
    CannotFindHost = -1003,
    CannotConnectToHost = -1004,
    NetworkConnectionLost = -1005,
    HttpTooManyRedirects = -1007,
    NotConnected = -1009,
    BadServerResponse = -1011,
    CannotDecode = -1016,
    FileDoesNotExist = -1100,
    NoPermissionsToReadFile = -1102,
    DataLengthExceedsMaximum = -1103,
    SecureConnectionFailed = -1200,
    CannotShowMimeType = 100, // a body of a type no page is shown from
};

class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    virtual bool shouldStartLoad(WebView& webView, const WebRequest& request, WebNavigationType type) {
        (void)webView, (void)request, (void)type;
        return true;
    }
    virtual void didStartLoad(WebView& webView) { (void)webView; }
    virtual void didFinishLoad(WebView& webView) { (void)webView; }
    virtual void didFailLoad(WebView& webView, const fnd::Error& error) { (void)webView, (void)error; }
};

// Shows web pages as their title and text (no web engine): loads addresses (file: from
// disk, http and https through the network loader), HTML strings and data in a named
// text encoding, keeps a back and forward history, and answers the few scripts that
// pages ask of it.
//
// Design notes:
//  1. Every load is asynchronous: loadRequest and its companions only queue it, so a
//     delegate set right after still hears everything. On the main loop the delegate is
//     asked shouldStartLoad (a refusal ends it there), then hears didStartLoad, and
//     later exactly one of didFinishLoad or didFailLoad. A new load while one runs fails
//     the running one as cancelled first.
//  2. HTML strings and data load as the request for their base URL, "about:blank"
//     without one. Text is decoded by the encoding the caller or the server names, else
//     the page's <meta> charset, else UTF-8 when the bytes are UTF-8, else GB18030.
//  3. History: every finished load that is no step through the history becomes the
//     current entry, dropping the entries ahead of it; goBack and goForward reload an
//     entry (navigation type BackForward) and move to it once it has loaded. A failed
//     load leaves the history and the shown page as they were.
//  4. Links can be followed (activateLink, or a tap on the link's text, which shows in
//     the link colour): should-start with LinkClicked, then a load of the address
//     resolved against the page. A link to the same page with a fragment
//     only moves the current address. A link with a scheme no page can be loaded from
//     (tel:, mailto:, ...) is handed to the application's openURL when the system takes
//     it, else fails as an unsupported URL. A link on a network page to a local file
//     fails as not permitted: a page from the network never reads the phone's files.
//  5. Scripts: "navigator.userAgent" (defaultUserAgent()), "document.readyState"
//     ("loading" while a load runs, "complete" once a page is shown) and
//     "document.title"; anything else answers "".
//  6. Network pages go through a process-wide loader (setNetworkLoader), by default a
//     WebPageLoader. Cancelling a load (a new load, stopLoading, the view going away)
//     cancels its fetch.
//  7. A page larger than 64 KiB is decoded and parsed on a worker thread, so it never
//     holds up the main loop; the load runs (isLoading, cancellable) until it is shown.
//     The view lays out at most the first 64 KiB of a page's text (pageText() has all),
//     with a break opportunity in every long run of letters or signs.
//  8. A page is shown from HTML or plain text only; any other content type fails the
//     load. An error status with a page shows that page, as browsers do; one without a
//     body fails as a bad server response.
class WebView : public View {
public:
    using Completion = std::function<void(fnd::Result<WebResponse>)>;
    // Stops a running fetch (may be empty when a fetch cannot be stopped).
    using CancelFetch = std::function<void()>;
    // Starts fetching a page and calls the completion once, on any thread, unless the
    // fetch was cancelled first.
    using NetworkLoader = std::function<CancelFetch(const WebRequest& request, Completion completion)>;

    static std::shared_ptr<WebView> make(Rect frame = {});
    explicit WebView(Rect frame = {});
    ~WebView() override;

    const std::weak_ptr<WebViewDelegate>& delegate() const { return m_delegate; }
    void setDelegate(std::weak_ptr<WebViewDelegate> delegate) { m_delegate = std::move(delegate); }

    void loadRequest(const WebRequest& request);
    void loadHtmlString(const std::string& html, std::optional<fnd::Url> baseUrl);
    void loadData(const fnd::Data& data, const std::string& mimeType, const std::string& textEncodingName,
                  std::optional<fnd::Url> baseUrl);
    void reload();
    void stopLoading();
    bool isLoading() const { return m_loading; }
    // The request loading or shown.
    const std::optional<WebRequest>& request() const { return m_request; }

    bool canGoBack() const;
    bool canGoForward() const;
    void goBack();
    void goForward();

    bool scalesPageToFit() const { return m_scalesPageToFit; }
    void setScalesPageToFit(bool scales) { m_scalesPageToFit = scales; }

    std::string evaluateScript(const std::string& script) const;
    static const std::string& defaultUserAgent();

    // The page shown.
    const std::string& pageTitle() const { return m_document.title; }
    const std::string& pageText() const { return m_document.text; }
    const std::vector<HtmlLink>& links() const { return m_document.links; }
    // Follows a link by index or by its text (the first match); false when there is none.
    bool activateLink(size_t index);
    bool activateLink(const std::string& text);

    // Replaces the loader of http and https pages; an empty one brings the default back.
    static void setNetworkLoader(NetworkLoader loader);

    std::string visibleText() const override { return m_document.text; }
    void layoutSubviews() override;

private:
    struct Source {
        WebRequest request;
        std::optional<fnd::Data> inlineBody; // HTML strings and data
        std::string mimeType;
        std::string textEncodingName;
    };

    void navigate(Source source, WebNavigationType type, std::optional<size_t> historyIndex);
    void startNavigation(Source source, WebNavigationType type, std::optional<size_t> historyIndex, uint64_t token);
    void fetch(const Source& source, uint64_t loadToken);
    void complete(uint64_t loadToken, fnd::Result<WebResponse> result);
    void finish(uint64_t loadToken, fnd::Result<HtmlDocument> page);
    void cancelRunningLoad();
    void show(HtmlDocument document);
    void placeLinks();
    fnd::Url documentBase() const;

    std::weak_ptr<WebViewDelegate> m_delegate;
    std::optional<WebRequest> m_request;
    std::optional<Source> m_loadingSource;
    std::optional<size_t> m_loadingHistoryIndex;
    std::vector<Source> m_history;
    size_t m_historyIndex { 0 }; // valid while m_history is not empty
    HtmlDocument m_document;
    std::optional<fnd::Url> m_documentUrl; // the address of the page shown, once there is one
    bool m_loading { false };
    bool m_scalesPageToFit { false };
    uint64_t m_token { 0 };     // of the latest queued load; older queued ones do not start
    uint64_t m_loadToken { 0 }; // of the running load; answers of older ones are dropped
    CancelFetch m_cancelFetch;  // of the running network fetch
    std::shared_ptr<PickerPane> m_pane;
    std::shared_ptr<Label> m_titleLabel;
    std::shared_ptr<Label> m_textLabel;
    std::vector<std::shared_ptr<View>> m_linkViews;      // one per link shown
    std::vector<std::pair<size_t, size_t>> m_linkRanges; // their bytes in the label's text
};

} // namespace ui
