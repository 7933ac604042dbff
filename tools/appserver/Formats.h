#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The texts the protocol writes times, amounts and phone numbers in. Times are the
// server's local time; every value on the wire is text.
namespace appsrv::format {

// "2016-03-15+10:20:30.0": record and package times.
std::string stampText(double epochSeconds);
// "2016-03-15+10:20:30": check-in times.
std::string signTimeText(double epochSeconds);
// "2016-03-15".
std::string dayText(double epochSeconds);
// Reads "yyyy-MM-dd", optionally followed by a blank or "+" and "HH:mm:ss" (a fraction
// after the seconds is ignored). Nothing for any other text or an impossible date.
std::optional<double> parseTimeText(std::string_view text);
// Start of the day after the day of the given moment (the end of a "yyyy-MM-dd" window).
double startOfNextDay(double epochSeconds);

// 岚币 are held in hundredths: 1050 -> "10.5", 10 -> "0.1", 1200 -> "12".
std::string coinsText(int64_t hundredths);

// A whole decimal number text ("15", "0"); nothing for anything else or above the limit.
std::optional<int64_t> parseCount(std::string_view text, int64_t maximum);

// Carrier code of a mainland mobile number by its prefix: "1" China Mobile, "2" China
// Telecom, "3" China Unicom; a mobile number that no carrier pattern covers counts as
// China Mobile. Nothing when the text is no mainland mobile number.
std::optional<std::string> carrierOfNumber(std::string_view phone);
// The one rule for a mobile number, the application's prefix table (carrierOfNumber): a
// code request, a sign-up and a gift take the same numbers, so a package never goes to a
// number that could not sign up and claim it. 14x, 16x and 19x are not in the table.
bool isMobileNumber(std::string_view phone);

// Whether a "Host" header is fit to be named in an address that points back here: a
// host name or address and an optional port, nothing else.
bool isHostHeader(std::string_view host);

// "138****8000" for logs.
std::string maskPhone(std::string_view phone);

} // namespace appsrv::format
