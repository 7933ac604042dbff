/*
 * Turns the server's texts into numbers and display strings, and applies the rules of the phone
 * number field. integerValue and floatValue do the reading for the volume and price texts, so
 * malformed input ends as 0 there instead of an error. For the number field, acceptsPhoneInput
 * judges a change before it is made and groupPhoneNumber then lays out the result. Nothing here
 * keeps state between calls; the caller supplies the previous text.
 */
#include "screens/wallet/WalletFormats.h"

#include "core/MobileNumber.h"
#include "screens/home/TextCut.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <vector>

namespace wallet {

namespace {

// Gives the index of the first character that is not blank, or the text's size when there is none,
// so callers must still check the bound.
size_t skipBlanks(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
        ++at;
    }
    return at;
}

// The text split into its characters (code points, each kept as its UTF-8 bytes).
std::vector<std::string_view> characters(std::string_view text) {
    // The pieces are views into `text`, which must outlive them.
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < text.size()) {
        auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte's high bits give the sequence length; a stray continuation byte counts as
        // one character, so the loop always advances.
        size_t length = lead < 0x80 ? 1 : lead >> 5 == 0x6 ? 2 : lead >> 4 == 0xe ? 3 : lead >> 3 == 0x1e ? 4 : 1;
        // A sequence cut off at the end of the text is shortened to the bytes that are left.
        length = std::min(length, text.size() - at);
        out.push_back(text.substr(at, length));
        at += length;
    }
    return out;
}

std::string join(const std::vector<std::string_view>& chars, size_t from, size_t count) {
    std::string out;
    for (size_t i = from; i < from + count && i < chars.size(); ++i) {
        out += chars[i];
    }
    return out;
}

} // namespace

int64_t integerValue(std::string_view text) {
    size_t at = skipBlanks(text);
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    int64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        int digit = text[at] - '0';
        // Tested before the multiplication because signed overflow is undefined; a number too
        // large stops at the limit of its sign.
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) {
            return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        }
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

float floatValue(std::string_view text) {
    size_t at = skipBlanks(text);
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are skipped first.
    if (at < text.size() && text[at] == '+') {
        ++at;
    }
    float value = 0;
    auto result = std::from_chars(text.data() + at, text.data() + text.size(), value);
    return result.ec == std::errc() ? value : 0.0f;
}

std::string carrierWord(std::string_view isp) {
    return isp == "1" ? "移动" : isp == "2" ? "电信" : "联通";
}

std::string carrierName(std::string_view isp) {
    return "中国" + carrierWord(isp);
}

std::string volumeText(std::string_view volume) {
    int64_t megabytes = integerValue(volume);
    if (megabytes < 1024) {
        return std::string(volume) + "M";
    }
    // Integer division drops the rest: "1536" reads "1G" here, while productVolumeText rounds 1.5
    // up to "2G".
    return std::to_string(megabytes / 1024) + "G";
}

std::string productVolumeText(std::string_view volume) {
    int64_t megabytes = integerValue(volume);
    char buffer[48];
    if (megabytes < 1024) {
        std::snprintf(buffer, sizeof buffer, "%lldM", static_cast<long long>(megabytes));
    } else {
        std::snprintf(buffer, sizeof buffer, "%.fG", static_cast<double>(megabytes) * (1.0 / 1024));
    }
    return buffer;
}

std::string receiveDateText(std::string_view createTime) {
    return "领取时间:" + kqtext::firstCharacters(createTime, 10);
}

std::string sourceText(std::string_view fname, std::string_view from) {
    if (!fname.empty()) {
        return "来自" + std::string(fname);
    }
    if (!from.empty()) {
        return "来自" + std::string(from);
    }
    return "来自岚枢科技";
}

std::string exchangePriceText(std::string_view lbPrice, std::string_view discount) {
    // "1000" at a discount of "85" gives 1000 x 0.85, shown as "850.00岚币"; a discount that cannot
    // be read counts as 0 and makes the price 0.00.
    float price = floatValue(lbPrice) * (floatValue(discount) / 100.0f);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f岚币", static_cast<double>(price));
    return buffer;
}

bool isReceiverNumber(std::string_view number) {
    return validMobileNumer(number);
}

std::string withoutBlanks(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != ' ') {
            out += c;
        }
    }
    return out;
}

bool acceptsPhoneInput(std::string_view currentText, std::string_view replacement) {
    // Comes before the length test so that a full field can still be shortened.
    if (replacement == "\n" || replacement.empty()) {
        return true;
    }
    // "138 0013 800" has 12 characters and takes one more digit; the complete "138 0013 8000" has
    // 13 and takes none.
    if (characterCount(currentText) > 12) {
        return false;
    }
    return replacement.find_first_not_of("0123456789.") == std::string_view::npos;
}

size_t characterCount(std::string_view text) {
    return characters(text).size();
}

GroupedNumber groupPhoneNumber(std::string_view text, size_t caret, std::string_view previousText) {
    auto chars = characters(text);
    // Cuts before the blanks are removed: "138 0013 80001" has 14 characters and loses its last
    // digit.
    if (chars.size() >= 14) {
        chars.resize(13);
    }
    std::vector<std::string_view> digits;
    for (auto c : chars) {
        if (c != " ") {
            digits.push_back(c);
        }
    }
    size_t n = digits.size();
    // Counted without blanks, so deleting just a separator leaves n equal to previous and is
    // handled as a deletion below.
    size_t previous = characterCount(withoutBlanks(previousText));

    GroupedNumber grouped;
    if (n <= 2) {
        grouped.text = join(digits, 0, n);
    } else if (n == 3) {
        grouped.text = join(digits, 0, 3) + " ";
    } else if (n <= 6) {
        grouped.text = join(digits, 0, 3) + " " + join(digits, 3, n - 3);
    } else if (n == 7) {
        grouped.text = join(digits, 0, 3) + " " + join(digits, 3, 4) + " ";
    } else if (n <= 11) {
        grouped.text = join(digits, 0, 3) + " " + join(digits, 3, 4) + " " + join(digits, 7, n - 7);
    }
    size_t length = characterCount(grouped.text);

    size_t p = length == 13 ? 13 : caret;
    if (n <= previous) {
        // Steps back over a separator: deleting the 0 of "138 0" leaves the caret at 4, and moving
        // it to 3 lets the next deletion take the 8.
        if (p == 4 || p == 9) {
            --p;
        }
    } else if (n == 4 || n == 8) {
        ++p;
    }
    // A caret past the end (the field was emptied, or cut) rests at the end.
    grouped.caret = std::min(p, length);
    return grouped;
}

} // namespace wallet
