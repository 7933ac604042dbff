#pragma once

#include "platform/foundation/Data.h"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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

// A value to bind, borrowed for the length of one call: a text or a blob is not copied,
// so what it was made from must outlive the call. It is made from what a SqlValue is made
// from (SqlValueRef::Borrows says which types directly) and means the same.
class SqlValueRef {
public:
    using Type = SqlValue::Type;

    // The types a reference is made from without a SqlValue in between.
    template <class T>
    static constexpr bool Borrows = [] {
        using D = std::remove_cvref_t<T>;
        if constexpr (std::is_arithmetic_v<D> || std::is_same_v<D, std::nullptr_t> || std::is_same_v<D, SqlValue> ||
                      std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view> ||
                      std::is_same_v<D, fnd::Data> || std::is_same_v<D, SqlDate>) {
            return true;
        } else if constexpr (std::is_pointer_v<std::decay_t<T>>) {
            using P = std::remove_cv_t<std::remove_pointer_t<std::decay_t<T>>>;
            return std::is_same_v<P, char>;
        } else {
            return false;
        }
    }();

    SqlValueRef() = default;
    SqlValueRef(std::nullptr_t) {}
    SqlValueRef(bool value) : m_type(Type::Integer), m_integer(value ? 1 : 0) {}
    template <std::integral T>
    requires(!std::same_as<T, bool>) SqlValueRef(T value)
        : m_type(Type::Integer), m_integer(static_cast<std::int64_t>(value)) {}
    template <std::floating_point T>
    SqlValueRef(T value) : m_type(Type::Double), m_double(static_cast<double>(value)) {}
    SqlValueRef(const char* text) {
        if (text) {
            *this = SqlValueRef(std::string_view(text));
        }
    }
    SqlValueRef(const std::string& text) : SqlValueRef(std::string_view(text)) {}
    SqlValueRef(std::string_view text) : m_type(Type::Text), m_data(text.data()), m_size(text.size()) {}
    SqlValueRef(const fnd::Data& blob) : m_type(Type::Blob), m_data(blob.data()), m_size(blob.size()) {}
    SqlValueRef(SqlDate date) : m_type(Type::Date), m_double(date.timeIntervalSince1970) {}
    SqlValueRef(const SqlValue& value);

    Type type() const { return m_type; }
    // The payload of the type (the reading of the wrong type is undefined).
    std::int64_t integer() const { return m_integer; }
    double real() const { return m_double; }
    std::string_view text() const { return { static_cast<const char*>(m_data), m_size }; }
    std::span<const std::uint8_t> blob() const { return { static_cast<const std::uint8_t*>(m_data), m_size }; }

    // An owning copy, as logs describe it.
    SqlValue value() const;

private:
    Type m_type { Type::Null };
    union {
        std::int64_t m_integer;
        double m_double;
        const void* m_data { nullptr };
    };
    std::size_t m_size { 0 }; // bytes of a text or blob
};

namespace sqlvalue {

// An argument as the variadic calls keep it for their length: the argument itself when a
// reference borrows from it (an optional is looked into), else a SqlValue made from it.
template <class T>
decltype(auto) keep(T&& value) {
    using D = std::remove_cvref_t<T>;
    if constexpr (SqlValueRef::Borrows<T>) {
        return std::forward<T>(value);
    } else if constexpr (requires { typename D::value_type; } &&
                         std::is_same_v<D, std::optional<typename D::value_type>>) {
        if constexpr (SqlValueRef::Borrows<typename D::value_type>) {
            return value ? SqlValueRef(*value) : SqlValueRef();
        } else {
            return SqlValue(std::forward<T>(value));
        }
    } else {
        return SqlValue(std::forward<T>(value));
    }
}

} // namespace sqlvalue
