// The desktop window over SDL (see WindowHost.h for the design notes).

#include "platform/ui/WindowHost.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/KeyboardKeys.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TouchDispatcher.h"
#include "platform/ui/UpdatePass.h"
#include "platform/ui/Window.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace ui {

namespace {

constexpr double kFrameSeconds = 1.0 / 60;
constexpr double kWheelStep = 40; // points of scrolling per wheel notch

// The frontmost shown window that takes a touch at a point of the screen.
std::shared_ptr<Window> windowAt(Point screenPoint) {
    auto all = Window::allWindows();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (!(*it)->isHidden() && (*it)->hitTest((*it)->convertPointFromScreen(screenPoint), nullptr)) {
            return *it;
        }
    }
    return nullptr;
}

// The innermost scroll view under a point that can move along the wheel's axis.
ScrollView* scrollViewAt(Point screenPoint, bool vertical) {
    auto window = windowAt(screenPoint);
    if (!window) {
        return nullptr;
    }
    for (View* v = window->hitTest(window->convertPointFromScreen(screenPoint), nullptr); v; v = v->superview()) {
        auto* scroll = dynamic_cast<ScrollView*>(v);
        if (!scroll || !scroll->isScrollEnabled()) {
            continue;
        }
        double room = vertical ? scroll->maximumContentOffset().y - scroll->minimumContentOffset().y
                               : scroll->maximumContentOffset().x - scroll->minimumContentOffset().x;
        if (room > 0) {
            return scroll;
        }
    }
    return nullptr;
}

} // namespace

struct WindowHost::Impl {
    SDL_Window* window { nullptr };
    std::unique_ptr<Renderer> renderer;
    SDL_Surface* frame { nullptr }; // the renderer's pixels, as SDL sees them
    double pixelsPerPoint { 1 };
    uint64_t framesShown { 0 };
    bool closed { false };
    bool textInput { false };
    bool composing { false };
    bool fullFrame { true }; // the next frame goes out whole (new or exposed window)
    // The touch the mouse is making.
    std::weak_ptr<Window> touchWindow;
    uint64_t touchId { 0 };

    ~Impl() {
        if (frame) {
            SDL_FreeSurface(frame);
        }
        if (window) {
            SDL_DestroyWindow(window);
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    Point toScreen(int x, int y) const { return { x / pixelsPerPoint, y / pixelsPerPoint }; }

    // A click on the keyboard presses a key and reaches no window under it, as on the
    // phone (alerts are above the keyboard).
    bool pressKey(Point p) {
        Keyboard& keyboard = Keyboard::shared();
        if (!keyboard.isVisible() || !keyboard.frame().contains(p)) {
            return false;
        }
        for (const KeyCap& key : keyboard.keys()) {
            if (key.rect.contains(p)) {
                keyboard.press(key);
                break;
            }
        }
        return true;
    }

    void mouseDown(Point p) {
        auto target = windowAt(p);
        bool aboveKeyboard = target && !isUnderTheKeyboard(target->windowLevel());
        if (!aboveKeyboard && pressKey(p)) {
            return;
        }
        if (!target) {
            return;
        }
        touchWindow = target;
        touchId = target->touches().touchDown(target->convertPointFromScreen(p));
    }

    void mouseMove(Point p) {
        if (auto target = touchWindow.lock(); target && touchId) {
            target->touches().touchMove(touchId, target->convertPointFromScreen(p));
        }
    }

    void mouseUp(Point p) {
        if (auto target = touchWindow.lock(); target && touchId) {
            target->touches().touchUp(touchId, target->convertPointFromScreen(p));
        }
        touchId = 0;
        touchWindow.reset();
    }

    void cancelTouch() {
        if (auto target = touchWindow.lock(); target && touchId) {
            target->touches().touchCancel(touchId);
        }
        touchId = 0;
        touchWindow.reset();
    }

    void wheel(Point at, double dx, double dy) {
        bool vertical = std::fabs(dy) >= std::fabs(dx);
        ScrollView* scroll = scrollViewAt(at, vertical);
        if (!scroll) {
            return;
        }
        Point offset = scroll->contentOffset();
        Point low = scroll->minimumContentOffset(), high = scroll->maximumContentOffset();
        // Away from the user (positive) moves the content down: the offset goes up.
        if (vertical) {
            offset.y = std::clamp(offset.y - dy * kWheelStep, low.y, std::max(low.y, high.y));
        } else {
            offset.x = std::clamp(offset.x + dx * kWheelStep, low.x, std::max(low.x, high.x));
        }
        scroll->setContentOffset(offset);
    }

    void key(const SDL_KeyboardEvent& e) {
        Keyboard& keyboard = Keyboard::shared();
        if (!keyboard.activeInput() || composing) {
            return; // the input method handles its own keys
        }
        switch (e.keysym.sym) {
        case SDLK_BACKSPACE:
            keyboard.deleteBackward();
            break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            keyboard.pressReturn();
            break;
        case SDLK_v:
            if (e.keysym.mod & KMOD_CTRL) {
                if (char* text = SDL_GetClipboardText()) {
                    keyboard.type(text);
                    SDL_free(text);
                }
            }
            break;
        default:
            break;
        }
    }

    void handle(const SDL_Event& e) {
        switch (e.type) {
        case SDL_QUIT:
            closed = true;
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                closed = true;
            } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                fullFrame = true;
            } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                cancelTouch();
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_LEFT) {
                mouseDown(toScreen(e.button.x, e.button.y));
            }
            break;
        case SDL_MOUSEMOTION:
            if (e.motion.state & SDL_BUTTON_LMASK) {
                mouseMove(toScreen(e.motion.x, e.motion.y));
            }
            break;
        case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_LEFT) {
                mouseUp(toScreen(e.button.x, e.button.y));
            }
            break;
        case SDL_MOUSEWHEEL: {
            int x = 0, y = 0;
            SDL_GetMouseState(&x, &y);
            double sign = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
            wheel(toScreen(x, y), sign * e.wheel.preciseX, sign * e.wheel.preciseY);
            break;
        }
        case SDL_TEXTEDITING:
            composing = e.edit.text[0] != '\0';
            Keyboard::shared().compose(e.edit.text);
            break;
        case SDL_TEXTINPUT:
            composing = false;
            Keyboard::shared().type(e.text.text);
            break;
        case SDL_KEYDOWN:
            key(e.key);
            break;
        default:
            break;
        }
    }

    // Text input follows the keyboard: on while a text input is first responder.
    void followKeyboard() {
        bool wanted = Keyboard::shared().isVisible() && Keyboard::shared().activeInput();
        if (wanted == textInput) {
            return;
        }
        textInput = wanted;
        composing = false;
        if (wanted) {
            Rect k = Keyboard::shared().frame();
            SDL_Rect area { 0, int(k.y() * pixelsPerPoint), int(k.width() * pixelsPerPoint),
                            int(k.height() * pixelsPerPoint) };
            SDL_SetTextInputRect(&area);
            SDL_StartTextInput();
        } else {
            SDL_StopTextInput();
        }
    }

    void show() {
        const auto& painted = renderer->render();
        if (painted.empty() && !fullFrame) {
            return;
        }
        SDL_Surface* target = SDL_GetWindowSurface(window);
        if (!target) {
            return;
        }
        std::vector<SDL_Rect> rects;
        if (fullFrame) {
            rects.push_back({ 0, 0, renderer->pixelWidth(), renderer->pixelHeight() });
            fullFrame = false;
        } else {
            for (const PixelRect& r : painted) {
                rects.push_back({ r.x, r.y, r.width, r.height });
            }
        }
        for (SDL_Rect& r : rects) {
            SDL_Rect to = r;
            SDL_BlitSurface(frame, &r, target, &to);
        }
        SDL_UpdateWindowSurfaceRects(window, rects.data(), int(rects.size()));
        ++framesShown;
    }
};

std::unique_ptr<WindowHost> WindowHost::open(std::string* error, double pixelsPerPoint) {
    auto fail = [&](std::string reason) -> std::unique_ptr<WindowHost> {
        if (error) {
            *error = std::move(reason);
        }
        return nullptr;
    };
    // A phone-sized window is no reason to keep the desktop awake; input methods draw
    // their own candidate windows; a click on the window while another has the focus is
    // a tap all the same (a finger needs no focus).
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // The frame is copied to the window's own pixels; a GPU renderer behind the window
    // surface would only make SDL replace the window with one of its kind.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Without a desktop SDL would fall back to drawing nowhere (or onto the console).
    const bool driverChosen = std::getenv("SDL_VIDEODRIVER") != nullptr;
    if (!driverChosen && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        return fail("no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is set)");
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        return fail(std::string("no display to open a window on (") + SDL_GetError() + ")");
    }
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    if (!driverChosen && driver != "x11" && driver != "wayland") {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return fail("no desktop to open a window on (SDL found only \"" + driver + "\")");
    }
    auto impl = std::make_unique<Impl>();
    Size points = Screen::main().bounds().size;
    if (!(pixelsPerPoint > 0)) {
        // Two pixels per point when the display is tall enough for the doubled phone.
        SDL_Rect usable {};
        pixelsPerPoint = SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.h >= points.height * 2 + 60 ? 2 : 1;
    }
    impl->pixelsPerPoint = pixelsPerPoint;
    int w = int(std::ceil(points.width * pixelsPerPoint - 1e-9));
    int h = int(std::ceil(points.height * pixelsPerPoint - 1e-9));
    impl->window =
        SDL_CreateWindow("flowwallet", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, SDL_WINDOW_SHOWN);
    if (!impl->window) {
        return fail(std::string("cannot open a window (") + SDL_GetError() + ")");
    }
    impl->renderer = std::make_unique<Renderer>(points, pixelsPerPoint);
    impl->frame = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(impl->renderer->pixels()),
                                                     impl->renderer->pixelWidth(), impl->renderer->pixelHeight(), 32,
                                                     impl->renderer->stride(), SDL_PIXELFORMAT_ARGB8888);
    if (!impl->frame) {
        return fail(std::string("cannot show the screen's pixels (") + SDL_GetError() + ")");
    }
    SDL_SetSurfaceBlendMode(impl->frame, SDL_BLENDMODE_NONE);
    SDL_StopTextInput();
    return std::unique_ptr<WindowHost>(new WindowHost(std::move(impl)));
}

WindowHost::WindowHost(std::unique_ptr<Impl> impl) : m(std::move(impl)) {}

WindowHost::~WindowHost() = default;

bool WindowHost::pump(double seconds) {
    SDL_Event event;
    while (!m->closed && SDL_PollEvent(&event)) {
        m->handle(event);
    }
    if (m->closed) {
        Application::shared().terminate();
        return false;
    }
    // The due tasks and timers, and what comes until the turn's time is up; past it, a
    // bounded number of tasks still waiting, so a task that posts another cannot hold
    // the frame back for ever.
    fnd::RunLoop& loop = fnd::RunLoop::main();
    const double deadline = fnd::monotonicNow() + std::max(0.0, seconds);
    for (int late = 0; !Application::shared().isTerminated();) {
        double left = deadline - fnd::monotonicNow();
        if (left <= 0 && ++late > 256) {
            break;
        }
        if (loop.runMode(fnd::kDefaultRunLoopMode, std::max(0.0, left), true) !=
            fnd::RunLoop::RunResult::HandledSource) {
            break;
        }
    }
    m->followKeyboard();
    UpdatePass::run();
    m->show();
    return !Application::shared().isTerminated();
}

void WindowHost::showFrame() {
    UpdatePass::run();
    m->show();
}

void WindowHost::run() {
    while (pump(kFrameSeconds)) {
    }
}

Rect WindowHost::frameOnDesktop() const {
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(m->window, &x, &y);
    SDL_GetWindowSize(m->window, &w, &h);
    return { double(x), double(y), double(w), double(h) };
}

double WindowHost::pixelsPerPoint() const {
    return m->pixelsPerPoint;
}

uint64_t WindowHost::framesShown() const {
    return m->framesShown;
}

const Renderer& WindowHost::renderer() const {
    return *m->renderer;
}

} // namespace ui
