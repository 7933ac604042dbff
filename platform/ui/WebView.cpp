/*
 * Turns an address, an HTML string or raw data into a title, text and tappable links laid out in
 * one pane. A load passes through navigate (queued on the main loop), startNavigation (delegate
 * and address rules), fetch, complete (checks on the response) and finish (history, then show).
 * Two counters tie these steps together: m_token lets only the latest queued load start, and
 * m_loadToken makes answers for a replaced or stopped load fall away. Delegate calls may re-enter
 * the view, so the counters are compared again after the calls made before a fetch.
 */
#include "platform/ui/WebView.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UrlEscape.h"
#include "platform/ui/Application.h"
#include "platform/ui/Label.h"
#include "platform/ui/PickerPane.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/WebPageLoader.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace ui {

namespace {

// Space around the page and between its title and its text.
constexpr double kPageMargin = 8;
// Pages up to this size are decoded and parsed at once, in well under a millisecond;
// larger ones on a worker, so the main loop goes on meanwhile.
constexpr size_t kPagesMadeInPlace = 64 * 1024;

// Built on first use and shared by the web views of the process. It hands out a reference because
// setNetworkLoader assigns through it.
WebView::NetworkLoader& networkLoader() {
    static WebView::NetworkLoader s_loader = WebPageLoader::networkLoader();
    return s_loader;
}

fnd::Error webError(WebViewError code, const std::string& text, const std::string& url) {
    return fnd::Error::make(kWebViewErrorDomain, static_cast<int>(code), text).withInfo("url", url);
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 0x7F would be where char is signed.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The text layout finds no place to break a long run of letters or signs and then tries
// every split of it, which took minutes for a page of "&": the label gets a zero-width
// space after each 64 such bytes, and at most kShownTextBytes of the page.
constexpr size_t kShownTextBytes = 64 * 1024;
constexpr size_t kLongestRun = 64;

// The text the label shows, and before which bytes of the page's text it put a break.
struct ShownText {
    std::string text;
    std::vector<size_t> breaksBefore; // ascending
    size_t shownBytes { 0 };          // of the page's text; the rest is cut off

    // Where a byte of the page's text stands in the shown text; a break right before it
    // counts as before it when `afterBreak`.
    size_t offsetOf(size_t pageOffset, bool afterBreak) const {
        // Each break put in adds three bytes, so the shift is three times the number of breaks
        // before the offset. With a break before byte 64, offset 64 maps to 67 when afterBreak
        // (upper_bound counts that break) and to 64 otherwise (lower_bound does not).
        auto end = afterBreak ? std::upper_bound(breaksBefore.begin(), breaksBefore.end(), pageOffset)
                              : std::lower_bound(breaksBefore.begin(), breaksBefore.end(), pageOffset);
        return pageOffset + 3 * static_cast<size_t>(end - breaksBefore.begin());
    }
};

// Copies the text byte by byte, counting the current run of ASCII bytes that are no white space; a
// space or a non-ASCII byte sets the count back to 0. A run of 200 letters gets breaks before
// bytes 64, 128 and 192 and so grows to 209 bytes.
ShownText shownText(const std::string& text) {
    ShownText shown;
    std::string& out = shown.text;
    out.reserve(std::min(text.size(), kShownTextBytes) + 64);
    size_t run = 0;
    size_t i = 0;
    for (; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        // The limit counts the output, breaks included. Past it, UTF-8 continuation bytes
        // (10xxxxxx) are still copied, so the cut falls before a character and not inside one.
        if (out.size() >= kShownTextBytes && (byte & 0xC0) != 0x80) {
            break;
        }
        // The run only reaches its limit right after an ASCII byte, so in UTF-8 text the break
        // cannot land inside a multi-byte character.
        if (run == kLongestRun) {
            out += "\u200b"; // three bytes
            shown.breaksBefore.push_back(i);
            run = 0;
        }
        out += text[i];
        run = byte < 0x80 && !std::isspace(byte) ? run + 1 : 0;
    }
    shown.shownBytes = i;
    // The ellipsis stands for the text cut off. It is not counted in shownBytes, so show() can
    // keep link ranges from reaching into it.
    if (i < text.size()) {
        out += "\n\u2026";
    }
    return shown;
}

// A link's place on the page: it takes the taps there and shows the link's text to
// whoever looks for it (the driver, accessibility).
class WebLinkView : public View {
public:
    explicit WebLinkView(std::string text) : m_text(std::move(text)) { setAccessibilityLabel(m_text); }
    std::string visibleText() const override { return m_text; }
    std::string typeName() const override { return "WebLink"; }

private:
    std::string m_text;
};

fnd::Url blankUrl() {
    static const fnd::Url s_blank = *fnd::Url::parse("about:blank");
    return s_blank;
}

} // namespace

// A relative address is refused too, as there is no page here to resolve it against.
std::optional<WebRequest> WebRequest::make(std::string_view urlText) {
    auto url = fnd::Url::parse(urlText);
    if (!url || !url->isAbsolute()) {
        return std::nullopt;
    }
    return forUrl(*url);
}

const std::string& WebView::defaultUserAgent() {
    static const std::string s_agent = "Mozilla/5.0 (Linux; U; Phone OS 9_3; zh-CN) AppleWebKit/601.1.46 "
                                       "(KHTML, like Gecko) Mobile/13E233 FlowWalletWebView/1.0";
    return s_agent;
}

void WebView::setNetworkLoader(NetworkLoader loader) {
    // Only later fetches see the new loader: fetch() runs its own copy, and a running load keeps
    // the cancel function it was given.
    networkLoader() = loader ? std::move(loader) : WebPageLoader::networkLoader();
}

std::shared_ptr<WebView> WebView::make(Rect frame) {
    return std::make_shared<WebView>(frame);
}

WebView::WebView(Rect frame) : View(frame) {
    setBackgroundColor(Color::whiteColor());
    m_pane = std::make_shared<PickerPane>(bounds());
    m_pane->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    addSubview(m_pane);
    m_titleLabel = Label::make();
    m_titleLabel->setFont(Font::boldSystemFont(20));
    m_titleLabel->setNumberOfLines(0);
    m_textLabel = Label::make();
    m_textLabel->setFont(Font::systemFont(15));
    m_textLabel->setNumberOfLines(0);
    // placeLinks() lays the same text out again with WordWrap to find the lines. The two modes
    // have to agree, or the link views would stand beside their text.
    m_textLabel->setLineBreakMode(LineBreakMode::WordWrap);
    m_pane->contentView().addSubview(m_titleLabel);
    m_pane->contentView().addSubview(m_textLabel);
}

// Stops the network fetch without telling the delegate, unlike cancelRunningLoad(). Results still
// on their way hold only a weak pointer to the view and are dropped.
WebView::~WebView() {
    if (auto cancel = std::exchange(m_cancelFetch, nullptr)) {
        cancel();
    }
}

// --- loading --------------------------------------------------------------------------

void WebView::loadRequest(const WebRequest& request) {
    navigate({ request, std::nullopt, {}, {} }, WebNavigationType::Other, std::nullopt);
}

void WebView::loadHtmlString(const std::string& html, std::optional<fnd::Url> baseUrl) {
    fnd::Data body(html.begin(), html.end());
    // The string's bytes are named as utf-8 outright, so pageOf() looks for no charset in the
    // page. The body stays in the Source, which the history keeps, so the entry can be shown again
    // without a fetch.
    navigate({ WebRequest::forUrl(baseUrl.value_or(blankUrl())), std::move(body), "text/html", "utf-8" },
             WebNavigationType::Other, std::nullopt);
}

void WebView::loadData(const fnd::Data& data, const std::string& mimeType, const std::string& textEncodingName,
                       std::optional<fnd::Url> baseUrl) {
    navigate({ WebRequest::forUrl(baseUrl.value_or(blankUrl())), data, mimeType, textEncodingName },
             WebNavigationType::Other, std::nullopt);
}

void WebView::reload() {
    if (!m_history.empty()) {
        // Passing the current index makes finish() overwrite this entry instead of adding one and
        // dropping those ahead.
        navigate(m_history[m_historyIndex], WebNavigationType::Reload, m_historyIndex);
    }
}

void WebView::stopLoading() {
    // Raising the token without posting anything leaves a queued navigation with an outdated
    // number.
    ++m_token; // a queued load does not start either
    cancelRunningLoad();
}

bool WebView::canGoBack() const {
    return !m_history.empty() && m_historyIndex > 0;
}

bool WebView::canGoForward() const {
    return !m_history.empty() && m_historyIndex + 1 < m_history.size();
}

void WebView::goBack() {
    if (canGoBack()) {
        // The index does not move here but in finish(), once the page is there. Two calls in a row
        // from entry 2 therefore both aim at entry 1, and the second load replaces the first.
        navigate(m_history[m_historyIndex - 1], WebNavigationType::BackForward, m_historyIndex - 1);
    }
}

void WebView::goForward() {
    if (canGoForward()) {
        navigate(m_history[m_historyIndex + 1], WebNavigationType::BackForward, m_historyIndex + 1);
    }
}

// Queues the load under a new token. Of two loads queued before the main loop turns, the first
// finds its token outdated and ends without a delegate call. The weak pointer lets the view go
// away while the load waits.
void WebView::navigate(Source source, WebNavigationType type, std::optional<size_t> historyIndex) {
    const uint64_t token = ++m_token;
    std::weak_ptr<Responder> weak = weak_from_this();
    fnd::RunLoop::main().post([weak, source = std::move(source), type, historyIndex, token]() mutable {
        if (auto self = std::static_pointer_cast<WebView>(weak.lock()); self && self->m_token == token) {
            self->startNavigation(std::move(source), type, historyIndex, token);
        }
    });
}

// Decides in order: the delegate's refusal, a jump within the page, a local file linked from a
// network page, a scheme for the application. Each of these returns before cancelRunningLoad(), so
// a load already running goes on; only a navigation that really fetches replaces it.
void WebView::startNavigation(Source source, WebNavigationType type, std::optional<size_t> historyIndex,
                              uint64_t token) {
    // Keeps the view alive to the end of the method, even if a delegate call drops the last
    // outside reference.
    auto self = sharedView();
    if (auto delegate = m_delegate.lock(); delegate && !delegate->shouldStartLoad(*this, source.request, type)) {
        return;
    }
    if (token != m_token) {
        return; // the delegate started another load
    }
    const fnd::Url& url = source.request.url;
    // Going from /p to /p#x ends here, with no fetch and no delegate call after shouldStartLoad.
    // The same address without a fragment is fetched anew, and inline bodies are excluded because
    // their content may differ under an equal address.
    if (!source.inlineBody && m_documentUrl && url.fragment() &&
        withoutFragment(url) == withoutFragment(*m_documentUrl)) {
        // A jump within the page shown: only the address moves.
        m_documentUrl = url;
        m_request = source.request;
        // The current entry is changed in place, so a jump adds no step to the history.
        if (!m_history.empty()) {
            m_history[m_historyIndex].request = source.request;
        }
        return;
    }
    const std::string scheme = lower(url.scheme());
    // The test uses the page's own address, not documentBase(), so a base href in the page has no
    // influence on it. Loads the application asks for itself are not link clicks and may open
    // files.
    if (type == WebNavigationType::LinkClicked && scheme == "file" && m_documentUrl &&
        (lower(m_documentUrl->scheme()) == "http" || lower(m_documentUrl->scheme()) == "https")) {
        if (auto delegate = m_delegate.lock()) {
            delegate->didFailLoad(*this, webError(WebViewError::NoPermissionsToReadFile,
                                                  "a web page may not open local files", url.absoluteString()));
        }
        return;
    }
    // Inline bodies are exempt: nothing is fetched from their address, so a base URL of any scheme
    // will do.
    if (!source.inlineBody && scheme != "http" && scheme != "https" && scheme != "file" && scheme != "about") {
        const std::string text = url.absoluteString();
        if (Application::shared().canOpenURL(text)) {
            Application::shared().openURL(text);
            return;
        }
        if (auto delegate = m_delegate.lock()) {
            delegate->didFailLoad(*this, webError(WebViewError::UnsupportedUrl, "unsupported URL", text));
        }
        return;
    }
    // The old load is cancelled before the new state is written, because cancelling clears the
    // loading fields and sets m_request back to the shown page.
    cancelRunningLoad();
    const uint64_t load = ++m_loadToken;
    m_loading = true;
    m_request = source.request;
    m_loadingSource = source;
    m_loadingHistoryIndex = historyIndex;
    if (auto delegate = m_delegate.lock()) {
        delegate->didStartLoad(*this);
    }
    // The delegate may have called stopLoading() from didStartLoad, which raises m_loadToken and
    // empties m_loadingSource; then nothing is fetched.
    if (load == m_loadToken && m_loadingSource) {
        fetch(*m_loadingSource, load);
    }
}

void WebView::fetch(const Source& source, uint64_t token) {
    std::weak_ptr<Responder> weak = weak_from_this();
    // Posts every result to the main loop, even one at hand already. This brings answers from
    // other threads back, and it keeps complete() from running before m_cancelFetch is set below:
    // a loader that answers at once would otherwise leave a stale cancel function behind.
    auto deliver = [weak, token](fnd::Result<WebResponse> result) {
        fnd::RunLoop::main().post([weak, token, result = std::move(result)]() mutable {
            if (auto self = std::static_pointer_cast<WebView>(weak.lock())) {
                self->complete(token, std::move(result));
            }
        });
    };
    const fnd::Url& url = source.request.url;
    const std::string text = url.absoluteString();
    if (source.inlineBody) {
        WebResponse response;
        response.mimeType = source.mimeType.empty() ? "text/html" : source.mimeType;
        response.textEncodingName = source.textEncodingName;
        response.body = *source.inlineBody;
        deliver(std::move(response));
        return;
    }
    const std::string scheme = lower(url.scheme());
    if (scheme == "about") {
        // The defaults, status 200 and text/html with an empty body, pass the checks in complete()
        // and make an empty page.
        deliver(WebResponse {});
        return;
    }
    if (scheme == "file") {
        // A path that cannot be unescaped takes the same way as a failed read: the load reports
        // FileDoesNotExist, with the real cause as the underlying error.
        auto path = fnd::percentUnescape(url.path());
        auto bytes = path ? fnd::FileManager::readFile(*path)
                          : fnd::Result<fnd::Data>(webError(WebViewError::BadUrl, "bad URL", text));
        if (!bytes) {
            deliver(webError(WebViewError::FileDoesNotExist, "The requested file does not exist", text)
                        .withUnderlying(*bytes.error()));
            return;
        }
        WebResponse response;
        // A path without a dot gives an empty extension, since substr at the full length is
        // allowed. "notes.TXT" gives ".txt" and is plain text; any other ending is taken as HTML.
        std::string ext = lower(path->substr(path->rfind('.') == std::string::npos ? path->size() : path->rfind('.')));
        response.mimeType = ext == ".txt" ? "text/plain" : "text/html";
        response.body = std::move(*bytes);
        deliver(std::move(response));
        return;
    }
    auto run = networkLoader(); // a copy: the loader may replace itself
    m_cancelFetch = run(source.request, deliver);
}

namespace {

// The page a response shows, or why it shows none. Runs off the main loop: decoding and
// parsing a page of several megabytes takes a while.
fnd::Result<HtmlDocument> pageOf(const WebResponse& response, const std::string& address) {
    std::string charset = response.textEncodingName;
    if (charset.empty()) {
        charset = declaredCharset(response.body).value_or("");
    }
    // Text in another encoding seldom happens to be valid UTF-8, so the check tells the two apart
    // well. Pure ASCII passes it as well.
    if (charset.empty()) {
        std::string_view bytes(reinterpret_cast<const char*>(response.body.data()), response.body.size());
        charset = fnd::isValidUtf8(bytes) ? "utf-8" : "gb18030";
    }
    auto text = decodeToUtf8(response.body, charset);
    if (!text) {
        return webError(WebViewError::CannotDecode, "unknown text encoding " + charset, address);
    }
    // Plain text skips the parser, so markup in it shows as written and the page has no title and
    // no links.
    if (lower(response.mimeType) == "text/plain") {
        HtmlDocument document;
        document.text = std::move(*text);
        return document;
    }
    return HtmlDocument::parse(*text);
}

} // namespace

// Takes the fetch's answer on the main loop. The checks drop an answer whose load was cancelled or
// replaced after the answer had been posted.
void WebView::complete(uint64_t token, fnd::Result<WebResponse> result) {
    if (token != m_loadToken || !m_loading || !m_loadingSource) {
        return;
    }
    // The fetch is over, so cancelling while a worker still parses the page must not call its
    // cancel function.
    m_cancelFetch = nullptr;
    Source& source = *m_loadingSource;
    std::optional<fnd::Error> failure = result.error();
    if (result && !isPageMimeType(result->mimeType)) {
        failure = webError(WebViewError::CannotShowMimeType, "cannot show content of type " + result->mimeType,
                           source.request.absoluteString());
    } else if (result && result->statusCode >= 400 && result->body.empty()) {
        failure =
            webError(WebViewError::BadServerResponse, fnd::stringFormat("the server answered %d", result->statusCode),
                     source.request.absoluteString());
    }
    if (failure) {
        finish(token, *failure);
        return;
    }
    // The changed request goes into the history with the source, so a later reload asks for the
    // final address. The main document address is compared first, as it can only match while the
    // request's URL is still the old one; a frame's differs and stays.
    if (result->url && *result->url != source.request.url) {
        // Redirected: the page is the final address, so its links resolve there.
        if (source.request.mainDocumentUrl == source.request.url) {
            source.request.mainDocumentUrl = *result->url;
        }
        source.request.url = *result->url;
    }
    if (result->body.size() <= kPagesMadeInPlace) {
        finish(token, pageOf(*result, source.request.absoluteString()));
        return;
    }
    // A large page is made on a worker; the load stays running (and cancellable)
    // meanwhile, and a page made for a load that was replaced or stopped is dropped.
    std::weak_ptr<Responder> weak = weak_from_this();
    fnd::DispatchQueue::global()->async(
        [weak, token, response = std::move(*result), address = source.request.absoluteString()]() mutable {
            // The shared pointer lets the posted lambda be copied without copying the page. The
            // worker never locks the weak pointer, so it cannot end up holding the last reference
            // to the view.
            auto page = std::make_shared<fnd::Result<HtmlDocument>>(pageOf(response, address));
            fnd::RunLoop::main().post([weak, token, page] {
                if (auto self = std::static_pointer_cast<WebView>(weak.lock())) {
                    self->finish(token, std::move(*page));
                }
            });
        });
}

// Ends a load either way. The loading state is cleared before the delegate hears of it, so from
// its callback isLoading() is false and a new load can be queued.
void WebView::finish(uint64_t token, fnd::Result<HtmlDocument> page) {
    if (token != m_loadToken || !m_loading || !m_loadingSource) {
        return;
    }
    auto self = sharedView();
    Source source = std::move(*m_loadingSource);
    auto historyIndex = m_loadingHistoryIndex;
    m_loadingSource.reset();
    m_loadingHistoryIndex.reset();
    m_loading = false;
    if (!page) {
        // m_request falls back to the current entry's request, or to none if no page has loaded
        // yet.
        m_request = m_history.empty() ? std::nullopt : std::optional<WebRequest>(m_history[m_historyIndex].request);
        if (auto delegate = m_delegate.lock()) {
            delegate->didFailLoad(*this, *page.error());
        }
        return;
    }
    m_documentUrl = source.request.url;
    m_request = source.request;
    // A reload or a history step replaces its own entry. Anything else cuts off what lies ahead:
    // with entries A, B, C and the index at A, loading D leaves A, D and index 1.
    if (historyIndex && *historyIndex < m_history.size()) {
        m_historyIndex = *historyIndex;
        m_history[m_historyIndex] = std::move(source);
    } else {
        if (!m_history.empty()) {
            m_history.erase(m_history.begin() + static_cast<std::ptrdiff_t>(m_historyIndex) + 1, m_history.end());
        }
        m_history.push_back(std::move(source));
        m_historyIndex = m_history.size() - 1;
    }
    // The page is in place before didFinishLoad, so the delegate reads the new title, text and
    // links.
    show(std::move(*page));
    if (auto delegate = m_delegate.lock()) {
        delegate->didFinishLoad(*this);
    }
}

// Does nothing unless a load runs. The token is raised before cancel() is called, so an answer
// that was already posted, or that arrives during the call, no longer matches. The address is
// copied first because the error needs it after the source is gone.
void WebView::cancelRunningLoad() {
    if (!m_loading) {
        return;
    }
    auto self = sharedView();
    const std::string url = m_loadingSource ? m_loadingSource->request.absoluteString() : std::string {};
    ++m_loadToken;
    if (auto cancel = std::exchange(m_cancelFetch, nullptr)) {
        cancel();
    }
    m_loading = false;
    m_loadingSource.reset();
    m_loadingHistoryIndex.reset();
    m_request = m_history.empty() ? std::nullopt : std::optional<WebRequest>(m_history[m_historyIndex].request);
    if (auto delegate = m_delegate.lock()) {
        delegate->didFailLoad(*this, webError(WebViewError::Cancelled, "cancelled", url));
    }
}

// --- the page -------------------------------------------------------------------------

fnd::Url WebView::documentBase() const {
    fnd::Url page = m_documentUrl.value_or(blankUrl());
    // A base href may itself be relative and is resolved against the page's address; one that does
    // not parse is ignored.
    if (!m_document.baseHref.empty()) {
        if (auto base = fnd::Url::parse(m_document.baseHref, page)) {
            return *base;
        }
    }
    return page;
}

bool WebView::activateLink(size_t index) {
    if (index >= m_document.links.size()) {
        return false;
    }
    const std::string& href = m_document.links[index].href;
    auto url = fnd::Url::parse(href, documentBase());
    // Escaping is tried only after the text failed to parse as it stands, so an address that is
    // already valid is not escaped a second time.
    if (!url) {
        url = fnd::Url::parse(fnd::escapeUrlString(href), documentBase());
    }
    if (!url) {
        fnd::logf("WebView: the link \"%s\" is no address", href.c_str());
        return false;
    }
    // The load is only queued here: true means the link had a usable address, not that its page
    // will show.
    navigate({ WebRequest::forUrl(*url), std::nullopt, {}, {} }, WebNavigationType::LinkClicked, std::nullopt);
    return true;
}

bool WebView::activateLink(const std::string& text) {
    for (size_t i = 0; i < m_document.links.size(); ++i) {
        if (m_document.links[i].text == text) {
            return activateLink(i);
        }
    }
    return false;
}

std::string WebView::evaluateScript(const std::string& script) const {
    std::string s = script;
    // Trims white space and semicolons at the end and white space at the start, so "
    // document.title; " matches as "document.title".
    while (!s.empty() && (std::isspace(static_cast<unsigned char>(s.back())) || s.back() == ';')) {
        s.pop_back();
    }
    size_t start = 0;
    while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start]))) {
        ++start;
    }
    s.erase(0, start);
    if (s == "navigator.userAgent" || s == "window.navigator.userAgent") {
        return defaultUserAgent();
    }
    if (s == "document.readyState") {
        if (m_loading) {
            return "loading";
        }
        return m_documentUrl ? "complete" : "";
    }
    if (s == "document.title") {
        return m_document.title;
    }
    return {};
}

// Replaces the shown page: text with breaks, link colours and one tappable view per link. The
// views get their frames only in the layout pass requested at the end.
void WebView::show(HtmlDocument document) {
    m_document = std::move(document);
    m_titleLabel->setText(m_document.title);
    ShownText shown = shownText(m_document.text);
    AttributedString text(shown.text);
    TextAttributes linkStyle;
    linkStyle.foregroundColor = Color::rgb(0, 0.48, 1);
    for (auto& view : m_linkViews) {
        view->removeFromSuperview();
    }
    m_linkViews.clear();
    m_linkRanges.clear();
    for (size_t index = 0; index < m_document.links.size(); ++index) {
        const HtmlLink& link = m_document.links[index];
        // Links without text and links wholly behind the cut get no view. Positions in m_linkViews
        // can therefore differ from those in links, which is why the tap below captures the link's
        // own index.
        if (link.length == 0 || link.offset >= shown.shownBytes) {
            continue;
        }
        // The start counts a break right before the link and the end leaves out one right after
        // it. With a break before byte 64, a link over bytes 64 to 70 becomes 67 to 73, still six
        // bytes long.
        size_t start = shown.offsetOf(link.offset, true);
        size_t end =
            std::min(shown.offsetOf(link.offset + link.length, false), shown.offsetOf(shown.shownBytes, false));
        // Attributes count in UTF-16 units while m_linkRanges holds bytes: after one three-byte
        // Chinese character the byte offset is 3 and the UTF-16 offset 1.
        size_t from = utf16OffsetForByteOffset(shown.text, start);
        text.addAttributes(linkStyle, { from, utf16OffsetForByteOffset(shown.text, end) - from });
        auto view = std::make_shared<WebLinkView>(link.text);
        // The view owns the link view and, through it, this handler; a strong pointer here would
        // be a cycle that keeps the web view alive.
        std::weak_ptr<Responder> weak = weak_from_this();
        auto tap = TapGestureRecognizer::make([weak, index](GestureRecognizer&) {
            if (auto self = std::static_pointer_cast<WebView>(weak.lock())) {
                self->activateLink(index);
            }
        });
        view->addGestureRecognizer(tap);
        m_pane->contentView().addSubview(view);
        m_linkViews.push_back(view);
        m_linkRanges.emplace_back(start, end);
    }
    m_textLabel->setAttributedText(std::move(text));
    m_pane->setContentOffset(0);
    setNeedsLayout();
}

// Stacks title and text from the top. At a width of 320 both get 304; a title 24 high puts the
// text at 40, and without a title it starts at 8. placeLinks() comes last because it reads the
// text label's frame.
void WebView::layoutSubviews() {
    View::layoutSubviews();
    m_pane->setFrame(bounds());
    const double width = std::max(0.0, bounds().width() - 2 * kPageMargin);
    double y = kPageMargin;
    if (!m_document.title.empty()) {
        double h = m_titleLabel->sizeThatFits({ width, 0 }).height;
        m_titleLabel->setFrame({ kPageMargin, y, width, h });
        y += h + kPageMargin;
    } else {
        m_titleLabel->setFrame({});
    }
    double h = m_textLabel->text().empty() ? 0 : m_textLabel->sizeThatFits({ width, 0 }).height;
    m_textLabel->setFrame({ kPageMargin, y, width, h });
    m_pane->setContentHeight(y + h + kPageMargin);
    placeLinks();
}

// Puts each link's view over the first line of its text in the label.
void WebView::placeLinks() {
    if (m_linkViews.empty()) {
        return;
    }
    const std::string& text = m_textLabel->text();
    const Font& font = m_textLabel->font();
    TextAttributes attributes;
    attributes.font = font;
    const Rect area = m_textLabel->frame();
    auto lines = layoutText(AttributedString(text, attributes), { area.width(), 0 }, 0, LineBreakMode::WordWrap,
                            TextAlignment::Left)
                     .lines;
    // Where each line starts in the text: the lines follow one another.
    std::vector<size_t> starts;
    size_t cursor = 0;
    for (const auto& line : lines) {
        // Searching from the end of the previous line skips white space that the layout left out
        // between lines and tells equal lines apart: in "ok\nok" the second line is found at 3. An
        // empty line, or one not found, takes the cursor and does not move it.
        size_t at = line.text.empty() ? std::string::npos : text.find(line.text, cursor);
        starts.push_back(at == std::string::npos ? cursor : at);
        if (at != std::string::npos) {
            cursor = at + line.text.size();
        }
    }
    for (size_t i = 0; i < m_linkViews.size(); ++i) {
        auto [start, end] = m_linkRanges[i];
        Rect frame;
        for (size_t l = 0; l < lines.size(); ++l) {
            size_t lineEnd = starts[l] + lines[l].text.size();
            // A link belongs to the line that holds its first byte. If no line does, the frame
            // stays empty and the view is hidden below.
            if (lines[l].text.empty() || start < starts[l] || start >= lineEnd) {
                continue;
            }
            // The width of the text before the link on its line gives the left edge. A link that
            // wraps is measured only up to the line's end, so its continuation takes no taps.
            double x = sizeOfText(text.substr(starts[l], start - starts[l]), font).width;
            double w = sizeOfText(text.substr(start, std::min(end, lineEnd) - start), font).width;
            const Rect& r = lines[l].rect;
            // Line rectangles are relative to the label, while the link views are its siblings,
            // hence the label's origin is added. The minimum width of 1 keeps a link that measures
            // zero from counting as empty.
            frame = { area.x() + r.x() + x, area.y() + r.y(), std::max(w, 1.0), r.height() };
            break;
        }
        m_linkViews[i]->setFrame(frame);
        m_linkViews[i]->setHidden(frame.isEmpty());
    }
}

} // namespace ui
