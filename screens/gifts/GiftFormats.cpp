/*
 * Builds request windows, display texts and list insets from plain values, and reads fields out of
 * the request now being answered. Only answeredField and answeredFieldIs depend on shared state,
 * the default KQHttpRequest.
 */
#include "screens/gifts/GiftFormats.h"

#include "screens/home/KQHome1ViewController.h"
#include "screens/home/TextCut.h"

#include "core/KQHttpRequest.h"
#include "platform/foundation/Calendar.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Json.h"

namespace gifts {

// The begin carries a time and the end only a date: for 2016-05-03 10:21:09 they are "2015-05-03
// 10:21:09" and "2016-05-03".
HistoryWindow historyWindow(double now) {
    const double yearAgo = fnd::Calendar::device().adding(now, 0, -12, 0);
    return { fnd::DateFormatter("yyyy-MM-dd HH:mm:ss").string(yearAgo), fnd::DateFormatter("yyyy-MM-dd").string(now) };
}

std::optional<ui::EdgeInsets> envelopeListInset(double y, double contentHeight, double frameHeight) {
    // The largest offset at which content still fills the frame: content 1000 in a frame of 500
    // gives 500. There y = 20 gives a top of -20, y = 300 gives -40 and y = 495 gives -495. On
    // shared borders the earlier branch wins.
    const double end = contentHeight - frameHeight;
    if (0 <= y && y <= 40) {
        return ui::EdgeInsets { -y, 0, -10, 0 };
    }
    if (40 <= y && y <= end - 10) {
        return ui::EdgeInsets { -40, 0, -10, 0 };
    }
    if (end - 10 <= y && y <= end) {
        return ui::EdgeInsets { -y, 0, -(end - 10), 0 };
    }
    return std::nullopt;
}

std::string messageTimeText(std::string_view createtime) {
    // Without a dot, find returns npos and substr keeps the whole text.
    auto withoutFraction = [](std::string_view text) { return std::string(text.substr(0, text.find('.'))); };
    const size_t plus = createtime.find('+');
    if (plus == std::string_view::npos) {
        return withoutFraction(createtime);
    }
    return std::string(createtime.substr(0, plus)) + " " + withoutFraction(createtime.substr(plus + 1));
}

std::string activityPageAddress(const std::string& address, const KQDataStorage::Info& profile) {
    // The four-letter prefix also covers "https".
    const bool web = address.compare(0, 4, "http") == 0;
    return KQHome1ViewController::activityPageAddress(web ? address : "http://" + address, profile);
}

std::optional<std::string> answeredField(const char* key) {
    const std::string& request = KQHttpRequest::defaultKQHttpRequest()->answeringRequest();
    if (request.empty()) {
        return std::nullopt;
    }
    auto parsed = fnd::parseJson(request);
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    auto it = parsed->find(key);
    if (it == parsed->end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

bool answeredFieldIs(const char* key, std::string_view value) {
    auto field = answeredField(key);
    // An absent field matches nothing, not even an empty value.
    return field && *field == value;
}

std::string sendDateText(std::string_view time) {
    return "赠送时间:" + kqtext::firstCharacters(time, 10);
}

std::string receiverText(std::string_view to) {
    return to.empty() ? std::string("赠给岚枢科技") : "赠给" + std::string(to);
}

} // namespace gifts
