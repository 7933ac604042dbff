/*
 * Loads pages over real HTTP from a local server into a web view and checks three sides of each
 * load: what the view shows, what its delegate is told and what the server was asked. A test
 * starts a load, runs the main loop until the recorder holds an ending, and compares the last
 * recorded call as text. The server answers on its own threads, so its notes are kept under a
 * mutex. Cookies and the network loader are shared beyond a single web view, so the fixture puts
 * them back between tests. Stalled and unreachable servers are played by a raw server instead of
 * the page server.
 */
#include "platform/ui/WebPageLoader.h"

#include "platform/network/CookieStorage.h"
#include "platform/network/HttpStream.h"
#include "platform/network/TextEncoding.h"
#include "platform/ui/WebView.h"
#include "tests/support/RawServer.h"
#include "tests/ui_ctl/ControllerFixture.h"

#include <httplib.h>

#include <mutex>
#include <stdexcept>
#include <thread>

using namespace ui;
using Strings = std::vector<std::string>;

namespace {

// Records the calls as "start", "finish" and "fail <code>".
struct LoadRecorder : WebViewDelegate {
    Strings calls;
    void didStartLoad(WebView&) override { calls.push_back("start"); }
    void didFinishLoad(WebView&) override { calls.push_back("finish"); }
    void didFailLoad(WebView&, const fnd::Error& error) override {
        calls.push_back("fail " + std::to_string(error.code));
    }
    // A lone "start" does not count as an ending, so a wait goes on through the load. The empty
    // check comes first because back() on an empty vector is undefined.
    bool ended() const { return !calls.empty() && calls.back() != "start"; }
};

std::string gb2312(const std::string& utf8) {
    auto bytes = pnet::TextEncoding::fromIanaCharsetName("gb2312")->encode(utf8);
    return std::string(bytes->begin(), bytes->end());
}

// A page server on 127.0.0.1, port 0, that remembers the headers of what it served.
class PageServer {
public:
    PageServer() {
        page("/page", "<html><head><title>活动详情</title></head><body><p>每日签到 领岚币</p>"
                      "<a href=\"/second\">下一页</a></body></html>");
        page("/second", "<title>第二页</title>");
        // Here the header alone names the charset; the page has no meta tag to fall back on.
        m_server.Get("/gb", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(gb2312("<title>流量沐栖用户协议</title><p>第一条 总则</p>"),
                                 "text/html; charset=GB2312");
        });
        // The reverse case: the header's charset does not exist and the meta tag says gbk. GBK
        // extends GB2312, so the title's GB2312 bytes read the same under it.
        m_server.Get("/gb-meta", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<meta charset=\"gbk\"><title>" + gb2312("常见问题") + "</title>",
                                 "text/html; charset=no-such-charset");
        });
        // The target lies in another directory on purpose: its link "next.html" gives
        // /new/dir/next.html from the final address, but /next.html from /old, which has no route.
        m_server.Get("/old", [](const httplib::Request&, httplib::Response& response) {
            response.status = 302;
            response.set_header("Location", "/new/dir/page.html");
        });
        page("/new/dir/page.html", "<title>新页</title><a href=\"next.html\">下一页</a>");
        page("/new/dir/next.html", "<title>再下一页</title>");
        // Points at itself, so the load can end only when the client gives up following.
        m_server.Get("/loop", [](const httplib::Request&, httplib::Response& response) {
            response.status = 301;
            response.set_header("Location", "/loop");
        });
        m_server.Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
            response.status = 302;
            response.set_header("Location", "file:///etc/passwd");
        });
        m_server.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("<title>找不到页面</title><p>请返回首页</p>", "text/html");
        });
        m_server.Get("/empty-404", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
        m_server.Get("/login", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Set-Cookie", "session=abc123; Path=/; HttpOnly");
            response.set_content("<title>已登录</title>", "text/html");
        });
        // Echoes the Cookie header into the page, so a test can read from the page text what was
        // sent.
        m_server.Get("/account", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content("<title>账户</title><p>cookie=" + request.get_header_value("Cookie") + "</p>",
                                 "text/html");
        });
        m_server.Get("/image", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string("\x89PNG\r\n\x1a\n", 8), "image/png");
        });
        // Sent with its length in the header: 2000 bytes of text and 7 of tags make 2007, so the
        // excess is known before the body arrives.
        m_server.Get("/big", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<p>" + std::string(2000, 'x') + "</p>", "text/html");
        });
        // Chunked answers carry no total length. The four pieces of 500 add up to 2000 bytes, and
        // a cap of 1000 is passed only when the third arrives.
        m_server.Get("/big-chunked", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/html", [](size_t, httplib::DataSink& sink) {
                std::string piece(500, 'y');
                for (int i = 0; i < 4; ++i) {
                    sink.write(piece.data(), piece.size());
                }
                // Marks the end of the body; without it httplib would call the provider again for
                // more data.
                sink.done();
                return true;
            });
        });
        // Noted before the answer goes out, so a test that saw the answer sees the note.
        m_server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
            std::lock_guard lock(m_mutex);
            m_paths.push_back(request.path);
            m_agents.push_back(request.get_header_value("User-Agent"));
            // Unhandled passes the request on to the routes above; Handled would end it here
            // without a page.
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // Binding is done on the constructing thread, so url() has its port once the constructor
        // returns; the new thread only accepts.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        // Unbound, its thread would end at once, and the wait below would never end.
        if (m_port < 0) {
            throw std::runtime_error("PageServer: cannot listen on 127.0.0.1");
        }
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Stopping a server that has not begun to accept would leave its thread accepting.
        while (!m_server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~PageServer() {
        // stop() makes listen_after_bind() return, which lets the join end. The join must come
        // before the members go, as the thread uses m_server, and destroying a joinable
        // std::thread terminates the program.
        m_server.stop();
        m_thread.join();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    Strings paths() const {
        // The list is copied while locked, since a server thread may be appending to it.
        std::lock_guard lock(m_mutex);
        return m_paths;
    }
    Strings agents() const {
        std::lock_guard lock(m_mutex);
        return m_agents;
    }

private:
    void page(const std::string& path, const std::string& html) {
        // The page is captured by value because the handler runs long after the reference passed
        // in may be gone.
        m_server.Get(path, [html](const httplib::Request&, httplib::Response& response) {
            response.set_content(html, "text/html; charset=utf-8");
        });
    }

    httplib::Server m_server;
    int m_port { 0 };
    std::thread m_thread;
    mutable std::mutex m_mutex; // guards the fields below
    Strings m_paths;
    Strings m_agents;
};

// Gives each test a fresh server, view and recorder, as gtest builds a new fixture object for
// every test. The server is declared first and so destroyed last, after the fixture has let go of
// the view.
class WebPageLoaderTest : public uitest::ControllerFixture {
protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        pnet::CookieStorage::shared().deleteAll();
        web = WebView::make(window->bounds());
        window->addSubview(web);
        recorder = std::make_shared<LoadRecorder>();
        web->setDelegate(recorder);
    }
    void TearDown() override {
        // The loader is set on the class, not on one view, so the one with the small cap would
        // otherwise outlive its test.
        WebView::setNetworkLoader({});
        // The stalled-server test drops the view itself, so it may be null here.
        if (web) {
            web->removeFromSuperview();
        }
        pnet::CookieStorage::shared().deleteAll();
        ControllerFixture::TearDown();
    }
    // Loads the address and runs the main loop until the load has ended; its last call.
    std::string load(const std::string& url) {
        // Without this the ending of the previous load would satisfy the wait at once and be
        // returned as this one's result.
        recorder->calls.clear();
        web->loadRequest(*WebRequest::make(url));
        return waitForEnd();
    }
    std::string waitForEnd() {
        // A wait that runs out is recorded as a failure but does not stop the test, so the list
        // may still be empty on the next line.
        EXPECT_TRUE(fwtest::runMainUntil([&] { return recorder->ended(); }));
        return recorder->calls.empty() ? std::string {} : recorder->calls.back();
    }

    PageServer server;
    std::shared_ptr<WebView> web;
    std::shared_ptr<LoadRecorder> recorder;
};

} // namespace

TEST_F(WebPageLoaderTest, APageLoadsWithItsTitleAndText) {
    EXPECT_EQ(load(server.url("/page")), "finish");
    EXPECT_EQ(recorder->calls, (Strings { "start", "finish" }));
    EXPECT_EQ(web->pageTitle(), "活动详情");
    EXPECT_EQ(web->pageText(), "每日签到 领岚币\n下一页");
    EXPECT_EQ(web->evaluateScript("document.readyState"), "complete");
    // One entry also shows that the page took a single request.
    EXPECT_EQ(server.agents(), (Strings { WebView::defaultUserAgent() }));
}

TEST_F(WebPageLoaderTest, TheResponseCharsetThenThePageDecides) {
    EXPECT_EQ(load(server.url("/gb")), "finish");
    EXPECT_EQ(web->pageTitle(), "流量沐栖用户协议");
    EXPECT_EQ(web->pageText(), "第一条 总则");
    EXPECT_EQ(load(server.url("/gb-meta")), "finish") << "an unknown charset in the header is passed over";
    EXPECT_EQ(web->pageTitle(), "常见问题");
}

TEST_F(WebPageLoaderTest, RedirectsAreFollowedAndLinksResolveAtTheFinalAddress) {
    EXPECT_EQ(load(server.url("/old")), "finish");
    EXPECT_EQ(web->pageTitle(), "新页");
    EXPECT_EQ(web->request()->absoluteString(), server.url("/new/dir/page.html"));
    // A tap starts this load, not load(), so the old calls have to be cleared by hand before it.
    recorder->calls.clear();
    ASSERT_TRUE(driver.tapLink(*web, "下一页")) << driver.lastError();
    EXPECT_EQ(waitForEnd(), "finish");
    EXPECT_EQ(web->pageTitle(), "再下一页");
    EXPECT_EQ(server.paths(), (Strings { "/old", "/new/dir/page.html", "/new/dir/next.html" }));

    EXPECT_EQ(load(server.url("/loop")), "fail -1007");
    EXPECT_EQ(load(server.url("/to-file")), "fail -1002") << "a server never sends a page to local files";
    EXPECT_EQ(web->pageTitle(), "再下一页") << "failed loads keep the page shown";
}

TEST_F(WebPageLoaderTest, ErrorStatusesShowTheServersPageAndOtherBodiesAreRefused) {
    // A "not found" page is what a browser shows, so the user sees the server's words.
    EXPECT_EQ(load(server.url("/missing")), "finish");
    EXPECT_EQ(web->pageTitle(), "找不到页面");
    // Same status as /missing but no body, so there is no page to show and the load fails.
    EXPECT_EQ(load(server.url("/empty-404")), "fail -1011");
    EXPECT_EQ(load(server.url("/image")), "fail 100");
    EXPECT_EQ(web->pageTitle(), "找不到页面");
    // Neither failed load replaced the request: it still belongs to the page on show.
    EXPECT_EQ(web->request()->absoluteString(), server.url("/missing"));
}

TEST_F(WebPageLoaderTest, PagesOverTheSizeCapFail) {
    WebPageLoader::Options options;
    options.maxPageBytes = 1000;
    WebView::setNetworkLoader(WebPageLoader::networkLoader(options));
    EXPECT_EQ(load(server.url("/big")), "fail -1103") << "by its declared length";
    EXPECT_EQ(load(server.url("/big-chunked")), "fail -1103") << "while it streams";
    // The capped loader is still in place; a page under 1000 bytes passes through it.
    EXPECT_EQ(load(server.url("/page")), "finish");
}

TEST_F(WebPageLoaderTest, ACookieSetByOnePageIsSentToTheNext) {
    EXPECT_EQ(load(server.url("/login")), "finish");
    EXPECT_EQ(load(server.url("/account")), "finish");
    // The first "cookie=" is the page's own text and the rest is the header: name and value only,
    // without Path or HttpOnly.
    EXPECT_EQ(web->pageText(), "cookie=session=abc123");
    auto stored = pnet::CookieStorage::shared().cookiesForUrl(server.url("/"));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].value, "abc123");
}

TEST_F(WebPageLoaderTest, ALinkTappedThroughTheDriverLoadsAndBackReturns) {
    EXPECT_EQ(load(server.url("/page")), "finish");
    recorder->calls.clear();
    ASSERT_TRUE(driver.tapLink(*web, "下一页")) << driver.lastError();
    EXPECT_EQ(waitForEnd(), "finish");
    EXPECT_EQ(web->pageTitle(), "第二页");
    ASSERT_TRUE(web->canGoBack());
    recorder->calls.clear();
    web->goBack();
    EXPECT_EQ(waitForEnd(), "finish");
    EXPECT_EQ(web->pageTitle(), "活动详情");
    EXPECT_TRUE(web->canGoForward());
    // The second /page shows that going back asks the server again.
    EXPECT_EQ(server.paths(), (Strings { "/page", "/second", "/page" }));
}

TEST_F(WebPageLoaderTest, AStalledServerTimesOutAndCancellingStopsTheStream) {
    fwtest::RawServer stalled([](fwtest::RawServer::Connection& connection) {
        if (connection.readRequest()) {
            connection.pause(600); // answers nothing until the server stops
        }
    });
    web->loadRequest(*WebRequest::make(stalled.url("/slow")));
    // Waits for the request to reach the server, so the clock is moved while the answer is awaited
    // and not while connecting.
    ASSERT_TRUE(fwtest::runMainUntil([&] { return stalled.requestCount() == 1 && !recorder->calls.empty(); }));
    // Still loading after 29 and failed after 31, so the time-out lies between the two.
    driver.advance(29);
    EXPECT_TRUE(web->isLoading()) << "silence under the time-out is waited out";
    driver.advance(2);
    EXPECT_EQ(recorder->calls, (Strings { "start", "fail -1001" }));
    // The transfer may end a little after the delegate is told, so its count is awaited, not read
    // once.
    EXPECT_TRUE(fwtest::runMainUntil([] { return pnet::transferStats().activeTransfers == 0; }));

    // Stopping, and the web view going away, close the stream at once.
    recorder->calls.clear();
    web->loadRequest(*WebRequest::make(stalled.url("/slow")));
    ASSERT_TRUE(fwtest::runMainUntil([&] { return stalled.requestCount() == 2; }));
    web->stopLoading();
    // No main loop runs between the two lines, so the failure must be reported before
    // stopLoading() returns.
    EXPECT_EQ(recorder->calls, (Strings { "start", "fail -999" }));
    EXPECT_TRUE(fwtest::runMainUntil([] { return pnet::transferStats().activeTransfers == 0; }));

    web->loadRequest(*WebRequest::make(stalled.url("/slow")));
    ASSERT_TRUE(fwtest::runMainUntil([&] { return stalled.requestCount() == 3; }));
    web->removeFromSuperview();
    web.reset();
    EXPECT_TRUE(fwtest::runMainUntil([] { return pnet::transferStats().activeTransfers == 0; }));
}

TEST_F(WebPageLoaderTest, AnUnreachableServerFails) {
    // The raw server only lends a port number: once the block ends it is gone and nothing listens
    // there, so the connection is refused.
    int port = 0;
    {
        fwtest::RawServer closed([](fwtest::RawServer::Connection&) {});
        port = closed.port();
    }
    EXPECT_EQ(load("http://127.0.0.1:" + std::to_string(port) + "/"), "fail -1004");
}
