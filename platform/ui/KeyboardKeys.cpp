/*
 * Works out the keys of the on-screen keyboard for a frame: where each one lies, what its cap
 * shows and what pressing it does. Nothing is kept between calls, so the caller passes the type,
 * page and shift each time and gets a new list. keyboardKeys sends the three pad types to padKeys
 * and the other types to fullKeys. Widths follow the frame in both, but a full keyboard's row
 * heights are fixed while a pad divides the frame's height.
 */
#include "platform/ui/KeyboardKeys.h"

#include "platform/ui/Keyboard.h"

#include <cctype>

namespace ui {

namespace {

// Four rows of 40 with three gaps of 12 below the top 8 come to 204, which leaves 12 free at the
// bottom of a 216 point keyboard.
constexpr double kGap = 6, kRowGap = 12, kKeyHeight = 40, kTop = 8;

// The characters (UTF-8) of a row of keys.
std::vector<std::string> split(const std::string& row) {
    std::vector<std::string> out;
    for (size_t i = 0; i < row.size();) {
        unsigned char c = static_cast<unsigned char>(row[i]);
        // The lead byte tells how many bytes the character has: "q" one, "¥" two, "€" three. This
        // needs well-formed UTF-8, so that i lands on a lead byte every time.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
        out.push_back(row.substr(i, n));
        i += n;
    }
    return out;
}

std::string capital(const std::string& key) {
    std::string out = key;
    for (char& c : out) {
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// Letters or digits and punctuation: three rows of characters (the third between two
// function keys), then the bottom row.
std::vector<KeyCap> fullKeys(const Rect& frame, KeyboardType type, KeyboardLayer layer, KeyboardShift shift) {
    struct Page {
        const char* rows[3];
        KeyCap left; // beside the third row
        KeyCap pageKey;
    };
    // Shift counts on the letter page only; the digit and symbol pages come out the same whatever
    // it is.
    const bool capitals = layer == KeyboardLayer::Letters && shift != KeyboardShift::Off;
    const std::string shiftLabel = shift == KeyboardShift::Locked ? "\u21EA" : "\u21E7";
    const Page page = layer == KeyboardLayer::Letters
                          ? Page { { "qwertyuiop", "asdfghjkl", "zxcvbnm" },
                                   { {}, shiftLabel, "", KeyCap::Action::Shift, true, shift != KeyboardShift::Off },
                                   { {}, "123", "", KeyCap::Action::Numbers, true } }
                      : layer == KeyboardLayer::Numbers ? Page { { "1234567890", "-/:;()¥&@\"", ".,?!'" },
                                                                 { {}, "#+=", "", KeyCap::Action::Symbols, true },
                                                                 { {}, "ABC", "", KeyCap::Action::Letters, true } }
                                                        : Page { { "[]{}#%^*+=", "_\\|~<>$€£•", ".,?!'" },
                                                                 { {}, "123", "", KeyCap::Action::Numbers, true },
                                                                 { {}, "ABC", "", KeyCap::Action::Letters, true } };
    // Ten keys with eleven gaps, counting both edges, fill the width: a 320 wide frame gives (320
    // - 66) / 10 = 25.4.
    const double keyWidth = (frame.width() - kGap * 11) / 10;
    const double top = frame.y() + kTop;
    std::vector<KeyCap> keys;
    for (int row = 0; row < 3; ++row) {
        std::vector<std::string> characters = split(page.rows[row]);
        const double count = double(characters.size());
        // The third row of digit pages has wider keys between its function keys.
        const double width = row == 2 && layer != KeyboardLayer::Letters ? keyWidth * 1.4 : keyWidth;
        // A row of n keys has n - 1 gaps inside it and is centred, so the nine letters of the
        // second row span 276.6 of 320 and start 21.7 in.
        const double span = count * width + (count - 1) * kGap;
        double x = frame.x() + (frame.width() - span) / 2;
        const double y = top + row * (kKeyHeight + kRowGap);
        for (const std::string& c : characters) {
            const std::string shown = capitals ? capital(c) : c;
            // The cap and the typed text are the same string, so a capital on the key also types a
            // capital.
            keys.push_back({ { x, y, width, kKeyHeight }, shown, shown });
            x += width + kGap;
        }
        if (row == 2) {
            // The space beside the centred row, less one gap at the edge and one towards the
            // characters. For seven letters in 320 points that is 53.1 - 12 = 41.1.
            const double side = (frame.width() - span) / 2 - 2 * kGap;
            KeyCap left = page.left;
            left.rect = { frame.x() + kGap, y, side, kKeyHeight };
            keys.push_back(left);
            keys.push_back(
                { { frame.maxX() - kGap - side, y, side, kKeyHeight }, "\u232B", "", KeyCap::Action::Delete, true });
        }
    }
    const double y = top + 3 * (kKeyHeight + kRowGap);
    const double side = keyWidth * 2.5;
    KeyCap pageKey = page.pageKey;
    pageKey.rect = { frame.x() + kGap, y, side, kKeyHeight };
    keys.push_back(pageKey);
    // Beside the space: "@" and "." for e-mail, "/" and "." for page addresses.
    std::vector<std::string> extras;
    if (type == KeyboardType::EmailAddress) {
        extras = { "@", "." };
    } else if (type == KeyboardType::Url) {
        extras = { "/", "." };
    }
    double spaceX = frame.x() + 2 * kGap + side;
    // The space key takes what the two side keys, four gaps and the extra keys leave. At 320 wide
    // that is 169, or 106.2 with two extras.
    double spaceWidth = frame.width() - 4 * kGap - 2 * side - double(extras.size()) * (keyWidth + kGap);
    keys.push_back({ { spaceX, y, spaceWidth, kKeyHeight }, "空格", " " });
    double x = spaceX + spaceWidth + kGap;
    for (const std::string& extra : extras) {
        keys.push_back({ { x, y, keyWidth, kKeyHeight }, extra, extra });
        x += keyWidth + kGap;
    }
    keys.push_back({ { frame.maxX() - kGap - side, y, side, kKeyHeight }, "换行", "", KeyCap::Action::Return, true });
    return keys;
}

// A pad: 1 to 9 in three rows, then the corner key, 0 and delete.
std::vector<KeyCap> padKeys(const Rect& frame, const std::string& corner) {
    const double gap = 6;
    // Three columns have four gaps and four rows have five, edges included, so the pad fills its
    // frame exactly.
    const double width = (frame.width() - 4 * gap) / 3;
    const double height = (frame.height() - 5 * gap) / 4;
    std::vector<KeyCap> keys;
    auto at = [&](int row, int column) {
        return Rect { frame.x() + gap + column * (width + gap), frame.y() + gap + row * (height + gap), width, height };
    };
    for (int digit = 1; digit <= 9; ++digit) {
        const std::string text(1, char('0' + digit));
        // Digits run row by row from zero-based cells: 6 gives row 5 / 3 = 1 and column 5 % 3 = 2.
        keys.push_back({ at((digit - 1) / 3, (digit - 1) % 3), text, text });
    }
    // Without a corner character the cell stays blank and the list has eleven keys instead of
    // twelve; 0 and delete keep their places.
    if (!corner.empty()) {
        keys.push_back({ at(3, 0), corner, corner, KeyCap::Action::Type, true });
    }
    keys.push_back({ at(3, 1), "0", "0" });
    keys.push_back({ at(3, 2), "\u232B", "", KeyCap::Action::Delete, true });
    return keys;
}

} // namespace

std::vector<KeyCap> keyboardKeys(const Rect& frame, KeyboardType type, KeyboardLayer layer, KeyboardShift shift) {
    switch (type) {
    // Pads have a single page, so layer and shift are ignored for them.
    case KeyboardType::NumberPad:
        return padKeys(frame, "");
    case KeyboardType::DecimalPad:
        return padKeys(frame, ".");
    case KeyboardType::PhonePad:
        return padKeys(frame, "+");
    case KeyboardType::Default:
    case KeyboardType::AsciiCapable:
    case KeyboardType::NumbersAndPunctuation:
    case KeyboardType::Url:
    case KeyboardType::NamePhonePad:
    case KeyboardType::EmailAddress:
        break;
    }
    return fullKeys(frame, type, layer, shift);
}

std::vector<KeyCap> keyboardKeys(const Rect& frame) {
    return keyboardKeys(frame, KeyboardType::Default, KeyboardLayer::Letters, KeyboardShift::Off);
}

} // namespace ui
