// The tokenizer: turns UTF-8 JSON text into tokens for the decoder.
//
// Design notes:
// 1. It reads the input range and never writes it. A string without escapes or invalid
//    UTF-8 keeps its value in the input ("direct scan"); the first escape or invalid
//    sequence switches to the "copying scan", which decodes into the token buffer.
// 2. The value hash is computed while scanning, over the value bytes as they end up, so one
//    text hashes the same whether or not it was written with escapes.
// 3. On failure the position stays where the scanner stood: at the opening quote of a
//    string, after the text of a number, at the first byte of any other token. Only the
//    first error of a parse is kept, so the most specific message wins over the generic
//    ones that outer steps add.
// 4. A token the input ends inside (a number that may go on, a string not closed, a
//    literal's first letters) is no fault of the token: the scanners stop there without an
//    error and mark the token cut, of the kind it began as, so that the parser reports a
//    token that could not stand there even whole as such, and the end of the buffer
//    otherwise. White space or a comment cut short, or no token at all, is the end of the
//    buffer at once. So every prefix of a valid document says "Reached the end of the
//    buffer." at the end of the input, wherever it was cut.
// 5. A block comment ends after the first "*/" that follows its opener ("/*/" does not
//    close itself). An unclosed comment ends at the end of the input without an error.

#include "jsoncodec/JcTokenizer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr int kCut = 2; // a scanner's answer when the input ends inside its token

const char* const kUnexpectedToken = "Unexpected token, wanted '{', '}', '[', ']', ',', ':', 'true', 'false', 'null', "
                                     "'\"STRING\"', 'NUMBER'.";

// The length of the line break at `p`, or 0.
size_t lineBreakLength(const JcParseState& state, size_t p) {
    const uint8_t* in = state.input;
    size_t n = state.inputLength;
    uint8_t c = in[p];
    if (c == '\n') {
        return 1;
    }
    if (c == '\r') {
        return p + 1 < n && in[p + 1] == '\n' ? 2 : 1;
    }
    if (state.options & JcParseUnicodeLineBreaks) {
        if (c == 0xC2 && p + 1 < n && in[p + 1] == 0x85) {
            return 2;
        }
        if (c == 0xE2 && p + 2 < n && in[p + 1] == 0x80 && (in[p + 2] == 0xA8 || in[p + 2] == 0xA9)) {
            return 3;
        }
    }
    return 0;
}

void countLine(JcParseState& state, size_t breakLength) {
    state.position += breakLength;
    ++state.lineNumber;
    state.lineStart = state.position;
}

// The token that starts at `start` runs to the end of the input, which cut it short.
int cutShort(JcParseState& state, const uint8_t* start) {
    state.token.text = start;
    state.token.textLength = static_cast<size_t>(state.input + state.inputLength - start);
    state.token.cut = true;
    state.position = state.inputLength;
    return kCut;
}

bool isDigit(uint8_t c) {
    return static_cast<uint8_t>(c - '0') < 10;
}

constexpr uint64_t kEveryByte = 0x0101010101010101ull;
constexpr uint64_t kTopBits = 0x8080808080808080ull;

// How many of the eight bytes of `word` (the first byte lowest) are decimal digits before
// the first one that is not.
unsigned leadingDigits(uint64_t word) {
    const uint64_t values = word ^ (kEveryByte * '0'); // a digit becomes its value
    const uint64_t notDigit = ((values + kEveryByte * 0x76) | values) & kTopBits;
    return notDigit ? static_cast<unsigned>(__builtin_ctzll(notDigit)) / 8 : 8;
}

// The value of the first `count` (1 to 8) digits of `word`.
uint64_t leadingDigitsValue(uint64_t word, unsigned count) {
    uint64_t values = (word ^ (kEveryByte * '0')) << (8 * (8 - count)); // as if led by zeros
    values = values * 10 + (values >> 8);                               // pairs of digits
    values = (((values & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
              (((values >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
             32;
    return values & 0xFFFFFFFFull;
}

constexpr uint64_t kDigitScales[] = { 1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000 };

// The double of a number text that std::from_chars refused: out of range (or a subnormal
// on some libraries), decided again with strtod, which tells underflow from overflow.
int convertDoubleSlowly(JcParseState& state, const uint8_t* start, size_t length, double* result) {
    const std::string copy(reinterpret_cast<const char*>(start), length);
    const char* text = copy.c_str();
    char* stop = nullptr;
    errno = 0;
    *result = std::strtod(text, &stop);
    if (errno == ERANGE) {
        if (*result == 0) {
            JcParseError(state, "The value %s could not be represented as a 'double' due to %s.",
                         JcQuotedText(start, length).c_str(), "underflow");
            return 1;
        }
        if (std::isinf(*result)) {
            JcParseError(state, "The value %s could not be represented as a 'double' due to %s.",
                         JcQuotedText(start, length).c_str(), "overflow");
            return 1;
        }
        // A subnormal result is the nearest double to the text: the number is representable.
    }
    if (stop != text + copy.size()) {
        JcParseError(state, "The conversion function did not consume all of the number tokens characters.");
        return 1;
    }
    return 0;
}

// Scans and converts a number in one pass. The integer digits are accumulated while they are
// read; only a double goes to a conversion function, straight from the input.
int parseNumber(JcParseState& state) {
    const uint8_t* const start = state.input + state.position;
    const uint8_t* const end = state.input + state.inputLength;
    const uint8_t* p = start;
    JcParseToken& token = state.token;
    auto stopAt = [&](const uint8_t* at) {
        token.text = start;
        token.textLength = static_cast<size_t>(at - start);
        state.position = static_cast<size_t>(at - state.input);
    };
    // A number that stops at the end of the input might have gone on: it was cut.
    auto invalid = [&](const uint8_t* at) {
        if (at == end) {
            return cutShort(state, start);
        }
        stopAt(at);
        JcParseError(state, "Invalid number.");
        return 1;
    };

    const bool negative = *p == '-';
    p += negative;
    const uint8_t* const digits = p;
    uint64_t magnitude = 0;
    if (p < end && *p == '0') {
        ++p;
    } else {
        // Sixteen digits at most are read a word at a time.
        if (end - p >= 16) {
            uint64_t first;
            std::memcpy(&first, p, 8);
            const unsigned count = leadingDigits(first);
            if (count == 8) {
                uint64_t second;
                std::memcpy(&second, p + 8, 8);
                const unsigned more = leadingDigits(second);
                magnitude = leadingDigitsValue(first, 8);
                if (more > 0) {
                    magnitude = magnitude * kDigitScales[more] + leadingDigitsValue(second, more);
                }
                p += 8 + more;
            } else if (count > 0) {
                magnitude = leadingDigitsValue(first, count);
                p += count;
            }
        }
        // Up to 19 digits cannot overflow 64 bits; longer runs are checked below.
        const uint8_t* fast = end - digits > 19 ? digits + 19 : end;
        while (p < fast && isDigit(*p)) {
            magnitude = magnitude * 10 + (*p++ - '0');
        }
        while (p < end && isDigit(*p)) {
            ++p;
        }
    }
    if (p == digits) {
        return invalid(p); // a minus sign without a digit
    }
    const size_t integerDigits = static_cast<size_t>(p - digits);
    bool isDouble = false;
    if (p < end && *p == '.') {
        isDouble = true;
        if (++p == end || !isDigit(*p)) {
            return invalid(p);
        }
        while (p < end && isDigit(*p)) {
            ++p;
        }
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        isDouble = true;
        if (++p < end && (*p == '+' || *p == '-')) {
            ++p;
        }
        if (p == end || !isDigit(*p)) {
            return invalid(p);
        }
        while (p < end && isDigit(*p)) {
            ++p;
        }
    }
    if (p == end) {
        return cutShort(state, start); // in a valid document a number is followed by more
    }
    stopAt(p);
    const size_t length = static_cast<size_t>(p - start);
    if (negative && length == 2 && !isDouble && digits[0] == '0') {
        isDouble = true; // "-0" is the double negative zero
    }

    JcTokenValue& value = token.value;
    if (isDouble) {
        value.type = JcValueTypeDouble;
        double result = 0;
        auto parsed = std::from_chars(reinterpret_cast<const char*>(start), reinterpret_cast<const char*>(p), result);
        if ((parsed.ec != std::errc() || parsed.ptr != reinterpret_cast<const char*>(p)) &&
            convertDoubleSlowly(state, start, length, &result) != 0) {
            return 1;
        }
        value.number.doubleValue = result;
    } else if (negative) {
        value.type = JcValueTypeLongLong;
        constexpr uint64_t kLimit = static_cast<uint64_t>(INT64_MAX) + 1;
        if (integerDigits > 19 || magnitude > kLimit) {
            JcParseError(state, "The value %s exceeded the minimum value that could be represented: %lld.",
                         JcQuotedText(start, length).c_str(), static_cast<long long>(INT64_MIN));
            return 1;
        }
        value.number.unsignedLongLongValue = 0 - magnitude; // the two's complement of the magnitude
    } else {
        value.type = JcValueTypeUnsignedLongLong;
        bool overflow = integerDigits > 20;
        if (integerDigits == 20) {
            overflow = __builtin_mul_overflow(magnitude, 10u, &magnitude) ||
                       __builtin_add_overflow(magnitude, static_cast<uint64_t>(digits[19] - '0'), &magnitude);
        }
        if (overflow) {
            JcParseError(state, "The value %s exceeded the maximum value that could be represented: %llu.",
                         JcQuotedText(start, length).c_str(), static_cast<unsigned long long>(UINT64_MAX));
            return 1;
        }
        value.number.unsignedLongLongValue = magnitude;
    }

    value.bytes = reinterpret_cast<const uint8_t*>(&value.number);
    value.length = sizeof value.number;
    value.hash = JcValueHash(value.bytes, value.length, kJcHashSeed + value.type);
    return 0;
}

// Reads four hexadecimal digits: 0, or 1 at the end of the input, or 2 at another byte.
int readHex4(const uint8_t*& p, const uint8_t* end, uint32_t* unit, uint8_t* offending) {
    uint32_t result = 0;
    for (int i = 0; i < 4; ++i) {
        if (p >= end) {
            return 1;
        }
        uint8_t c = *p;
        uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            *offending = c;
            return 2;
        }
        result = result * 16 + digit;
        ++p;
    }
    *unit = result;
    return 0;
}

size_t encodeUTF8(uint32_t codePoint, uint8_t* out) {
    if (codePoint < 0x80) {
        out[0] = static_cast<uint8_t>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | (codePoint >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000) {
        out[0] = static_cast<uint8_t>(0xE0 | (codePoint >> 12));
        out[1] = static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    out[0] = static_cast<uint8_t>(0xF0 | (codePoint >> 18));
    out[1] = static_cast<uint8_t>(0x80 | ((codePoint >> 12) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | ((codePoint >> 6) & 0x3F));
    out[3] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
    return 4;
}

// The length of a two-byte sequence, or of a three-byte one whose lead byte can start neither
// a surrogate (EDh) nor a noncharacter (EFh) nor an overlong form (E0h): the bulk of
// non-ASCII text, valid by its shape alone. 0 for anything else.
size_t commonSequenceLength(const uint8_t* p, const uint8_t* end) {
    uint8_t lead = p[0];
    if (lead >= 0xC2 && lead <= 0xDF) {
        return end - p >= 2 && (p[1] & 0xC0) == 0x80 ? 2 : 0;
    }
    if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE) {
        return end - p >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80 ? 3 : 0;
    }
    return 0;
}

int failString(JcParseState& state) {
    JcParseError(state, "Invalid string.");
    return 1;
}

// The copying scan, from `p` (at a backslash or an invalid sequence); the bytes between
// the opening quote and `p` were scanned already.
int copyingScan(JcParseState& state, const uint8_t* quote, const uint8_t* p) {
    const uint8_t* end = state.input + state.inputLength;
    const bool replace = state.options & JcParseReplaceInvalidUnicode;
    JcManagedBuffer& buffer = state.token.tokenBuffer;
    size_t used = static_cast<size_t>(p - (quote + 1));
    if (buffer.length < used + 16 && !JcManagedBufferResize(buffer, used + 1024)) {
        JcParseError(state, "Internal error: Unable to resize temporary buffer. %s line #%ld", __FILE__,
                     static_cast<long>(__LINE__));
        return failString(state);
    }
    std::memcpy(buffer.bytes, quote + 1, used);
    size_t out = used;
    auto append = [&](uint32_t codePoint) { out += encodeUTF8(codePoint, buffer.bytes + out); };
    for (;;) {
        if (buffer.length - out < 16 && !JcManagedBufferResize(buffer, out + 1024)) {
            JcParseError(state, "Internal error: Unable to resize temporary buffer. %s line #%ld", __FILE__,
                         static_cast<long>(__LINE__));
            return failString(state);
        }
        if (p >= end) {
            return cutShort(state, quote);
        }
        uint8_t c = *p;
        if (c < 0x20) {
            JcParseError(state, "Invalid character < 0x20 found in string: 0x%2.2x.", c);
            return failString(state);
        }
        if (c == '"') {
            ++p;
            break;
        }
        if (c >= 0x80) {
            uint32_t codePoint = 0;
            size_t consumed = 0;
            switch (JcDecodeUTF8Sequence(p, end, &codePoint, &consumed)) {
            case JcUTF8Result::Valid:
                std::memcpy(buffer.bytes + out, p, consumed);
                out += consumed;
                break;
            case JcUTF8Result::Invalid:
                if (!replace) {
                    JcParseError(state, "Illegal UTF8 sequence found in \"\" string.");
                    return failString(state);
                }
                append(0xFFFD);
                break;
            case JcUTF8Result::CutOff:
                return cutShort(state, quote);
            }
            p += consumed;
            continue;
        }
        if (c != '\\') {
            buffer.bytes[out++] = c;
            ++p;
            continue;
        }
        if (++p >= end) {
            return cutShort(state, quote);
        }
        uint8_t escaped = *p++;
        switch (escaped) {
        case '"':
        case '\\':
        case '/':
            append(escaped);
            continue;
        case 'b':
            append(0x08);
            continue;
        case 'f':
            append(0x0C);
            continue;
        case 'n':
            append(0x0A);
            continue;
        case 'r':
            append(0x0D);
            continue;
        case 't':
            append(0x09);
            continue;
        case 'u':
            break;
        default:
            JcParseError(state, "Invalid escape sequence found in \"\" string.");
            return failString(state);
        }
        uint32_t unit = 0;
        uint8_t offending = 0;
        // 0, or the scan's answer when the digits are cut short or wrong.
        auto readUnit = [&](uint32_t* result) {
            int status = readHex4(p, end, result, &offending);
            if (status == 1) {
                return cutShort(state, quote);
            }
            if (status == 2) {
                JcParseError(state,
                             "Unexpected character found in \\u Unicode escape sequence.  Found '%c', expected "
                             "[0-9a-fA-F].",
                             offending);
                return failString(state);
            }
            return 0;
        };
        if (int status = readUnit(&unit)) {
            return status;
        }
        uint32_t codePoint = unit;
        bool invalid = false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (p >= end || (*p == '\\' && p + 1 >= end)) {
                return cutShort(state, quote);
            }
            if (*p != '\\' || p[1] != 'u') {
                if (!replace) {
                    JcParseError(state, "Required a second \\u Unicode escape sequence following a surrogate \\u "
                                        "Unicode escape sequence.");
                    return failString(state);
                }
                append(0xFFFD);
                continue; // the byte after the high surrogate is read again
            }
            p += 2;
            uint32_t low = 0;
            if (int status = readUnit(&low)) {
                return status;
            }
            if (low >= 0xDC00 && low <= 0xDFFF) {
                codePoint = (unit - 0xD800) * 0x400 + (low - 0xDC00) + 0x10000;
            } else {
                invalid = true;
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            invalid = true;
        }
        if (invalid || codePoint == 0 || jcIsNonCharacter(codePoint)) {
            if (!replace) {
                JcParseError(state, "Illegal \\u Unicode escape sequence.");
                return failString(state);
            }
            codePoint = 0xFFFD;
        }
        append(codePoint);
    }
    JcParseToken& token = state.token;
    token.text = quote;
    token.textLength = static_cast<size_t>(p - quote);
    token.value.bytes = buffer.bytes;
    token.value.length = out;
    token.value.type = JcValueTypeString;
    token.value.hash = JcValueHash(buffer.bytes, out, kJcHashSeed + JcValueTypeString);
    state.position = static_cast<size_t>(p - state.input);
    return 0;
}

// A mask with the top bit set in every byte of `word` that a string scan must look at: a
// double quote, a backslash, a control character or a byte of a multi-byte sequence. The
// lowest set bit is exact (the bits above it may not be).
uint64_t specialBytes(uint64_t word) {
    const uint64_t quote = word ^ (kEveryByte * '"');
    const uint64_t backslash = word ^ (kEveryByte * '\\');
    return (((quote - kEveryByte) & ~quote) | ((backslash - kEveryByte) & ~backslash) |
            ((word - kEveryByte * 0x20) & ~word) | word) &
           kTopBits;
}

int parseString(JcParseState& state) {
    const uint8_t* quote = state.input + state.position;
    const uint8_t* end = state.input + state.inputLength;
    if (quote + 1 >= end) {
        return cutShort(state, quote);
    }
    const uint8_t* p = quote + 1;
    for (;;) {
        // Plain ASCII goes eight bytes at a time.
        while (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            if (uint64_t special = specialBytes(word)) {
                p += __builtin_ctzll(special) / 8;
                break;
            }
            p += 8;
        }
        if (p >= end) {
            return cutShort(state, quote);
        }
        uint8_t c = *p;
        if (c == '"') {
            break;
        }
        if (c == '\\') {
            return copyingScan(state, quote, p);
        }
        if (c < 0x20) {
            JcParseError(state, "Invalid character < 0x20 found in string: 0x%2.2x.", c);
            return failString(state);
        }
        if (c >= 0x80) {
            uint32_t codePoint = 0;
            size_t consumed = commonSequenceLength(p, end);
            if (consumed == 0 && JcDecodeUTF8Sequence(p, end, &codePoint, &consumed) != JcUTF8Result::Valid) {
                return copyingScan(state, quote, p);
            }
            p += consumed;
            continue;
        }
        ++p;
    }
    JcParseToken& token = state.token;
    token.text = quote;
    token.textLength = static_cast<size_t>(p + 1 - quote);
    token.value.bytes = quote + 1;
    token.value.length = static_cast<size_t>(p - (quote + 1));
    token.value.type = JcValueTypeString;
    token.value.hash = JcValueHash(token.value.bytes, token.value.length, kJcHashSeed + JcValueTypeString);
    state.position = static_cast<size_t>(p + 1 - state.input);
    return 0;
}

// Whether the rest of the input is the start of white space or of a comment, cut short:
// "/" where comments are allowed, or the first bytes of a Unicode line break.
bool whiteSpaceCutShort(const JcParseState& state) {
    const uint8_t* p = state.input + state.position;
    const size_t left = state.inputLength - state.position;
    if (left == 1 && p[0] == '/' && (state.options & JcParseAllowComments)) {
        return true;
    }
    return (state.options & JcParseUnicodeLineBreaks) &&
           ((left == 1 && (p[0] == 0xC2 || p[0] == 0xE2)) || (left == 2 && p[0] == 0xE2 && p[1] == 0x80));
}

} // namespace

bool JcManagedBufferResize(JcManagedBuffer& buffer, size_t size) {
    size_t rounded = (size + buffer.granule - 1) / buffer.granule * buffer.granule;
    if (rounded <= buffer.length) {
        return true;
    }
    uint8_t* block;
    if (!buffer.heapOwned) {
        block = static_cast<uint8_t*>(std::malloc(rounded));
        if (!block) {
            return false;
        }
        if (buffer.length > 0) {
            std::memcpy(block, buffer.bytes, buffer.length);
        }
        buffer.heapOwned = true;
    } else {
        block = static_cast<uint8_t*>(std::realloc(buffer.bytes, rounded));
        if (!block) {
            JcManagedBufferRelease(buffer);
            return false;
        }
    }
    buffer.bytes = block;
    buffer.length = rounded;
    return true;
}

void JcManagedBufferRelease(JcManagedBuffer& buffer) {
    if (buffer.heapOwned) {
        std::free(buffer.bytes);
    }
    buffer.bytes = nullptr;
    buffer.length = 0;
    buffer.heapOwned = false;
}

void JcManagedBufferSetToStack(JcManagedBuffer& buffer, uint8_t* bytes, size_t length) {
    JcManagedBufferRelease(buffer);
    buffer.bytes = bytes;
    buffer.length = length;
}

void JcParseError(JcParseState& state, const char* pattern, ...) {
    if (state.error) {
        return;
    }
    char small[512];
    va_list args;
    va_start(args, pattern);
    int length = std::vsnprintf(small, sizeof small, pattern, args);
    va_end(args);
    std::string message;
    if (length >= static_cast<int>(sizeof small)) {
        message.resize(static_cast<size_t>(length));
        va_start(args, pattern);
        std::vsnprintf(message.data(), message.size() + 1, pattern, args);
        va_end(args);
    } else if (length > 0) {
        message.assign(small, static_cast<size_t>(length));
    }
    fnd::Error error = fnd::Error::make(kJcErrorDomain, kJcErrorCode, std::move(message));
    error.userInfo[kJcAtIndexKey] = std::to_string(state.position);
    error.userInfo[kJcLineNumberKey] = std::to_string(state.lineNumber);
    state.error = std::move(error);
}

std::string JcQuotedText(const uint8_t* text, size_t length) {
    constexpr size_t kWhole = 40;
    constexpr size_t kPrefix = 32;
    const char* chars = reinterpret_cast<const char*>(text);
    if (length <= kWhole) {
        return "'" + std::string(chars, length) + "'";
    }
    size_t prefix = kPrefix;
    while (prefix > 0 && (text[prefix] & 0xC0) == 0x80) {
        --prefix; // the byte after the cut continues a sequence: it ends before that sequence
    }
    return "'" + std::string(chars, prefix) + "...' (" + std::to_string(length) + " bytes)";
}

JcUTF8Result JcDecodeUTF8Sequence(const uint8_t* p, const uint8_t* end, uint32_t* codePoint, size_t* consumed) {
    uint8_t lead = p[0];
    size_t n = 0;
    for (uint8_t bit = 0x40; bit && (lead & bit); bit >>= 1) {
        ++n;
    }
    size_t available = static_cast<size_t>(end - p) - 1;
    size_t continuation = 0;
    while (continuation < n && continuation < available && (p[1 + continuation] & 0xC0) == 0x80) {
        ++continuation;
    }
    *codePoint = 0xFFFD;
    *consumed = 1 + continuation;
    if (n >= 1 && n <= 3 && n > available && continuation == available) {
        return JcUTF8Result::CutOff;
    }
    if (n == 0 || n > 3 || n > available || continuation < n || lead == 0xC0 || lead == 0xC1 || lead > 0xF4) {
        return JcUTF8Result::Invalid;
    }
    uint8_t second = p[1];
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second > 0x8F)) {
        return JcUTF8Result::Invalid;
    }
    uint32_t decoded = lead & (0x3F >> n);
    for (size_t i = 1; i <= n; ++i) {
        decoded = (decoded << 6) | (p[i] & 0x3F);
    }
    if ((decoded >= 0xD800 && decoded <= 0xDFFF) || jcIsNonCharacter(decoded)) {
        return JcUTF8Result::Invalid;
    }
    *codePoint = decoded;
    return JcUTF8Result::Valid;
}

void JcSkipWhitespace(JcParseState& state) {
    const uint8_t* in = state.input;
    const size_t n = state.inputLength;
    while (state.position < n) {
        uint8_t c = in[state.position];
        if (c == ' ' || c == '\t') {
            ++state.position;
            continue;
        }
        if (size_t breakLength = lineBreakLength(state, state.position)) {
            countLine(state, breakLength);
            continue;
        }
        if (c != '/' || !(state.options & JcParseAllowComments) || state.position + 1 >= n) {
            return;
        }
        uint8_t kind = in[state.position + 1];
        if (kind == '/') {
            state.position += 2;
            while (state.position < n) {
                if (size_t breakLength = lineBreakLength(state, state.position)) {
                    countLine(state, breakLength);
                    break;
                }
                ++state.position;
            }
        } else if (kind == '*') {
            state.position += 2;
            while (state.position < n) {
                if (in[state.position] == '*' && state.position + 1 < n && in[state.position + 1] == '/') {
                    state.position += 2;
                    break;
                }
                if (size_t breakLength = lineBreakLength(state, state.position)) {
                    countLine(state, breakLength);
                } else {
                    ++state.position;
                }
            }
        } else {
            return;
        }
    }
}

int JcNextToken(JcParseState& state) {
    // Compact text has no white space between tokens: only a byte that may start some goes
    // to the full skip.
    if (state.position < state.inputLength) {
        const uint8_t c = state.input[state.position];
        if (c <= ' ' || c == '/' || c >= 0x80) {
            JcSkipWhitespace(state);
        }
    }
    JcParseToken& token = state.token;
    token.text = state.input + state.position;
    token.textLength = 0;
    token.type = JcTokenTypeInvalid;
    token.value.bytes = nullptr;
    token.value.length = 0;
    token.value.type = JcValueTypeNone;
    token.value.hash = 0;
    token.value.cacheItem = nullptr;
    token.cut = false;
    if (state.position >= state.inputLength || whiteSpaceCutShort(state)) {
        state.position = state.inputLength;
        JcParseError(state, "%s", kJcEndOfBufferMessage);
        return 1;
    }
    JcTokenType type = JcTokenTypeInvalid;
    size_t length = 1;
    std::string_view word; // a literal's
    switch (state.input[state.position]) {
    case '{':
        type = JcTokenTypeObjectBegin;
        break;
    case '}':
        type = JcTokenTypeObjectEnd;
        break;
    case '[':
        type = JcTokenTypeArrayBegin;
        break;
    case ']':
        type = JcTokenTypeArrayEnd;
        break;
    case ':':
        type = JcTokenTypeSeparator;
        break;
    case ',':
        type = JcTokenTypeComma;
        break;
    case 't':
        type = JcTokenTypeTrue;
        word = "true";
        break;
    case 'f':
        type = JcTokenTypeFalse;
        word = "false";
        break;
    case 'n':
        type = JcTokenTypeNull;
        word = "null";
        break;
    case '"':
        token.type = JcTokenTypeString;
        if (int status = parseString(state)) {
            if (status != kCut) {
                JcParseError(state, "%s", kUnexpectedToken);
            }
            return 1;
        }
        return 0;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
        token.type = JcTokenTypeNumber;
        if (int status = parseNumber(state)) {
            if (status != kCut) {
                JcParseError(state, "%s", kUnexpectedToken);
            }
            return 1;
        }
        return 0;
    default:
        break;
    }
    if (!word.empty()) {
        // The next byte is not looked at: "truex" is true, then an unexpected "x".
        const size_t left = state.inputLength - state.position;
        if (std::memcmp(state.input + state.position, word.data(), std::min(left, word.size())) != 0) {
            type = JcTokenTypeInvalid;
        } else if (left < word.size()) {
            token.type = type;
            cutShort(state, token.text);
            return 1;
        } else {
            length = word.size();
        }
    }
    if (type == JcTokenTypeInvalid) {
        JcParseError(state, "%s", kUnexpectedToken);
        return 1;
    }
    token.type = type;
    token.textLength = length;
    state.position += length;
    return 0;
}
