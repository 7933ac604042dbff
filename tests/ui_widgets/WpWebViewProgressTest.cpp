/*
 * Checks a web view delegate that estimates loading progress, and the thin bar that displays such
 * a value. The delegate counts started and finished loads, asks the page for its ready state, and
 * passes the callbacks on to a second delegate. Most tests call those callbacks by hand, in the
 * order a web view would, with a scripted ready state; one test loads a real page. The bar's tests
 * advance the clock to look at the animation part of the way through.
 */
#include "ui/widgets/WpWebViewProgress.h"

#include <gtest/gtest.h>

#include "tests/ui_views/UiFixture.h"

namespace {

// A proxy whose page answers the ready state the test sets, and which keeps the
// scripts it was asked to run.
class ScriptedProgress : public WpWebViewProgress {
public:
    // Empty until a test sets it, which counts as neither interactive nor complete.
    std::string readyState;
    std::vector<std::string> scripts;

protected:
    std::string evaluateScript(ui::WebView&, const std::string& script) override {
        if (script == "document.readyState") {
            return readyState;
        }
        // Only scripts other than the ready state query are kept, so the list holds just what was
        // injected into the page.
        scripts.push_back(script);
        return "";
    }
};

class Reports : public WpWebViewProgressDelegate {
public:
    std::vector<float> values;
    void webViewProgress(WpWebViewProgress&, float progress) override { values.push_back(progress); }
};

class ScreenDelegate : public ui::WebViewDelegate {
public:
    // The answer handed back through the proxy; a refusal must keep the proxy from resetting.
    bool allow = true;
    std::vector<std::string> calls;
    bool shouldStartLoad(ui::WebView&, const ui::WebRequest& request, ui::WebNavigationType) override {
        calls.push_back("should " + request.url.absoluteString());
        return allow;
    }
    void didStartLoad(ui::WebView&) override { calls.push_back("start"); }
    void didFinishLoad(ui::WebView&) override { calls.push_back("finish"); }
    void didFailLoad(ui::WebView&, const fnd::Error&) override { calls.push_back("fail"); }
};

// Without a main document the request is its own, which makes it a top-level page; a different one
// makes it a frame inside that page. Both texts must parse, as the results are dereferenced
// unchecked.
ui::WebRequest request(const std::string& url, const std::string& mainDocument = {}) {
    auto parsed = fnd::Url::parse(url);
    auto main = fnd::Url::parse(mainDocument.empty() ? url : mainDocument);
    return { *parsed, *main };
}

class WpWebViewProgressTest : public uitest::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        proxy = std::make_shared<ScriptedProgress>();
        proxy->setProgressDelegate(reports);
        proxy->setWebViewProxyDelegate(screen);
        // The proxy is not made the web view's delegate, so pages loaded here do not disturb the
        // counts that tests build by hand.
        webView = ui::WebView::make({ 0, 0, 375, 500 });
    }
    std::shared_ptr<ScriptedProgress> proxy;
    std::shared_ptr<Reports> reports = std::make_shared<Reports>();
    std::shared_ptr<ScreenDelegate> screen = std::make_shared<ScreenDelegate>();
    std::shared_ptr<ui::WebView> webView;
};

TEST_F(WpWebViewProgressTest, StartsAtATenthAndStepsByTheShareStillLoading) {
    EXPECT_EQ(proxy->progress(), 0);
    for (int i = 0; i < 3; ++i) {
        proxy->didStartLoad(*webView);
    }
    // Only the first start moves the value; later starts just raise the number of loads.
    EXPECT_EQ(reports->values, (std::vector<float> { 0.1f }));
    proxy->didFinishLoad(*webView);
    EXPECT_EQ(proxy->loadingCount(), 2u);
    // Two of three loads still run, so two thirds of the way from 0.1 to the cap of 0.5 is added:
    // 0.1 + 0.2667 = 0.3667.
    EXPECT_NEAR(proxy->progress(), 0.1 + 0.4 * 2 / 3, 1e-6);
    EXPECT_NEAR(proxy->progress(), 0.3667, 1e-4);
    proxy->didFinishLoad(*webView);
    proxy->didFinishLoad(*webView); // the last load adds nothing
    // The reports are 0.1, 0.3667 and 0.4111, the last being 0.3667 + 0.1333 / 3.
    EXPECT_EQ(reports->values.size(), 3u);
    EXPECT_EQ(screen->calls, (std::vector<std::string> { "start", "start", "start", "finish", "finish", "finish" }));
}

TEST_F(WpWebViewProgressTest, OneLoadWithoutReadyStateStaysAtATenth) {
    proxy->didStartLoad(*webView);
    proxy->didFinishLoad(*webView);
    // With no load left running the share is 0 / 1, so the finish adds nothing, and an empty ready
    // state does not complete the page.
    EXPECT_FLOAT_EQ(proxy->progress(), 0.1f);
    EXPECT_EQ(reports->values.size(), 1u);
}

TEST_F(WpWebViewProgressTest, CompletionIsFinalUntilAReset) {
    int blockCalls = 0;
    proxy->setProgressBlock([&](float) { ++blockCalls; });
    proxy->completeProgress();
    EXPECT_EQ(proxy->progress(), 1.0f);
    // Values that do not rise above the current one are dropped, and a comparison with NaN is
    // false, so neither call gets through.
    proxy->setProgress(0.8f);
    proxy->setProgress(std::nanf(""));
    EXPECT_EQ(proxy->progress(), 1.0f);
    proxy->setProgress(0);
    EXPECT_EQ(proxy->progress(), 0);
    // Zero is let through even when the value is already 0, which is why two zeros are reported.
    proxy->setProgress(0);
    EXPECT_EQ(reports->values, (std::vector<float> { 1.0f, 0, 0 }));
    EXPECT_EQ(blockCalls, 3);
}

TEST_F(WpWebViewProgressTest, InteractivePageRaisesTheCapAndInjectsTheCompletionFrame) {
    ASSERT_TRUE(proxy->shouldStartLoad(*webView, request("https://m.example.cn/a"), ui::WebNavigationType::Other));
    // The injected frame address takes its scheme and host from the page in the web view, so one
    // must be loaded first.
    webView->loadHtmlString("<p>a</p>", fnd::Url::parse("https://m.example.cn/a")); // the web view's page
    driver.settle();
    proxy->didStartLoad(*webView);
    proxy->didStartLoad(*webView);
    proxy->readyState = "interactive";
    proxy->didFinishLoad(*webView);
    // The step ran before the ready state was read: cap 0.5, half the loads running.
    EXPECT_NEAR(proxy->progress(), 0.1 + 0.4 / 2, 1e-6);
    EXPECT_TRUE(proxy->interactive());
    ASSERT_EQ(proxy->scripts.size(), 1u);
    EXPECT_NE(proxy->scripts[0].find("iframe.src = 'https://m.example.cn/webprogressproxy/complete'"),
              std::string::npos);
    proxy->didStartLoad(*webView);
    proxy->didFinishLoad(*webView);
    // The running count went from 1 back to 2 without passing the earlier peak, so the share is
    // still one half.
    EXPECT_NEAR(proxy->progress(), 0.3 + 0.6 / 2, 1e-6); // cap 0.9 now
    // The frame is injected again at each finish that finds the page interactive.
    EXPECT_EQ(proxy->scripts.size(), 2u);

    screen->calls.clear();
    // The path alone marks the completion request, whatever its host. Answering false keeps the
    // frame from loading, and the screen's delegate is never asked.
    EXPECT_FALSE(proxy->shouldStartLoad(*webView, request("http://other.host/webprogressproxy/complete"),
                                        ui::WebNavigationType::Other));
    EXPECT_EQ(proxy->progress(), 1.0f);
    EXPECT_TRUE(screen->calls.empty());
}

TEST_F(WpWebViewProgressTest, OnlyNewTopLevelPagesReset) {
    webView->loadHtmlString("<p>page</p>", fnd::Url::parse("http://m.example.cn/page"));
    driver.settle();
    ASSERT_TRUE(proxy->shouldStartLoad(*webView, request("http://m.example.cn/page"), ui::WebNavigationType::Other));
    // Puts the value at 1 so that a wrong reset to 0 would show in the cases below.
    proxy->completeProgress();
    struct Case {
        const char* what;
        ui::WebRequest request;
        bool allow;
    };
    // Each entry fails one condition for a reset: a new address apart from the fragment, a
    // top-level request, a scheme that loads a page, and the screen's consent.
    const Case cases[] = {
        { "fragment jump", request("http://m.example.cn/page#top"), true },
        { "frame", request("http://ads.example.cn/f", "http://m.example.cn/page"), true },
        { "mail link", request("mailto:a@example.cn"), true },
        { "blank page", request("about:blank"), true },
        { "refused", request("http://m.example.cn/next"), false },
    };
    for (const Case& c : cases) {
        screen->allow = c.allow;
        proxy->shouldStartLoad(*webView, c.request, ui::WebNavigationType::LinkClicked);
        EXPECT_EQ(proxy->progress(), 1.0f) << c.what;
        EXPECT_EQ(proxy->getCurrentUrl()->absoluteString(), "http://m.example.cn/page") << c.what;
    }
    screen->allow = true;
    // A file address counts as a page too, so this one resets the value and becomes the current
    // address.
    EXPECT_TRUE(proxy->shouldStartLoad(*webView, request("file:///tmp/x.html"), ui::WebNavigationType::Other));
    EXPECT_EQ(proxy->progress(), 0);
    EXPECT_EQ(proxy->getCurrentUrl()->absoluteString(), "file:///tmp/x.html");
}

TEST_F(WpWebViewProgressTest, FailureCompletesEvenWhileOthersRun) {
    proxy->didStartLoad(*webView);
    proxy->didStartLoad(*webView);
    proxy->didFailLoad(*webView, fnd::Error::make("test", -1, "down"));
    // One failure jumps to the end although the second load never finished; the failure is still
    // passed on.
    EXPECT_EQ(proxy->progress(), 1.0f);
    EXPECT_EQ(screen->calls.back(), "fail");
}

TEST_F(WpWebViewProgressTest, RealPageLoadCompletes) {
    auto plain = std::make_shared<WpWebViewProgress>();
    plain->setProgressDelegate(reports);
    webView->setDelegate(plain);
    webView->loadHtmlString("<html><body>hi</body></html>", fnd::Url::parse("http://local.test/"));
    driver.settle();
    // 0 comes from the reset for a new page, 0.1 from the start and 1 from the end of the load.
    EXPECT_EQ(reports->values, (std::vector<float> { 0, 0.1f, 1.0f }));
    EXPECT_EQ(plain->getCurrentUrl()->absoluteString(), "http://local.test/");
}

} // namespace

#include "ui/widgets/Palette.h"
#include "ui/widgets/WpWebViewProgressView.h"

namespace {

class WpWebViewProgressViewTest : public uitest::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        // 300 wide, so that a progress of 0.5 gives a filled part of 150.
        bar = WpWebViewProgressView::initWithFrame({ 0, 62, 300, 2 });
        root->addSubview(bar);
        driver.settle();
    }
    std::shared_ptr<WpWebViewProgressView> bar;
};

TEST_F(WpWebViewProgressViewTest, DefaultsAndColour) {
    // These are the floats 0.27f and 0.1f widened to double; plain 0.27 or 0.1 would not compare
    // equal.
    EXPECT_EQ(bar->barAnimationDuration(), 0.27000001072883606);
    EXPECT_EQ(bar->fadeOutDelay(), 0.10000000149011612);
    EXPECT_EQ(bar->progressBarView()->backgroundColor(), colorFromHexString("#ff673f"));
    EXPECT_FALSE(bar->isUserInteractionEnabled());
    // The tint is read while a bar is being created, so it must be set before the second one is
    // made, which is never added to the window.
    window->setTintColor(ui::Color::redColor());
    auto tinted = WpWebViewProgressView::initWithFrame({ 0, 0, 300, 2 });
    EXPECT_EQ(tinted->progressBarView()->backgroundColor(), ui::Color::redColor());
}

TEST_F(WpWebViewProgressViewTest, HalfWayAtOnce) {
    // Without the second argument the width changes unanimated; the presentation layer is checked
    // too, as it holds what is on screen.
    bar->setProgress(0.5f);
    EXPECT_EQ(bar->progressBarView()->frame().size.width, 150);
    driver.settle();
    EXPECT_EQ(bar->progressBarView()->layer().presentation().bounds.size.width, 150);
    EXPECT_EQ(bar->progressBarView()->alpha(), 1);
}

TEST_F(WpWebViewProgressViewTest, CompletionWidensFadesThenEmpties) {
    bar->setProgress(1.0f, true);
    const auto& shown = *bar->progressBarView();
    driver.advance(0.09);
    EXPECT_NEAR(shown.layer().presentation().opacity, 1, 1e-6); // the fade waits 0.1 s
    // 0.24 s in, the fade that began at 0.1 s and lasts 0.27 s is still under way.
    driver.advance(0.15);
    double midway = shown.layer().presentation().opacity;
    EXPECT_GT(midway, 0);
    EXPECT_LT(midway, 1);
    // 0.44 s in, past the end at 0.37 s: the width drops to 0 only once the bar is invisible, so
    // it is not seen to shrink.
    driver.advance(0.2);
    EXPECT_EQ(shown.alpha(), 0);
    EXPECT_EQ(shown.frame().size.width, 0);

    bar->setProgress(0, true); // the next load: width 0 at once, fading back in
    EXPECT_EQ(shown.frame().size.width, 0);
    driver.advance(0.1);
    EXPECT_LT(shown.layer().presentation().opacity, 1);
    // 0.4 s in all, more than the 0.27 s the fade-in takes.
    driver.advance(0.3);
    EXPECT_EQ(shown.alpha(), 1);
}

} // namespace
