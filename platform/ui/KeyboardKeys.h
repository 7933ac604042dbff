#pragma once

#include <string>
#include <vector>

#include "platform/ui/Geometry.h"

namespace ui {

// One key of the on-screen keyboard as it is drawn and pressed.
struct KeyCap {
    enum class Action { Type, Delete, Return, None };
    Rect rect;         // in screen points
    std::string label; // what the cap shows
    std::string text;  // what it types (Action::Type)
    Action action { Action::Type };
    bool dark { false }; // a function key, drawn darker
};

// The keys of the keyboard in its frame: three rows of letters, shift and delete beside
// the last, then numbers, space and return. The renderer draws them; the window host
// presses them when the mouse clicks one.
std::vector<KeyCap> keyboardKeys(const Rect& frame);

} // namespace ui
