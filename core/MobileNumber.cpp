/*
 * Classifies a text in two steps: the mainland pattern decides whether it is a number at all, then
 * the carrier patterns are tried in turn. The validity check reuses that classification, so the
 * two agree. The classifier's patterns are compiled once and shared, while the general matcher
 * compiles its pattern on each call.
 */
#include "core/MobileNumber.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Regex.h"

namespace {

constexpr const char* kMainlandPattern = R"(^1(3[0-9]|5[0-9]|8[0-9]|7[0-35-9])\d{8}$)";
constexpr const char* kMobilePattern = R"(^1(34[0-8]|70[356]|(3[4-9]|47|5[01247-9]|78|8[23478])\d)\d{7}$)";
constexpr const char* kUnicomPattern = R"(^1(70[789]|71[89]|(3[0-2]|5[56]|8[56]|45|7[56])\d)\d{7}$)";
constexpr const char* kTelecomPattern = R"(^1(70[0-2]|(33|53|8[019]|7[377])\d)\d{7}$)";

struct NumberPatterns {
    fnd::Regex mainland;
    fnd::Regex mobile;
    fnd::Regex unicom;
    fnd::Regex telecom;
};

// The four patterns are fixed and known to compile.
const NumberPatterns& patterns() {
    // Built on the first call. Each compile result is dereferenced untested, so an edited pattern
    // must still compile.
    static const NumberPatterns compiled { *fnd::Regex::compile(kMainlandPattern), *fnd::Regex::compile(kMobilePattern),
                                           *fnd::Regex::compile(kUnicomPattern),
                                           *fnd::Regex::compile(kTelecomPattern) };
    return compiled;
}

} // namespace

bool isMatchedByRegex(std::string_view text, const std::string& pattern) {
    auto regex = fnd::Regex::compile(pattern);
    if (!regex) {
        fnd::logf("isMatchedByRegex: %s", regex.error()->localizedDescription.c_str());
        return false;
    }
    return regex->matchesWhole(text);
}

int32_t mobileNumberType(std::string_view number) {
    if (!patterns().mainland.matchesWhole(number)) {
        return -1;
    }
    // No prefix belongs to two carriers, so the order of these tests does not affect the result.
    if (patterns().mobile.matchesWhole(number)) {
        return 0;
    }
    if (patterns().telecom.matchesWhole(number)) {
        return 2;
    }
    if (patterns().unicom.matchesWhole(number)) {
        return 1;
    }
    // Reached by 1704 plus seven digits, for one: the mainland pattern takes 170, but no carrier
    // pattern takes a 4 after it.
    return 0;
}

bool validMobileNumer(std::string_view number) {
    return mobileNumberType(number) >= 0;
}
