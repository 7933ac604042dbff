#pragma once

#include "core/KQDataStorage.h"
#include "platform/ui/Geometry.h"

#include <optional>
#include <string>
#include <string_view>

namespace ui {
class AttributedString;
}

// The texts and rules the red-envelope, activity and message screens share. Pure
// functions, any thread.
namespace gifts {

// The window of the red-envelope history: twelve months back at the same time of day,
// "yyyy-MM-dd HH:mm:ss", to today, "yyyy-MM-dd", in the device's zone.
struct HistoryWindow {
    std::string begin;
    std::string end;
};
HistoryWindow historyWindow(double now);

// The content inset the envelope lists take at a vertical offset y, with the content
// height and the list's frame height: the top follows y over the first 40 points and
// again over the last 10 before the end; nothing (the inset stays) anywhere else.
std::optional<ui::EdgeInsets> envelopeListInset(double y, double contentHeight, double frameHeight);

// A message's time as a row shows it: "2016-05-03+10:21:09.0" reads "2016-05-03 10:21:09".
// A text without "+" loses only its fraction.
std::string messageTimeText(std::string_view createtime);

// The page of an activity: "http://" in front unless the address begins with "http",
// then the user's number and profile as parameters, each value escaped on its own.
std::string activityPageAddress(const std::string& address, const KQDataStorage::Info& profile);

// A field of the request whose successful answer is being handled right now (the road
// names it while it posts the answer's notifications); nothing at any other time or when
// the request has no such text field. Screens tell their own answers apart by it.
std::optional<std::string> answeredField(const char* key);
bool answeredFieldIs(const char* key, std::string_view value);

// "赠送时间:" and the date part (the first ten characters) of a send time.
std::string sendDateText(std::string_view time);
// "赠给" the receiver, or the house name when there is none.
std::string receiverText(std::string_view to);

} // namespace gifts
