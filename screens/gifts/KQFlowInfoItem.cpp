/*
 * Fills a message item from one dictionary of an answer and derives from its text fields what the
 * lists show. itemWithDictionary hands the dictionary to the key-value base, which finds each
 * target string through fieldForKey. The year and month taken from createtime drive both
 * monthGroups and monthTitle, so a group and its title agree on the month.
 */
#include "screens/gifts/KQFlowInfoItem.h"

#include "screens/home/KQRecordModels.h"

#include "platform/foundation/Json.h"

std::shared_ptr<KQFlowInfoItem> KQFlowInfoItem::itemWithDictionary(const fnd::Json& dictionary) {
    auto item = std::make_shared<KQFlowInfoItem>();
    item->setValuesForKeysWithDictionary(dictionary);
    return item;
}

std::string KQFlowInfoItem::itemText() const {
    return "收到好友" + fromeName + "赠送的流量";
}

bool KQFlowInfoItem::isUnread() const {
    return kqrecord::intValue(status) == 0;
}

std::vector<KQFlowInfoItem::Group> KQFlowInfoItem::monthGroups(const Group& items) {
    std::vector<Group> groups;
    std::optional<std::string> current; // the key of the group being filled
    for (const auto& item : items) {
        auto fields = kqrecord::monthFields(item->createtime);
        std::optional<std::string> key;
        if (fields) {
            // The year is part of the key, so "2015年03月" and "2016年03月" do not fall into one
            // group.
            key = fields->first + "年" + fields->second + "月";
        }
        // Months 05, 05, 04, 05 give three groups of 2, 1 and 1 items. A missing key on either
        // side opens a new group, so two undated neighbours are not joined.
        if (groups.empty() || !key || !current || *key != *current) {
            groups.emplace_back();
        }
        groups.back().push_back(item);
        current = key;
    }
    return groups;
}

std::string KQFlowInfoItem::monthTitle() const {
    auto fields = kqrecord::monthFields(createtime);
    return fields ? fields->second + "月" : std::string();
}

std::string* KQFlowInfoItem::fieldForKey(std::string_view key) {
    return fieldIn(*this, key,
                   { { "id", &KQFlowInfoItem::flowId },
                     { "volume", &KQFlowInfoItem::flowText },
                     { "isp", &KQFlowInfoItem::flowType },
                     { "from", &KQFlowInfoItem::fromPhone },
                     { "send", &KQFlowInfoItem::fromeName },
                     { "status", &KQFlowInfoItem::status },
                     { "remark", &KQFlowInfoItem::remark },
                     { "createtime", &KQFlowInfoItem::createtime } });
}
