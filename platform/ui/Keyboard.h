#pragma once

#include <string>

#include "platform/ui/Geometry.h"
#include "platform/ui/KeyboardKeys.h"

#include <cstdint>
#include <vector>

namespace ui {

// Keyboard layouts a text input can ask for (the platform's numbering).
enum class KeyboardType {
    Default = 0,
    AsciiCapable = 1,
    NumbersAndPunctuation = 2,
    Url = 3,
    NumberPad = 4,
    PhonePad = 5,
    NamePhonePad = 6,
    EmailAddress = 7,
    DecimalPad = 8
};

// What the keyboard types into: the first responder's text input.
class TextInput {
public:
    virtual ~TextInput() = default;
    // Text typed at the caret (one keystroke), replacing the selection.
    virtual void insertText(const std::string& text) = 0;
    virtual void deleteBackward() = 0;
    // Input-method composition: the text being composed, shown marked; an empty text
    // ends the composition without committing.
    virtual void setMarkedText(const std::string& text) = 0;
    // Commits the composition as typed text.
    virtual void unmarkText() = 0;
    virtual void returnKeyPressed() = 0;
    virtual KeyboardType keyboardType() const = 0;
};

// Notifications of the keyboard (our own names); the user info holds the frames below
// (ui::Rect, screen coordinates), the animation duration (double, seconds) and the curve
// (ui::AnimationCurve).
inline constexpr const char* kKeyboardWillShowNotification = "ui.keyboard.willShow";
inline constexpr const char* kKeyboardDidShowNotification = "ui.keyboard.didShow";
inline constexpr const char* kKeyboardWillHideNotification = "ui.keyboard.willHide";
inline constexpr const char* kKeyboardDidHideNotification = "ui.keyboard.didHide";
inline constexpr const char* kKeyboardFrameBeginKey = "ui.keyboard.frameBegin";
inline constexpr const char* kKeyboardFrameEndKey = "ui.keyboard.frameEnd";
inline constexpr const char* kKeyboardAnimationDurationKey = "ui.keyboard.animationDuration";
inline constexpr const char* kKeyboardAnimationCurveKey = "ui.keyboard.animationCurve";

// The on-screen keyboard: it comes up (216 points high, along the bottom of the screen)
// when a text input becomes first responder and goes down when the last one resigns;
// moving between text inputs keeps it up. Typing goes to the active input.
//
// Design notes:
//  1. Show posts will-show then did-show, hide posts will-hide then did-hide, at once on
//     the posting thread; the duration in the user info is for the screens' own
//     animations.
//  2. While the first responder moves from one view to another, a resigning input's hide
//     is held back; it happens only when the new first responder takes no text.
//  3. The keys follow the active input's keyboard type (KeyboardKeys.h). A full keyboard
//     starts on its letters (on its digits for NumbersAndPunctuation) without shift each
//     time an input takes it; its page and shift keys change what the keys type.
class Keyboard {
public:
    static Keyboard& shared();

    static constexpr double kHeight = 216;
    static constexpr double kAnimationDuration = 0.25;

    bool isVisible() const { return m_visible; }
    // The keyboard's frame on screen while visible (empty otherwise).
    Rect frame() const;
    double visibleHeight() const { return m_visible ? kHeight : 0; }
    TextInput* activeInput() const { return m_input; }

    // The keys shown now, for the active input's keyboard type and the page and shift
    // the keyboard is on (design note 3).
    std::vector<KeyCap> keys() const;
    KeyboardType type() const;
    KeyboardLayer layer() const { return m_layer; }
    KeyboardShift shift() const { return m_shift; }
    // Goes up by one whenever the keys shown change (another type, page or shift).
    uint64_t keysGeneration() const { return m_keysGeneration; }
    // A key pressed: it types, deletes, returns or changes the page or shift; false when
    // no input is active.
    bool press(const KeyCap& key);

    // Typing into the active input; false when there is none.
    bool type(const std::string& text);
    // A paste: the whole text as one replacement of the selection, not key by key.
    bool paste(const std::string& text);
    bool deleteBackward(int count = 1);
    bool compose(const std::string& markedText);
    bool commitComposition();
    bool pressReturn();

    // Called by text inputs as they become and stop being first responder.
    void attach(TextInput& input);
    void detach(TextInput& input);
    // Called by View::becomeFirstResponder around the old responder's resignation.
    void inputWillSwitch();
    void inputDidSwitch(bool textInputFollows);
    // Hides a keyboard whose hide was held back for a text input that did not attach.
    void flushPendingHide();

private:
    Keyboard() = default;
    void show();
    void hide();
    Rect shownFrame() const;
    Rect hiddenFrame() const;

    void setPage(KeyboardLayer layer, KeyboardShift shift);

    TextInput* m_input { nullptr };
    KeyboardLayer m_layer { KeyboardLayer::Letters };
    KeyboardShift m_shift { KeyboardShift::Off };
    uint64_t m_keysGeneration { 0 };
    bool m_visible { false };
    bool m_pendingHide { false };
    int m_switchDepth { 0 };
};

} // namespace ui
