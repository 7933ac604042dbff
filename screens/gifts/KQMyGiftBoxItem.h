#pragma once

#include "platform/foundation/JsonFwd.h"

#include <memory>
#include <string>
#include <vector>

// One red-envelope record of the operation-record answer ("his" of request 200101). Every
// field is the answer's text as it stands; a missing key leaves it empty.
class KQMyGiftBoxItem {
public:
    static std::shared_ptr<KQMyGiftBoxItem> ItemWithDictionary(const fnd::Json& dict);
    KQMyGiftBoxItem() = default;
    explicit KQMyGiftBoxItem(const fnd::Json& dict) { initWithDict(dict); }
    void initWithDict(const fnd::Json& dict);
    // One item per dictionary of a JSON array; anything but an array gives none.
    static std::vector<std::shared_ptr<KQMyGiftBoxItem>> itemsFromArray(const fnd::Json& list);

    // Only "0" is an envelope not used yet, on which the actions are offered.
    bool isUnused() const { return m_next_type == "0"; }

    const std::string& title() const { return m_title; }     // name on the receiving side ("tname")
    const std::string& content() const { return m_content; } // sender's name ("fname")
    const std::string& time() const { return m_time; }       // "createTime"
    const std::string& isp() const { return m_isp; }         // carrier code
    const std::string& from() const { return m_from; }       // sender's number
    const std::string& to() const { return m_to; }           // receiver's number
    const std::string& volume() const { return m_volume; }   // whole megabytes
    void setVolume(std::string volume) { m_volume = std::move(volume); }
    const std::string& flowId() const { return m_flowId; }       // the envelope ("hongbao")
    const std::string& next_type() const { return m_next_type; } // "0": not used yet

private:
    std::string m_title;
    std::string m_content;
    std::string m_time;
    std::string m_isp;
    std::string m_from;
    std::string m_to;
    std::string m_volume;
    std::string m_flowId;
    std::string m_next_type;
};
using KQMyGiftBoxItemList = std::vector<std::shared_ptr<KQMyGiftBoxItem>>;
