/*
 * Checks a web view and its HTML parser end to end: pages from files, strings, raw bytes or a fake
 * network go in, and the delegate calls, title, text, links and history that come out are
 * compared. The parser tests call free functions directly. The view tests share a fixture whose
 * recorder turns delegate callbacks into a list of strings, so one comparison covers both which
 * calls came and their order. Loads run on later turns of the main loop, so a test starts a load,
 * settles the loop and only then looks. The network loader is static and shared by web views, so
 * tests that need answers replace it and the fixture clears it afterwards.
 */
#include <iconv.h>

#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/HtmlDocument.h"
#include "platform/ui/Label.h"
#include "platform/ui/PickerPane.h"
#include "platform/ui/WebView.h"
#include "tests/ui_ctl/ControllerFixture.h"

using namespace ui;
using Strings = std::vector<std::string>;

namespace {

// Records the four calls as "should <type> <url>", "start", "finish" and "fail <code>".
struct WebRecorder : WebViewDelegate {
    // Filled in call order and never cleared here; a test clears it before the step it wants to
    // look at alone.
    Strings calls;
    // Part of a URL that makes the next question be answered with no. Empty refuses nothing, which
    // is the state a test starts in.
    std::string refuseContaining;
    std::string readyStateAtStart;
    // The call is recorded before the answer is worked out, so a refused load still leaves its
    // "should" entry. The number is the raw enum value: the tests see 5 for loads started from
    // code, 0 for a tapped link, 2 for going back and 3 for a reload.
    bool shouldStartLoad(WebView&, const WebRequest& request, WebNavigationType type) override {
        calls.push_back("should " + std::to_string(static_cast<int>(type)) + " " + request.absoluteString());
        return refuseContaining.empty() || request.absoluteString().find(refuseContaining) == std::string::npos;
    }
    // Runs a script from inside the callback, so the view has to answer scripts while it is still
    // in the middle of starting a load.
    void didStartLoad(WebView& web) override {
        calls.push_back("start");
        readyStateAtStart = web.evaluateScript("document.readyState");
    }
    void didFinishLoad(WebView&) override { calls.push_back("finish"); }
    void didFailLoad(WebView&, const fnd::Error& error) override {
        calls.push_back("fail " + std::to_string(error.code));
    }
};

// Makes GB2312 input from readable UTF-8 literals, so tests can feed the decoder real multi-byte
// data. Characters outside GB2312 must not be passed in, since the result of the conversion is not
// looked at.
std::string toGb2312(const std::string& utf8) {
    iconv_t cd = iconv_open("GB2312", "UTF-8");
    // iconv wants a writable input pointer, hence the copy. The output is ample: a Chinese
    // character takes three bytes in UTF-8 and two in GB2312, and ASCII takes one in both.
    std::string in = utf8, out(utf8.size() * 2 + 16, '\0');
    char* inPtr = in.data();
    char* outPtr = out.data();
    size_t inLeft = in.size(), outLeft = out.size();
    iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    // iconv lowers outLeft by what it wrote, so the difference is the length produced; without
    // this the string would keep its padding of zero bytes.
    out.resize(out.size() - outLeft);
    return out;
}

// Passes the string on byte for byte with no conversion, so it also serves for text that is not
// UTF-8.
fnd::Data bytes(const std::string& s) {
    return fnd::Data(s.begin(), s.end());
}

// Gives a test one web view in the window, a recorder as its delegate, an offline network and a
// temporary folder for pages.
class WebViewTest : public uitest::ControllerFixture {
protected:
    // The base class goes first because the window used below comes from it.
    void SetUp() override {
        ControllerFixture::SetUp();
        web = WebView::make(window->bounds());
        window->addSubview(web);
        recorder = std::make_shared<WebRecorder>();
        web->setDelegate(recorder);
        // Nothing here leaves the machine: network pages fail unless a test answers them.
        WebView::setNetworkLoader([](const WebRequest& request, WebView::Completion completion) {
            // The answer is given before the loader returns, so the view must cope with a fetch
            // that is over before it holds anything to cancel it with.
            completion(fnd::Error::make(kWebViewErrorDomain, static_cast<int>(WebViewError::NotConnected), "offline")
                           .withInfo("url", request.absoluteString()));
            return WebView::CancelFetch {};
        });
    }
    // Clearing the loader matters: tests install lambdas that capture their own local variables by
    // reference, and those are gone once the test body returns.
    void TearDown() override {
        WebView::setNetworkLoader({});
        web->removeFromSuperview();
        ControllerFixture::TearDown();
    }
    // Writes a page into the test's folder and returns its file URL. Pages written under the same
    // folder can link to each other by bare name, as "second.html" does.
    std::string page(const std::string& name, const std::string& html) {
        std::string path = dir.file(name);
        fwtest::writeFile(path, html);
        return "file://" + path;
    }

    fwtest::TempDir dir;
    std::shared_ptr<WebView> web;
    std::shared_ptr<WebRecorder> recorder;
};

} // namespace

TEST(HtmlDocumentTest, ShowsTitleTextAndLinksOfAnyMarkup) {
    struct Case {
        const char* html;
        const char* title;
        const char* text;
    };
    // Beyond plain tags, the cases fix these rules: script, style and comment content is left out,
    // runs of white space shrink to one space except inside pre, an unknown reference or lone "&"
    // stays as written, and a tag cut off by the end of input is dropped with the space before it.
    // The decimal 20320 is hex 4F60, so both number forms are covered.
    const Case cases[] = {
        { "<html><head><title> 用户 &amp; 协议 </title><style>p{color:red}</style></head>"
          "<body><p>第一条</p><p>第二&nbsp;条 &lt;b&gt;</p><script>var x = '<p>';</script></body></html>",
          "用户 & 协议", "第一条\n第二 条 <b>" },
        { "a<br>b<br/>c", "", "a\nb\nc" },
        { "<div>  lots   of\n\n white\tspace  </div>", "", "lots of white space" },
        { "<pre>line 1\n  line 2</pre>after", "", "line 1\n  line 2\nafter" },
        { "<!-- <p>hidden</p> -->shown &#20320;&#x597D; &unknown; & 1 < 2", "", "shown 你好 &unknown; & 1 < 2" },
        { "<ul><li>一</li><li>二</li></ul>", "", "一\n二" },
        { "<p>cut off <b", "", "cut off" },
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.html);
        HtmlDocument doc = HtmlDocument::parse(tc.html);
        EXPECT_EQ(doc.title, tc.title);
        EXPECT_EQ(doc.text, tc.text);
    }
    // Four rules in one input: an anchor without href is no link, tags inside a link add only
    // their text, references in href values are decoded, and an anchor never closed still counts.
    // The href stays relative and the base is reported separately, so joining them is left to the
    // caller.
    HtmlDocument links = HtmlDocument::parse("<base href=\"http://h/dir/\"><a href='a.html'>第 <b>一</b></a>"
                                             "<a name=x>no link</a><a href=\"b.html?x=1&amp;y=2\">二");
    ASSERT_EQ(links.links.size(), 2u);
    EXPECT_EQ(links.links[0].text, "第 一");
    EXPECT_EQ(links.links[0].href, "a.html");
    EXPECT_EQ(links.links[1].href, "b.html?x=1&y=2");
    EXPECT_EQ(links.links[1].text, "二");
    EXPECT_EQ(links.baseHref, "http://h/dir/");
}

// The largest page the loader accepts, all "&": each one used to send the decoder to the
// end of the page for a ";", minutes of work; read in one pass it takes milliseconds, so
// this test finishes far inside its time-out only while the decoding stays linear.
TEST(HtmlDocumentTest, ReferencesAreDecodedInOnePassOverTheLargestPage) {
    const size_t size = 8 * 1024 * 1024;
    const std::string patterns[] = { "&", "&#", "&amp", "&#x4F60" };
    for (const auto& pattern : patterns) {
        SCOPED_TRACE(pattern);
        std::string text;
        // The loop can overshoot by part of a pattern: seven-character "&#x4F60" ends 3 bytes past
        // 8 MiB, which the extra room covers.
        text.reserve(size + pattern.size());
        while (text.size() < size) {
            text += pattern;
        }
        EXPECT_EQ(decodeHtmlEntities(text), text) << "nothing here is a whole reference";
    }
    // Now through the whole parser, with a single real reference at the very end. The lone
    // ampersands are kept and "&lt;" shrinks from four characters to one, hence size + 1.
    std::string page(size, '&');
    page += "&lt;";
    HtmlDocument doc = HtmlDocument::parse(page);
    EXPECT_EQ(doc.text.size(), size + 1);
    EXPECT_EQ(doc.text.back(), '<');
    // The reach of a reference is unchanged: at most eleven characters before its ";".
    EXPECT_EQ(decodeHtmlEntities("&#x00004F60; &#x0000004F60;"), "你 &#x0000004F60;");
}

TEST(HtmlDocumentTest, DecodesNamedCharsets) {
    const std::string text = "用户协议：你好，世界";
    auto decoded = decodeToUtf8(bytes(toGb2312(text)), "gb2312");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, text);
    // GBK extends GB2312, so the same bytes must give the same text under either name.
    EXPECT_EQ(decodeToUtf8(bytes(toGb2312(text)), "GBK"), text);
    // C4 E3 is one whole character and FF can start none. The literal is split before "a" because
    // a hex escape would otherwise take that letter as another digit.
    EXPECT_EQ(decodeToUtf8(bytes("\xC4\xE3\xFF"
                                 "a"),
                           "gb2312"),
              "你\xEF\xBF\xBD"
              "a")
        << "a bad byte is U+FFFD";
    EXPECT_EQ(decodeToUtf8(bytes("caf\xE9"), "iso-8859-1"), "café");
    EXPECT_FALSE(decodeToUtf8(bytes("x"), "no-such-charset").has_value());
    // The name comes back in lower case whatever the page wrote, and tag and attribute names are
    // matched without regard to case.
    EXPECT_EQ(declaredCharset(bytes("<html><META http-equiv=\"Content-Type\" content=\"text/html; charset=GB2312\">")),
              "gb2312");
    EXPECT_EQ(declaredCharset(bytes("<meta charset='utf-8'>")), "utf-8");
    // The word counts only inside a meta tag, not in the page's text.
    EXPECT_FALSE(declaredCharset(bytes("<p>charset=x</p>")).has_value());
}

TEST_F(WebViewTest, AFilePageLoadsWithTheFourCallsInOrder) {
    const std::string url = page("index.html", "<html><head><title>活动详情</title></head>"
                                               "<body><h1>赚流量</h1><p>每日签到 &gt; 领岚币</p></body></html>");
    // This view is never added to the window, so loading must not depend on being on screen.
    auto late = WebView::make({ 0, 0, 375, 600 });
    late->loadRequest(*WebRequest::make(url));
    late->setDelegate(recorder); // set after the call, as screens do: it still hears all
    EXPECT_TRUE(recorder->calls.empty()) << "loads start on a later turn of the main loop";
    // Before the load has begun there is no document, and the script gives an empty string, not an
    // error.
    EXPECT_EQ(late->evaluateScript("document.readyState"), "");
    // A load passes through more than one stage on the main loop, so it is settled twice before
    // the result is read.
    driver.settle();
    driver.settle();
    EXPECT_EQ(recorder->calls, (Strings { "should 5 " + url, "start", "finish" }));
    EXPECT_EQ(recorder->readyStateAtStart, "loading");
    EXPECT_EQ(late->evaluateScript("document.readyState"), "complete");
    // Spaces around the script and a closing semicolon must not matter.
    EXPECT_EQ(late->evaluateScript(" document.title; "), "活动详情");
    EXPECT_EQ(late->evaluateScript("navigator.userAgent"), WebView::defaultUserAgent());
    EXPECT_NE(WebView::defaultUserAgent().find("AppleWebKit"), std::string::npos);
    EXPECT_EQ(late->evaluateScript("window.addEventListener('load', function() {}, false);"), "");
    EXPECT_EQ(late->pageTitle(), "活动详情");
    EXPECT_EQ(late->pageText(), "赚流量\n每日签到 > 领岚币");
    EXPECT_EQ(late->request()->absoluteString(), url);
}

TEST_F(WebViewTest, RefusedMissingAndUnreachablePages) {
    recorder->refuseContaining = "iosjump";
    // A refusal ends the load at the question: no start, no failure, and no request left behind.
    web->loadRequest(*WebRequest::make("http://example.com/iosjump?id=1"));
    driver.settle();
    EXPECT_EQ(recorder->calls, (Strings { "should 5 http://example.com/iosjump?id=1" }));
    EXPECT_FALSE(web->isLoading());
    EXPECT_FALSE(web->request().has_value());

    recorder->calls.clear();
    // A missing file is found out only after the load has started, so "start" comes before the
    // failure with -1100.
    web->loadRequest(*WebRequest::make("file://" + dir.file("missing.html")));
    driver.settle();
    driver.settle();
    EXPECT_EQ(recorder->calls, (Strings { "should 5 file://" + dir.file("missing.html"), "start", "fail -1100" }));
    EXPECT_FALSE(web->request().has_value()) << "a failed load leaves nothing shown";
}

TEST_F(WebViewTest, LinksAndTheBackHistory) {
    const std::string third = page("third.html", "<title>三</title>end");
    const std::string second = page("second.html", "<title>二</title><a href=\"third.html\">下一页</a>"
                                                   "<a href=\"#top\">顶部</a>");
    const std::string first = page("first.html", "<title>一</title><a href=\"second.html\">下一页</a>");
    // The first page has nothing behind it; history grows from the two links followed next.
    web->loadRequest(*WebRequest::make(first));
    driver.settle();
    driver.settle();
    EXPECT_FALSE(web->canGoBack());

    ASSERT_TRUE(driver.tapLink(*web, "下一页")) << driver.lastError();
    driver.settle();
    EXPECT_EQ(web->pageTitle(), "二");
    ASSERT_TRUE(driver.tapLink(*web, "下一页"));
    driver.settle();
    EXPECT_EQ(web->pageTitle(), "三");
    EXPECT_FALSE(driver.tapLink(*web, "没有"));

    recorder->calls.clear();
    ASSERT_TRUE(web->canGoBack());
    web->goBack();
    driver.settle();
    driver.settle();
    // Going back is a real load with its own question, and the page left behind becomes the one
    // ahead.
    EXPECT_EQ(recorder->calls, (Strings { "should 2 " + second, "start", "finish" }));
    EXPECT_EQ(web->pageTitle(), "二");
    EXPECT_TRUE(web->canGoForward());

    // A jump within the page asks, then moves only the address.
    recorder->calls.clear();
    // No settling here: a jump within the page is complete when the tap returns.
    ASSERT_TRUE(driver.tapLink(*web, "顶部"));
    EXPECT_EQ(recorder->calls, (Strings { "should 0 " + second + "#top" }));
    EXPECT_EQ(web->request()->absoluteString(), second + "#top");

    // One step back from "#top" lands on the first page, so the jump added no history entry of its
    // own.
    web->goBack();
    driver.settle();
    driver.settle();
    EXPECT_EQ(web->pageTitle(), "一");
    EXPECT_FALSE(web->canGoBack());
    web->goForward();
    driver.settle();
    driver.settle();
    EXPECT_EQ(web->pageTitle(), "二");

    // Following a link drops the pages ahead.
    recorder->calls.clear();
    // The history is now first, second, third with the second shown. Tapping the link replaces
    // what lay ahead with the newly loaded page, so there is nothing left to go forward to.
    ASSERT_TRUE(driver.tapLink(*web, "下一页"));
    driver.settle();
    EXPECT_EQ(recorder->calls, (Strings { "should 0 " + third, "start", "finish" }));
    EXPECT_FALSE(web->canGoForward());
}

// A finger on a link's text follows it; the text around it takes no tap.
TEST_F(WebViewTest, ATapOnALinksTextFollowsIt) {
    const std::string second = page("second.html", "<title>二</title>end");
    const std::string third = page("third.html", "<title>三</title>end");
    const std::string first =
        page("first.html", "<title>一</title><p>请先阅读 <a href=\"second.html\">下一页</a> 的内容。</p>"
                           "<p>" +
                               std::string(300, 'x') + " <a href=\"third.html\">另一页</a></p>");
    web->loadRequest(*WebRequest::make(first));
    driver.settle();
    ASSERT_EQ(web->pageTitle(), "一");

    auto next = driver.findByText("下一页");
    auto other = driver.findByText("另一页");
    ASSERT_TRUE(next && other);
    EXPECT_EQ(next->typeName(), "WebLink");
    // A null target gives both frames in one shared coordinate space, the one tapAt is given
    // below, so they can be compared and tapped.
    Rect nextFrame = next->convertRect(next->bounds(), nullptr);
    Rect otherFrame = other->convertRect(other->bounds(), nullptr);
    EXPECT_GT(nextFrame.x(), 40.0) << "the link stands after the words before it";
    EXPECT_GT(otherFrame.y(), nextFrame.maxY()) << "a link further down the page stands lower";
    EXPECT_GE(nextFrame.height(), 15.0);

    recorder->calls.clear();
    // The link was just shown to start beyond x = 40, so x = 12 at the link's height falls on the
    // words before it. The tap is delivered but asks for no load.
    ASSERT_TRUE(driver.tapAt({ 12, nextFrame.midY() })); // on "请先阅读", before the link
    EXPECT_TRUE(recorder->calls.empty());
    ASSERT_TRUE(driver.tap(*next)) << driver.lastError();
    driver.settle();
    EXPECT_EQ(recorder->calls, (Strings { "should 0 " + second, "start", "finish" }));
    EXPECT_EQ(web->pageTitle(), "二");
    EXPECT_FALSE(driver.findByText("下一页")) << "the links of the page left go with it";

    web->goBack();
    driver.settle();
    // The link is looked up again since going back rebuilds the page; the view found earlier
    // belonged to the page that was left.
    ASSERT_TRUE(driver.tap(*driver.findByText("另一页"))) << driver.lastError();
    driver.settle();
    EXPECT_EQ(web->pageTitle(), "三");
}

TEST_F(WebViewTest, HtmlStringsAndGb2312DataLoadAsTheirBaseAddress) {
    // The base address is what the delegate hears and what links resolve against: "/page" starts
    // at the root of the host, so "/x/" is dropped.
    web->loadHtmlString("<title>Hi</title><a href=\"/page\">go</a>", fnd::Url::parse("http://h.example/x/"));
    driver.settle();
    driver.settle();
    EXPECT_EQ(recorder->calls, (Strings { "should 5 http://h.example/x/", "start", "finish" }));
    EXPECT_EQ(web->pageTitle(), "Hi");
    recorder->calls.clear();
    driver.tapLink(*web, "go");
    driver.settle();
    // Only the first call is compared, because the fixture's offline loader makes this load fail
    // and adds further calls.
    EXPECT_EQ(recorder->calls.front(), "should 0 http://h.example/page");

    recorder->calls.clear();
    const std::string agreement = toGb2312("<html><head><title>流量沐栖用户协议</title></head>"
                                           "<body><p>第一条&nbsp;总则</p></body></html>");
    // With no base address the load is announced as about:blank.
    web->loadData(bytes(agreement), "text/html", "gb2312", std::nullopt);
    driver.settle();
    driver.settle();
    EXPECT_EQ(recorder->calls, (Strings { "should 5 about:blank", "start", "finish" }));
    EXPECT_EQ(web->pageTitle(), "流量沐栖用户协议");
    EXPECT_EQ(web->pageText(), "第一条 总则");

    // Without a named encoding the page's own <meta> charset decides.
    const std::string declared = "<meta charset=\"gbk\"><title>" + toGb2312("常见问题") + "</title>";
    web->loadData(bytes(declared), "text/html", "", std::nullopt);
    driver.settle();
    driver.settle();
    EXPECT_EQ(web->pageTitle(), "常见问题");
}

TEST_F(WebViewTest, NetworkPagesGoThroughTheLoaderAndANewLoadCancelsARunningOne) {
    std::vector<std::string> asked;
    // Holding the completions keeps fetches open, so the test decides when and in what order they
    // are answered.
    std::vector<WebView::Completion> pending;
    Strings cancelled;
    WebView::setNetworkLoader([&](const WebRequest& request, WebView::Completion completion) {
        asked.push_back(request.absoluteString());
        pending.push_back(std::move(completion));
        // The returned function is the only trace of a cancellation. It owns a copy of the URL, as
        // the request may be gone by the time it runs.
        return [&cancelled, url = request.absoluteString()] { cancelled.push_back(url); };
    });
    web->loadRequest(*WebRequest::make("http://a.example/"));
    driver.settle();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_TRUE(web->isLoading());

    web->loadRequest(*WebRequest::make("https://b.example/"));
    driver.settle();
    // The new load is asked about before the running one is given up: "fail -999" for the first
    // page stands between the second "should" and its "start".
    EXPECT_EQ(recorder->calls,
              (Strings { "should 5 http://a.example/", "start", "should 5 https://b.example/", "fail -999", "start" }));
    EXPECT_EQ(cancelled, (Strings { "http://a.example/" })) << "the running fetch is stopped";
    WebResponse stale;
    stale.body = bytes("<title>A</title>");
    // The late answer is delivered first, so if it were accepted, its title would be on show or a
    // second "finish" would follow.
    pending[0](stale);
    WebResponse fresh;
    fresh.body = bytes("<title>B</title>");
    fresh.textEncodingName = "utf-8";
    pending[1](fresh);
    driver.settle();
    EXPECT_EQ(recorder->calls.back(), "finish");
    EXPECT_EQ(web->pageTitle(), "B") << "the answer of the cancelled load is dropped";
    EXPECT_EQ(asked, (Strings { "http://a.example/", "https://b.example/" }));

    recorder->calls.clear();
    // The reload goes to the loader again, which is why a third completion is expected although
    // the address was fetched before.
    web->reload();
    driver.settle();
    ASSERT_EQ(pending.size(), 3u);
    pending[2](fnd::Error::make(kWebViewErrorDomain, static_cast<int>(WebViewError::NotConnected), "offline"));
    driver.settle();
    EXPECT_EQ(recorder->calls, (Strings { "should 3 https://b.example/", "start", "fail -1009" }));
    EXPECT_EQ(web->pageTitle(), "B") << "a failed load keeps the page shown";
    EXPECT_EQ(web->request()->absoluteString(), "https://b.example/");

    // Stopping, and the web view going away, stop the fetch as well.
    web->loadRequest(*WebRequest::make("http://c.example/"));
    driver.settle();
    web->stopLoading();
    // No delegate is set, so the load must go ahead without anyone to ask.
    auto other = WebView::make();
    other->loadRequest(*WebRequest::make("http://d.example/"));
    driver.settle();
    ASSERT_TRUE(other->isLoading());
    // This drops the test's only pointer to the view. The list is compared with no settling in
    // between, so the fetch has to be cancelled at once.
    other.reset();
    EXPECT_EQ(cancelled, (Strings { "http://a.example/", "http://c.example/", "http://d.example/" }));
    // The five are a, b, b again from the reload, c and d. Both fetches of b were answered, so
    // just a, c and d appear as cancelled.
    EXPECT_EQ(pending.size(), 5u) << "a finished fetch is not cancelled";
}

// A large page is decoded and parsed off the main loop: what the loop was given after the
// page arrived runs before the page is shown, and a load stopped meanwhile shows nothing.
TEST_F(WebViewTest, ALargePageIsMadeWhileTheMainLoopGoesOn) {
    std::vector<WebView::Completion> pending;
    WebView::setNetworkLoader([&](const WebRequest&, WebView::Completion completion) {
        pending.push_back(std::move(completion));
        return WebView::CancelFetch {};
    });
    WebResponse big;
    big.textEncodingName = "utf-8";
    // The comment makes the body over 1 MiB without adding to the text, so the page text is still
    // just "end".
    big.body = bytes("<title>Big</title><!--" + std::string(1024 * 1024, 'x') + "--><p>end</p>");
    // The stopped pass has to come first: a failed load keeps the page already shown, so after a
    // finished pass the title would be "Big" and not empty.
    for (bool stopMeanwhile : { true, false }) {
        SCOPED_TRACE(stopMeanwhile);
        recorder->calls.clear();
        web->loadRequest(*WebRequest::make("http://big.example/"));
        driver.settle();
        ASSERT_FALSE(pending.empty());
        pending.back()(big);
        // Posted after the answer was delivered, and recorded in the same list as the delegate
        // calls, so its place before "finish" or "fail -999" shows that the loop was not held up
        // by the parsing.
        fnd::RunLoop::main().post([&] {
            recorder->calls.push_back("meanwhile");
            if (stopMeanwhile) {
                web->stopLoading();
            }
        });
        // Settling the loop is not enough on its own, since the work is done elsewhere; this waits
        // until the view says the load is over.
        ASSERT_TRUE(fwtest::runMainUntil([&] { return !web->isLoading(); }));
        driver.settle();
        if (stopMeanwhile) {
            EXPECT_EQ(recorder->calls, (Strings { "should 5 http://big.example/", "start", "meanwhile", "fail -999" }));
            EXPECT_EQ(web->pageTitle(), "");
        } else {
            EXPECT_EQ(recorder->calls, (Strings { "should 5 http://big.example/", "start", "meanwhile", "finish" }));
            EXPECT_EQ(web->pageTitle(), "Big");
            EXPECT_EQ(web->pageText(), "end");
        }
    }
}

// The text layout tries every split of a run it cannot break: a page of 4 MiB of "&"
// took more than a minute to lay out. The view shows a bounded, breakable part of it.
TEST_F(WebViewTest, AHugeUnbrokenPageIsLaidOutInBoundedTime) {
    const std::string text(4 * 1024 * 1024, '&');
    web->loadHtmlString(text, std::nullopt);
    ASSERT_TRUE(fwtest::runMainUntil([&] { return !recorder->calls.empty() && recorder->calls.back() == "finish"; }));
    driver.settle();
    // The limit applies to what is laid out, not to the data: the page text is still returned
    // whole.
    EXPECT_EQ(web->pageText(), text);
    // Reaches into the view tree by position: the pane is the web view's first child and the text
    // label the second child of its content. Changing that order breaks the lookup, and the casts
    // then give null.
    auto pane = std::dynamic_pointer_cast<PickerPane>(web->subviews().at(0));
    ASSERT_TRUE(pane);
    auto label = std::dynamic_pointer_cast<Label>(pane->contentView().subviews().at(1));
    ASSERT_TRUE(label);
    // The bound is 67,584 bytes, about one sixty-second of the 4,194,304 in the page.
    EXPECT_LE(label->text().size(), 66 * 1024u);
    // No run of 65 means at most 64 characters stand together without a break, which keeps the
    // layout's search for a split short.
    EXPECT_EQ(label->text().find(std::string(65, '&')), std::string::npos);
    EXPECT_GT(label->frame().height(), 100.0);
}

TEST_F(WebViewTest, OnlyPagesAreShown) {
    struct Case {
        const char* name;
        int status;
        const char* mimeType;
        std::string body;
        const char* outcome;
    };
    // The type decides first: an image is refused whatever its status. For a page the body
    // outweighs the status, so a 404 with content is shown and a 500 with none fails with -1011.
    const Case cases[] = {
        { "html", 200, "text/html", "<title>页</title>", "finish" },
        { "xhtml", 200, "application/xhtml+xml", "<title>页</title>", "finish" },
        { "text", 200, "text/plain", "纯文本", "finish" },
        { "image", 200, "image/png", "\x89PNG\r\n", "fail 100" },
        { "error page", 404, "text/html", "<title>找不到页面</title>", "finish" },
        { "empty error", 500, "text/html", "", "fail -1011" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebView::setNetworkLoader([&c](const WebRequest&, WebView::Completion completion) {
            WebResponse response;
            response.statusCode = c.status;
            response.mimeType = c.mimeType;
            response.body = bytes(c.body);
            completion(response);
            return WebView::CancelFetch {};
        });
        // A new view per case, because a page shown by an earlier one would stay after a failure
        // and look like a success.
        auto view = WebView::make();
        view->setDelegate(recorder);
        recorder->calls.clear();
        view->loadRequest(*WebRequest::make("http://a.example/"));
        driver.settle();
        driver.settle();
        EXPECT_EQ(recorder->calls.back(), c.outcome);
        const bool shown = std::string(c.outcome) == "finish";
        EXPECT_EQ(view->request().has_value(), shown) << "a refused body shows nothing";
        // The title is not part of the page text, so a page with only a title has no text. A page
        // counts as shown if either one is present, and after a failure both must be empty.
        EXPECT_EQ(view->pageText().empty() && view->pageTitle().empty(), !shown);
    }
}

TEST_F(WebViewTest, LinksToOtherSchemesGoToTheSystemOrFail) {
    web->loadHtmlString("<a href=\"tel://4008001234\">拨打</a><a href=\"weird:thing\">怪</a>", std::nullopt);
    driver.settle();
    driver.settle();
    recorder->calls.clear();
    // The delegate is asked first, then the address is handed to the application. No load starts,
    // so neither "start" nor a failure follows, and it all happens within the tap.
    driver.tapLink(*web, "拨打");
    EXPECT_EQ(recorder->calls, (Strings { "should 0 tel://4008001234" }));
    EXPECT_EQ(Application::shared().openedURLs(), (Strings { "tel://4008001234" }));
    recorder->calls.clear();
    // A scheme that nothing handles fails with -1002, also without a "start".
    driver.tapLink(*web, "怪");
    EXPECT_EQ(recorder->calls, (Strings { "should 0 weird:thing", "fail -1002" }));
}

TEST_F(WebViewTest, NetworkPagesCannotOpenLocalFiles) {
    const std::string secret = page("secret.html", "<title>secret</title>");
    WebView::setNetworkLoader([&](const WebRequest&, WebView::Completion completion) {
        WebResponse response;
        response.body = bytes("<title>remote</title><a href=\"" + secret + "\">local</a>");
        completion(response);
        return WebView::CancelFetch {};
    });
    web->loadRequest(*WebRequest::make("http://a.example/"));
    driver.settle();
    driver.settle();
    ASSERT_EQ(web->pageTitle(), "remote");
    recorder->calls.clear();
    // The recorder refuses nothing here, so the delegate has agreed to the link and the block
    // comes from the web view itself.
    ASSERT_TRUE(driver.tapLink(*web, "local"));
    driver.settle();
    // The failure arrives with no "start" in between, so the file's load never began, and the
    // remote page stays on show.
    EXPECT_EQ(recorder->calls, (Strings { "should 0 " + secret, "fail -1102" }));
    EXPECT_EQ(web->pageTitle(), "remote");
}
