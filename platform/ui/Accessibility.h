#pragma once

#include <string>
#include <vector>

namespace ui {

enum class AccessibilityNotification { ScreenChanged, LayoutChanged, Announcement };

// Notices for a screen reader. There is none on this host: what is posted is kept, in
// order (the latest thousand), for tests and scripted runs to read.
class Accessibility {
public:
    struct Posted {
        AccessibilityNotification kind;
        std::string argument;
    };
    static void post(AccessibilityNotification kind, std::string argument = {});
    static const std::vector<Posted>& posted();
    static void clearPosted();
    static bool isScreenReaderRunning() { return false; }
};

} // namespace ui
