/*
 * Turns the records of an answer into items whose fields are plain text. itemsFromArray makes one
 * item per entry, and each item reads its keys through textOf, which evens out strings and
 * numbers.
 */
#include "screens/gifts/KQMyGiftBoxItem.h"

#include "platform/foundation/Json.h"

namespace {

// The text under the key; a number is taken as its decimal text, anything else as empty.
std::string textOf(const fnd::Json& dict, const char* key) {
    auto it = dict.find(key);
    if (it == dict.end()) {
        return {};
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    if (it->is_number()) {
        // A number 0 becomes "0", so isUnused holds whether the answer gives next_type as a number
        // or as a string.
        return it->dump();
    }
    return {};
}

} // namespace

std::shared_ptr<KQMyGiftBoxItem> KQMyGiftBoxItem::ItemWithDictionary(const fnd::Json& dict) {
    return std::make_shared<KQMyGiftBoxItem>(dict);
}

std::vector<std::shared_ptr<KQMyGiftBoxItem>> KQMyGiftBoxItem::itemsFromArray(const fnd::Json& list) {
    std::vector<std::shared_ptr<KQMyGiftBoxItem>> items;
    if (list.is_array()) {
        for (const fnd::Json& entry : list) {
            // An entry that is not an object still yields an item, with empty fields, so the
            // result is as long as the array.
            items.push_back(ItemWithDictionary(entry));
        }
    }
    return items;
}

void KQMyGiftBoxItem::initWithDict(const fnd::Json& dict) {
    // The fields keep what they held before; nothing is cleared.
    if (!dict.is_object()) {
        return;
    }
    m_title = textOf(dict, "tname");
    m_content = textOf(dict, "fname");
    m_time = textOf(dict, "createTime");
    m_isp = textOf(dict, "isp");
    m_from = textOf(dict, "from");
    m_to = textOf(dict, "to");
    m_volume = textOf(dict, "volume");
    m_flowId = textOf(dict, "hongbao");
    m_next_type = textOf(dict, "next_type");
}
