/*
 * Turns JSON text into AnJsonValue trees and such trees back into text. The reader is a recursive
 * descent over one cursor, m_c: scanValue picks a scan method by the first character, and arrays
 * and objects call it again for their contents. The writer mirrors this with appendValue, adding
 * to one string. A step that fails records why and returns false, and its callers may add their
 * own context on the way up. Depth is not wound back after a failure; the next top-level call
 * resets it.
 */
#include "analytics/AnJson.h"

#include "platform/foundation/Data.h"
#include "platform/foundation/Log.h"

#include <charconv>
#include <cmath>

// Design notes.
//  1. Every top-level call clears the trace and the depth; a failure leaves its reasons in
//     the trace, innermost first, each record pointing at the one before it.
//  2. The parser works on a zero-terminated copy of the input's bytes: an unterminated
//     string stops at that zero byte and reports it as a control character, as a reader
//     of C text would.
//  3. Numbers stay exact: the text of a number becomes a base-10 mantissa and exponent.

namespace {

// Vertical tab and form feed count as well, beyond the four blanks the JSON standard names. The
// zero byte does not, so skipWhitespace stops at the end of the input.
bool isWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A plain range test, so neither the locale nor a negative char matters, as they would with
// std::isdigit.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Writes one code point as one to four UTF-8 bytes: the high bits of the first byte tell the
// length, and each further byte carries six bits on top of 0x80. U+20AC takes the third branch and
// gives E2 82 AC. The caller must not pass surrogates; scanUnicode pairs or refuses them first.
void appendUtf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

// Places the decimal point by moving digits as text, so nothing is rounded and no exponent form is
// written. Mantissa 15 gives 1.5 with exponent -1 and 1500 with exponent 2.
std::string AnDecimal::stringValue() const {
    std::string digits = mantissa.empty() ? "0" : mantissa;
    std::string out;
    if (exponent >= 0) {
        // Zero stays a single digit whatever its exponent: 0e5 gives 0, not 000000.
        out = digits == "0" ? "0" : digits + std::string(static_cast<size_t>(exponent), '0');
    } else {
        const size_t fraction = static_cast<size_t>(-exponent);
        if (digits.size() <= fraction) {
            // Pads so that one digit is left before the point: mantissa 5 with exponent -2 becomes
            // 005, which splits into 0 and 05 and gives 0.05.
            digits = std::string(fraction - digits.size() + 1, '0') + digits;
        }
        std::string whole = digits.substr(0, digits.size() - fraction);
        std::string part = digits.substr(digits.size() - fraction);
        // Zeros at the end of the fraction go, and the point with them if nothing remains: with
        // exponent -2, 150 gives 1.5 and 200 gives 2.
        while (!part.empty() && part.back() == '0') {
            part.pop_back();
        }
        out = part.empty() ? whole : whole + "." + part;
    }
    // Minus zero loses its sign here, after the text is final, so -0.00 is written as 0.
    return negative && out != "0" ? "-" + out : out;
}

void AnJsonBase::addErrorWithCode(AnJsonErrorCode code, std::string description) {
    auto error = fnd::Error::make(kAnJsonErrorDomain, static_cast<int64_t>(code), std::move(description));
    if (!m_errorTrace.empty()) {
        // Linked before the push, while back() is still the record of the inner failure.
        error = error.withUnderlying(m_errorTrace.back());
    }
    m_errorTrace.push_back(std::move(error));
}

// Called once for each container opened and paired with leave() when it closes. With the default
// limit of 512 the 512th level passes and the 513th fails. A false result must end the whole run,
// since the count stays raised.
bool AnJsonBase::enter() {
    if (m_maxDepth != 0 && ++m_depth > m_maxDepth) {
        addErrorWithCode(AnJsonErrorCode::TooDeep, "Nested too deep");
        return false;
    }
    return true;
}

// ---- Reading ----

std::optional<AnJsonValue> AnJsonParser::fragmentWithString(const std::string* text) {
    clearErrorTrace();
    if (!text) {
        addErrorWithCode(AnJsonErrorCode::NoInput, "Input was 'nil'");
        return std::nullopt;
    }
    m_depth = 0;
    const std::string input = *text; // std::string keeps a terminating zero byte
    // The cursor points into the local copy, so it means something only until this method returns.
    // The scan methods rely on that and must be reached from here.
    m_c = input.c_str();
    AnJsonValue value;
    if (!scanValue(value)) {
        return std::nullopt;
    }
    skipWhitespace();
    // Blanks behind the value are skipped first and allowed; anything else is refused, so "1 2"
    // fails although "1" was read.
    if (peek() != '\0') {
        addErrorWithCode(AnJsonErrorCode::Garbage, "Garbage after JSON");
        return std::nullopt;
    }
    return value;
}

// Parses first and judges the kind afterwards: 42 is read without error and then refused as
// NotContainer, while broken text keeps the records of its syntax error.
std::optional<AnJsonValue> AnJsonParser::objectWithString(const std::string* text) {
    auto value = fragmentWithString(text);
    if (value && !value->array() && !value->object()) {
        addErrorWithCode(AnJsonErrorCode::NotContainer, "Valid fragment, but not JSON");
        return std::nullopt;
    }
    return value;
}

void AnJsonParser::skipWhitespace() {
    while (isWhitespace(*m_c)) {
        ++m_c;
    }
}

// The caller has already stepped over the first letter. The terminating zero matches no letter, so
// a cut word such as "tr" fails in place. What follows the word is not looked at: "truex" matches
// here and is refused as garbage at top level.
bool AnJsonParser::scanLiteral(std::string_view rest, const char* failure) {
    for (char c : rest) {
        if (*m_c != c) {
            addErrorWithCode(AnJsonErrorCode::BadSyntax, failure);
            return false;
        }
        ++m_c;
    }
    return true;
}

// Accepts blanks before the value and leaves the cursor right behind it, with later blanks unread.
// The result is assigned only on success.
bool AnJsonParser::scanValue(AnJsonValue& out) {
    skipWhitespace();
    const char c = *m_c;
    switch (c) {
    case '"': {
        ++m_c;
        std::string text;
        if (!scanString(text)) {
            return false;
        }
        out = AnJsonValue(std::move(text));
        return true;
    }
    case '[':
        ++m_c;
        return scanArray(out);
    case '{':
        ++m_c;
        return scanObject(out);
    case 't':
        ++m_c;
        if (!scanLiteral("rue", "Expected 'true'")) {
            return false;
        }
        out = AnJsonValue(true);
        return true;
    case 'f':
        ++m_c;
        if (!scanLiteral("alse", "Expected 'false'")) {
            return false;
        }
        out = AnJsonValue(false);
        return true;
    case 'n':
        ++m_c;
        if (!scanLiteral("ull", "Expected 'null'")) {
            return false;
        }
        out = AnJsonValue(AnJsonValue::Null {});
        return true;
    case '+':
        addErrorWithCode(AnJsonErrorCode::BadNumber, "Leading + disallowed in number");
        return false;
    case '\0':
        addErrorWithCode(AnJsonErrorCode::EndOfInput, "Unexpected end of string");
        return false;
    default:
        // Nothing is consumed here, unlike in the cases above, because scanNumber needs to see the
        // sign and the first digit itself.
        if (c == '-' || isDigit(c)) {
            return scanNumber(out);
        }
        addErrorWithCode(AnJsonErrorCode::BadSyntax, "Unrecognised leading character");
        return false;
    }
}

// Entered behind the opening bracket. Elements gather in a local array that moves to the result
// only at the closing bracket, so a failure leaves the caller's value untouched.
bool AnJsonParser::scanArray(AnJsonValue& out) {
    if (!enter()) {
        return false;
    }
    AnJsonValue::Array array;
    // Ends at the terminating zero, so input cut off behind an element, such as "[1", reaches the
    // end-of-input record below the loop.
    while (*m_c) {
        skipWhitespace();
        if (*m_c == ']') {
            ++m_c;
            leave();
            out = AnJsonValue(std::move(array));
            return true;
        }
        AnJsonValue element;
        if (!scanValue(element)) {
            // Goes on top of the element's own records, so a bad value inside three nested arrays
            // leaves three of these.
            addErrorWithCode(AnJsonErrorCode::BadSyntax, "Expected value while parsing array");
            return false;
        }
        array.push_back(std::move(element));
        skipWhitespace();
        if (*m_c == ',') {
            ++m_c;
            skipWhitespace();
            // Has to be tested here, because the head of the loop would take the bracket for a
            // normal end: "[]" passes and "[1,]" must not.
            if (*m_c == ']') {
                addErrorWithCode(AnJsonErrorCode::TrailingComma, "Trailing comma disallowed in array");
                return false;
            }
        }
    }
    addErrorWithCode(AnJsonErrorCode::EndOfInput, "End of input while parsing array");
    return false;
}

// Runs like scanArray, with a quoted key and a colon read before each value.
bool AnJsonParser::scanObject(AnJsonValue& out) {
    if (!enter()) {
        return false;
    }
    AnJsonValue::Object object;
    while (*m_c) {
        skipWhitespace();
        if (*m_c == '}') {
            ++m_c;
            leave();
            out = AnJsonValue(std::move(object));
            return true;
        }
        std::string key;
        if (*m_c != '"') {
            addErrorWithCode(AnJsonErrorCode::BadSyntax, "Object key string expected");
            return false;
        }
        ++m_c;
        if (!scanString(key)) {
            addErrorWithCode(AnJsonErrorCode::BadSyntax, "Object key string expected");
            return false;
        }
        skipWhitespace();
        if (*m_c != ':') {
            addErrorWithCode(AnJsonErrorCode::BadSyntax, "Expected ':' separating key and value");
            return false;
        }
        ++m_c;
        AnJsonValue value;
        if (!scanValue(value)) {
            // Naming the key here lets the trace spell out the path to the bad value, one record
            // for each enclosing object.
            addErrorWithCode(AnJsonErrorCode::BadSyntax, "Object value expected for key: " + key);
            return false;
        }
        // A repeated key replaces the earlier value: {"a":1,"a":2} leaves 2 under a.
        object[key] = std::move(value);
        skipWhitespace();
        if (*m_c == ',') {
            ++m_c;
            skipWhitespace();
            if (*m_c == '}') {
                addErrorWithCode(AnJsonErrorCode::TrailingComma, "Trailing comma disallowed in object");
                return false;
            }
        }
    }
    addErrorWithCode(AnJsonErrorCode::EndOfInput, "End of input while parsing object");
    return false;
}

// Entered behind the opening quote. Each round copies a run of plain bytes in one go and then
// deals with the character that stopped it: the closing quote, an escape or a control character.
// The text is appended to, so the caller passes an empty string.
bool AnJsonParser::scanString(std::string& out) {
    for (;;) {
        const char* run = m_c;
        // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would
        // compare as negative and stop the run. The terminating zero is below 0x20, which keeps
        // the loop inside the input.
        while (*m_c != '"' && *m_c != '\\' && static_cast<unsigned char>(*m_c) >= 0x20) {
            ++m_c;
        }
        out.append(run, static_cast<size_t>(m_c - run));
        const char c = *m_c;
        if (c == '"') {
            ++m_c;
            return true;
        }
        if (c == '\\') {
            ++m_c;
            const char e = *m_c;
            // Must come before the step below, which would otherwise carry the cursor past the
            // terminating zero.
            if (e == '\0') {
                addErrorWithCode(AnJsonErrorCode::EndOfInput, "Unexpected EOF while parsing string");
                return false;
            }
            ++m_c;
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out.push_back(e);
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u':
                if (!scanUnicode(out)) {
                    addErrorWithCode(AnJsonErrorCode::BadUnicode, "Broken unicode character");
                    return false;
                }
                break;
            default:
                addErrorWithCode(AnJsonErrorCode::BadEscape,
                                 fnd::stringFormat("Illegal escape sequence '0x%x'", static_cast<unsigned char>(e)));
                return false;
            }
            if (*m_c == '\0') {
                // An escape right at the end of the input.
                addErrorWithCode(AnJsonErrorCode::EndOfInput, "Unexpected EOF while parsing string");
                return false;
            }
            continue;
        }
        addErrorWithCode(AnJsonErrorCode::ControlCharacter,
                         fnd::stringFormat("Unescaped control character '0x%x'", static_cast<unsigned char>(c)));
        return false;
    }
}

// Reads four hex digits, highest first, so "20AC" gives 0x20AC. On failure the cursor stays on the
// character that is no digit.
bool AnJsonParser::scanHexQuad(uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
        const int v = fnd::hexDigitValue(*m_c);
        if (v < 0) {
            addErrorWithCode(AnJsonErrorCode::BadUnicode, "Missing hex digit in quad");
            return false;
        }
        ++m_c;
        out = out * 16 + static_cast<uint32_t>(v);
    }
    return true;
}

// Entered behind the u of an escape. JSON spells a code point above U+FFFF as two escapes, a high
// and a low surrogate, so this may consume a second escape as well.
bool AnJsonParser::scanUnicode(std::string& out) {
    uint32_t high = 0;
    if (!scanHexQuad(high)) {
        addErrorWithCode(AnJsonErrorCode::BadUnicode, "Missing hex quad");
        return false;
    }
    // Outside D800 to DFFF the quad is a code point by itself.
    if (high < 0xD800 || high >= 0xE000) {
        appendUtf8(high, out);
        return true;
    }
    // A low surrogate cannot come first, so only D800 to DBFF goes on to look for a partner.
    if (high >= 0xDC00) {
        addErrorWithCode(AnJsonErrorCode::BadUnicode, "Invalid high character in surrogate pair");
        return false;
    }
    uint32_t low = 0;
    // If the first character is the terminating zero, the test ends there and the one behind it is
    // not read.
    if (m_c[0] != '\\' || m_c[1] != 'u') {
        addErrorWithCode(AnJsonErrorCode::BadUnicode, "Missing low character in surrogate pair");
        return false;
    }
    m_c += 2;
    if (!scanHexQuad(low)) {
        addErrorWithCode(AnJsonErrorCode::BadUnicode, "Missing low character in surrogate pair");
        return false;
    }
    if (low < 0xDC00 || low > 0xDFFF) {
        addErrorWithCode(AnJsonErrorCode::BadUnicode, "Invalid low surrogate char");
        return false;
    }
    // Each half carries ten bits, counted from U+10000. D83D and DE00 give 0x3D * 0x400 + 0x200 +
    // 0x10000 = 0x1F600.
    appendUtf8((high - 0xD800) * 0x400 + (low - 0xDC00) + 0x10000, out);
    return true;
}

// Gathers the digits before and behind the point into one string and folds the point and the e
// part into one exponent. For -1.50e3 the digits are 150 and the exponent is -2 + 3 = 1, which
// stands for -1500.
bool AnJsonParser::scanNumber(AnJsonValue& out) {
    AnDecimal number;
    if (*m_c == '-') {
        number.negative = true;
        ++m_c;
        if (!isDigit(*m_c)) {
            addErrorWithCode(AnJsonErrorCode::BadNumber, "No digits after initial minus");
            return false;
        }
    }
    std::string digits;
    if (*m_c == '0') {
        ++m_c;
        digits = "0";
        // A leading zero must stand alone before the point: 0 and 0.5 pass, 012 does not.
        if (isDigit(*m_c)) {
            addErrorWithCode(AnJsonErrorCode::BadNumber, "Leading 0 disallowed in number");
            return false;
        }
    } else {
        while (isDigit(*m_c)) {
            digits.push_back(*m_c++);
        }
    }
    long exponent = 0;
    if (*m_c == '.') {
        ++m_c;
        if (!isDigit(*m_c)) {
            addErrorWithCode(AnJsonErrorCode::BadNumber, "No digits after decimal point");
            return false;
        }
        while (isDigit(*m_c)) {
            digits.push_back(*m_c++);
            --exponent;
        }
    }
    if (*m_c == 'e' || *m_c == 'E') {
        ++m_c;
        bool negativeExponent = false;
        if (*m_c == '-' || *m_c == '+') {
            negativeExponent = *m_c == '-';
            ++m_c;
        }
        if (!isDigit(*m_c)) {
            addErrorWithCode(AnJsonErrorCode::BadNumber, "No digits after exponent");
            return false;
        }
        long value = 0;
        while (isDigit(*m_c)) {
            // Stops the value from growing once it has six digits, so a long exponent cannot
            // overflow it. The remaining digits are still consumed.
            if (value < 100000) {
                value = value * 10 + (*m_c - '0');
            }
            ++m_c;
        }
        exponent += negativeExponent ? -value : value;
    }
    // Leading zeros must not count towards the 38 digits: 0.05 leaves mantissa 5 with exponent -2.
    // Zeros at the end stay and do count, so 1.50 and 1.5 are unequal as AnDecimal, though
    // stringValue() gives the same text for both.
    const size_t firstNonZero = digits.find_first_not_of('0');
    number.mantissa = firstNonZero == std::string::npos ? "0" : digits.substr(firstNonZero);
    // The platform's decimal holds 38 digits and an exponent of -128 to 127.
    if (number.mantissa.size() > 38 || exponent < -128 || exponent > 127) {
        addErrorWithCode(AnJsonErrorCode::BadNumber, "Failed creating decimal instance");
        return false;
    }
    number.exponent = static_cast<int>(exponent);
    out = AnJsonValue(std::move(number));
    return true;
}

// ---- Writing ----

std::optional<std::string> AnJsonWriter::stringWithFragment(const AnJsonValue& value) {
    clearErrorTrace();
    m_depth = 0;
    std::string out;
    out.reserve(128);
    // Text written before the failure is dropped, so the caller gets a whole document or none.
    if (!appendValue(value, out)) {
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> AnJsonWriter::stringWithObject(const AnJsonValue& value) {
    // A loose object passes this check; its keys are judged later, in appendLooseObject.
    if (value.array() || value.object() || value.looseObject()) {
        return stringWithFragment(value);
    }
    // This path does not reach stringWithFragment, which clears the trace, so records of an
    // earlier call would remain without this.
    clearErrorTrace();
    addErrorWithCode(AnJsonErrorCode::NotContainer, "Not valid type for JSON");
    return std::nullopt;
}

void AnJsonWriter::appendIndent(std::string& out) const {
    out.push_back('\n');
    out.append(2 * static_cast<size_t>(m_depth), ' ');
}

// The variant holds one alternative at a time, so the order of the tests does not matter.
// Containers return their own result because something inside them may fail.
bool AnJsonWriter::appendValue(const AnJsonValue& value, std::string& out) {
    if (value.isNull()) {
        out += "null";
    } else if (const auto* flag = value.boolean()) {
        out += *flag ? "true" : "false";
    } else if (const auto* integer = value.integer()) {
        out += std::to_string(*integer);
    } else if (const auto* real = value.real()) {
        // Non-finite numbers have no JSON form: they are written as null.
        if (!std::isfinite(*real)) {
            out += "null";
        } else {
            char buffer[32];
            // Yields the shortest text that reads back as the same double: 0.1 stays 0.1 and 1.0
            // becomes 1. That takes at most 24 characters. No zero byte is added, hence the append
            // by range.
            auto result = std::to_chars(buffer, buffer + sizeof buffer, *real);
            out.append(buffer, result.ptr);
        }
    } else if (const auto* decimal = value.decimal()) {
        out += decimal->stringValue();
    } else if (const auto* text = value.text()) {
        appendString(*text, out);
    } else if (const auto* array = value.array()) {
        return appendArray(*array, out);
    } else if (const auto* object = value.object()) {
        return appendObject(*object, out);
    } else if (const auto* loose = value.looseObject()) {
        return appendLooseObject(*loose, out);
    } else {
        // Only Unsupported is left at this point, so the pointer is not null. A new alternative in
        // the variant needs its own branch above, or it would end up here with a null pointer.
        addErrorWithCode(AnJsonErrorCode::Unsupported,
                         "JSON serialisation not supported for " + value.unsupported()->className);
        return false;
    }
    return true;
}

bool AnJsonWriter::appendArray(const AnJsonValue::Array& array, std::string& out) {
    if (!enter()) {
        return false;
    }
    out.push_back('[');
    bool first = true;
    for (const auto& element : array) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        if (m_humanReadable) {
            appendIndent(out);
        }
        if (!appendValue(element, out)) {
            return false;
        }
    }
    // Leaving comes before the closing indent, so the bracket lines up with the line that opened
    // the array, one step left of the elements. An empty array stays "[]" on one line.
    leave();
    if (m_humanReadable && !array.empty()) {
        appendIndent(out);
    }
    out.push_back(']');
    return true;
}

bool AnJsonWriter::appendObject(const AnJsonValue::Object& object, std::string& out) {
    if (!enter()) {
        return false;
    }
    out.push_back('{');
    bool first = true;
    // std::map keeps its keys in byte order, which is also the sorted order: sortKeys
    // changes nothing here.
    for (const auto& [key, value] : object) {
        if (!first) {
            out.push_back(',');
        }
        first = false;
        if (m_humanReadable) {
            appendIndent(out);
        }
        appendString(key, out);
        out += m_humanReadable ? " : " : ":";
        if (!appendValue(value, out)) {
            // Added on top of the value's own record, so the trace names the keys from the failing
            // value outwards.
            addErrorWithCode(AnJsonErrorCode::Unsupported, "Unsupported value for key " + key + " in object");
            return false;
        }
    }
    leave();
    if (m_humanReadable && !object.empty()) {
        appendIndent(out);
    }
    out.push_back('}');
    return true;
}

// Rebuilds the pairs as a keyed object and writes that, so members come out sorted and the later
// of two equal keys wins. The keys are checked before a single character of this object is
// written.
bool AnJsonWriter::appendLooseObject(const AnJsonValue::LooseObject& object, std::string& out) {
    AnJsonValue::Object strict;
    for (const auto& [key, value] : object) {
        if (!key.text()) {
            // Tried first so that an object beyond the depth limit is reported as too deep and not
            // for its key.
            if (!enter()) {
                return false;
            }
            addErrorWithCode(AnJsonErrorCode::Unsupported, "JSON object key must be string");
            return false;
        }
        strict[*key.text()] = value;
    }
    return appendObject(strict, out);
}

// Escapes the quote, the backslash and the characters below 0x20, using the short forms where
// there are any. A slash and the bytes of UTF-8 text go out unchanged.
void AnJsonWriter::appendString(std::string_view text, std::string& out) {
    out.push_back('"');
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += fnd::stringFormat("\\u%04x", static_cast<unsigned>(c));
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}
