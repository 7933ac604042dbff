/*
 * Turns JSON dictionaries into activity models: the factories create the objects, and the
 * inherited key-value setter fills them through the table in fieldForKey.
 */
#include "screens/gifts/KQActiveModel.h"

#include "platform/foundation/Json.h"

std::shared_ptr<KQActiveModel> KQActiveModel::initWidthDictionary(const fnd::Json& dictionary) {
    auto model = std::make_shared<KQActiveModel>();
    model->setValuesForKeysWithDictionary(dictionary);
    return model;
}

// Models keep the order of the array, one for each entry.
std::vector<std::shared_ptr<KQActiveModel>> KQActiveModel::modelsFromArray(const fnd::Json& list) {
    std::vector<std::shared_ptr<KQActiveModel>> models;
    if (list.is_array()) {
        for (const fnd::Json& entry : list) {
            models.push_back(initWidthDictionary(entry));
        }
    }
    return models;
}

std::string KQActiveModel::description() const {
    return title + "," + desc + "," + createTime;
}

// Ties each JSON key to its member. A new server field needs a line here besides its member. The
// pointer leads into this model, so it must not outlive it.
std::string* KQActiveModel::fieldForKey(std::string_view key) {
    return fieldIn(*this, key,
                   { { "address", &KQActiveModel::address },
                     { "beginTime", &KQActiveModel::beginTime },
                     { "createTime", &KQActiveModel::createTime },
                     { "desc", &KQActiveModel::desc },
                     { "endTime", &KQActiveModel::endTime },
                     { "isp", &KQActiveModel::isp },
                     { "pic", &KQActiveModel::pic },
                     { "keyval", &KQActiveModel::keyval },
                     { "state", &KQActiveModel::state },
                     { "title", &KQActiveModel::title } });
}
