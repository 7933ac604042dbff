#pragma once

#include "platform/foundation/Error.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The analytics component's own JSON reader and writer.

// A number as read: an exact base-10 mantissa and exponent (no double on the way).
struct AnDecimal {
    bool negative { false };
    std::string mantissa; // decimal digits, no leading zeros ("0" for zero)
    int exponent { 0 };
    std::string stringValue() const; // "1.5" for 150e-2
    bool operator==(const AnDecimal&) const = default;
};

// A JSON value. Objects keep their members by key, so equal objects write equal text.
class AnJsonValue {
public:
    struct Null {
        bool operator==(const Null&) const = default;
    };
    using Array = std::vector<AnJsonValue>;
    using Object = std::map<std::string, AnJsonValue>;
    // Anything the writer cannot write: it carries only a class name for the message.
    struct Unsupported {
        std::string className;
        bool operator==(const Unsupported&) const = default;
    };
    // An object whose keys are not all text: kept as pairs so the writer can refuse it.
    using LooseObject = std::vector<std::pair<AnJsonValue, AnJsonValue>>;

    AnJsonValue() : m_value(Null {}) {}
    AnJsonValue(Null) : m_value(Null {}) {}
    AnJsonValue(bool flag) : m_value(flag) {}
    AnJsonValue(int value) : m_value(static_cast<int64_t>(value)) {}
    AnJsonValue(int64_t value) : m_value(value) {}
    AnJsonValue(double value) : m_value(value) {}
    AnJsonValue(AnDecimal value) : m_value(std::move(value)) {}
    AnJsonValue(std::string text) : m_value(std::move(text)) {}
    AnJsonValue(const char* text) : m_value(std::string(text)) {}
    AnJsonValue(Array array) : m_value(std::move(array)) {}
    AnJsonValue(Object object) : m_value(std::move(object)) {}
    AnJsonValue(Unsupported value) : m_value(std::move(value)) {}
    AnJsonValue(LooseObject object) : m_value(std::move(object)) {}

    bool isNull() const { return std::holds_alternative<Null>(m_value); }
    const bool* boolean() const { return std::get_if<bool>(&m_value); }
    const int64_t* integer() const { return std::get_if<int64_t>(&m_value); }
    const double* real() const { return std::get_if<double>(&m_value); }
    const AnDecimal* decimal() const { return std::get_if<AnDecimal>(&m_value); }
    const std::string* text() const { return std::get_if<std::string>(&m_value); }
    const Array* array() const { return std::get_if<Array>(&m_value); }
    const Object* object() const { return std::get_if<Object>(&m_value); }
    const Unsupported* unsupported() const { return std::get_if<Unsupported>(&m_value); }
    const LooseObject* looseObject() const { return std::get_if<LooseObject>(&m_value); }

    bool operator==(const AnJsonValue& other) const { return m_value == other.m_value; }

private:
    std::variant<Null, bool, int64_t, double, AnDecimal, std::string, Array, Object, Unsupported, LooseObject> m_value;
};

// Errors of the coder: code and message, innermost failure first.
inline constexpr const char* kAnJsonErrorDomain = "com.tally.JSON.ErrorDomain";
enum class AnJsonErrorCode {
    Unsupported = 1,
    BadNumber = 2,
    BadSyntax = 3,
    NotContainer = 4,
    ControlCharacter = 5,
    BadUnicode = 6,
    TooDeep = 7,
    BadEscape = 8,
    TrailingComma = 9,
    Garbage = 10,
    EndOfInput = 11,
    NoInput = 12,
};

class AnJsonBase {
public:
    unsigned maxDepth() const { return m_maxDepth; }
    void setMaxDepth(unsigned depth) { m_maxDepth = depth; } // 0: no limit
    // Empty when the last operation succeeded.
    const std::vector<fnd::Error>& errorTrace() const { return m_errorTrace; }
    void addErrorWithCode(AnJsonErrorCode code, std::string description);
    void clearErrorTrace() { m_errorTrace.clear(); }

protected:
    bool enter(); // false (with "Nested too deep") past the limit
    void leave() { --m_depth; }

    unsigned m_depth { 0 };
    unsigned m_maxDepth { 512 };
    std::vector<fnd::Error> m_errorTrace;
};

class AnJsonParser : public AnJsonBase {
public:
    // An object or array; none (reasons in errorTrace) for anything else.
    std::optional<AnJsonValue> objectWithString(const std::string* text);
    // Any single JSON value.
    std::optional<AnJsonValue> fragmentWithString(const std::string* text);

private:
    bool scanValue(AnJsonValue& out);
    bool scanArray(AnJsonValue& out);
    bool scanObject(AnJsonValue& out);
    bool scanString(std::string& out);
    bool scanNumber(AnJsonValue& out);
    bool scanHexQuad(uint32_t& out);
    bool scanUnicode(std::string& out);
    bool scanLiteral(std::string_view rest, const char* failure);
    void skipWhitespace();
    char peek() const { return *m_c; }

    const char* m_c { nullptr }; // into a zero-terminated copy of the input
};

class AnJsonWriter : public AnJsonBase {
public:
    // An object or array as text; none (reasons in errorTrace) for anything else.
    std::optional<std::string> stringWithObject(const AnJsonValue& value);
    std::optional<std::string> stringWithFragment(const AnJsonValue& value);

    bool sortKeys() const { return m_sortKeys; }
    void setSortKeys(bool sort) { m_sortKeys = sort; }
    bool humanReadable() const { return m_humanReadable; }
    void setHumanReadable(bool readable) { m_humanReadable = readable; }

private:
    bool appendValue(const AnJsonValue& value, std::string& out);
    bool appendArray(const AnJsonValue::Array& array, std::string& out);
    bool appendObject(const AnJsonValue::Object& object, std::string& out);
    bool appendLooseObject(const AnJsonValue::LooseObject& object, std::string& out);
    void appendString(std::string_view text, std::string& out);
    void appendIndent(std::string& out) const;

    bool m_sortKeys { false };
    bool m_humanReadable { false };
};
