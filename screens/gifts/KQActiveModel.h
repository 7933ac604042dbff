#pragma once

#include "core/KVCModel.h"

#include "platform/foundation/JsonFwd.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One earn-data activity of the server's answer (request 400011) or of the list cache:
// its picture, texts, state and web page. Every field is the server's text; keys the
// model does not know are ignored.
class KQActiveModel : public KVCModel {
public:
    static std::shared_ptr<KQActiveModel> initWidthDictionary(const fnd::Json& dictionary);
    // One model per dictionary of a JSON array; anything but an array gives none.
    static std::vector<std::shared_ptr<KQActiveModel>> modelsFromArray(const fnd::Json& list);

    // "title,desc,createTime".
    std::string description() const;
    // Only "0" runs; any other state, the empty one included, has expired.
    bool isRunning() const { return state == "0"; }

    std::string address; // the activity's web page
    std::string beginTime;
    std::string createTime;
    std::string desc; // the row's text
    std::string endTime;
    std::string isp; // carrier code; "5" all carriers
    std::string pic; // picture address
    std::string keyval;
    std::string state; // "0" running
    std::string title;

protected:
    std::string* fieldForKey(std::string_view key) override;
};
