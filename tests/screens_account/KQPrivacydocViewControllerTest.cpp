// The web viewer, the About and the FAQ pages.

#include "tests/screens_account/AccountFixture.h"

#include "platform/ui/ActionSheet.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewControllerRegistry.h"
#include "screens/account/KQAboutViewController.h"
#include "screens/account/KQPrivacydocViewController.h"
#include "screens/account/KQQuestionScrollViewController.h"
#include "ui/widgets/WpWebViewProgressView.h"

namespace {

// Three linked pages served from memory instead of the network.
class KQPrivacydocViewControllerTest : public fwtest::AccountFixture {
protected:
    // The loader calls the completion before it returns, so there is no fetch left to cancel and
    // the returned CancelFetch is empty. The base SetUp runs first, as in the other fixtures built
    // on it.
    void SetUp() override {
        AccountFixture::SetUp();
        ui::WebView::setNetworkLoader([](const ui::WebRequest& request, ui::WebView::Completion completion) {
            const std::string path = request.url.path();
            ui::WebResponse response;
            // The page title is its path, such as "/one", so a viewer title that came from the
            // page could be told from the fixed texts the tests expect.
            std::string html = "<html><head><title>" + path + "</title></head><body>";
            if (path == "/one" || path == "/moved") {
                html += "<a href=\"/two\">two</a> <a href=\"/iosjump/red\">red</a>";
            } else if (path == "/two") {
                html += "<a href=\"/three\">three</a> <a href=\"/broken\">broken</a>";
            }
            response.body = fnd::Data(html.begin(), html.end());
            // This address gets the same body as /one, and the response names /one as its final
            // address, which is how the viewer comes to show an address it was not given.
            if (path == "/moved") {
                response.url = fnd::Url::parse("http://pages.test/one"); // the server redirected
            } else if (path == "/broken") {
                // An error status with an empty body makes the load fail, while the links of the
                // page already shown stay usable.
                response.statusCode = 500;
                response.body = {};
            }
            completion(response);
            return ui::WebView::CancelFetch();
        });
    }
    // The loader and the class registry are static and outlive the test. Both are reset here
    // rather than in a test body, so an ASSERT that returns early cannot leave them to the next
    // test.
    void TearDown() override {
        ui::WebView::setNetworkLoader({});
        ui::ViewControllerRegistry::unregisterClass("KQRedgiftViewController");
        AccountFixture::TearDown();
    }

    // A viewer of the address pushed on a new stack, its first page loaded.
    std::shared_ptr<KQPrivacydocViewController> open(const std::string& url,
                                                     std::shared_ptr<ui::NavigationController>& stack) {
        // The viewer goes on top of a plain root controller, so the stack counts 2 while it is
        // open and 1 once it has closed. The stack is handed out because the tests count its
        // controllers after the viewer is gone.
        auto viewer = std::make_shared<KQPrivacydocViewController>();
        viewer->setUrl(url);
        stack = showInStack(std::make_shared<ui::ViewController>());
        stack->pushViewController(viewer, false);
        driver.advance(1);
        return viewer;
    }

    // Calls the action directly with a throwaway control as its sender, then advances a second so
    // that either the page step or the pop is finished when the caller looks.
    void tapBack(KQPrivacydocViewController& viewer) {
        ui::Control sender;
        viewer.backAction(sender);
        driver.advance(1);
    }
};

TEST_F(KQPrivacydocViewControllerTest, BackWalksTheHistoryThenCloses) {
    auto viewer = std::make_shared<KQPrivacydocViewController>();
    viewer->setUrl("http://pages.test/one");
    // Set last on purpose: the title expected below is still the one that goes with an address.
    viewer->setWebTitle("ignored after setUrl");
    auto stack = showInStack(std::make_shared<ui::ViewController>());
    stack->pushViewController(viewer, false);
    driver.advance(1);
    EXPECT_EQ(viewer->title(), "链接");
    EXPECT_TRUE(viewer->clocebtn()->isHidden());
    // The progress bar hangs in the navigation bar, which belongs to the stack and not to the
    // viewer's own view. It would stay behind after a pop unless the viewer removed it, which the
    // last check of this test covers.
    EXPECT_EQ(viewer->progressView()->superview(), &stack->navigationBar());
    EXPECT_EQ(viewer->webView()->convertRect(viewer->webView()->bounds(), nullptr).y(),
              stack->navigationBar().frame().maxY())
        << "the page starts below the bar";

    ASSERT_TRUE(viewer->webView()->activateLink("two"));
    driver.advance(1);
    ASSERT_TRUE(viewer->webView()->activateLink("three"));
    driver.advance(1);
    EXPECT_EQ(viewer->currentUrlStr(), "http://pages.test/three");
    // The close button appears only once there is history: hidden on /one, shown on /three.
    EXPECT_FALSE(viewer->clocebtn()->isHidden());

    tapBack(*viewer);
    EXPECT_EQ(viewer->currentUrlStr(), "http://pages.test/two");
    tapBack(*viewer);
    EXPECT_EQ(viewer->currentUrlStr(), "http://pages.test/one");
    EXPECT_EQ(stack->viewControllers().size(), 2u);
    // Two backs went from /three over /two to /one with the viewer still on the stack. Now the
    // first address is current, so this back pops: 2 controllers become 1.
    tapBack(*viewer);
    EXPECT_EQ(stack->viewControllers().size(), 1u) << "the third back closes";
    EXPECT_FALSE(viewer->progressView()->superview()) << "the bar leaves with the viewer";
}

TEST_F(KQPrivacydocViewControllerTest, BackClosesWhenNoPageIsLeftToStepBackTo) {
    std::shared_ptr<ui::NavigationController> stack;

    // A failed load makes the first page current again: back closes at once.
    auto viewer = open("http://pages.test/one", stack);
    ASSERT_TRUE(viewer->webView()->activateLink("two"));
    driver.advance(1);
    // After this failure two addresses disagree: the current one falls back to /one, while the web
    // view's request is still /two. Back goes by the current one, so it closes from /two without
    // stepping to /one.
    ASSERT_TRUE(viewer->webView()->activateLink("broken"));
    driver.advance(1);
    EXPECT_EQ(viewer->currentUrlStr(), "http://pages.test/one");
    EXPECT_EQ(viewer->webView()->request()->absoluteString(), "http://pages.test/two") << "the shown page stays";
    tapBack(*viewer);
    EXPECT_EQ(stack->viewControllers().size(), 1u);

    // The first address was redirected, so the page it shows differs from it; once back
    // there the history is empty and back closes rather than doing nothing.
    viewer = open("http://pages.test/moved", stack);
    ASSERT_TRUE(viewer->webView()->activateLink("two"));
    driver.advance(1);
    tapBack(*viewer);
    EXPECT_EQ(viewer->currentUrlStr(), "http://pages.test/one");
    EXPECT_NE(viewer->currentUrlStr(), viewer->fristUrl());
    ASSERT_FALSE(viewer->webView()->canGoBack());
    // The back above was a page step and not a pop, so the viewer must still be there for the
    // second one.
    EXPECT_EQ(stack->viewControllers().size(), 2u);
    tapBack(*viewer);
    EXPECT_EQ(stack->viewControllers().size(), 1u);
}

TEST_F(KQPrivacydocViewControllerTest, IosjumpLinksOpenTheRedEnvelopeScreenInstead) {
    // The viewer's target is found in the registry by its class name, so a plain controller
    // registered under that name is enough to see the push. TearDown takes the entry out again.
    ui::ViewControllerRegistry::registerClass<ui::ViewController>("KQRedgiftViewController");
    auto viewer = std::make_shared<KQPrivacydocViewController>();
    auto stack = showInStack(std::make_shared<ui::ViewController>());
    stack->pushViewController(viewer, false);
    driver.advance(1);
    EXPECT_EQ(viewer->title(), "岚枢首页") << "no address given";
    viewer->webView()->loadRequest(*ui::WebRequest::make("http://pages.test/one"));
    driver.advance(1);
    ASSERT_TRUE(viewer->webView()->activateLink("red"));
    driver.advance(1);
    // Root, viewer and the opened screen make 3. The link was taken over before it became a page
    // load, so the request below is still /one.
    EXPECT_EQ(stack->viewControllers().size(), 3u);
    EXPECT_EQ(viewer->webView()->request()->absoluteString(), "http://pages.test/one") << "the page stays";
}

TEST_F(KQPrivacydocViewControllerTest, AboutPlacesByHeightAndOffersToDial) {
    // Pairs of screen height and the logo's expected y. They do not grow steadily with the height:
    // 480 gives 100, but 568 gives only 55.
    const std::pair<double, double> heights[] = { { 480, 100 }, { 568, 55 }, { 667, 80 }, { 736, 120 } };
    for (auto [height, logoY] : heights) {
        EXPECT_EQ(KQAboutViewController::positionsFor(height).logoY, logoY) << height;
    }
    EXPECT_EQ(KQAboutViewController::positionsFor(812).logoY, 120) << "the nearest row, not the top";
    // 640 is 27 away from 667 and 72 away from 568, so the row for 667 is the nearest.
    EXPECT_EQ(KQAboutViewController::positionsFor(640).serviceY, 420);

    auto about = std::make_shared<KQAboutViewController>();
    auto stack = showInStack(std::make_shared<ui::ViewController>());
    stack->pushViewController(about, false);
    driver.advance(1);
    EXPECT_TRUE(driver.findByText("v2.1.0.45"));
    ASSERT_TRUE(driver.tap(*driver.findByText(KQAboutViewController::kPhoneNum)));
    ASSERT_TRUE(driver.currentAlert());
    EXPECT_EQ(driver.currentAlert()->title, "是否拨打客服电话？");
    ASSERT_TRUE(driver.pressAlertButton("拨打电话"));
    // The list belongs to the shared application and may hold earlier entries, so only its last
    // one is compared.
    const auto& opened = ui::Application::shared().openedURLs();
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back(), std::string("tel://") + KQAboutViewController::kPhoneNum);

    ASSERT_TRUE(driver.tap(*driver.findByText("流量沐栖用户协议")));
    driver.advance(1);
    auto viewer = std::dynamic_pointer_cast<KQPrivacydocViewController>(stack->viewControllers().back());
    ASSERT_TRUE(viewer);
    // No link was followed, so a single back has to close the viewer.
    tapBack(*viewer);
    EXPECT_EQ(stack->topViewController(), about.get()) << "a local page closes at once";
}

// On every phone the page starts below the navigation bar, its description shows whole
// and every control is in reach (scrolled to on the smallest phone).
TEST_F(KQPrivacydocViewControllerTest, AboutStartsBelowTheBarAndFitsEveryPhone) {
    for (double height : { 480.0, 568.0, 667.0, 736.0 }) {
        const double width = height > 700 ? 414 : height > 600 ? 375 : 320;
        // The screen and the window are set separately and must agree, and both must be set before
        // the controllers are shown, so that the layout is made for this phone.
        ui::Screen::main().configure({ width, height }, 2);
        window->setFrame({ 0, 0, width, height });
        auto stack = showInStack(std::make_shared<ui::ViewController>());
        auto about = std::make_shared<KQAboutViewController>();
        stack->pushViewController(about, false);
        driver.advance(1);
        const ui::View* logo = nullptr;
        for (const auto& sub : about->scrollView()->subviews()) {
            if (dynamic_cast<ui::ImageView*>(sub.get())) {
                logo = sub.get();
                break;
            }
        }
        ASSERT_TRUE(logo) << height;
        // Converting to nullptr gives window coordinates, which can be compared with the bar's
        // frame. The logo's own frame is relative to the scroll view.
        EXPECT_GE(logo->convertRect(logo->bounds(), nullptr).y(), stack->navigationBar().frame().maxY()) << height;
        // "Copyright © 2015-2016 流量沐栖用户协议": a space before the link, the line centred
        // (below the screen on the smallest, until scrolled to).
        auto shown = [&](const std::string& text) {
            // Limited to this About view, and searching anywhere so that text below the screen's
            // edge is found too. No match gives an empty rectangle, which the assertion after the
            // lookups turns into a failure.
            auto views = driver.findAll(
                [&](const ui::View& v) { return v.visibleText() == text && v.isDescendantOf(about->view().get()); },
                ui::Driver::Search::Anywhere);
            return views.empty() ? ui::Rect {} : views[0]->convertRect(views[0]->bounds(), nullptr);
        };
        const ui::Rect years = shown("Copyright © 2015-2016"), link = shown("流量沐栖用户协议");
        ASSERT_FALSE(years.isEmpty() || link.isEmpty()) << height;
        EXPECT_NEAR(link.x() - years.maxX(), 4, 1) << height << ": a space apart";
        // The two labels are centred as one line: the middle between the left edge of the first
        // and the right edge of the second must be half the width, 160 on a 320 wide phone.
        EXPECT_NEAR((years.x() + link.maxX()) / 2, width / 2, 0.5) << height << ": centred";
        for (const auto& problem : driver.layoutProblems()) {
            ADD_FAILURE() << height << ": " << problem;
        }
    }
    // The main screen is shared by the whole process, so the size of the last phone must not stay
    // in it.
    ui::Screen::main().configure({ 375, 667 }, 2);
}

TEST(KQQuestionScrollViewControllerTest, ThePictureKeepsItsProportions) {
    // The height follows the width by the picture's own ratio of 879 to 320: 375 * 879 / 320 =
    // 1030.078125, with no rounding to whole points.
    EXPECT_DOUBLE_EQ(KQQuestionScrollViewController::pictureHeight(320), 879);
    EXPECT_DOUBLE_EQ(KQQuestionScrollViewController::pictureHeight(375), 1030.078125);
}

TEST_F(KQPrivacydocViewControllerTest, TheFaqPictureStartsBelowTheBarAtTheScreensWidth) {
    auto faq = std::make_shared<KQQuestionScrollViewController>();
    auto stack = showInStack(std::make_shared<ui::ViewController>());
    stack->pushViewController(faq, false);
    driver.advance(1);
    ASSERT_FALSE(faq->scrollView()->subviews().empty());
    auto* picture = dynamic_cast<ui::ImageView*>(faq->scrollView()->subviews().front().get());
    ASSERT_TRUE(picture);
    ASSERT_TRUE(picture->image()) << "the picture is a resource";
    EXPECT_EQ(picture->image()->size(), (ui::Size { 320, 879 }));
    const ui::Rect shown = picture->convertRect(picture->bounds(), nullptr);
    // The view takes the full scaled height, although that is more than the 667 points of the
    // screen. The content size below equals it, so the end can be scrolled to.
    EXPECT_EQ(shown, (ui::Rect { 0, stack->navigationBar().frame().maxY(), 375, 1030.078125 }));
    EXPECT_EQ(faq->scrollView()->contentSize(), (ui::Size { 375, 1030.078125 })) << "it scrolls through";
}

} // namespace
