/*
 * Turns a web view's load callbacks into a progress estimate while relaying them to a proxy
 * delegate. An accepted top-level request resets the state, each start raises the load counts, and
 * each end moves the estimate on and reads the document's ready state. All changes pass through
 * setProgress(), which filters out backward steps before it tells the delegate and then the block.
 */
#include "ui/widgets/WpWebViewProgress.h"

#include <cmath>

namespace {

// Removes each occurrence of "#" plus the fragment, so "page#top" becomes "page". The mark holds
// at least the "#", so every erase shortens the text and the loop ends.
std::string withoutFragment(const fnd::Url& url) {
    std::string text = url.absoluteString();
    const std::string mark = "#" + url.fragment().value_or("");
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
        text.erase(at, mark.size());
    }
    return text;
}

} // namespace

void WpWebViewProgress::setProgress(float progress) {
    if (!(progress == 0 || progress > m_progress)) {
        return;
    }
    // The value is stored before anyone is told, so a listener that reads progress() sees the new
    // one.
    m_progress = progress;
    if (auto delegate = m_progressDelegate.lock()) {
        delegate->webViewProgress(*this, progress);
    }
    if (m_progressBlock) {
        m_progressBlock(progress);
    }
}

void WpWebViewProgress::startProgress() {
    // Further loads of the same page start at or above this value and leave the estimate alone.
    if (m_progress < kInitialProgressValue) {
        setProgress(kInitialProgressValue);
    }
}

void WpWebViewProgress::incrementProgress() {
    const float cap = m_interactive ? kFinalProgressValue : kInteractiveProgressValue;
    const float ratio = static_cast<float>(m_loadingCount) / static_cast<float>(m_maxLoadCount);
    // With no loads seen the ratio is not a number; the cap wins then.
    const float step = m_progress + (cap - m_progress) * ratio;
    setProgress(std::isnan(step) ? cap : std::fmin(step, cap));
}

void WpWebViewProgress::completeProgress() {
    setProgress(kCompleteValue);
}

void WpWebViewProgress::reset() {
    m_loadingCount = 0;
    m_maxLoadCount = 0;
    m_interactive = false;
    // This comes last so that listeners told of the 0 find the counters already cleared.
    setProgress(0);
}

bool WpWebViewProgress::shouldStartLoad(ui::WebView& webView, const ui::WebRequest& request,
                                        ui::WebNavigationType type) {
    // Tested before the proxy is asked, so the screen's delegate does not hear of this request.
    // Only the path is compared, whatever the host.
    if (request.url.path() == completeRPCURLPath) {
        completeProgress();
        return false;
    }
    bool answer = true;
    if (auto proxy = m_webViewProxyDelegate.lock()) {
        answer = proxy->shouldStartLoad(webView, request, type);
    }
    // A jump within the loaded page must not restart the estimate: on "page", a request for
    // "page#top" strips to the same address and skips the reset.
    bool fragmentJump = false;
    if (request.url.fragment() && webView.request()) {
        fragmentJump = withoutFragment(request.url) == webView.request()->url.absoluteString();
    }
    // A frame inside the page has a main document address that differs from its own, so its loads
    // count toward the current page instead of resetting it.
    const bool topLevel = request.mainDocumentUrl == request.url;
    const std::string& scheme = request.url.scheme();
    const bool pageScheme = scheme == "http" || scheme == "https" || scheme == "file";
    if (answer && !fragmentJump && pageScheme && topLevel) {
        m_currentURL = request.url;
        reset();
    }
    return answer;
}

void WpWebViewProgress::didStartLoad(ui::WebView& webView) {
    if (auto proxy = m_webViewProxyDelegate.lock()) {
        proxy->didStartLoad(webView);
    }
    ++m_loadingCount;
    // Holds the largest number of loads running at once since the reset, not the total: start,
    // end, start leaves it at 1.
    m_maxLoadCount = std::max(m_maxLoadCount, m_loadingCount);
    startProgress();
}

bool WpWebViewProgress::endLoad(ui::WebView& webView) {
    --m_loadingCount;
    // The step runs before the ready state is read, so the load that first finds the page
    // interactive still uses the 0.5 cap and the next one uses 0.9.
    incrementProgress();
    const std::string readyState = evaluateScript(webView, "document.readyState");
    const std::optional<ui::WebRequest>& current = webView.request();
    if (readyState == "interactive") {
        m_interactive = true;
        if (current) {
            const fnd::Url& page = current->mainDocumentUrl;
            // When the page's load event fires, the hidden frame requests the completion path,
            // which shouldStartLoad() catches. If progress is already 1 by then, setProgress()
            // ignores the repeat.
            std::string script = "window.addEventListener('load',function() { var iframe = "
                                 "document.createElement('iframe'); iframe.style.display = 'none'; iframe.src = '" +
                                 page.scheme() + "://" + page.host().value_or("") + completeRPCURLPath +
                                 "'; document.body.appendChild(iframe);  }, false);";
            evaluateScript(webView, script);
        }
    }
    // A missing current address or request counts as a redirect too, so such a load does not
    // complete the estimate here.
    const bool redirect = !(m_currentURL && current && *m_currentURL == current->mainDocumentUrl);
    return readyState == "complete" && !redirect;
}

void WpWebViewProgress::didFinishLoad(ui::WebView& webView) {
    if (auto proxy = m_webViewProxyDelegate.lock()) {
        proxy->didFinishLoad(webView);
    }
    if (endLoad(webView)) {
        completeProgress();
    }
}

// endLoad() is called for its count and ready-state work; its answer is not used, unlike in
// didFinishLoad().
void WpWebViewProgress::didFailLoad(ui::WebView& webView, const fnd::Error& error) {
    if (auto proxy = m_webViewProxyDelegate.lock()) {
        proxy->didFailLoad(webView, error);
    }
    // Every failure the web view reports carries an error, so it always completes.
    endLoad(webView);
    completeProgress();
}
