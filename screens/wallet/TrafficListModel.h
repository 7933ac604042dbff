#pragma once

#include "core/KVCModel.h"
#include "platform/foundation/JsonFwd.h"

#include <memory>
#include <string>

// One product of the coin shop, a data package bought with 岚币, as the product list
// answer and the product cache describe it. Every value is the server's text.
class TrafficListModel : public KVCModel {
public:
    // Every key of the dictionary set on a new model; keys the model lacks are ignored.
    static std::shared_ptr<TrafficListModel> initWithDic(const fnd::Json& dictionary);

    std::string createdate; // kept and cached, not shown
    std::string isp;        // carrier code: "1" China Mobile, "2" China Telecom, "3" China Unicom
    std::string model;      // product identifier, sent back as "model" of a purchase
    std::string name;       // kept and cached, not shown
    std::string tmprice;    // price in 岚币
    std::string volume;     // megabytes

protected:
    std::string* fieldForKey(std::string_view key) override;
};
