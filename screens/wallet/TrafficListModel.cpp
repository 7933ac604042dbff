/*
 * Makes a product from a dictionary by handing it to the inherited key-value setter, with
 * fieldForKey as the table from key to member.
 */
#include "screens/wallet/TrafficListModel.h"

std::shared_ptr<TrafficListModel> TrafficListModel::initWithDic(const fnd::Json& dictionary) {
    auto product = std::make_shared<TrafficListModel>();
    product->setValuesForKeysWithDictionary(dictionary);
    return product;
}

std::string* TrafficListModel::fieldForKey(std::string_view key) {
    // A member without a row here has no key that leads to it.
    return fieldIn(*this, key,
                   { { "createdate", &TrafficListModel::createdate },
                     { "isp", &TrafficListModel::isp },
                     { "model", &TrafficListModel::model },
                     { "name", &TrafficListModel::name },
                     { "tmprice", &TrafficListModel::tmprice },
                     { "volume", &TrafficListModel::volume } });
}
