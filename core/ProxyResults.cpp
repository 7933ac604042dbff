/*
 * Turns two kinds of decoded JSON reply into result objects, tolerating members of an unexpected
 * type. Both builders walk the members, pick fields by exact key and pass the values through the
 * shared integer and text converters. Input that is no object still gives a result with its
 * default fields, never a null pointer.
 */
#include "core/MUProxyResult.h"
#include "core/TeleProxyResult.h"

#include "platform/foundation/Json.h"

#include <cmath>
#include <cstdlib>

namespace {

// A member given for an integer field: a number, or a text read like a decimal number
// from its start (leading blanks, a sign and digits; "12abc" is 12, "abc" is 0).
int64_t integerValue(const fnd::Json& value) {
    if (value.is_number_integer()) {
        return value.get<int64_t>();
    }
    if (value.is_number_float()) {
        double number = value.get<double>();
        if (!std::isfinite(number)) {
            return 0;
        }
        // Casting a double outside the int64_t range is undefined, so the bound stays just under
        // 2^63 (about 9.223e18); 9.21e18 already gives INT64_MAX.
        if (number >= 9.2e18 || number <= -9.2e18) {
            return number > 0 ? INT64_MAX : INT64_MIN;
        }
        // The cast drops the fraction: 80.9 gives 80, -1.5 gives -1.
        return static_cast<int64_t>(number);
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? 1 : 0;
    }
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        long long parsed = std::strtoll(text.c_str(), nullptr, 10);
        return static_cast<int64_t>(parsed); // saturates at the limits on overflow
    }
    return 0;
}

// A member given for a text field: texts as they are, numbers and flags as their text.
void setText(std::string& field, const fnd::Json& value) {
    if (value.is_string()) {
        field = value.get<std::string>();
    } else if (value.is_number() || value.is_boolean()) {
        field = value.dump();
    } else if (value.is_null()) {
        field.clear();
    }
}

} // namespace

std::shared_ptr<MUProxyResult> MUProxyResult::initWithDic(const fnd::Json& dictionary) {
    auto result = std::make_shared<MUProxyResult>();
    if (!dictionary.is_object()) {
        return result;
    }
    for (const auto& [key, value] : dictionary.items()) {
        if (key == "error") {
            if (value.is_string()) {
                result->error = value.get<std::string>();
            } else if (!value.is_null()) {
                // Any other non-null value is kept as its JSON text, so an error object still
                // counts as an error; null leaves the error unset.
                result->error = value.dump();
            }
        } else if (key == "proxyIp") {
            setText(result->proxyIp, value);
        } else if (key == "proxyPort") {
            result->proxyPort = integerValue(value);
        } else if (key == "MCardNumer") {
            setText(result->MCardNumer, value);
        } else if (key == "domain") {
            setText(result->domain, value);
        }
    }
    return result;
}

// Empty for no error, but also for an error that is an empty string, so test the error member
// itself to tell whether there was one.
std::string MUProxyResult::errorText() const {
    if (!error) {
        return {};
    }
    if (const auto* text = std::get_if<std::string>(&*error)) {
        return *text;
    }
    return std::get<fnd::Error>(*error).localizedDescription;
}

std::shared_ptr<TeleProxyResult> TeleProxyResult::initWithDic(const fnd::Json& dictionary) {
    auto result = std::make_shared<TeleProxyResult>();
    if (!dictionary.is_object()) {
        return result;
    }
    for (const auto& [key, value] : dictionary.items()) {
        if (key == "port") {
            setText(result->port, value);
        } else if (key == "token") {
            setText(result->token, value);
        } else if (key == "msg") {
            setText(result->msg, value);
        } else if (key == "extra") {
            setText(result->extra, value);
        } else if (key == "result") {
            // Without this member the field stays 0, and isGranted() then depends on the token
            // alone.
            result->result = integerValue(value);
        }
    }
    return result;
}
