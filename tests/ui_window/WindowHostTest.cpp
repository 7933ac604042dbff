#include "platform/foundation/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/KeyboardKeys.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TabBar.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowHost.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/TestSupport.h"
#include "tests/ui_window/XvfbServer.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

// X11 has a Screen and a Window of its own: the toolkit's are named in full.
using ui::Application;
using ui::Color;
using ui::NavigationController;
using ui::Rect;
using ui::Size;
using ui::TabBarController;
using ui::ViewController;
using ui::WindowHost;

namespace windowtest {

namespace {

using fwtest::kWatchdogSeconds;
constexpr unsigned long kRed = 0xe03030, kBlue = 0x3060e0;

// Waits for a condition, doing `step` between looks; false after the watchdog.
bool waitFor(const std::function<bool()>& condition, const std::function<void()>& step) {
    const double deadline = fnd::monotonicNow() + kWatchdogSeconds;
    while (!condition()) {
        if (fnd::monotonicNow() > deadline) {
            return false;
        }
        step();
    }
    return true;
}

// The colour the X server shows at a point of the desktop.
unsigned long pixelAt(Display* display, int x, int y) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) {
        return 0;
    }
    unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return pixel;
}

// A left click at a point of the desktop, as the X server's own input.
void click(Display* display, int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
}

std::shared_ptr<ViewController> coloured(const char* title, unsigned long rgb) {
    auto screen = ViewController::make();
    screen->setTitle(title);
    screen->view()->setBackgroundColor(Color::rgb255(int(rgb >> 16), int((rgb >> 8) & 0xff), int(rgb & 0xff)));
    auto stack = NavigationController::make(screen);
    stack->tabBarItem()->setTitle(title);
    return stack;
}

class WindowHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (XvfbServer::program().empty()) {
            GTEST_SKIP() << "Xvfb is not installed here, so the window cannot be tested (scripts/install-deps.sh "
                            "installs it)";
        }
        std::string error;
        ASSERT_TRUE(xvfb.start(&error)) << error;
        setenv("DISPLAY", xvfb.display().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("SDL_VIDEODRIVER");
        display = XOpenDisplay(xvfb.display().c_str());
        ASSERT_TRUE(display) << "cannot reach " << xvfb.display();
    }
    void TearDown() override {
        if (window) {
            window->endEditing(true);
            window->setHidden(true);
        }
        host.reset();
        window.reset();
        Application::shared().resetForTesting();
        if (display) {
            XCloseDisplay(display);
        }
    }

    // A key window of the default phone with its contents, shown by a host of one pixel
    // per point until the first frame is out; false when the host cannot open.
    bool show(const std::function<void(ui::Window&)>& fill) {
        ui::Screen::main().configure({ 375, 667 }, 2);
        Application::shared().resetForTesting();
        window = ui::Window::make();
        fill(*window);
        window->makeKeyAndVisible();
        std::string error;
        host = WindowHost::open(&error, 1);
        if (!host) {
            ADD_FAILURE() << error;
            return false;
        }
        return waitFor([&] { return host->framesShown() > 0; }, turn);
    }

    XvfbServer xvfb;
    Display* display { nullptr };
    std::shared_ptr<ui::Window> window;
    std::unique_ptr<WindowHost> host;
    std::function<void()> turn = [this] { host->pump(1.0 / 60); };
};

// The title of a top-level window, or "".
std::string windowName(Display* display, Window window) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(display, window, &name) && name) {
        out = name;
        XFree(name);
    }
    return out;
}

// A shown top-level window with that title (a window is shown only once its program has
// set it up, so it then takes messages).
Window findWindow(Display* display, const std::string& title) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes;
            if (windowName(display, children[i]) == title && XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable) {
                found = children[i];
            }
        }
        XFree(children);
    }
    return found;
}

} // namespace

// A real click of the X server's mouse on a tab: the host turns it into a touch, the tab
// bar switches, and the window shows the other screen.
TEST_F(WindowHostTest, AClickOnATabShowsItsScreen) {
    auto tabs = TabBarController::make();
    tabs->setViewControllers({ coloured("红", kRed), coloured("蓝", kBlue) });
    ASSERT_TRUE(show([&](ui::Window& w) { w.setRootViewController(tabs); }));
    Rect frame = host->frameOnDesktop();
    EXPECT_EQ(frame.size, (Size { 375, 667 }));
    const int contentX = int(frame.x()) + 187, contentY = int(frame.y()) + 300;
    ASSERT_TRUE(waitFor([&] { return pixelAt(display, contentX, contentY) == kRed; }, turn))
        << std::hex << pixelAt(display, contentX, contentY);

    Rect tab = tabs->tabBar().buttons()[1]->convertRect(tabs->tabBar().buttons()[1]->bounds(), nullptr);
    click(display, int(frame.x() + tab.midX()), int(frame.y() + tab.midY()));
    EXPECT_TRUE(waitFor([&] { return tabs->selectedIndex() == 1; }, turn)) << "the click never became a tap";
    EXPECT_TRUE(waitFor([&] { return pixelAt(display, contentX, contentY) == kBlue; }, turn))
        << "the window still shows " << std::hex << pixelAt(display, contentX, contentY);
}

// Typing: a click on a field brings the keyboard up; keys of the real keyboard type into
// the field, and a click on a key of the one on screen types too.
TEST_F(WindowHostTest, KeysTypeIntoTheFieldBeingEdited) {
    auto field = ui::TextField::make({ 20, 100, 335, 40 });
    field->setBorderStyle(ui::TextBorderStyle::RoundedRect);
    ASSERT_TRUE(show([&](ui::Window& w) { w.addSubview(field); }));
    Rect frame = host->frameOnDesktop();

    click(display, int(frame.x() + 187), int(frame.y() + 120));
    ASSERT_TRUE(waitFor([] { return ui::Keyboard::shared().isVisible(); }, turn)) << "the field did not take the tap";
    for (KeySym key : { XK_a, XK_b, XK_BackSpace }) {
        KeyCode code = XKeysymToKeycode(display, key);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
    }
    XFlush(display);
    EXPECT_TRUE(waitFor([&] { return field->text() == "a"; }, turn)) << "the field holds \"" << field->text() << "\"";

    ui::KeyCap q = ui::keyboardKeys(ui::Keyboard::shared().frame()).front();
    ASSERT_EQ(q.label, "q");
    click(display, int(frame.x() + q.rect.midX()), int(frame.y() + q.rect.midY()));
    EXPECT_TRUE(waitFor([&] { return field->text() == "aq"; }, turn)) << "the field holds \"" << field->text() << "\"";
    EXPECT_TRUE(field->isFirstResponder()) << "a key of the keyboard is no tap on the window below it";
}

// A script run in the window leaves the window open after its last step, and says so;
// closing the window, as a window manager asks it to, then ends the program cleanly.
TEST_F(WindowHostTest, AScriptLeavesTheWindowOpenAndClosingItEndsTheProgram) {
    fwtest::TempDir home;
    fwtest::writeFile(home.file("look.txt"), "advance 0.1\n");
    std::string program = FW_PROGRAM;
    std::string homeOption = "--home=" + home.path().string(), scriptOption = "--script=" + home.file("look.txt");
    std::vector<char*> argv { program.data(), homeOption.data(), scriptOption.data(), nullptr };
    posix_spawn_file_actions_t output;
    posix_spawn_file_actions_init(&output);
    posix_spawn_file_actions_addopen(&output, 2, home.file("console.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &output, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&output);
    const std::string told = "look.txt has run to its end; the window stays open until it is closed";
    if (!fwtest::waitUntil([&] { return fwtest::readFile(home.file("console.txt")).find(told) != std::string::npos; },
                           { pid, "the program" })) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        FAIL() << "the end of the script was not told: " << fwtest::readFile(home.file("console.txt"));
    }

    Window shown = 0;
    bool found =
        fwtest::waitUntil([&] { return (shown = findWindow(display, "flowwallet")) != 0; }, { pid, "the program" });
    if (!found) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        FAIL() << "the program showed no window";
    }
    XEvent close {};
    close.xclient.type = ClientMessage;
    close.xclient.window = shown;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, shown, False, NoEventMask, &close);
    XFlush(display);

    int status = -1;
    bool ended = waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, [] { usleep(20000); });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        FAIL() << "the program went on after its window was closed";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the program did not exit normally";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace windowtest
