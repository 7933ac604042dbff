#pragma once

#include "core/KVCModel.h"

#include "platform/foundation/JsonFwd.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One message of the message centre (a friend's gift or data earned in an activity), as
// one dictionary of the answer's "item" array gives it.
class KQFlowInfoItem : public KVCModel {
public:
    using Group = std::vector<std::shared_ptr<KQFlowInfoItem>>;

    static std::shared_ptr<KQFlowInfoItem> itemWithDictionary(const fnd::Json& dictionary);

    // "收到好友%@赠送的流量" with the sender's name: the row text of a friend message.
    std::string itemText() const;
    // Unread while the status reads as 0.
    bool isUnread() const;

    // Runs of neighbouring items of the same year and month, in order; items of one
    // month that are not neighbours form separate groups. An item whose time has no
    // year and month fields gets a group of its own.
    static std::vector<Group> monthGroups(const Group& items);
    // The month field of the item's time followed by "月" ("03月"); empty without one.
    std::string monthTitle() const;

    std::string flowId;    // "id": sent back to delete the message
    std::string flowText;  // "volume": megabytes
    std::string flowType;  // "isp"
    std::string fromPhone; // "from"
    std::string fromeName; // "send": the friend, or the activity
    std::string status;    // "0" unread
    std::string remark;
    std::string createtime; // "2016-05-03+10:21:09.0"

protected:
    std::string* fieldForKey(std::string_view key) override;
};
