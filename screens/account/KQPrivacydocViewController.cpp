// Design notes: the web page viewer.
//
// 1. Title, kind and address are fixed before the push; the view reads them once.
// 2. States: loading the first page -> on the first page (close hidden, back closes) ->
//    away from it (web pages only: close shown, back steps through the history) -> closed.
//    A failed load counts as being back on the first page, so the next back closes.
// 3. The load bar lives in the navigation bar only while this viewer is on screen.

#include "screens/account/KQPrivacydocViewController.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Resources.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewControllerRegistry.h"
#include "screens/account/AccountUi.h"
#include "ui/widgets/WpWebViewProgressView.h"

KQPrivacydocViewController::KQPrivacydocViewController() = default;

std::string KQPrivacydocViewController::agreementPath() {
    return ui::bundleResourcePath("流量沐栖用户协议.htm");
}

void KQPrivacydocViewController::setUrl(std::string url) {
    m_url = std::move(url);
    m_title = m_webTitle ? *m_webTitle : "链接";
}

void KQPrivacydocViewController::viewDidLoad() {
    KQBaseViewController::viewDidLoad();
    auto self = std::static_pointer_cast<KQPrivacydocViewController>(sharedController());
    std::weak_ptr<KQPrivacydocViewController> weak = self;

    m_clocebtn = ui::Button::make(ui::ButtonType::Custom, { 0, 0, 50, 50 });
    m_clocebtn->setTitle("关闭", ui::kControlStateNormal);
    m_clocebtn->setTitleColor(ui::Color::black(), ui::kControlStateNormal);
    account::onTouchUp(*m_clocebtn, weak, [weak] { weak.lock()->closeAction(); });
    m_clocebtn->setHidden(true);
    navigationItem().setRightBarButtonItem(ui::BarButtonItem::makeWithCustomView(m_clocebtn));
    setTitle(m_title);

    const ui::Rect screen = ui::Screen::main().bounds();
    m_webView = ui::WebView::make({ 0, 0, screen.width(), screen.height() });
    m_webView->setScalesPageToFit(true);
    view()->setBackgroundColor(ui::Color::whiteColor());
    if (m_isHtml) {
        auto data = fnd::FileManager::readFile(m_url);
        // A missing file leaves the page blank.
        m_webView->loadData(data ? *data : fnd::Data(), "text/html", "gb2312", std::nullopt);
    } else if (auto request = ui::WebRequest::make(m_url)) {
        m_webView->loadRequest(*request);
    }
    view()->addSubview(m_webView);

    m_webViewProgress = std::make_shared<WpWebViewProgress>();
    m_webView->setDelegate(m_webViewProgress);
    m_webViewProgress->setWebViewProxyDelegate(std::weak_ptr<ui::WebViewDelegate>(self));
    m_webViewProgress->setProgressDelegate(std::weak_ptr<WpWebViewProgressDelegate>(self));

    const double barWidth =
        navigationController() ? navigationController()->navigationBar().frame().width() : screen.width();
    const double barHeight = navigationController() ? navigationController()->navigationBar().frame().height() : 44;
    m_webViewProgressView = WpWebViewProgressView::initWithFrame({ 0, barHeight - 2, barWidth, 2 });
    m_webViewProgressView->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleTopMargin);
    m_webViewProgressView->setProgress(0, true);
}

void KQPrivacydocViewController::viewWillAppear(bool animated) {
    KQBaseViewController::viewWillAppear(animated);
    if (ui::NavigationController* stack = navigationController()) {
        stack->setNavigationBarHidden(false, false);
        stack->navigationBar().addSubview(m_webViewProgressView);
        // The toolkit does not inset a page under the bar by itself: the page starts
        // below the bar, or its first lines would hide behind it.
        const ui::Rect screen = ui::Screen::main().bounds();
        const double top = stack->navigationBar().frame().maxY();
        m_webView->setFrame({ 0, top, screen.width(), screen.height() - top });
    }
}

void KQPrivacydocViewController::viewWillDisappear(bool animated) {
    KQBaseViewController::viewWillDisappear(animated);
    m_webViewProgressView->removeFromSuperview();
}

void KQPrivacydocViewController::backAction(ui::Control& sender) {
    // Back steps through the pages followed and then closes. When the first address was
    // redirected, the page it led to differs from it and has no history behind it: a step
    // back there would do nothing, so back closes.
    if (m_isHtml || m_currentUrlStr == m_fristUrl || !m_webView->canGoBack()) {
        KQBaseViewController::backAction(sender);
        return;
    }
    m_webView->goBack();
}

void KQPrivacydocViewController::closeAction() {
    if (ui::NavigationController* stack = navigationController()) {
        stack->popViewController(true);
    }
}

void KQPrivacydocViewController::Jumphdxx() {
    auto screen = ui::ViewControllerRegistry::make("KQRedgiftViewController");
    ui::NavigationController* stack = navigationController();
    if (screen && stack) {
        stack->pushViewController(screen, true);
    }
}

bool KQPrivacydocViewController::shouldStartLoad(ui::WebView&, const ui::WebRequest& request, ui::WebNavigationType) {
    if (request.absoluteString().find("iosjump") != std::string::npos) {
        fnd::debugLogf("调用了");
        Jumphdxx();
        return false;
    }
    return true;
}

void KQPrivacydocViewController::didStartLoad(ui::WebView&) {
    const auto& current = m_webViewProgress->getCurrentUrl();
    m_currentUrlStr = current ? current->absoluteString() : "";
    if (m_isFirstURl) {
        m_isFirstURl = false;
        m_fristUrl = m_currentUrlStr;
    }
    m_clocebtn->setHidden(m_currentUrlStr == m_fristUrl || m_isHtml);
}

void KQPrivacydocViewController::didFinishLoad(ui::WebView&) {
    if (m_isHtml) {
        m_webViewProgressView->setProgress(1, true);
    }
}

void KQPrivacydocViewController::didFailLoad(ui::WebView&, const fnd::Error&) {
    m_currentUrlStr = m_fristUrl;
    if (m_isHtml) {
        m_webViewProgressView->setProgress(1, true);
    }
}

void KQPrivacydocViewController::webViewProgress(WpWebViewProgress&, float value) {
    m_webViewProgressView->setProgress(value, true);
}
