/*
 * Gives the screens their shared helpers: size classes, tolerant reading of number texts and JSON
 * fields, header totals, alerts and delayed messages. Observers keeps the tokens of a screen's
 * notifications and hands them back to the center on removal. RequestInFlight follows one request
 * through canSend, sent, takeAnswer and takeAnswered, in that order, so that a screen reacts only
 * to an answer it waits for.
 */
#include "screens/unlinked/UnlinkedCommon.h"

#include "core/KQDataStorage.h"
#include "core/KQHttpRequest.h"
#include "core/MobileNumber.h"
#include "net/HcHTTPRequest.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Screen.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace unlinked {

namespace {

// The comparison is strict, so a tie keeps the earlier entry. A width of 390 is 15 from 375 and 24
// from 414, which gives 375. The list must not be empty.
int nearest(double value, std::initializer_list<int> listed) {
    int best = *listed.begin();
    for (int candidate : listed) {
        if (std::fabs(value - candidate) < std::fabs(value - best)) {
            best = candidate;
        }
    }
    return best;
}

} // namespace

double screenWidth() {
    return ui::Screen::main().bounds().width();
}

double screenHeight() {
    return ui::Screen::main().bounds().height();
}

int widthClass() {
    return nearest(screenWidth(), { 320, 375, 414 });
}

int heightClass() {
    return nearest(screenHeight(), { 480, 568, 667, 736 });
}

double floatValue(const std::string& text) {
    const char* start = text.c_str();
    char* end = nullptr;
    double value = std::strtod(start, &end);
    // No digits at the start leaves end at start. Infinity and NaN, which strtod accepts as text
    // or returns on overflow, also become 0, so callers get a finite number.
    if (end == start || !std::isfinite(value)) {
        return 0;
    }
    return value;
}

double floatValue(const std::optional<std::string>& text) {
    return text ? floatValue(*text) : 0;
}

long long integerValue(std::string_view text) {
    // strtoll needs a terminated string, which a string_view does not promise. A number too large
    // for the type comes back as its limit.
    std::string copy(text);
    const char* start = copy.c_str();
    char* end = nullptr;
    long long value = std::strtoll(start, &end, 10);
    return end == start ? 0 : value;
}

std::string jsonText(const fnd::Json& object, const char* key) {
    if (!object.is_object()) {
        return {};
    }
    auto it = object.find(key);
    if (it == object.end()) {
        return {};
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    // A numeric isp of 1 becomes "1" and so matches the same list as the text "1".
    if (it->is_number()) {
        return it->dump();
    }
    return {};
}

std::string format(const char* pattern, ...) {
    char buffer[512];
    va_list args;
    va_start(args, pattern);
    int n = std::vsnprintf(buffer, sizeof buffer, pattern, args);
    va_end(args);
    if (n < 0) {
        return {};
    }
    // The count leaves out the terminator, so 511 characters still fit here and 512 take the
    // second pass.
    if (static_cast<size_t>(n) < sizeof buffer) {
        return std::string(buffer, static_cast<size_t>(n));
    }
    std::string out(static_cast<size_t>(n) + 1, '\0');
    // The first pass used up the argument list, so it has to be started again.
    va_start(args, pattern);
    std::vsnprintf(out.data(), out.size(), pattern, args);
    va_end(args);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string totalText(const std::optional<std::string>& megabytes) {
    if (!megabytes) {
        return {};
    }
    long long value = integerValue(*megabytes);
    // The limit is 10000 but the divisor is 1024: "9999" shows as "9999M", "10000" as "9.77G" and
    // "10240" as "10.00G".
    if (value >= 10000) {
        return format("%0.2fG", static_cast<double>(value) * (1.0 / 1024));
    }
    return *megabytes + "M";
}

double storedDiscount() {
    return floatValue(KQDataStorage::readInfo("discount"));
}

std::string loginCarrierCode() {
    auto number = KQDataStorage::readInfo("uname");
    if (!number || number->empty()) {
        return {};
    }
    // The number types and the carrier codes run in different orders: type 1 is code "3" and type
    // 2 is code "2".
    switch (mobileNumberType(*number)) {
    case 0:
        return "1";
    case 1:
        return "3";
    case 2:
        return "2";
    default:
        return "-1";
    }
}

void postName(const std::string& name) {
    fnd::NotificationCenter::defaultCenter().post(name);
}

void showMessageAfter(double seconds, std::string text) {
    // The text moves into the block because it must outlive this call until the delay ends.
    fnd::DispatchQueue::main()->after(seconds, [text = std::move(text)] { KQHttpRequest::showMessage(text); });
}

void alertOK(const std::string& message) {
    ui::AlertView::make("提示", message, {}, std::string("确定"))->show();
}

void alertConfirm(const std::string& message, std::weak_ptr<ui::AlertViewDelegate> delegate) {
    ui::AlertView::make("提示", message, std::move(delegate), std::string("确定"), { "取消" })->show();
}

bool Observers::observes(const std::string& name) const {
    for (const auto& [observed, token] : m_tokens) {
        if (observed == name) {
            return true;
        }
    }
    return false;
}

void Observers::remove(const std::string& name) {
    auto& center = fnd::NotificationCenter::defaultCenter();
    // Goes through the whole list, since observe may have added a name more than once; erase
    // returns the next valid position.
    for (auto it = m_tokens.begin(); it != m_tokens.end();) {
        if (it->first == name) {
            center.removeObserver(it->second);
            it = m_tokens.erase(it);
        } else {
            ++it;
        }
    }
}

void Observers::removeAll() {
    auto& center = fnd::NotificationCenter::defaultCenter();
    for (const auto& [name, token] : m_tokens) {
        center.removeObserver(token);
    }
    m_tokens.clear();
}

bool RequestInFlight::canSend() {
    if (!m_waiting) {
        return true;
    }
    // A re-login counts as busy even with an empty queue, so a request waiting on it is not
    // dropped early.
    bool transportBusy =
        HcHTTPRequest::sharedQueue()->operationCount() > 0 || KQHttpRequest::defaultKQHttpRequest()->isReloginRunning();
    if (transportBusy) {
        return false;
    }
    // The transport is idle and no answer came: the request was refused or failed, and
    // the transport has told the user so.
    m_waiting = false;
    m_sent.reset();
    return true;
}

// Call it only after canSend agreed, as it overwrites the package still waited for.
void RequestInFlight::sent(std::string code, std::string isp) {
    m_waiting = true;
    m_sent = Package { std::move(code), std::move(isp) };
}

// The first answer ends the waiting and keeps the package for takeAnswered; a second one, or one
// to another screen's request, gets false.
bool RequestInFlight::takeAnswer() {
    if (!m_waiting) {
        return false;
    }
    m_waiting = false;
    m_answered = std::move(m_sent);
    // A moved-from optional still holds a value, so it is emptied explicitly; takeAnswered does
    // the same, which makes its package available only once.
    m_sent.reset();
    return true;
}

std::optional<RequestInFlight::Package> RequestInFlight::takeAnswered() {
    auto answered = std::move(m_answered);
    m_answered.reset();
    return answered;
}

} // namespace unlinked
