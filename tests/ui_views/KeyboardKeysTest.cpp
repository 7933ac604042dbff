/*
 * Exercises the on-screen keyboard from two sides. The first test asks keyboardKeys for the caps
 * of a given frame, type and layer and checks their labels and geometry, with no field involved.
 * The second puts text fields in a window and presses caps of the shared Keyboard, which types
 * into whichever field is first responder. Caps are looked up by label in both, and the second
 * test is one running sequence in which a press depends on the shift state and layer left by the
 * presses before it.
 */
#include "platform/ui/Keyboard.h"
#include "platform/ui/KeyboardKeys.h"
#include "platform/ui/TextField.h"
#include "tests/ui_views/UiFixture.h"

#include <algorithm>

using namespace ui;

namespace {

using KeyboardKeysTest = uitest::UiFixture;

std::vector<std::string> labels(const std::vector<KeyCap>& keys) {
    std::vector<std::string> out;
    for (const KeyCap& key : keys) {
        out.push_back(key.label);
    }
    return out;
}

// Labels are compared whole, so a keyboard that shows "123" does not count as having "1".
bool has(const std::vector<KeyCap>& keys, const std::string& label) {
    return std::any_of(keys.begin(), keys.end(), [&](const KeyCap& key) { return key.label == label; });
}

// Returns a copy of the first match, or a default KeyCap when nothing matches; callers recognise a
// miss by its empty label.
KeyCap key(const std::vector<KeyCap>& keys, const std::string& label) {
    auto it = std::find_if(keys.begin(), keys.end(), [&](const KeyCap& k) { return k.label == label; });
    return it == keys.end() ? KeyCap {} : *it;
}

} // namespace

// Each field gets the keys it asks for, every key inside the keyboard and none over
// another, on every width of the phone.
TEST_F(KeyboardKeysTest, EachKeyboardTypeHasItsKeys) {
    const struct {
        KeyboardType type;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        { KeyboardType::NumberPad, { "1", "5", "9", "0", "\u232B" }, { "q", "换行", "+", "." } },
        { KeyboardType::PhonePad, { "1", "0", "+", "\u232B" }, { "q", "换行" } },
        { KeyboardType::DecimalPad, { "1", "0", "." }, { "q", "+" } },
        { KeyboardType::Default, { "q", "m", "\u21E7", "123", "空格", "换行" }, { "1", "@" } },
        { KeyboardType::EmailAddress, { "q", "@", ".", "换行" }, { "/" } },
        { KeyboardType::Url, { "q", "/", "." }, { "@" } },
        { KeyboardType::NumbersAndPunctuation, { "1", "0", "-", "ABC", "#+=", "换行" }, { "q" } },
    };
    for (double width : { 320.0, 375.0, 414.0 }) {
        const Rect frame { 0, 400, width, Keyboard::kHeight };
        for (const auto& c : cases) {
            // This type's row expects digits and no "q", so it is asked for its Numbers layer. The
            // other types, pads included, are asked for Letters.
            const KeyboardLayer layer =
                c.type == KeyboardType::NumbersAndPunctuation ? KeyboardLayer::Numbers : KeyboardLayer::Letters;
            auto keys = keyboardKeys(frame, c.type, layer, KeyboardShift::Off);
            for (const auto& label : c.present) {
                EXPECT_TRUE(has(keys, label)) << int(c.type) << " lacks " << label;
            }
            for (const auto& label : c.absent) {
                EXPECT_FALSE(has(keys, label)) << int(c.type) << " has " << label;
            }
            for (size_t i = 0; i < keys.size(); ++i) {
                const Rect& r = keys[i].rect;
                // The left and right edges get a 1e-9 allowance for floating-point rounding; top
                // and bottom are compared exactly.
                EXPECT_TRUE(r.x() >= frame.x() - 1e-9 && r.maxX() <= frame.maxX() + 1e-9 && r.y() >= frame.y() &&
                            r.maxY() <= frame.maxY())
                    << int(c.type) << " " << keys[i].label;
                // Starting at i + 1 checks each pair once and keeps a key from being compared with
                // itself.
                for (size_t j = i + 1; j < keys.size(); ++j) {
                    EXPECT_FALSE(keys[i].rect.intersects(keys[j].rect))
                        << int(c.type) << " " << keys[i].label << " over " << keys[j].label;
                }
            }
        }
    }
}

// The letter keyboard's shift gives one capital (twice: capitals until pressed again);
// "123" goes to the digits, "#+=" to the symbols and "ABC" back; a field that takes the
// keyboard starts on its letters, and a number field gets its pad.
TEST_F(KeyboardKeysTest, ShiftAndPagesChangeWhatTheKeysType) {
    auto field = TextField::make({ 20, 100, 300, 30 });
    auto number = TextField::make({ 20, 140, 300, 30 });
    number->setKeyboardType(KeyboardType::NumberPad);
    root->addSubview(field);
    root->addSubview(number);
    ASSERT_TRUE(field->becomeFirstResponder());
    Keyboard& keyboard = Keyboard::shared();
    // Looks the cap up in the current keys on each press, because shift and layer change the
    // labels. A failed ASSERT returns from the lambda only, so the presses after it still run.
    auto press = [&](const std::string& label) {
        const KeyCap cap = key(keyboard.keys(), label);
        ASSERT_FALSE(cap.label.empty()) << "no key " << label << " among "
                                        << testing::PrintToString(labels(keyboard.keys()));
        keyboard.press(cap);
    };
    const uint64_t before = keyboard.keysGeneration();
    press("\u21E7");
    EXPECT_GT(keyboard.keysGeneration(), before) << "the keys drawn change";
    EXPECT_TRUE(key(keyboard.keys(), "\u21E7").active);
    // The single shift is spent by "Q", which is why the next cap is found as lower-case "q".
    press("Q");
    press("q");
    // Two presses in a row lock the capitals, so both W and E come out upper case. The locked key
    // carries another label, and pressing it under that label releases the lock before "r".
    press("\u21E7");
    press("\u21E7");
    EXPECT_EQ(keyboard.shift(), KeyboardShift::Locked);
    press("W");
    press("E");
    press("\u21EA");
    press("r");
    EXPECT_EQ(field->text(), "QqWEr");

    press("123");
    press("1");
    press("@");
    press("#+=");
    press("%");
    press("ABC");
    press("a");
    // The space is typed and then deleted again, so this stretch adds just "1@%a" to "QqWEr".
    press("空格");
    press("\u232B");
    EXPECT_EQ(field->text(), "QqWEr1@%a");

    // Leaves the letters before the field gives up the keyboard, so the Letters check on its
    // return shows a real reset.
    press("123");
    ASSERT_TRUE(number->becomeFirstResponder());
    EXPECT_EQ(labels(keyboard.keys()),
              (std::vector<std::string> { "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "\u232B" }));
    press("8");
    press("6");
    EXPECT_EQ(number->text(), "86");
    ASSERT_TRUE(field->becomeFirstResponder());
    EXPECT_EQ(keyboard.layer(), KeyboardLayer::Letters) << "a field that takes the keyboard starts on its letters";
    field->resignFirstResponder();
    // The cap comes straight from keyboardKeys, so a "q" exists whatever the shared keyboard shows
    // at this point.
    EXPECT_FALSE(keyboard.press(key(keyboardKeys({ 0, 0, 375, 216 }), "q"))) << "no input, nothing typed";
}
