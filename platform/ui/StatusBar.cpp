/*
 * Collects what the status bar shows now and works out where each part goes. The layout takes the
 * content as an argument because the text parts are measured from it; nothing is kept between
 * calls.
 */
#include "platform/ui/StatusBar.h"

#include "platform/device/Telephony.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/ui/Font.h"
#include "platform/ui/TextLayout.h"

#include <algorithm>

namespace ui {

StatusBarContent statusBarContent() {
    StatusBarContent content;
    content.time = fnd::DateFormatter("HH:mm").string(fnd::now());
    dev::TelephonyNetworkInfo telephony;
    const auto& carrier = telephony.subscriberCellularProvider();
    content.carrier = !carrier ? "无SIM卡" : carrier->carrierName.empty() ? "运营商" : carrier->carrierName;
    return content;
}

StatusBarLayout statusBarLayout(const Rect& frame, const StatusBarContent& content) {
    const double mid = frame.y() + frame.height() / 2;
    const Font font = Font::boldSystemFont(12);
    // Each text centred on the bar's middle line in its own line height.
    auto text = [&](const std::string& shown, double x, double maxWidth) {
        const Size size = sizeOfText(shown, font);
        return Rect { x, mid - size.height / 2, std::min(size.width, maxWidth), size.height };
    };
    StatusBarLayout layout;
    // Five dots 5.5 points wide at steps of 6.5, the first centred 9 points in: the row is 4 * 6.5
    // + 5.5 = 31.5 wide.
    layout.signal = { frame.x() + 9 - 2.75, mid - 2.75, 4 * 6.5 + 5.5, 5.5 };
    layout.carrier = text(content.carrier, frame.x() + 44, frame.width() / 3);
    layout.time = text(content.time, 0, frame.width());
    layout.time.origin.x = frame.x() + (frame.width() - layout.time.width()) / 2;
    const double bodyWidth = 22, bodyHeight = 10;
    // In a frame 320 wide from 0, the outline runs from 288 to 310 and the cap to 312, 8 points
    // short of the edge.
    layout.battery = { frame.maxX() - 8 - 2 - bodyWidth, mid - bodyHeight / 2, bodyWidth + 2, bodyHeight };
    layout.charge = text(std::to_string(content.batteryPercent) + "%", 0, 60);
    layout.charge.origin.x = layout.battery.x() - 4 - layout.charge.width();
    return layout;
}

} // namespace ui
