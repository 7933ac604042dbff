#pragma once

#include "sqlkit/SqlValue.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Turns dates into text and back with a fixed numeric pattern in UTC, for storing dates
// as text that sorts and compares like the dates themselves.
//
// Pattern letters: "y" (year; "yy" two digits, any other count at least four), "M" month,
// "d" day, "H" hour 0-23, "m" minute, "s" second, "S" fractions of a second (one digit
// per letter); a doubled letter pads to two digits. Text between single quotes is
// literal ("''" is a quote); every other character stands for itself. Parsing is strict:
// the whole text must match the pattern.
class SqlDateFormatter {
public:
    explicit SqlDateFormatter(std::string dateFormat);

    const std::string& dateFormat() const { return m_dateFormat; }

    std::string stringFromDate(SqlDate date) const;
    std::optional<SqlDate> dateFromString(std::string_view text) const;

private:
    struct Field {
        char letter { 0 }; // 0 for literal text
        int count { 0 };
        std::string literal;
    };

    std::string m_dateFormat;
    std::vector<Field> m_fields;
};
