/*
 * Turns the package JSON into models and orders them by size. Arrays go through modelsFromArray,
 * which builds one model per object, and fieldForKey maps each key to the string member that
 * receives its value.
 */
#include "screens/wallet/KQflowStockModel.h"

#include "screens/wallet/WalletFormats.h"

#include <nlohmann/json.hpp>

#include <algorithm>

std::shared_ptr<KQflowStockModel> KQflowStockModel::initWithDictionary(const fnd::Json& dictionary) {
    auto model = std::make_shared<KQflowStockModel>();
    model->setValuesForKeysWithDictionary(dictionary);
    return model;
}

KQflowStockList KQflowStockModel::modelsFromArray(const fnd::Json& array) {
    KQflowStockList models;
    if (!array.is_array()) {
        return models;
    }
    // Elements that are not objects are skipped, so the result can be shorter than the array; the
    // order is kept.
    for (const auto& item : array) {
        if (item.is_object()) {
            models.push_back(initWithDictionary(item));
        }
    }
    return models;
}

std::string KQflowStockModel::description() const {
    return "volume---" + volume + ",code----" + code;
}

// A new field needs an entry here as well as a member, or its key finds no target.
std::string* KQflowStockModel::fieldForKey(std::string_view key) {
    return fieldIn(*this, key,
                   { { "code", &KQflowStockModel::code },
                     { "from", &KQflowStockModel::from },
                     { "fname", &KQflowStockModel::fname },
                     { "isp", &KQflowStockModel::isp },
                     { "volume", &KQflowStockModel::volume },
                     { "lbPrice", &KQflowStockModel::lbPrice },
                     { "createTime", &KQflowStockModel::createTime } });
}

// Compares numbers, not text: "30" comes before "100", which a string comparison would reverse.
KQflowStockList sortedByVolume(KQflowStockList packages) {
    std::stable_sort(packages.begin(), packages.end(), [](const auto& a, const auto& b) {
        return wallet::integerValue(a->volume) < wallet::integerValue(b->volume);
    });
    return packages;
}
