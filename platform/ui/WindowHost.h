#pragma once

#include <memory>
#include <string>

#include "platform/ui/Geometry.h"

namespace ui {

class Renderer;

// A desktop window that shows the phone's screen: the mouse is the finger (a press, drag
// and release are one touch), the wheel scrolls, and typed and input-method text goes to
// the first responder while the keyboard is up. It runs the main run loop in real time
// and draws a frame whenever something on screen changed.
//
// Design notes:
//  1. This is the one file that sees SDL. The window is as many pixels per point as the
//     display comfortably holds (1, or 2 on a tall display), and the renderer paints at
//     that scale, so the window shows the pixels the renderer made, with no scaling; only
//     the rectangles the renderer painted are copied to the window.
//  2. One turn (pump) handles the waiting input events, runs the main loop's due work for
//     up to the turn's time, runs the update pass and shows the frame.
//  3. Closing the window terminates the application; run() returns once it is terminated.
class WindowHost {
public:
    // Opens the window; null with the reason when there is no display or it cannot be
    // opened. pixelsPerPoint 0 picks one from the display.
    static std::unique_ptr<WindowHost> open(std::string* error, double pixelsPerPoint = 0);
    ~WindowHost();
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    // Turns of about a frame each until the application terminates (design note 3).
    void run();
    // One turn of at most `seconds` (design note 2); false once the window was closed.
    bool pump(double seconds);
    // Lays out and shows what the screen holds now, without running the main loop (the
    // launch screen, before the launch blocks it).
    void showFrame();

    // Where the window's drawing area is on the desktop, in desktop pixels, and how many
    // of those make one point of the phone's screen.
    Rect frameOnDesktop() const;
    double pixelsPerPoint() const;
    // Frames shown so far.
    uint64_t framesShown() const;
    const Renderer& renderer() const;

private:
    struct Impl;
    explicit WindowHost(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m;
};

} // namespace ui
