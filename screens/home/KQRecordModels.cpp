/*
 * Fills the record models from the server's JSON and turns their raw text into what the rows show.
 * Each model maps JSON keys to its own string members, so nothing is parsed on arrival. The
 * kqrecord functions do that later, on demand: they read numbers, pick names and carriers, split
 * events, fill patterns and reshape dates. They keep no state and work on text passed in, so they
 * can be called in any order.
 */
#include "screens/home/KQRecordModels.h"

#include "platform/foundation/Json.h"

#include <climits>

std::shared_ptr<KQFlowBalanceModel> KQFlowBalanceModel::initWithDic(const fnd::Json& dictionary) {
    auto model = std::make_shared<KQFlowBalanceModel>();
    model->setValuesForKeysWithDictionary(dictionary);
    return model;
}

// Pairs each JSON key with the member that holds it. A field added to the class needs a row here
// too, or its key finds no member.
std::string* KQFlowBalanceModel::fieldForKey(std::string_view key) {
    return fieldIn(*this, key,
                   { { "fname", &KQFlowBalanceModel::fname },
                     { "from", &KQFlowBalanceModel::from },
                     { "tname", &KQFlowBalanceModel::tname },
                     { "to", &KQFlowBalanceModel::to },
                     { "isp", &KQFlowBalanceModel::isp },
                     { "type", &KQFlowBalanceModel::type },
                     { "volume", &KQFlowBalanceModel::volume },
                     { "createTime", &KQFlowBalanceModel::createTime },
                     { "opeType", &KQFlowBalanceModel::opeType } });
}

std::shared_ptr<KQLBBalanceModel> KQLBBalanceModel::initWithDic(const fnd::Json& dictionary) {
    auto model = std::make_shared<KQLBBalanceModel>();
    model->setValuesForKeysWithDictionary(dictionary);
    return model;
}

std::string* KQLBBalanceModel::fieldForKey(std::string_view key) {
    return fieldIn(*this, key,
                   { { "amount", &KQLBBalanceModel::amount },
                     { "type", &KQLBBalanceModel::type },
                     { "time", &KQLBBalanceModel::time },
                     { "event", &KQLBBalanceModel::event },
                     { "evttype", &KQLBBalanceModel::evttype } });
}

namespace kqrecord {

// Reading stops at the first non-digit, so "10.2" gives 10 and "abc" or an empty text gives 0.
int64_t longValue(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        int digit = text[i] - '0';
        // Tested before multiplying, because signed overflow is undefined. Past the range the
        // result sticks at the limit for its sign.
        if (value > (INT64_MAX - digit) / 10) {
            return negative ? INT64_MIN : INT64_MAX;
        }
        value = value * 10 + digit;
    }
    // The negation cannot overflow, since value is at most INT64_MAX here.
    return negative ? -value : value;
}

// Clamps before narrowing, so "3000000000" gives 2147483647 instead of a wrapped negative number.
int32_t intValue(std::string_view text) {
    int64_t value = longValue(text);
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

std::string carrierText(std::string_view isp) {
    if (isp == "1") {
        return "移动流量";
    }
    if (isp == "2") {
        return "电信流量";
    }
    return "联通流量";
}

std::string receiverText(const KQFlowBalanceModel& model) {
    return model.tname.empty() ? model.to : model.tname;
}

std::string senderText(const KQFlowBalanceModel& model) {
    if (!model.fname.empty()) {
        return model.fname;
    }
    // Unlike receiverText, which may return an empty text, this ends in a fixed sender, so a row
    // has a name to show.
    if (!model.from.empty()) {
        return model.from;
    }
    return "来自岚枢科技";
}

std::pair<std::string, std::optional<std::string>> splitEvent(std::string_view event) {
    size_t bar = event.find("||");
    // No "||" gives nothing as the second part, while "7||" gives an empty one; callers can tell
    // the two apart.
    if (bar == std::string_view::npos) {
        return { std::string(event), std::nullopt };
    }
    std::string_view rest = event.substr(bar + 2);
    // Only the second part counts; a third one is not read.
    size_t next = rest.find("||");
    // Without a further "||", next is npos and substr keeps the whole rest. "7||50||x" gives "7"
    // and "50".
    return { std::string(event.substr(0, bar)), std::string(rest.substr(0, next)) };
}

std::string fill(std::string_view pattern, std::initializer_list<std::string> values) {
    std::string text;
    auto next = values.begin();
    for (size_t i = 0; i < pattern.size();) {
        size_t length = 0;
        // No placeholder is a prefix of another, so their order here does not matter.
        for (std::string_view placeholder : { "%@", "%d", "%ld", "%lu" }) {
            if (pattern.substr(i, placeholder.size()) == placeholder) {
                length = placeholder.size();
                break;
            }
        }
        // Other text is copied byte by byte, which leaves multi-byte characters whole; a "%" that
        // starts no placeholder stays as it is.
        if (length == 0) {
            text += pattern[i++];
            continue;
        }
        // Values are not scanned again, so a "%d" inside one stays literal. Surplus values are
        // ignored.
        if (next != values.end()) {
            text += *next++;
        }
        i += length;
    }
    return text;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    // An empty search text matches at every position, so the loop below would never end.
    if (from.empty()) {
        return text;
    }
    size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        // Continues after the inserted text, so a replacement that contains the search text is not
        // replaced again.
        at += to.size();
    }
    return text;
}

std::string flowStatementDate(const std::string& time) {
    return replaceAll(replaceAll(time, "+", " "), ".0", "");
}

std::string coinStatementDate(const std::string& time) {
    return replaceAll(time, "+", " ");
}

std::string recordDate(const std::string& time) {
    return replaceAll(replaceAll(time, "+", "   "), ".0", "");
}

std::optional<std::pair<std::string, std::string>> monthFields(std::string_view time) {
    size_t first = time.find('-');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    size_t second = time.find('-', first + 1);
    if (second == std::string_view::npos) {
        // "2016-03" has two fields: year and month.
        return std::make_pair(std::string(time.substr(0, first)), std::string(time.substr(first + 1)));
    }
    // In "2016-03-15" the dashes are at 4 and 7, so the month takes 7 - 4 - 1 = 2 characters from
    // position 5: "03". The fields are not checked to be digits.
    return std::make_pair(std::string(time.substr(0, first)), std::string(time.substr(first + 1, second - first - 1)));
}

} // namespace kqrecord
