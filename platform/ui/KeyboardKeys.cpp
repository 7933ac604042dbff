#include "platform/ui/KeyboardKeys.h"

namespace ui {

std::vector<KeyCap> keyboardKeys(const Rect& frame) {
    const char* rows[] = { "qwertyuiop", "asdfghjkl", "zxcvbnm" };
    const double gap = 6, rowGap = 12, keyHeight = 40, top = frame.y() + 8;
    const double keyWidth = (frame.width() - gap * 11) / 10;
    std::vector<KeyCap> keys;
    for (int row = 0; row < 3; ++row) {
        std::string letters = rows[row];
        double width = double(letters.size()) * keyWidth + double(letters.size() - 1) * gap;
        double x = frame.x() + (frame.width() - width) / 2;
        double y = top + row * (keyHeight + rowGap);
        for (char c : letters) {
            keys.push_back({ { x, y, keyWidth, keyHeight }, std::string(1, c), std::string(1, c) });
            x += keyWidth + gap;
        }
        if (row == 2) {
            double side = (frame.width() - width) / 2 - 2 * gap;
            keys.push_back({ { frame.x() + gap, y, side, keyHeight }, "\u21E7", "", KeyCap::Action::None, true });
            keys.push_back(
                { { frame.maxX() - gap - side, y, side, keyHeight }, "\u232B", "", KeyCap::Action::Delete, true });
        }
    }
    double y = top + 3 * (keyHeight + rowGap);
    double side = keyWidth * 2.5;
    keys.push_back({ { frame.x() + gap, y, side, keyHeight }, "123", "", KeyCap::Action::None, true });
    keys.push_back({ { frame.x() + 2 * gap + side, y, frame.width() - 4 * gap - 2 * side, keyHeight }, "空格", " " });
    keys.push_back({ { frame.maxX() - gap - side, y, side, keyHeight }, "换行", "", KeyCap::Action::Return, true });
    return keys;
}

} // namespace ui
