/*
 * Fills a model's text fields from JSON: the subclass's fieldForKey finds the field, and the
 * value's JSON type decides how it becomes text.
 */
#include "core/KVCModel.h"

#include "platform/foundation/Json.h"

void KVCModel::setValue(const fnd::Json& value, std::string_view key) {
    std::string* field = fieldForKey(key);
    if (!field) {
        setValueForUndefinedKey(value, key);
        return;
    }
    // Strings are read with get, since dump() would keep the JSON quotes around them.
    if (value.is_string()) {
        *field = value.get<std::string>();
    } else if (value.is_null()) {
        field->clear();
    } else if (value.is_boolean()) {
        *field = std::string(1, value.get<bool>() ? '1' : '0');
    } else if (value.is_number()) {
        *field = value.dump();
    }
}

std::optional<std::string> KVCModel::valueForKey(std::string_view key) {
    if (std::string* field = fieldForKey(key)) {
        return *field;
    }
    // Tells an unknown key apart from a known but empty field, which gives an empty string.
    return std::nullopt;
}

void KVCModel::setValuesForKeysWithDictionary(const fnd::Json& dictionary) {
    if (!dictionary.is_object()) {
        return;
    }
    for (const auto& [key, value] : dictionary.items()) {
        setValue(value, key);
    }
}
