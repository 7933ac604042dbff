#include "platform/ui/StatusBar.h"

#include "platform/device/Telephony.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"

namespace ui {

StatusBarContent statusBarContent() {
    StatusBarContent content;
    content.time = fnd::DateFormatter("HH:mm").string(fnd::now());
    dev::TelephonyNetworkInfo telephony;
    const auto& carrier = telephony.subscriberCellularProvider();
    content.carrier = !carrier ? "无SIM卡" : carrier->carrierName.empty() ? "运营商" : carrier->carrierName;
    return content;
}

} // namespace ui
