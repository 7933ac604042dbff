#pragma once

#include <string>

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

} // namespace ui
