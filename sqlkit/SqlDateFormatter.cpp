/*
 * Compiles a date pattern once into a list of fields, then walks that list to write a date as text
 * or to read one back. The constructor splits the pattern into runs of one letter and stretches of
 * literal text. Both directions use UTC, so the result does not depend on the machine's time zone.
 * Neither changes the object, and reading answers no value at the first mismatch.
 */
#include "sqlkit/SqlDateFormatter.h"

#include <cmath>
#include <ctime>
#include <string_view>

namespace {

// Letters outside this set are plain text to the constructor, so the T in yyyy-MM-ddTHH needs no
// quotes.
bool isPatternLetter(char c) {
    return c == 'y' || c == 'M' || c == 'd' || c == 'H' || c == 'm' || c == 's' || c == 'S';
}

// The sign is not counted in the width and longer numbers are not cut: 7 with two digits gives 07,
// -5 with three gives -005.
void appendNumber(std::string& out, long long value, int minimumDigits) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (value < 0) {
        out += '-';
    }
    for (int i = static_cast<int>(digits.size()); i < minimumDigits; ++i) {
        out += '0';
    }
    out += digits;
}

} // namespace

SqlDateFormatter::SqlDateFormatter(std::string dateFormat) : m_dateFormat(std::move(dateFormat)) {
    const std::string& f = m_dateFormat;
    for (size_t i = 0; i < f.size();) {
        char c = f[i];
        if (isPatternLetter(c)) {
            // The length of the run becomes the field's count: yyyy-MM gives y with 4, a literal
            // hyphen, and M with 2.
            size_t end = i;
            while (end < f.size() && f[end] == c) {
                ++end;
            }
            m_fields.push_back({ c, static_cast<int>(end - i), {} });
            i = end;
            continue;
        }
        std::string literal;
        if (c == '\'') {
            if (i + 1 < f.size() && f[i + 1] == '\'') {
                literal = "'";
                i += 2;
            } else {
                ++i;
                while (i < f.size()) {
                    // The doubled quote is tested before the closing one, or 'o''clock' would end
                    // after the o. A quote that is never closed runs to the end of the pattern.
                    if (f[i] == '\'' && i + 1 < f.size() && f[i + 1] == '\'') {
                        literal += '\'';
                        i += 2;
                    } else if (f[i] == '\'') {
                        ++i;
                        break;
                    } else {
                        literal += f[i++];
                    }
                }
            }
        } else {
            literal = std::string(1, c);
            ++i;
        }
        // Neighbouring literals are joined, so 'T'- becomes the single field T-.
        if (!m_fields.empty() && m_fields.back().letter == 0) {
            m_fields.back().literal += literal;
        } else {
            m_fields.push_back({ 0, 0, literal });
        }
    }
}

std::string SqlDateFormatter::stringFromDate(SqlDate date) const {
    // floor, unlike truncation, keeps the fraction from going negative before 1970: -0.25 splits
    // into -1 and 0.75, which is 23:59:59.75 on 31 December 1969.
    double seconds = std::floor(date.timeIntervalSince1970);
    double fraction = date.timeIntervalSince1970 - seconds;
    std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm tm {};
    gmtime_r(&whole, &tm);
    std::string out;
    for (const Field& field : m_fields) {
        switch (field.letter) {
        case 0:
            out += field.literal;
            break;
        case 'y':
            if (field.count == 2) {
                appendNumber(out, (tm.tm_year + 1900) % 100, 2);
            } else {
                appendNumber(out, tm.tm_year + 1900, field.count);
            }
            break;
        case 'M':
            appendNumber(out, tm.tm_mon + 1, field.count);
            break;
        case 'd':
            appendNumber(out, tm.tm_mday, field.count);
            break;
        case 'H':
            appendNumber(out, tm.tm_hour, field.count);
            break;
        case 'm':
            appendNumber(out, tm.tm_min, field.count);
            break;
        case 's':
            appendNumber(out, tm.tm_sec, field.count);
            break;
        case 'S': {
            // Rounding down keeps the digits within the field: 0.9996 with SSS gives 999, where
            // rounding up would give 1000 and a fourth digit.
            double scaled = std::floor(fraction * std::pow(10.0, field.count));
            appendNumber(out, static_cast<long long>(scaled), field.count);
            break;
        }
        }
    }
    return out;
}

std::optional<SqlDate> SqlDateFormatter::dateFromString(std::string_view text) const {
    // Parts the pattern does not name keep these defaults, midnight on 1 January 1970. The day
    // needs setting because tm_mday counts from 1.
    std::tm tm {};
    tm.tm_mday = 1;
    tm.tm_year = 70;
    double fraction = 0;
    size_t pos = 0;
    for (size_t index = 0; index < m_fields.size(); ++index) {
        const Field& field = m_fields[index];
        if (field.letter == 0) {
            // pos never passes the end of the text, so substr cannot throw; text that is too short
            // gives a shorter piece, which fails the comparison.
            if (text.substr(pos, field.literal.size()) != field.literal) {
                return std::nullopt;
            }
            pos += field.literal.size();
            continue;
        }
        // A field followed directly by another field takes exactly its count of digits;
        // otherwise it takes every digit up to the next literal.
        bool fixedWidth = field.count > 1 && index + 1 < m_fields.size() && m_fields[index + 1].letter != 0;
        // A year needs at least four letters to be held to its width here: yyyyMMdd splits
        // 20240305 into 2024, 03 and 05.
        if (field.letter == 'y' && field.count != 2) {
            fixedWidth = fixedWidth && field.count >= 4;
        }
        size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' &&
               (!fixedWidth || pos - start < static_cast<size_t>(field.count))) {
            ++pos;
        }
        size_t digits = pos - start;
        // Nine digits at most keep the value inside even a 32-bit long. Padded fields need their
        // full width, so MM refuses 3 while M accepts it.
        if (digits == 0 || digits > 9 || (field.count >= 2 && digits < static_cast<size_t>(field.count))) {
            return std::nullopt;
        }
        long value = std::stol(std::string(text.substr(start, digits)));
        switch (field.letter) {
        case 'y':
            // tm_year counts from 1900: with yy, 24 becomes 2024 and is stored as 124.
            tm.tm_year = static_cast<int>((field.count == 2 ? 2000 + value : value) - 1900);
            break;
        case 'M':
            if (value < 1 || value > 12) {
                return std::nullopt;
            }
            tm.tm_mon = static_cast<int>(value - 1);
            break;
        case 'd':
            if (value < 1 || value > 31) {
                return std::nullopt;
            }
            tm.tm_mday = static_cast<int>(value);
            break;
        case 'H':
            if (value > 23) {
                return std::nullopt;
            }
            tm.tm_hour = static_cast<int>(value);
            break;
        case 'm':
            if (value > 59) {
                return std::nullopt;
            }
            tm.tm_min = static_cast<int>(value);
            break;
        case 's':
            // 60 is let through for a leap second; timegm carries it into the next minute.
            if (value > 60) {
                return std::nullopt;
            }
            tm.tm_sec = static_cast<int>(value);
            break;
        case 'S':
            // The divisor follows the digits actually read, not the count of letters: 25 read by a
            // single S gives 0.25.
            fraction = static_cast<double>(value) / std::pow(10.0, static_cast<double>(digits));
            break;
        }
    }
    if (pos != text.size()) {
        return std::nullopt;
    }
    // timegm is the UTC counterpart of gmtime_r above. Adding the fraction also holds before 1970:
    // -1 + 0.75 gives back -0.25.
    return SqlDate { static_cast<double>(timegm(&tm)) + fraction };
}
