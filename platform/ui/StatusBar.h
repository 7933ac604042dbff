#pragma once

#include <string>

#include "platform/ui/Geometry.h"

namespace ui {

// What the phone's status bar shows along the top of the screen: the signal and the SIM's
// carrier on the left (from the phone's settings, "无SIM卡" without a SIM), the time of
// day in the middle, the battery on the right (a desktop reports none: full). The
// renderer paints it over the application's windows and under the windows above the
// status bar's level, wherever Application::statusBarFrame() is not empty.
struct StatusBarContent {
    std::string carrier;
    std::string time; // "HH:mm" in the device's time zone
    int batteryPercent { 100 };
    bool operator==(const StatusBarContent&) const = default;
};

// What the status bar shows now.
StatusBarContent statusBarContent();

// Where each part of the status bar lies in its frame (points of the screen): the five
// signal dots and the carrier's name on the left, the time in the middle, the charge and
// the battery on the right; each text as wide as it is drawn. The renderer paints the
// parts there, and the driver's checks look for what lies beneath them.
struct StatusBarLayout {
    Rect signal;
    Rect carrier;
    Rect time;
    Rect charge;
    Rect battery; // its outline and cap
};
StatusBarLayout statusBarLayout(const Rect& frame, const StatusBarContent& content);

} // namespace ui
