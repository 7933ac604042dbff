#include "core/LogMask.h"

#include "platform/foundation/Data.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"

#include <charconv>
#include <cstdint>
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

// Writes a string as the JSON writer would. Text that needs no escape, the usual case,
// is copied as it stands; the rest goes through the writer.
void appendString(std::string& out, std::string_view text) {
    bool plain = true;
    bool ascii = true;
    for (unsigned char c : text) {
        if (c < 0x20 || c == '"' || c == '\\') {
            plain = false;
            break;
        }
        ascii = ascii && c < 0x80;
    }
    if (plain && (ascii || fnd::isValidUtf8(text))) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    out += fnd::jsonString(fnd::Json(std::string(text)));
}

template <typename Integer>
void appendInteger(std::string& out, Integer value) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// The compact text of the value with secret and phone members masked, written straight
// from the value: a reply is logged on every answer, and a masked copy of its tree would
// cost more than the rest of the reply's handling.
void appendMasked(std::string& out, const fnd::Json& value) {
    switch (value.type()) {
    case fnd::Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) {
                out += ',';
            }
            first = false;
            appendString(out, key);
            out += ':';
            if (kSecretKeys.count(key) && !member.is_structured()) {
                out += "\"***\"";
            } else if (kPhoneKeys.count(key) && member.is_string()) {
                appendString(out, maskPhone(member.get_ref<const std::string&>()));
            } else {
                appendMasked(out, member);
            }
        }
        out += '}';
        break;
    }
    case fnd::Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) {
                out += ',';
            }
            first = false;
            appendMasked(out, element);
        }
        out += ']';
        break;
    }
    case fnd::Json::value_t::string:
        appendString(out, value.get_ref<const std::string&>());
        break;
    case fnd::Json::value_t::number_integer:
        appendInteger(out, value.get<std::int64_t>());
        break;
    case fnd::Json::value_t::number_unsigned:
        appendInteger(out, value.get<std::uint64_t>());
        break;
    case fnd::Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case fnd::Json::value_t::null:
        out += "null";
        break;
    default: // floating point and binary values keep the writer's exact form
        out += fnd::jsonString(value);
        break;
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
    std::string out;
    appendMaskedJsonText(out, value);
    return out;
}

void appendMaskedJsonText(std::string& out, const fnd::Json& value) {
    appendMasked(out, value);
}

std::string maskLoginMarker(std::string_view marker) {
    constexpr size_t kDateLength = 10; // "yyyy-MM-dd"
    if (marker.size() <= kDateLength) {
        return std::string(marker);
    }
    return std::string(marker.substr(0, kDateLength)) + maskPhone(marker.substr(kDateLength));
}

} // namespace logmask
