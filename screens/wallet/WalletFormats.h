#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The texts and rules the wallet screens share: how a volume, a source and a date read
// on a card, the discounted price, the number a receiver may have, and how a phone number
// is grouped 3-4-4 while it is typed. Pure functions, any thread.
namespace wallet {

// The leading whole number of a text as the server's texts are read: blanks skipped, an
// optional sign, then digits; 0 when there are none. "0500" is 500, "12abc" 12.
int64_t integerValue(std::string_view text);
// The leading decimal number of a text in single precision; 0 when there is none.
float floatValue(std::string_view text);

// "移动", "电信" or "联通" (every other code) for a carrier code.
std::string carrierWord(std::string_view isp);
// "中国移动", "中国电信" or "中国联通".
std::string carrierName(std::string_view isp);
// A stocked package's size: the volume text as it stands and "M" below 1024 MB, else
// whole gigabytes (truncated) and "G".
std::string volumeText(std::string_view volume);
// The coin shop's size: "%dM" below 1024, else the rounded number of gigabytes and "G".
std::string productVolumeText(std::string_view volume);
// "领取时间:" and the date part (the first ten characters) of a receive time; a shorter
// time is shown whole.
std::string receiveDateText(std::string_view createTime);
// "来自" the sender's name, else the sender's number, else the house name.
std::string sourceText(std::string_view fname, std::string_view from);
// lbPrice x discount / 100 in single precision, "%.2f岚币".
std::string exchangePriceText(std::string_view lbPrice, std::string_view discount);

// Whether a number (blanks removed) may receive a gift: a mainland mobile number by the
// carriers' prefix table (validMobileNumer), the numbers that can sign up and claim it.
bool isReceiverNumber(std::string_view number);
// The text without its blanks.
std::string withoutBlanks(std::string_view text);

// The number field's input rule: a change that inserts text is allowed only while the
// field holds at most 12 characters and only with digits and full stops; deleting is
// always allowed.
bool acceptsPhoneInput(std::string_view currentText, std::string_view replacement);

// The number field after an edit: the text grouped "138 0013 8000" and where the caret
// goes. `caret` is the caret after the edit and `previousText` the text before it, both
// before grouping; offsets count characters. Twelve or more characters other than
// blanks empty the field.
struct GroupedNumber {
    std::string text;
    size_t caret { 0 };
};
GroupedNumber groupPhoneNumber(std::string_view text, size_t caret, std::string_view previousText);
// The length of a text in characters (UTF-16 units for the texts of these fields).
size_t characterCount(std::string_view text);

} // namespace wallet
