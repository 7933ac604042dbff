/*
 * Regroups a phone number on each edit: blanks are stripped, the digits are split again and the
 * caret is moved to match. regroup() does the work on plain strings, and apply() carries its
 * result into the field.
 */
#include "screens/account/NumberGrouping.h"

#include "platform/ui/TextField.h"
#include "screens/account/AccountUi.h"

namespace numbergrouping {

Regrouped regroup(const std::string& changed, size_t caret, const std::string& previous) {
    // Eleven digits and two blanks make 13 characters, so anything typed after a full number is
    // cut off.
    std::string text = changed.size() >= 14 ? changed.substr(0, 13) : changed;
    size_t c = std::min(caret, text.size());
    const std::string s = account::withoutBlanks(text);
    const std::string p = account::withoutBlanks(previous);
    const size_t n = s.size();

    Regrouped out;
    if (n <= 2) {
        out.text = s;
    } else if (n <= 6) {
        out.text = s.substr(0, 3) + " " + s.substr(3);
    } else if (n <= 10) {
        out.text = s.substr(0, 3) + " " + s.substr(3, 4) + " " + s.substr(7);
    } else if (n == 11) {
        out.text = s.substr(0, 3) + " " + s.substr(3, 4) + " " + s.substr(7, 4);
    }
    // Twelve or thirteen characters without blanks are no number: the field empties.

    if (out.text.size() == 13) {
        c = 13;
    }
    // A 4th or 8th digit lands behind a new blank, so the caret steps over it: "1380" with caret 4
    // becomes "138 0" with caret 5. When deleting leaves the caret just after a blank (4 or 9), it
    // steps back, or the next backspace would remove only the blank, which regrouping restores.
    if (s.size() > p.size()) {
        if (n == 4 || n == 8) {
            ++c;
        }
    } else if (c == 4 || c == 9) {
        --c;
    }
    if (c <= out.text.size()) {
        out.caret = c;
    }
    return out;
}

std::string storedNumberText(const std::string& stored) {
    if (stored.size() != 11) {
        return {};
    }
    return stored.substr(0, 3) + " " + stored.substr(3, 4) + " " + stored.substr(7, 4) + " ";
}

void apply(ui::TextField& field, const std::string& previous) {
    Regrouped next = regroup(field.text(), field.selectedRange().location, previous);
    field.setText(next.text);
    if (next.caret) {
        field.setSelectedRange({ *next.caret, 0 });
    }
}

// An empty text passes; a grouped number fails because of its blanks.
bool onlyDigitsAndStops(const std::string& text) {
    for (char ch : text) {
        if (!((ch >= '0' && ch <= '9') || ch == '.')) {
            return false;
        }
    }
    return true;
}

} // namespace numbergrouping
