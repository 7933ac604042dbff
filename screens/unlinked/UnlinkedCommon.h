#pragma once

#include "platform/foundation/JsonFwd.h"
#include "platform/foundation/NotificationCenter.h"

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui {
class AlertViewDelegate;
class ViewController;
} // namespace ui

// What the exchange, recharge and package screens share: the screen-size classes their
// frames are chosen by, number reading as the server's texts need it, the header totals,
// the observers a screen holds for its life and the guard on a request it sent.
namespace unlinked {

// The listed screen widths (320, 375, 414) and heights (480, 568, 667, 736) the frames
// and fonts are given for. A screen of another size takes the nearest listed one, so no
// button comes out 0 high and no font 0 points.
int widthClass();
int heightClass();
double screenWidth();
double screenHeight();

// The value for the width class, in the order 320, 375, 414.
template <class T>
T byWidth(T at320, T at375, T at414) {
    int w = widthClass();
    return w == 375 ? at375 : w == 414 ? at414 : at320;
}

// The leading decimal number of a text (blanks skipped, sign, fraction, exponent), 0
// when there is none: how the server's number texts are read.
double floatValue(const std::string& text);
double floatValue(const std::optional<std::string>& text);
// The leading whole number of a text, 0 when there is none.
long long integerValue(std::string_view text);

// The text under the key of a JSON object (a number as its decimal text); empty for
// anything else.
std::string jsonText(const fnd::Json& object, const char* key);

// printf into a std::string.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

// A stored data total (whole megabytes as text) as the headers show it: from 10000 on
// "%0.2fG" of the value / 1024, below it the text itself followed by "M"; empty when
// nothing is stored.
std::string totalText(const std::optional<std::string>& megabytes);

// The stored discount percentage ("discount"), 0 when none is stored.
double storedDiscount();

// The carrier code ("1" China Mobile, "2" China Telecom, "3" China Unicom) of the login
// number ("uname"): empty when none is stored, "-1" when it is no mobile number.
std::string loginCarrierCode();

// Posts a notification without an object.
void postName(const std::string& name);

// Shows the fading message after the delay (main queue).
void showMessageAfter(double seconds, std::string text);

// A one-button alert "提示" with the message and "确定".
void alertOK(const std::string& message);
// The confirmation alert "提示" with "确定" (index 0) and "取消" (index 1).
void alertConfirm(const std::string& message, std::weak_ptr<ui::AlertViewDelegate> delegate);

// The notifications one screen observes; they end with it.
class Observers {
public:
    Observers() = default;
    ~Observers() { removeAll(); }
    Observers(const Observers&) = delete;
    Observers& operator=(const Observers&) = delete;

    // Calls `handler` with the screen while the screen lives.
    template <class Owner, class Handler>
    void observe(const std::shared_ptr<Owner>& owner, const std::string& name, Handler handler) {
        std::weak_ptr<Owner> weak = owner;
        m_tokens.push_back({ name, fnd::NotificationCenter::defaultCenter().addObserver(
                                       std::weak_ptr<void>(owner), name, nullptr,
                                       [weak, handler](const fnd::Notification& notification) {
                                           if (auto strong = weak.lock()) {
                                               handler(*strong, notification);
                                           }
                                       }) });
    }
    // Whether a name is observed (each name at most once when added through observeOnce).
    bool observes(const std::string& name) const;
    template <class Owner, class Handler>
    void observeOnce(const std::shared_ptr<Owner>& owner, const std::string& name, Handler handler) {
        if (!observes(name)) {
            observe(owner, name, std::move(handler));
        }
    }
    void remove(const std::string& name);
    void removeAll();

private:
    std::vector<std::pair<std::string, fnd::NotificationCenter::Token>> m_tokens;
};

// The exchange or recharge a screen sent and waits for. A screen runs its success steps
// only for an answer to a request it sent, and does not send a package again while its
// request is under way. A refused or failed request posts nothing; the request counts as
// ended once the transport has nothing running and no re-login under way.
//
// States: idle -> sent (waiting) -> answered (the answer came; the screen's own success
// notification then takes the package) -> idle.
class RequestInFlight {
public:
    struct Package {
        std::string code; // the package sent
        std::string isp;  // its carrier code
    };

    // Whether a request may be sent now; a stale one (its transport idle) is dropped.
    bool canSend();
    void sent(std::string code, std::string isp = {});
    bool isWaiting() const { return m_waiting; }
    // The answer came: true when this screen sent a request (which is then answered).
    bool takeAnswer();
    // The answered package, once; nothing when no answer of this screen's is pending.
    std::optional<Package> takeAnswered();

private:
    bool m_waiting { false };
    std::optional<Package> m_sent;
    std::optional<Package> m_answered;
};

} // namespace unlinked
