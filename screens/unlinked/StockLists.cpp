/*
 * Sorts a package answer into three carrier lists and takes single packages out again; filing and
 * removal both pick the list through listFor.
 */
#include "screens/unlinked/StockLists.h"

#include "screens/unlinked/UnlinkedCommon.h"

#include "platform/foundation/Json.h"

#include <algorithm>

void StockLists::fileAnswer(const fnd::Json& packages) {
    // Cleared before the type check, so an answer that is not an array leaves all three lists
    // empty.
    MobileArray.clear();
    TelecomArray.clear();
    UnicornArray.clear();
    if (!packages.is_array()) {
        return;
    }
    for (const auto& item : packages) {
        if (KQflowStockList* list = listFor(unlinked::jsonText(item, "isp"))) {
            list->push_back(KQflowStockModel::initWithDictionary(item));
        }
    }
}

KQflowStockList* StockLists::listFor(const std::string& isp) {
    if (isp == "1") {
        return &MobileArray;
    }
    if (isp == "2") {
        return &TelecomArray;
    }
    if (isp == "3") {
        return &UnicornArray;
    }
    return nullptr;
}

bool StockLists::remove(const std::string& isp, const std::string& code) {
    KQflowStockList* list = listFor(isp);
    // An empty code is refused, as it would match every package that has no code.
    if (!list || code.empty()) {
        return false;
    }
    // The remaining packages keep their order.
    auto end = std::remove_if(list->begin(), list->end(), [&](const auto& package) { return package->code == code; });
    bool removed = end != list->end();
    list->erase(end, list->end());
    return removed;
}
