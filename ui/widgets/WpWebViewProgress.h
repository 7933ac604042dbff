#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/foundation/Url.h"
#include "platform/ui/WebView.h"

class WpWebViewProgress;

class WpWebViewProgressDelegate {
public:
    virtual ~WpWebViewProgressDelegate() = default;
    virtual void webViewProgress(WpWebViewProgress& webViewProgress, float progress) = 0;
};

using WpWebViewProgressBlock = std::function<void(float progress)>;

// An estimated load progress for a web view. Set as the web view's delegate, it passes
// every call on to the screen's own delegate and estimates, from the loads it sees start
// and end and from the document's ready state, a progress from 0 to 1.
//
// Design notes:
//  1. The estimate only rises, except the drop to 0 when a new top-level page starts.
//  2. Each finished load moves the estimate toward a cap (0.5, or 0.9 once the document
//     was read as interactive) by the share of loads still running.
//  3. Completion (1.0) comes from a "complete" ready state of the current page, a failure
//     with an error, or the hidden frame's request for the completion path, which a script
//     injected into an interactive page makes when the page's load event fires; that
//     request never leaves the web view.
class WpWebViewProgress : public ui::WebViewDelegate {
public:
    static constexpr float kInitialProgressValue = 0.1f;
    static constexpr float kInteractiveProgressValue = 0.5f;
    static constexpr float kFinalProgressValue = 0.9f;
    static constexpr float kCompleteValue = 1.0f;
    static constexpr const char* completeRPCURLPath = "/webprogressproxy/complete";

    std::shared_ptr<WpWebViewProgressDelegate> progressDelegate() const { return m_progressDelegate.lock(); }
    void setProgressDelegate(std::weak_ptr<WpWebViewProgressDelegate> delegate) {
        m_progressDelegate = std::move(delegate);
    }
    std::shared_ptr<ui::WebViewDelegate> webViewProxyDelegate() const { return m_webViewProxyDelegate.lock(); }
    void setWebViewProxyDelegate(std::weak_ptr<ui::WebViewDelegate> delegate) {
        m_webViewProxyDelegate = std::move(delegate);
    }
    const WpWebViewProgressBlock& progressBlock() const { return m_progressBlock; }
    void setProgressBlock(WpWebViewProgressBlock block) { m_progressBlock = std::move(block); }

    float progress() const { return m_progress; }
    // The address of the current top-level page; none before the first.
    const std::optional<fnd::Url>& getCurrentUrl() const { return m_currentURL; }

    // The web view's delegate calls.
    bool shouldStartLoad(ui::WebView& webView, const ui::WebRequest& request, ui::WebNavigationType type) override;
    void didStartLoad(ui::WebView& webView) override;
    void didFinishLoad(ui::WebView& webView) override;
    void didFailLoad(ui::WebView& webView, const fnd::Error& error) override;

    // The steps of the estimate.
    void startProgress();
    void incrementProgress();
    void completeProgress();
    // Accepts 0 or any value above the current one, and reports it.
    void setProgress(float progress);
    void reset();

    uint64_t loadingCount() const { return m_loadingCount; }
    uint64_t maxLoadCount() const { return m_maxLoadCount; }
    bool interactive() const { return m_interactive; }

protected:
    // Runs a script in the web view (the seam where tests stand in for a page).
    virtual std::string evaluateScript(ui::WebView& webView, const std::string& script) {
        return webView.evaluateScript(script);
    }

private:
    // Ends a finished or failed load: counts it, steps the estimate, reads the ready state
    // (injecting the completion script into an interactive page). Returns whether the
    // document is complete and the current page is no redirect.
    bool endLoad(ui::WebView& webView);

    std::weak_ptr<WpWebViewProgressDelegate> m_progressDelegate;
    std::weak_ptr<ui::WebViewDelegate> m_webViewProxyDelegate;
    WpWebViewProgressBlock m_progressBlock;
    std::optional<fnd::Url> m_currentURL;
    uint64_t m_loadingCount { 0 }; // wraps below 0, as a count of unmatched ends
    uint64_t m_maxLoadCount { 0 };
    float m_progress { 0 };
    bool m_interactive { false };
};
