#pragma once

#include "platform/foundation/Data.h"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// A moment in time as seconds since 1970-01-01 00:00 UTC.
struct SqlDate {
    double timeIntervalSince1970 { 0 };

    bool operator==(const SqlDate&) const = default;
};

// One value that goes into a statement parameter or comes out of a column: null, a
// 64-bit integer, a double, UTF-8 text, a blob or a date. Booleans and every integer
// width become integers (unsigned 64-bit values keep their bits); a null C string and an
// empty optional become null.
class SqlValue {
public:
    enum class Type { Null, Integer, Double, Text, Blob, Date };

    SqlValue() = default;
    SqlValue(std::nullptr_t) {}
    SqlValue(bool value) : m_value(std::int64_t { value ? 1 : 0 }) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) SqlValue(T value) : m_value(static_cast<std::int64_t>(value)) {}
    template <std::floating_point T>
    SqlValue(T value) : m_value(static_cast<double>(value)) {}
    SqlValue(const char* text);
    SqlValue(std::string text) : m_value(std::move(text)) {}
    SqlValue(std::string_view text) : m_value(std::string(text)) {}
    SqlValue(fnd::Data blob) : m_value(std::move(blob)) {}
    SqlValue(SqlDate date) : m_value(date) {}
    template <class T>
    SqlValue(const std::optional<T>& value) {
        if (value) {
            *this = SqlValue(*value);
        }
    }

    Type type() const { return static_cast<Type>(m_value.index()); }
    bool isNull() const { return type() == Type::Null; }

    // Numbers convert between integer, double and date; other types answer 0.
    std::int64_t integerValue() const;
    double doubleValue() const;
    // Empty unless the value is of that type.
    const std::string& textValue() const;
    const fnd::Data& blobValue() const;
    SqlDate dateValue() const { return SqlDate { doubleValue() }; }

    // A short text for logs: "NULL", the number, the text, "<hex bytes>" or the date's seconds.
    std::string description() const;

    bool operator==(const SqlValue&) const = default;

private:
    std::variant<std::monostate, std::int64_t, double, std::string, fnd::Data, SqlDate> m_value;
};
