#pragma once

#include <optional>
#include <string>

namespace ui {
class TextField;
}

// The phone-number field of the login, sign-up and recovery screens shows the number in
// groups of 3, 4 and 4 separated by blanks while it is typed. Pure functions, so the
// grouping and the caret rule can be checked without a field.
namespace numbergrouping {

struct Regrouped {
    std::string text;
    std::optional<size_t> caret; // none when the rule puts it past the end
};

// The field's text after a change, from the text as changed, the caret's offset in it and
// the text before the change. Every text here is ASCII (digits, full stops, blanks).
Regrouped regroup(const std::string& changed, size_t caret, const std::string& previous);

// A stored number of exactly 11 characters as the field shows it ("138 0013 8000 ");
// any other length gives the empty text.
std::string storedNumberText(const std::string& stored);

// Applies regroup() to the field after an editing change.
void apply(ui::TextField& field, const std::string& previous);

// Whether every character of the text is a digit or a full stop.
bool onlyDigitsAndStops(const std::string& text);

} // namespace numbergrouping
