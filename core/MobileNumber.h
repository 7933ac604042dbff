#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The mainland mobile-number rules: whether a text is a mobile number and which carrier
// it belongs to, by the carriers' number prefixes.

// Whether the whole text matches the pattern; false for a pattern that does not compile.
bool isMatchedByRegex(std::string_view text, const std::string& pattern);

// -1 for a text that is no mainland mobile number, else 0 China Mobile, 1 China Unicom,
// 2 China Telecom. A mobile number that no carrier's prefixes cover counts as China
// Mobile. This numbering is the classifier's own (neither the carrier code of server data
// nor the network's operator type).
int32_t mobileNumberType(std::string_view number);

// Whether the text is a mainland mobile number of any carrier.
bool validMobileNumer(std::string_view number);
