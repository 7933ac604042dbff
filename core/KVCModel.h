#pragma once

#include "platform/foundation/JsonFwd.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The base of the models built from a server reply: each model declares which keys it
// has (a table from key to text field) and fills itself from a reply dictionary key by
// key. Keys a model does not declare are ignored when set and read as nothing, so a
// reply may carry more than a model knows.
//
//     class KQFlowBalanceModel : public KVCModel {
//     public:
//         std::string code, volume;
//     protected:
//         std::string* fieldForKey(std::string_view key) override {
//             return fieldIn(*this, key, { { "code", &KQFlowBalanceModel::code },
//                                          { "volume", &KQFlowBalanceModel::volume } });
//         }
//     };
class KVCModel {
public:
    virtual ~KVCModel() = default;

    // Sets the field of that key. Server values are texts; a number or a flag that
    // arrives instead is kept as its text ("12", "1"), null as an empty text. Objects and
    // lists fit no text field and leave it as it is.
    void setValue(const fnd::Json& value, std::string_view key);
    // The field's text; nothing for a key the model does not have.
    std::optional<std::string> valueForKey(std::string_view key);
    // Every member of a JSON object, in turn; anything but an object sets nothing.
    void setValuesForKeysWithDictionary(const fnd::Json& dictionary);

    // What becomes of a key the model does not have: nothing.
    virtual void setValueForUndefinedKey(const fnd::Json& value, std::string_view key) {
        (void)value;
        (void)key;
    }

protected:
    // The model's field for the key, or null when it has none.
    virtual std::string* fieldForKey(std::string_view key) = 0;

    template <class Model>
    static std::string* fieldIn(Model& model, std::string_view key,
                                std::initializer_list<std::pair<std::string_view, std::string Model::*>> table) {
        for (const auto& [name, member] : table) {
            if (name == key) {
                return &(model.*member);
            }
        }
        return nullptr;
    }
};
