#pragma once

#include "core/KVCModel.h"

#include "platform/foundation/JsonFwd.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// One data-package record of a statement or a record list: received, recharged, gifted,
// bought or exchanged. Every field is the server's text.
class KQFlowBalanceModel : public KVCModel {
public:
    static std::shared_ptr<KQFlowBalanceModel> initWithDic(const fnd::Json& dictionary);

    std::string fname;      // sender's display name
    std::string from;       // sender, shown when fname is empty
    std::string tname;      // receiver's display name
    std::string to;         // receiver, shown when tname is empty
    std::string isp;        // carrier code "1", "2", "3"
    std::string type;       // record type, a decimal number
    std::string volume;     // megabytes, decimal
    std::string createTime; // as the server writes it ("2016-03-15+10:20:30.0")
    std::string opeType;    // recharge state: "0" under way, "1" done, else failed

protected:
    std::string* fieldForKey(std::string_view key) override;
};

// One 岚币 record: a purchase, an exchange, a check-in or a series reward.
class KQLBBalanceModel : public KVCModel {
public:
    static std::shared_ptr<KQLBBalanceModel> initWithDic(const fnd::Json& dictionary);

    std::string amount;  // 岚币, as sent ("10.2")
    std::string type;    // no row reads it
    std::string time;    // as the server writes it
    std::string event;   // "carrier||megabytes", "岚币" or "days||岚币" by evttype
    std::string evttype; // "1" purchase, "2" exchange, "3" check-in, "4" series reward

protected:
    std::string* fieldForKey(std::string_view key) override;
};

namespace kqrecord {

// A text read as a number the way the server's numbers are read: leading blanks, an
// optional sign, then digits up to the first other character; 0 when there are none.
// Values beyond 32 bits are held at the limit.
int32_t intValue(std::string_view text);
int64_t longValue(std::string_view text);

// "移动流量", "电信流量", or "联通流量" for any other code.
std::string carrierText(std::string_view isp);
// tname unless empty, else to.
std::string receiverText(const KQFlowBalanceModel& model);
// fname unless empty, else from unless empty, else "来自岚枢科技".
std::string senderText(const KQFlowBalanceModel& model);

// The two parts of an event "A||B"; the second is nothing when the text holds no "||".
std::pair<std::string, std::optional<std::string>> splitEvent(std::string_view event);

// The pattern with each "%@", "%d", "%ld" or "%lu" replaced by the next of the values,
// in order ("充值%dM%@" with "500", "移动流量" gives "充值500M移动流量"). A placeholder
// without a value is left out.
std::string fill(std::string_view pattern, std::initializer_list<std::string> values);

// Every `from` in the text replaced by `to`.
std::string replaceAll(std::string text, std::string_view from, std::string_view to);

// Date texts of the rows: the statement of data ("+" → " ", ".0" removed), of 岚币
// ("+" → " "), and the record lists ("+" → three blanks, ".0" removed).
std::string flowStatementDate(const std::string& time);
std::string coinStatementDate(const std::string& time);
std::string recordDate(const std::string& time);

// The year and month fields of a time text ("2016", "03" of "2016-03-15+10:20:30.0"):
// its first two "-" fields, unchanged. Nothing when it has fewer than two "-".
std::optional<std::pair<std::string, std::string>> monthFields(std::string_view time);

} // namespace kqrecord
