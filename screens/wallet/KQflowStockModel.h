#pragma once

#include "core/KVCModel.h"
#include "platform/foundation/JsonFwd.h"

#include <memory>
#include <string>
#include <vector>

// One data package held on the account and not used yet, as the surplus-list answer and
// the package cache describe it. Every value is the server's text; a key the answer
// lacks leaves its field empty, which the cards read as "not given".
class KQflowStockModel : public KVCModel {
public:
    // A new model from one package dictionary; keys the model lacks are ignored.
    static std::shared_ptr<KQflowStockModel> initWithDictionary(const fnd::Json& dictionary);
    // One model per dictionary of an array (anything that is no array gives none).
    static std::vector<std::shared_ptr<KQflowStockModel>> modelsFromArray(const fnd::Json& array);

    // "volume---<volume>,code----<code>".
    std::string description() const;

    std::string code;       // sent as "flowId" by recharge, gift and exchange
    std::string from;       // sender's number; may be empty
    std::string fname;      // sender's name; may be empty
    std::string isp;        // "1" China Mobile, "2" China Telecom, "3" China Unicom
    std::string volume;     // whole megabytes
    std::string lbPrice;    // 岚币 value before the user's discount
    std::string createTime; // receive time; its first ten characters are the date

protected:
    std::string* fieldForKey(std::string_view key) override;
};

using KQflowStockList = std::vector<std::shared_ptr<KQflowStockModel>>;

// The packages in ascending volume (the whole-number value of each volume text); equal
// volumes keep their order.
KQflowStockList sortedByVolume(KQflowStockList packages);
