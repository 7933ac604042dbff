#include "core/LogMask.h"

#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"

#include <set>

namespace logmask {

namespace {

// Members whose values are secrets: shown as "***".
const std::set<std::string, std::less<>> kSecretKeys = {
    "k",        "csKey",    "csSecretKey", "upass",        "newPass", "oldPass", "pwd",
    "token",    "card",     "mdopDXKey",   "mdopDXSecret", "ucode",   "desKey",  "param",
    "birthday", "birthDay", "address",     "qq",           "headimg", "headImg", "nickname",
    "nickName", "signIp",   "signAddress", "fname",        "tname",   "send",    "remark",
};
// Members that hold phone numbers: masked, so a line still tells two numbers apart.
const std::set<std::string, std::less<>> kPhoneKeys = {
    "phone", "uname", "uphone", "receiver", "account", "from", "to"
};

void maskValue(fnd::Json& value) {
    if (value.is_object()) {
        for (auto& [key, member] : value.items()) {
            if (kSecretKeys.count(key) && !member.is_structured()) {
                member = "***";
            } else if (kPhoneKeys.count(key) && member.is_string()) {
                member = maskPhone(member.get<std::string>());
            } else {
                maskValue(member);
            }
        }
    } else if (value.is_array()) {
        for (auto& element : value) {
            maskValue(element);
        }
    }
}

} // namespace

std::string maskPhone(std::string_view phone) {
    if (phone.size() < 8) {
        return "***";
    }
    return std::string(phone.substr(0, 3)) + "****" + std::string(phone.substr(phone.size() - 4));
}

std::string maskedJsonText(std::string_view text) {
    auto parsed = fnd::parseJson(text);
    if (!parsed) {
        return fnd::stringFormat("(%zu bytes, not JSON)", text.size());
    }
    return maskedJsonText(*parsed);
}

std::string maskedJsonText(const fnd::Json& value) {
    fnd::Json masked = value;
    maskValue(masked);
    return fnd::jsonString(masked);
}

std::string maskLoginMarker(std::string_view marker) {
    constexpr size_t kDateLength = 10; // "yyyy-MM-dd"
    if (marker.size() <= kDateLength) {
        return std::string(marker);
    }
    return std::string(marker.substr(0, kDateLength)) + maskPhone(marker.substr(kDateLength));
}

} // namespace logmask
