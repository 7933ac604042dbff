#pragma once

#include "platform/foundation/Data.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace fnd {

// One value of the defaults store: text, integer, double, bool, date, bytes, or an array or
// dictionary of such values.
class DefaultsValue {
public:
    enum class Kind { Text, Integer, Double, Bool, Date, Bytes, Array, Dictionary };
    using Array = std::vector<DefaultsValue>;
    using Dictionary = std::map<std::string, DefaultsValue>;

    DefaultsValue(std::string text) : m_value(std::move(text)) {}
    DefaultsValue(const char* text) : m_value(std::string(text)) {}
    DefaultsValue(int64_t integer) : m_value(integer) {}
    DefaultsValue(int integer) : m_value(static_cast<int64_t>(integer)) {}
    DefaultsValue(double number) : m_value(number) {}
    DefaultsValue(bool flag) : m_value(flag) {}
    DefaultsValue(Data bytes) : m_value(std::move(bytes)) {}
    DefaultsValue(Array array) : m_value(std::move(array)) {}
    DefaultsValue(Dictionary dictionary) : m_value(std::move(dictionary)) {}
    // Dates are seconds since 1970, like fnd::now(); a double on its own is a number.
    static DefaultsValue date(double secondsSince1970) { return DefaultsValue(DateValue { secondsSince1970 }); }

    Kind kind() const { return static_cast<Kind>(m_value.index()); }

    // Each accessor answers for its own kind only.
    const std::string* text() const { return std::get_if<std::string>(&m_value); }
    std::optional<int64_t> integer() const;
    std::optional<double> number() const; // integer, double or bool as a double
    std::optional<bool> boolean() const;
    std::optional<double> dateValue() const;
    const Data* data() const { return std::get_if<Data>(&m_value); }
    const Array* array() const { return std::get_if<Array>(&m_value); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&m_value); }

    // Text as it is; an integer, double or bool as its decimal text ("9099", "1.5", "1").
    std::optional<std::string> textOrNumberText() const;

    bool operator==(const DefaultsValue& other) const { return m_value == other.m_value; }

private:
    struct DateValue {
        double seconds;
        bool operator==(const DateValue&) const = default;
    };
    explicit DefaultsValue(DateValue date) : m_value(date) {}

    // Alternatives in the order of Kind.
    std::variant<std::string, int64_t, double, bool, DateValue, Data, Array, Dictionary> m_value;
};

} // namespace fnd
