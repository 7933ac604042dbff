// Decimal text of numbers for the serializer.
//
// Design notes:
// 1. Integers: the digit count comes first (from the bit length and a table of powers of
//    ten); then each group of eight digits is made from two lookups in a table of all
//    four-digit texts, so no digit waits for the one before. Up to sixteen digits are
//    placed by shifting one 128-bit word by the count, never by a branch on it: digit
//    counts vary from one number to the next, and a branch on them is guessed wrong so
//    often that it cost more than all the arithmetic.
// 2. Doubles: "%.17g" is the exact binary value rounded to 17 significant digits, half to
//    even. For the doubles that make up nearly all data (whole numbers below 2^127, and
//    every value from 1e-6 up to 2^53), the mantissa times the needed power of ten fits in
//    128 bits, so the rounding is done on exact integers with nothing left to chance. The
//    rest (tiny values, subnormals, huge values) goes to the standard library's conversion,
//    exact as well but several times slower.
// 3. The decimal exponent is first estimated from the binary one and then corrected by the
//    size of the exact quotient, so an estimate one off costs one more step, never a wrong
//    digit.

#include "jsoncodec/JcNumberText.h"

#include <charconv>
#include <cstring>

namespace {

__extension__ typedef unsigned __int128 Wide;

constexpr uint64_t kPowersOfTen[] = { 1ull,
                                      10ull,
                                      100ull,
                                      1000ull,
                                      10000ull,
                                      100000ull,
                                      1000000ull,
                                      10000000ull,
                                      100000000ull,
                                      1000000000ull,
                                      10000000000ull,
                                      100000000000ull,
                                      1000000000000ull,
                                      10000000000000ull,
                                      100000000000000ull,
                                      1000000000000000ull,
                                      10000000000000000ull,
                                      100000000000000000ull,
                                      1000000000000000000ull,
                                      10000000000000000000ull };

constexpr Wide widePowerOfTen(int exponent) {
    Wide power = 1;
    for (int i = 0; i < exponent; ++i) {
        power *= 10;
    }
    return power;
}

// 10^0 .. 10^38, every power of ten below 2^128.
struct WidePowers {
    Wide values[39];
    constexpr WidePowers() : values {} {
        for (int i = 0; i < 39; ++i) {
            values[i] = widePowerOfTen(i);
        }
    }
};
constexpr WidePowers kWidePowersOfTen;

constexpr uint64_t kSeventeenDigitsLow = 10000000000000000ull; // 10^16
constexpr uint64_t kSeventeenDigitsHigh = 100000000000000000ull;

unsigned digitCount(uint64_t value) {
    const unsigned bits = 64 - static_cast<unsigned>(__builtin_clzll(value | 1));
    const unsigned estimate = (bits * 1233) >> 12; // bits x log10(2), rounded down
    return estimate + (value >= kPowersOfTen[estimate]) + (value == 0);
}

// The 17 significant digits of mantissa x 2^exponent (mantissa below 2^53, at least 2^52),
// rounded half to even, and the decimal exponent of the first of them; false when the exact
// arithmetic would not fit 128 bits.
bool seventeenDigits(uint64_t mantissa, int exponent, uint64_t* digits, int* decimalExponent) {
    if (exponent > 74 || exponent < -127) {
        return false;
    }
    // floor((exponent + 52) x log10(2)): the decimal exponent of the value's lower bound
    // 2^(exponent + 52), so the value's own is this or one more.
    int estimate = static_cast<int>((static_cast<int64_t>(exponent + 52) * 1292913986) >> 32);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int scale = 16 - estimate; // the value times 10^scale has 17 digits before the point
        // The exact quotient, and the part below it as remainder / denominator.
        Wide quotient = 0;
        Wide remainder = 0;
        Wide denominator = 1;
        if (exponent >= 0) {
            const Wide whole = static_cast<Wide>(mantissa) << exponent;
            if (scale >= 0) {
                if (scale > 38) {
                    return false;
                }
                quotient = whole * kWidePowersOfTen.values[scale];
            } else {
                if (-scale > 38) {
                    return false;
                }
                denominator = kWidePowersOfTen.values[-scale];
                quotient = whole / denominator;
                remainder = whole - quotient * denominator;
            }
        } else {
            if (scale < 0 || scale > 22) {
                return false; // 2^53 x 10^22 is the most that stays below 2^128
            }
            const int shift = -exponent;
            const Wide product = static_cast<Wide>(mantissa) * kWidePowersOfTen.values[scale];
            quotient = product >> shift;
            denominator = static_cast<Wide>(1) << shift;
            remainder = product & (denominator - 1);
            if (quotient >= kSeventeenDigitsHigh && quotient < 10 * static_cast<Wide>(kSeventeenDigitsHigh)) {
                // One digit too many: the value's exponent is the estimate plus one.
                const auto tenfold = static_cast<uint64_t>(quotient); // below 10^18
                quotient = tenfold / 10;
                remainder += (tenfold % 10) * denominator;
                denominator *= 10;
                ++estimate;
            }
        }
        if (quotient >= kSeventeenDigitsHigh) {
            ++estimate;
            continue;
        }
        if (quotient < kSeventeenDigitsLow) {
            --estimate;
            continue;
        }
        auto rounded = static_cast<uint64_t>(quotient);
        const Wide twice = remainder * 2;
        if (twice > denominator || (twice == denominator && (rounded & 1))) {
            ++rounded;
        }
        if (rounded == kSeventeenDigitsHigh) {
            rounded = kSeventeenDigitsLow;
            ++estimate;
        }
        *digits = rounded;
        *decimalExponent = estimate;
        return true;
    }
    return false;
}

// The text of every number below 10^4 as four digits, leading zeros included: 40 KB that
// turn an integer into text with two lookups per eight digits.
struct FourDigitTable {
    uint32_t text[10000];
    constexpr FourDigitTable() : text {} {
        for (uint32_t i = 0; i < 10000; ++i) {
            text[i] = ('0' + i / 1000) | ('0' + i / 100 % 10) << 8 | ('0' + i / 10 % 10) << 16 | ('0' + i % 10) << 24;
        }
    }
};
constexpr FourDigitTable kFourDigits;

// The eight digits of a value below 10^8, leading zeros included, as the bytes of one word
// (the first digit in the lowest byte).
uint64_t eightDigits(uint64_t value) {
    const uint64_t high = value / 10000;
    return kFourDigits.text[high] | static_cast<uint64_t>(kFourDigits.text[value - high * 10000]) << 32;
}

// A value of 17 to 20 digits: the first one to four, then sixteen more. The store of the
// first group writes scratch bytes that the second overwrites. Out of line, so that the
// common sizes need no registers saved for it.
__attribute__((noinline)) char* writeLongUnsigned(char* out, uint64_t value, unsigned count) {
    const uint64_t top = value / 10000000000000000ull; // below 1845
    const uint64_t rest = value - top * 10000000000000000ull;
    const uint64_t high = rest / 100000000;
    const uint32_t head = kFourDigits.text[top] >> (8 * (20 - count));
    const Wide tail = eightDigits(high) | static_cast<Wide>(eightDigits(rest - high * 100000000)) << 64;
    std::memcpy(out, &head, 4);
    std::memcpy(out + count - 16, &tail, 16);
    return out + count;
}

} // namespace

char* JcWriteUnsigned(char* out, uint64_t value) {
    const unsigned count = digitCount(value);
    if (__builtin_expect(count > 16, 0)) {
        return writeLongUnsigned(out, value, count);
    }
    // Sixteen digits, leading zeros included; shifting the zeros out leaves the text.
    const uint64_t high = value / 100000000;
    const Wide digits = eightDigits(high) | static_cast<Wide>(eightDigits(value - high * 100000000)) << 64;
    const Wide text = digits >> (8 * (16 - count));
    std::memcpy(out, &text, 16);
    return out + count;
}

char* JcWriteSigned(char* out, int64_t value) {
    // The sign without a branch: a minus sign is always stored and kept only when needed.
    const bool negative = value < 0;
    *out = '-';
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    return JcWriteUnsigned(out + negative, magnitude);
}

char* JcWriteDouble(char* out, double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    char* const start = out;
    if (bits >> 63) {
        *out++ = '-';
        bits &= ~(1ull << 63);
    }
    if (bits == 0) {
        *out++ = '0';
        return out;
    }
    const int exponentField = static_cast<int>(bits >> 52);
    const uint64_t mantissa = (bits & ((1ull << 52) - 1)) | (1ull << 52);
    uint64_t digits = 0;
    int exponent = 0;
    if (exponentField == 0 || !seventeenDigits(mantissa, exponentField - 1075, &digits, &exponent)) {
        return std::to_chars(start, start + kJcNumberTextMaximum, value, std::chars_format::general, 17).ptr;
    }

    // The first digit alone, the sixteen others as the bytes of `rest` (two words of eight).
    const uint64_t lower = digits % kSeventeenDigitsLow;
    const uint64_t middle = lower / 100000000;
    const auto first = static_cast<char>('0' + digits / kSeventeenDigitsLow);
    const uint64_t high = eightDigits(middle);
    const uint64_t low = eightDigits(lower - middle * 100000000);
    const Wide rest = high | static_cast<Wide>(low) << 64;
    // Significant digits: seventeen less the trailing zeros, found as zero bytes of the words.
    const uint64_t highValues = high ^ 0x3030303030303030ull;
    const uint64_t lowValues = low ^ 0x3030303030303030ull;
    auto lastNonZeroByte = [](uint64_t word) { return (63 - __builtin_clzll(word)) / 8; };
    const int length = lowValues ? 10 + lastNonZeroByte(lowValues) : highValues ? 2 + lastNonZeroByte(highValues) : 1;
    auto storeRest = [](char* at, Wide bytes) { std::memcpy(at, &bytes, 16); };

    if (exponent < -4 || exponent >= 17) {
        *out = first;
        if (length > 1) {
            out[1] = '.';
            storeRest(out + 2, rest);
            out += length + 1;
        } else {
            ++out;
        }
        *out++ = 'e';
        *out++ = exponent < 0 ? '-' : '+';
        const unsigned magnitude = static_cast<unsigned>(exponent < 0 ? -exponent : exponent);
        if (magnitude < 10) {
            *out++ = '0';
        }
        return JcWriteUnsigned(out, magnitude);
    }
    if (exponent < 0) {
        std::memcpy(out, "0.000000", 8);
        out += 1 - exponent; // "0." and the zeros after the point
        *out = first;
        storeRest(out + 1, rest);
        return out + length;
    }
    // The first `whole` digits before the point, the rest after it.
    const int whole = exponent + 1;
    *out = first;
    storeRest(out + 1, rest);
    if (length <= whole) {
        return out + whole;
    }
    out[whole] = '.';
    storeRest(out + whole + 1, rest >> (8 * (whole - 1)));
    return out + length + 1;
}
