/*
 * Reads a stored value back as a requested type, giving nothing when the value is of an unsuitable
 * kind. The plain accessors ask the variant directly, while the two converting ones switch on
 * kind(), which is the variant's index cast to the enum. Reordering either list alone would make
 * those switches fetch the wrong alternative, and std::get would throw.
 */
#include "platform/foundation/DefaultsValue.h"

#include <charconv>
#include <cmath>

namespace fnd {

std::optional<int64_t> DefaultsValue::integer() const {
    if (auto value = std::get_if<int64_t>(&m_value)) {
        return *value;
    }
    return std::nullopt;
}

// Integers beyond 2^53 may be rounded. A date gives nothing here, although it too holds a double.
std::optional<double> DefaultsValue::number() const {
    switch (kind()) {
    case Kind::Integer:
        return static_cast<double>(std::get<int64_t>(m_value));
    case Kind::Double:
        return std::get<double>(m_value);
    case Kind::Bool:
        return std::get<bool>(m_value) ? 1.0 : 0.0;
    default:
        return std::nullopt;
    }
}

std::optional<bool> DefaultsValue::boolean() const {
    if (auto value = std::get_if<bool>(&m_value)) {
        return *value;
    }
    return std::nullopt;
}

std::optional<double> DefaultsValue::dateValue() const {
    if (auto value = std::get_if<DateValue>(&m_value)) {
        return value->seconds;
    }
    return std::nullopt;
}

std::optional<std::string> DefaultsValue::textOrNumberText() const {
    switch (kind()) {
    case Kind::Text:
        return std::get<std::string>(m_value);
    case Kind::Integer:
        return std::to_string(std::get<int64_t>(m_value));
    case Kind::Bool:
        return std::string(std::get<bool>(m_value) ? "1" : "0");
    case Kind::Double: {
        double value = std::get<double>(m_value);
        // Handled first, so NaN has one spelling whatever its sign bit.
        if (std::isnan(value)) {
            return std::string("nan");
        }
        if (std::isinf(value)) {
            return std::string(value < 0 ? "-inf" : "inf");
        }
        // The shortest text that reads back as the same double: 1.5 is "1.5", 2.0 is "2".
        char buffer[64];
        // to_chars writes no terminating zero, so the length comes from result.ptr. The shortest
        // form of a double needs at most 24 characters.
        auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
        return std::string(buffer, result.ptr);
    }
    default:
        return std::nullopt;
    }
}

} // namespace fnd
