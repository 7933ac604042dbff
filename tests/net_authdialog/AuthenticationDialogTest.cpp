/*
 * Runs the login dialog end to end: a local HTTP server challenges requests, the dialog asks for a
 * login, and the requests finish or fail with what was typed. The fixture's start() sends a
 * request and login() answers the current dialog. Animations run on a virtual clock, so closed()
 * has to move time forward before a dialog can go. The current dialog and the waiting requests are
 * static state shared by the tests, so teardown must leave none behind. The later tests play a
 * phone or a tablet through a settings file, and the last one questions a dialog that is never
 * presented.
 */
#include "net/authdialog/HcAuthenticationDialog.h"
#include "platform/device/Device.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/TextField.h"

#include <filesystem>
#include "tests/net/integration/NetTestSupport.h"
#include "tests/support/http/HttpTestServer.h"
#include "tests/ui_views/UiFixture.h"

#include <tuple>

using namespace fwtest;

namespace {

class AuthenticationDialogTest : public uitest::UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        // The session is cleared at both ends of a test, because these tests need their challenges
        // to reach a dialog and not be answered by an earlier test's login.
        HcHTTPRequest::clearSession();
        HcAuthenticationDialog::install();
        for (const char* realm : { "r1", "r2" }) {
            // The first path segment picks the realm: /r1/a is challenged with realm "r1", /r2/a
            // with "r2". The handler captures realm by value, since it runs long after this loop
            // variable is gone.
            server.on("GET", std::string("/") + realm + "/.*",
                      [realm](const ServedRequest& request, ServedResponse& r) {
                          auto header = request.headers.find("Authorization");
                          // Just this exact header earns the body. A request with no Authorization
                          // header and one with a wrong login both fall through to the 401, which
                          // is what makes a refused login ask again.
                          if (header != request.headers.end() && header->second == "Basic YWxpY2U6czNjcmV0") {
                              r.body = "welcome";
                              return;
                          }
                          r.status = 401;
                          r.headers.push_back({ "WWW-Authenticate", std::string("Basic realm=\"") + realm + "\"" });
                      });
        }
        // Started after both handlers are registered, so no request can arrive before its route
        // exists.
        server.start();
    }
    void TearDown() override {
        // A test that stopped early leaves its dialogs behind; the next test would wait
        // behind them for ever.
        for (int i = 0; i < 4 && HcAuthenticationDialog::current(); ++i) {
            // Cancelling one dialog can bring up the next waiting request's, hence the loop. Its
            // bound of four keeps a dialog that will not go from hanging the teardown.
            HcAuthenticationDialog::current()->cancelAuthenticationFromDialog();
            closed();
            flushMain();
        }
        // The presenter is static on HcHTTPRequest, so it would otherwise stay in place for
        // whatever test runs next in this process.
        HcHTTPRequest::setAuthenticationDialogPresenter(nullptr);
        HcHTTPRequest::clearSession();
        UiFixture::TearDown();
    }
    // The delegate is set before the request starts, so that no callback is missed, and is
    // returned with it so that the test can poll ended().
    std::pair<HcRequestPtr, std::shared_ptr<RecordingDelegate>> start(const std::string& path) {
        auto r = HcHTTPRequest::requestWithURL(urlOf(server.url(path)));
        r->setShouldPresentAuthenticationDialog(true);
        auto delegate = std::make_shared<RecordingDelegate>();
        r->setDelegate(delegate);
        r->startAsynchronous();
        return { r, delegate };
    }
    void login(const std::string& user, const std::string& password) {
        auto dialog = HcAuthenticationDialog::current();
        // A fatal assertion in a helper leaves the helper alone, not the test that called it; the
        // caller goes on to its own checks.
        ASSERT_TRUE(dialog);
        dialog->usernameField()->setText(user);
        dialog->passwordField()->setText(password);
        dialog->loginWithCredentialsFromDialog();
        closed();
    }

    // The dismissal animation runs on the virtual clock.
    void closed() {
        // At most ten steps of 0.1, one virtual second, ending early once no dialog is current. If
        // a dialog stays up, or the next one follows at once, all ten steps run, which is why
        // tests also call this to finish a presentation's animation.
        for (int step = 0; step < 10 && HcAuthenticationDialog::current(); ++step) {
            clock.advance(0.1);
            driver.settle();
            flushMain();
        }
    }

    // GoogleTest builds a new fixture for each test, so the server and its handlers are new each
    // time too.
    HttpTestServer server;
};

TEST_F(AuthenticationDialogTest, OneDialogAnswersEveryRequestForTheSameRealm) {
    // Plain variables, not structured bindings: the lambdas below capture them, which
    // clang 14 does not allow for bindings.
    HcRequestPtr first, second;
    std::shared_ptr<RecordingDelegate> firstDelegate, secondDelegate;
    std::tie(first, firstDelegate) = start("/r1/a");
    std::tie(second, secondDelegate) = start("/r1/b");
    // Waits until one request has the dialog and the other is queued behind it. Logging in sooner
    // could answer the first before the second was challenged, and would not show that they share
    // a dialog.
    ASSERT_TRUE(runMainUntil(
        [&] { return HcAuthenticationDialog::current() && !HcAuthenticationDialog::waitingRequests().empty(); }));
    auto dialog = HcAuthenticationDialog::current();
    ASSERT_TRUE(dialog->presentingViewController()) << "presented from the hidden host";
    EXPECT_EQ(dialog->prompt(), "Login to this secure server.");
    EXPECT_EQ(dialog->navigationBar()->titleText(), "127.0.0.1");
    EXPECT_EQ(dialog->tableView()->numberOfSections(), 1);
    // Basic over plain http brings this warning; the https case at the end of the file expects the
    // other wording.
    EXPECT_EQ(dialog->titleForFooterInSection(*dialog->tableView(), 0), "Password will be sent in the clear.");
    login("alice", "s3cret");
    // One login has to end both requests, the one that owned the dialog and the one that waited.
    ASSERT_TRUE(runMainUntil([&] { return firstDelegate->ended() && secondDelegate->ended(); }));
    EXPECT_EQ(first->responseString(), "welcome");
    EXPECT_EQ(second->responseString(), "welcome");
    EXPECT_FALSE(HcAuthenticationDialog::current());
}

TEST_F(AuthenticationDialogTest, AnotherRealmWaitsForItsOwnDialogAndCancelFails) {
    // Requests started together reach the dialog in whichever order their challenges
    // arrive, so the second one starts once the first one's dialog is up.
    HcRequestPtr first, other;
    std::shared_ptr<RecordingDelegate> firstDelegate, otherDelegate;
    std::tie(first, firstDelegate) = start("/r1/a");
    ASSERT_TRUE(runMainUntil([] { return HcAuthenticationDialog::current() != nullptr; }));
    auto firstDialog = HcAuthenticationDialog::current();
    ASSERT_EQ(firstDialog->request(), first);
    std::tie(other, otherDelegate) = start("/r2/a");
    // The r2 challenge must be queued before the first dialog is cancelled, or the check for one
    // dialog at a time would prove nothing.
    ASSERT_TRUE(runMainUntil([] { return !HcAuthenticationDialog::waitingRequests().empty(); }));
    EXPECT_EQ(HcAuthenticationDialog::current(), firstDialog) << "one dialog at a time";

    firstDialog->cancelAuthenticationFromDialog();
    closed();
    // The failure of the first request and the arrival of the next dialog are separate effects, so
    // both are waited for.
    ASSERT_TRUE(runMainUntil([&] { return firstDelegate->ended() && HcAuthenticationDialog::current(); }));
    EXPECT_ERROR(first->error(), HcHTTPRequestErrorDomain, hcerror::kAuthenticationNeeded);
    auto otherDialog = HcAuthenticationDialog::current();
    ASSERT_EQ(otherDialog->request(), other) << "the other realm gets its own dialog";
    EXPECT_EQ(otherDialog->titleForHeaderInSection(*otherDialog->tableView(), 0), "r2");

    // An empty login is sent, refused, and asked again in a fresh dialog.
    login("", "");
    // The old dialog may still be current for a while, so the wait is for a different one. The
    // test still holds otherDialog, so a new dialog cannot be mistaken for it by reusing its
    // address.
    ASSERT_TRUE(runMainUntil(
        [&] { return HcAuthenticationDialog::current() && HcAuthenticationDialog::current() != otherDialog; }));
    EXPECT_EQ(HcAuthenticationDialog::current()->request(), other);
    EXPECT_EQ(HcAuthenticationDialog::current()->usernameField()->text(), "");
    // A refused login does not end the request; it stays open until the new dialog is answered or
    // cancelled.
    EXPECT_FALSE(otherDelegate->ended());
    HcAuthenticationDialog::current()->cancelAuthenticationFromDialog();
    closed();
    ASSERT_TRUE(runMainUntil([&] { return otherDelegate->ended() > 0; }));
    EXPECT_ERROR(other->error(), HcHTTPRequestErrorDomain, hcerror::kAuthenticationNeeded);
    EXPECT_FALSE(HcAuthenticationDialog::current());
}

// The phone the test plays: device.json with these members.
void setDevice(const std::string& members) {
    // The members come without their braces, and the whole file is replaced: a member set by an
    // earlier call and not repeated is gone.
    writeFile(dev::settingsPath(), "{" + members + "}");
}

// Dark pixels (text) in a band of the picture, in points from its top.
int darkPixelsIn(const ui::Image& image, double fromY, double toY) {
    auto bitmap = image.bitmap();
    int count = 0;
    // Turns points into pixel rows: at a scale of 2, the band from 22 to 38 covers rows 44 to 75.
    // The loop also stops at the bitmap's last row, so a band reaching past it is cut short.
    const double scale = image.scale();
    for (int y = static_cast<int>(fromY * scale); y < static_cast<int>(toY * scale) && y < bitmap->height; ++y) {
        for (int x = 0; x < bitmap->width; ++x) {
            // Four bytes a pixel and rows without padding, so the pixel at x, y starts at (y *
            // width + x) * 4.
            const uint8_t* p = &bitmap->pixels[(static_cast<size_t>(y) * bitmap->width + x) * 4];
            // Counts a pixel that is more than half opaque and whose three colours sum to less
            // than 200 of 765: a grey of 60 (180) counts, a grey of 100 (300) does not.
            count += p[3] > 128 && p[0] + p[1] + p[2] < 200 ? 1 : 0;
        }
    }
    return count;
}

TEST_F(AuthenticationDialogTest, OnAPhoneTheSheetTurnsWithTheDeviceAndShowsItsPrompt) {
    // Written before the request starts, so the dialog comes up on a device that is already in
    // portrait.
    setDevice("\"orientation\": \"portrait\"");
    HcRequestPtr request;
    std::shared_ptr<RecordingDelegate> delegate;
    std::tie(request, delegate) = start("/r1/a");
    ASSERT_TRUE(runMainUntil([] { return HcAuthenticationDialog::current() != nullptr; }));
    closed(); // the presentation's animation
    auto dialog = HcAuthenticationDialog::current();
    ASSERT_TRUE(dialog);
    // Taken while the dialog is up and kept to the end, where the test asks whether the host's
    // view has left its window.
    auto host = dialog->presentingViewController()->sharedController();
    EXPECT_TRUE(dialog->didEnableRotationNotifications());
    EXPECT_TRUE(dev::isGeneratingDeviceOrientationNotifications());
    EXPECT_EQ(dialog->heightForHeaderInSection(*dialog->tableView(), 0), 30.0);

    // The prompt stands in front of the bar's background, which reaches up behind it,
    // below the status bar's band: not written over the status bar's text.
    auto picture = ui::renderView(*dialog->view(), 2);
    ASSERT_TRUE(picture);
    EXPECT_EQ(darkPixelsIn(*picture, 0, 20), 0) << "the status bar's band";
    EXPECT_GT(darkPixelsIn(*picture, 22, 38), 20) << "the prompt's letters";

    // The fields' text starts where the section's title and the separators do.
    auto header =
        std::dynamic_pointer_cast<ui::TableViewHeaderFooterView>(dialog->tableView()->headerViewForSection(0));
    ASSERT_TRUE(header);
    ui::Label& title = header->textLabel();
    // The title and the fields sit in different parents, so their x positions are compared only
    // after conversion to one common space.
    const double titleX = title.convertRect(title.bounds(), nullptr).x();
    for (const auto& field : { dialog->usernameField(), dialog->passwordField() }) {
        EXPECT_DOUBLE_EQ(field->convertRect(field->bounds(), nullptr).x(), titleX) << field->placeholder();
        EXPECT_DOUBLE_EQ(field->frame().x(), dialog->tableView()->separatorInset().left) << field->placeholder();
    }

    // Each row is a device turn and what must follow. The device and the interface turn opposite
    // ways, so landscapeLeft gives LandscapeRight. Frames are in the coordinates of a 375 by 667
    // screen, less 20 points for the status bar: upright that leaves a height of 647, on its side
    // a width of 355. In landscape the prompt is empty.
    struct Turn {
        const char* device;
        ui::InterfaceOrientation interface;
        double sine; // of the view's rotation
        ui::Rect frame;
        const char* prompt;
    } turns[] = {
        { "landscapeLeft", ui::InterfaceOrientation::LandscapeRight, 1, { 20, 0, 355, 667 }, "" },
        { "portraitUpsideDown",
          ui::InterfaceOrientation::PortraitUpsideDown,
          0,
          { 0, 20, 375, 647 },
          "Login to this secure server." },
        { "landscapeRight", ui::InterfaceOrientation::LandscapeLeft, -1, { 20, 0, 355, 667 }, "" },
        { "portrait", ui::InterfaceOrientation::Portrait, 0, { 0, 20, 375, 647 }, "Login to this secure server." },
    };
    for (const auto& turn : turns) {
        SCOPED_TRACE(turn.device);
        setDevice(std::string("\"orientation\": \"") + turn.device + "\"");
        // The first advance lets the orientation check notice the new file; the second runs the
        // rotation that the check started.
        clock.advance(dev::kOrientationCheckSeconds);
        clock.advance(HcAuthenticationDialog::kRotationSeconds);
        driver.settle();
        EXPECT_EQ(ui::Application::shared().statusBarOrientation(), turn.interface);
        EXPECT_EQ(dialog->prompt(), turn.prompt);
        // For a rotation, b is the sine of the angle. It is 0 both upright and upside down, so the
        // orientation check above is what tells those two apart.
        EXPECT_NEAR(dialog->view()->transform().b, turn.sine, 1e-9);
        ui::Rect frame = dialog->view()->frame();
        EXPECT_NEAR(frame.x(), turn.frame.x(), 0.5);
        EXPECT_NEAR(frame.y(), turn.frame.y(), 0.5);
        EXPECT_NEAR(frame.width(), turn.frame.width(), 0.5);
        EXPECT_NEAR(frame.height(), turn.frame.height(), 0.5);
    }

    // Gone: the notifications it started end, and its host leaves the window.
    dialog->cancelAuthenticationFromDialog();
    closed();
    // Lets go of the test's own reference, as the checks below are about what is left once the
    // dialog is gone.
    dialog.reset();
    ASSERT_TRUE(runMainUntil([&] { return delegate->ended() > 0; }));
    EXPECT_FALSE(HcAuthenticationDialog::current());
    EXPECT_FALSE(dev::isGeneratingDeviceOrientationNotifications());
    EXPECT_FALSE(host->view()->window()) << "the hidden host does not outlive the dialog";
    // Removed so that the next test does not inherit this device.
    std::filesystem::remove(dev::settingsPath());
}

TEST_F(AuthenticationDialogTest, OnATabletTheSheetIsAFormSheetThatStaysUpright) {
    setDevice("\"idiom\": \"pad\"");
    HcRequestPtr request;
    std::shared_ptr<RecordingDelegate> delegate;
    std::tie(request, delegate) = start("/r1/a");
    ASSERT_TRUE(runMainUntil([] { return HcAuthenticationDialog::current() != nullptr; }));
    // The dialog stays current here, so this runs its full second and the frame is read after the
    // presentation has finished.
    closed();
    auto dialog = HcAuthenticationDialog::current();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->modalPresentationStyle(), ui::ViewController::ModalPresentationStyle::FormSheet);
    EXPECT_EQ(dialog->heightForHeaderInSection(*dialog->tableView(), 0), 54.0);
    EXPECT_FALSE(dialog->didEnableRotationNotifications());
    EXPECT_FALSE(dev::isGeneratingDeviceOrientationNotifications());
    ui::Rect frame = dialog->view()->frame();
    EXPECT_EQ(frame.width(), 375.0) << "no wider than the screen";
    EXPECT_EQ(frame.height(), 620.0);
    // The 620 point sheet is centred in a height of 667, which puts its top at 23.5.
    EXPECT_EQ(frame.y(), (667.0 - 620.0) / 2);
    dialog->cancelAuthenticationFromDialog();
    closed();
    ASSERT_TRUE(runMainUntil([&] { return delegate->ended() > 0; }));
    std::filesystem::remove(dev::settingsPath());
}

TEST_F(AuthenticationDialogTest, NtlmAsksForADomainAndHttpsIsSecure) {
    auto r = HcHTTPRequest::requestWithURL(urlOf("https://secure.test/x"));
    r->setAuthenticationScheme(std::string(HcAuthenticationSchemeBasic));
    // Built directly on a request that is never started: the texts and rows depend on the URL and
    // the scheme, not on a presentation.
    HcAuthenticationDialog secure(r, HcAuthenticationDialog::ServerCredentials);
    auto table = ui::TableView::make();
    EXPECT_EQ(secure.titleForFooterInSection(*table, 0), "Password will be sent securely.");
    // Changed after the dialog was built, so the section count must be worked out from the request
    // when asked, not fixed at construction.
    r->setAuthenticationScheme(std::string(HcAuthenticationSchemeNTLM));
    EXPECT_EQ(secure.numberOfSectionsInTableView(*table), 2);
    // Row 0 of section 1, the extra section that NTLM adds.
    auto cell = secure.cellForRowAtIndexPath(*table, ui::IndexPath::forRow(0, 1));
    auto field = std::dynamic_pointer_cast<ui::TextField>(cell->contentView().subviews().front());
    EXPECT_EQ(field->placeholder(), "Domain");
}

} // namespace
