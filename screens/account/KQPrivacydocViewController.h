#pragma once

#include "core/KQBaseViewController.h"
#include "platform/ui/WebView.h"
#include "ui/widgets/WpWebViewProgress.h"

#include <memory>
#include <string>

namespace ui {
class Button;
}
class WpWebViewProgressView;

// The in-app web page viewer: a remote page or a local HTML file of the resources, a load
// bar along the foot of the navigation bar while the viewer shows, a back button that
// steps back through the followed pages before it closes the viewer, a close button once
// the user left the first page, and links holding "iosjump" open the red-envelope screen.
class KQPrivacydocViewController : public KQBaseViewController,
                                   public ui::WebViewDelegate,
                                   public WpWebViewProgressDelegate {
public:
    KQPrivacydocViewController();

    // The local user agreement among the resources (gb2312 HTML).
    static std::string agreementPath();
    // The page shown when no address is given.
    static constexpr const char* kDefaultHomePage = "http://127.0.0.1:9099/";

    void setWebTitle(std::string title) { m_webTitle = std::move(title); }
    void setIsHtml(bool isHtml) { m_isHtml = isHtml; }
    // Stores the address and fixes the title: the web title when one was set, else "链接".
    void setUrl(std::string url);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void backAction(ui::Control& sender) override;
    void closeAction();
    void Jumphdxx();

    bool shouldStartLoad(ui::WebView& webView, const ui::WebRequest& request, ui::WebNavigationType type) override;
    void didStartLoad(ui::WebView& webView) override;
    void didFinishLoad(ui::WebView& webView) override;
    void didFailLoad(ui::WebView& webView, const fnd::Error& error) override;
    void webViewProgress(WpWebViewProgress& progress, float value) override;

    bool isHtml() const { return m_isHtml; }
    const std::string& url() const { return m_url; }
    const std::string& pageTitle() const { return m_title; }
    const std::string& fristUrl() const { return m_fristUrl; }
    const std::string& currentUrlStr() const { return m_currentUrlStr; }
    const std::shared_ptr<ui::WebView>& webView() const { return m_webView; }
    const std::shared_ptr<ui::Button>& clocebtn() const { return m_clocebtn; }
    const std::shared_ptr<WpWebViewProgressView>& progressView() const { return m_webViewProgressView; }

private:
    std::string m_url { kDefaultHomePage }; // address, or the path of a local HTML file
    std::string m_title { "岚枢首页" };
    std::string m_fristUrl;     // the first page that started loading
    bool m_isFirstURl { true }; // no page has started loading yet
    std::shared_ptr<WpWebViewProgressView> m_webViewProgressView;
    std::shared_ptr<WpWebViewProgress> m_webViewProgress;
    std::string m_currentUrlStr; // the page loading or shown
    std::shared_ptr<ui::Button> m_clocebtn;
    bool m_isHtml { false };
    std::shared_ptr<ui::WebView> m_webView;
    std::optional<std::string> m_webTitle;
};
