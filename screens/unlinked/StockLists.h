#pragma once

#include "screens/wallet/KQflowStockModel.h"

#include "platform/foundation/JsonFwd.h"

#include <string>

// A screen's stocked packages filed by carrier code: "1" China Mobile, "2" China
// Telecom, "3" China Unicom; other codes are dropped.
//
// Each package answer is the whole stock, so filing one replaces all three lists (a
// second answer while the screen is open shows no package twice, and a package used
// from another screen does not come back). Removal takes out exactly the package of the
// code, wherever it stands in its list.
class StockLists {
public:
    void fileAnswer(const fnd::Json& packages);

    KQflowStockList MobileArray;
    KQflowStockList TelecomArray;
    KQflowStockList UnicornArray;

    // The list of the carrier code, or null for any other code.
    KQflowStockList* listFor(const std::string& isp);
    // Removes every package of the code from the carrier's list; false when none was there.
    bool remove(const std::string& isp, const std::string& code);
};
