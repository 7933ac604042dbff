#pragma once

#include <string>
#include <vector>

#include "platform/ui/Geometry.h"

namespace ui {

enum class KeyboardType;

// One key of the on-screen keyboard as it is drawn and pressed.
struct KeyCap {
    enum class Action {
        Type,    // types `text`
        Delete,  // deletes backward
        Return,  // the return key
        Shift,   // capitals for the next letter (twice in a row: until pressed again)
        Letters, // to the letters
        Numbers, // to the digits and punctuation
        Symbols, // to the further symbols
        None
    };
    Rect rect;         // in screen points
    std::string label; // what the cap shows
    std::string text;  // what it types (Action::Type)
    Action action { Action::Type };
    bool dark { false };   // a function key, drawn darker
    bool active { false }; // a shift that is on, drawn light
};

// The keyboard's pages: letters (small or capital), digits with punctuation, and further
// symbols. Number, decimal and phone pads have one page of their own.
enum class KeyboardLayer { Letters, Numbers, Symbols };
enum class KeyboardShift { Off, Once, Locked };

// The keys of the keyboard in its frame, for the text input's keyboard type and the page
// and shift the keyboard is on. The letter pages: three rows of letters, shift and delete
// beside the last, then the page key, space and return ("@" and "." beside the space for
// e-mail addresses, "/" and "." for addresses of pages). The digit pages: digits,
// punctuation, the other page's key and delete, then letters, space and return. The pads:
// three rows of three digits, then "+" (phone), "." (decimal) or nothing, 0 and delete;
// a pad has no return key, as on the phone. The renderer draws them; the window host
// presses them when the mouse clicks one.
std::vector<KeyCap> keyboardKeys(const Rect& frame, KeyboardType type, KeyboardLayer layer, KeyboardShift shift);
// The small letters of the default keyboard.
std::vector<KeyCap> keyboardKeys(const Rect& frame);

} // namespace ui
