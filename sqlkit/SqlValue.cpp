/*
 * Converts, prints and copies the values that pass to and from SQLite. SqlValue owns its content,
 * and its type is the index of the variant's alternative, so the Type enum and the variant must
 * keep the same order: index 1 is both Integer and std::int64_t. SqlValueRef only borrows text and
 * blobs, and value() turns it back into an owner.
 */
#include "sqlkit/SqlValue.h"

#include "platform/foundation/Log.h"

SqlValue::SqlValue(const char* text) {
    // A null pointer leaves the variant at its first alternative, which is null.
    if (text) {
        m_value = std::string(text);
    }
}

std::int64_t SqlValue::integerValue() const {
    switch (type()) {
    case Type::Integer:
        return std::get<std::int64_t>(m_value);
    case Type::Double:
        // The fraction is cut toward zero: 2.9 gives 2 and -2.9 gives -2. Text is not parsed, so
        // "42" gives 0.
        return static_cast<std::int64_t>(std::get<double>(m_value));
    case Type::Date:
        return static_cast<std::int64_t>(std::get<SqlDate>(m_value).timeIntervalSince1970);
    default:
        return 0;
    }
}

double SqlValue::doubleValue() const {
    switch (type()) {
    case Type::Integer:
        return static_cast<double>(std::get<std::int64_t>(m_value));
    case Type::Double:
        return std::get<double>(m_value);
    case Type::Date:
        return std::get<SqlDate>(m_value).timeIntervalSince1970;
    default:
        return 0;
    }
}

const std::string& SqlValue::textValue() const {
    // The result is a reference, so the fallback must outlive the call.
    static const std::string empty;
    const auto* text = std::get_if<std::string>(&m_value);
    return text ? *text : empty;
}

const fnd::Data& SqlValue::blobValue() const {
    static const fnd::Data empty;
    const auto* blob = std::get_if<fnd::Data>(&m_value);
    return blob ? *blob : empty;
}

std::string SqlValue::description() const {
    switch (type()) {
    case Type::Null:
        return "NULL";
    case Type::Integer:
        return std::to_string(std::get<std::int64_t>(m_value));
    case Type::Double:
        // Seventeen significant digits tell any two doubles apart, so 0.1 prints as
        // 0.10000000000000001.
        return fnd::stringFormat("%.17g", std::get<double>(m_value));
    case Type::Text:
        return std::get<std::string>(m_value);
    case Type::Blob:
        return "<" + fnd::hexString(std::get<fnd::Data>(m_value)) + ">";
    case Type::Date:
        return fnd::stringFormat("%.17g", std::get<SqlDate>(m_value).timeIntervalSince1970);
    }
    return {};
}

SqlValueRef::SqlValueRef(const SqlValue& value) {
    // For text and blobs the new reference points into value itself, which must stay alive and
    // unchanged while the reference is used.
    switch (value.type()) {
    case Type::Null:
        break;
    case Type::Integer:
        *this = SqlValueRef(value.integerValue());
        break;
    case Type::Double:
        *this = SqlValueRef(value.doubleValue());
        break;
    case Type::Text:
        *this = SqlValueRef(value.textValue());
        break;
    case Type::Blob:
        *this = SqlValueRef(value.blobValue());
        break;
    case Type::Date:
        *this = SqlValueRef(value.dateValue());
        break;
    }
}

SqlValue SqlValueRef::value() const {
    switch (m_type) {
    case Type::Null:
        return SqlValue();
    case Type::Integer:
        return SqlValue(m_integer);
    case Type::Double:
        return SqlValue(m_double);
    case Type::Text:
        return SqlValue(text());
    case Type::Blob:
        // The bytes are copied here, so the result no longer depends on the borrowed memory.
        return SqlValue(fnd::Data(blob().begin(), blob().end()));
    case Type::Date:
        return SqlValue(SqlDate { m_double });
    }
    return SqlValue();
}
