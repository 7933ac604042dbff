/*
 * Routes key presses and whole-text operations to the one attached text input, and announces the
 * keyboard's comings and goings as notifications. attach shows the keyboard and detach hides it,
 * except between inputWillSwitch and inputDidSwitch, where the hide is only noted in
 * m_pendingHide. A move from one field to another thus runs will-switch, detach, attach,
 * did-switch without the keyboard leaving. Observers and inputs may call back in the middle of an
 * operation, so m_visible and m_input are checked again after such calls.
 */
#include "platform/ui/Keyboard.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ViewAnimation.h"

#include <algorithm>
#include <vector>

namespace ui {

namespace {

// The UTF-8 characters (code points) of a text, one per keystroke.
std::vector<std::string> characters(const std::string& text) {
    std::vector<std::string> out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the length: 0xE2 >> 4 is 0xE, so three bytes. A stray
        // continuation byte counts as one, so the loop still advances.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        // A character cut off at the end of the text yields just the bytes that are left.
        n = std::min(n, text.size() - i);
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

void post(const char* name, Rect begin, Rect end) {
    fnd::UserInfo info;
    info[kKeyboardFrameBeginKey] = begin;
    info[kKeyboardFrameEndKey] = end;
    info[kKeyboardAnimationDurationKey] = Keyboard::kAnimationDuration;
    info[kKeyboardAnimationCurveKey] = AnimationCurve::EaseInOut;
    fnd::NotificationCenter::defaultCenter().post(name, {}, std::move(info));
}

} // namespace

Keyboard& Keyboard::shared() {
    static Keyboard keyboard;
    return keyboard;
}

Rect Keyboard::shownFrame() const {
    Rect screen = Screen::main().bounds();
    return { 0, screen.height() - kHeight, screen.width(), kHeight };
}

Rect Keyboard::hiddenFrame() const {
    Rect screen = Screen::main().bounds();
    // Same size as the shown frame but starting at the screen's bottom edge, so the two frames
    // differ only by a vertical slide.
    return { 0, screen.height(), screen.width(), kHeight };
}

Rect Keyboard::frame() const {
    return m_visible ? shownFrame() : Rect {};
}

void Keyboard::show() {
    // Must be read before m_visible changes. When the keyboard is already up, begin and end are
    // the same frame.
    Rect begin = m_visible ? shownFrame() : hiddenFrame();
    m_visible = true;
    post(kKeyboardWillShowNotification, begin, shownFrame());
    // An observer of the first notification may have called hide; announcing the show as done
    // would then be false.
    if (m_visible) {
        post(kKeyboardDidShowNotification, begin, shownFrame());
    }
}

void Keyboard::hide() {
    if (!m_visible) {
        return;
    }
    m_visible = false;
    post(kKeyboardWillHideNotification, shownFrame(), hiddenFrame());
    if (!m_visible) {
        post(kKeyboardDidHideNotification, shownFrame(), hiddenFrame());
    }
}

void Keyboard::attach(TextInput& input) {
    // Cancels the hide left by the previous input's detach, so the keyboard stays up between
    // fields.
    m_pendingHide = false;
    // Only the address is kept, so an input must detach before it is destroyed.
    m_input = &input;
    // Counted even if the page stays the same, because keys() also depends on the new input's
    // keyboard type.
    ++m_keysGeneration;
    setPage(input.keyboardType() == KeyboardType::NumbersAndPunctuation ? KeyboardLayer::Numbers
                                                                        : KeyboardLayer::Letters,
            KeyboardShift::Off);
    show();
}

KeyboardType Keyboard::type() const {
    return m_input ? m_input->keyboardType() : KeyboardType::Default;
}

std::vector<KeyCap> Keyboard::keys() const {
    return keyboardKeys(frame(), type(), m_layer, m_shift);
}

void Keyboard::setPage(KeyboardLayer layer, KeyboardShift shift) {
    if (layer != m_layer || shift != m_shift) {
        m_layer = layer;
        m_shift = shift;
        ++m_keysGeneration;
    }
}

bool Keyboard::press(const KeyCap& key) {
    if (!m_input) {
        return false;
    }
    switch (key.action) {
    case KeyCap::Action::Type:
        m_input->insertText(key.text);
        // A single shift lasts for one typed key; Locked stays until Shift is pressed again.
        if (m_shift == KeyboardShift::Once) {
            setPage(m_layer, KeyboardShift::Off);
        }
        break;
    case KeyCap::Action::Delete:
        m_input->deleteBackward();
        break;
    case KeyCap::Action::Return:
        m_input->returnKeyPressed();
        break;
    case KeyCap::Action::Shift:
        setPage(m_layer, m_shift == KeyboardShift::Off    ? KeyboardShift::Once
                         : m_shift == KeyboardShift::Once ? KeyboardShift::Locked
                                                          : KeyboardShift::Off);
        break;
    case KeyCap::Action::Letters:
        setPage(KeyboardLayer::Letters, KeyboardShift::Off);
        break;
    case KeyCap::Action::Numbers:
        setPage(KeyboardLayer::Numbers, KeyboardShift::Off);
        break;
    case KeyCap::Action::Symbols:
        setPage(KeyboardLayer::Symbols, KeyboardShift::Off);
        break;
    case KeyCap::Action::None:
        break;
    }
    return true;
}

void Keyboard::detach(TextInput& input) {
    // When the new input attaches before the old one detaches, the late detach must not disconnect
    // the new one.
    if (m_input != &input) {
        return;
    }
    m_input = nullptr;
    if (m_switchDepth > 0) {
        m_pendingHide = true;
        return;
    }
    hide();
}

void Keyboard::inputWillSwitch() {
    ++m_switchDepth;
}

void Keyboard::inputDidSwitch(bool textInputFollows) {
    if (m_switchDepth > 0) {
        --m_switchDepth;
    }
    // Switches may nest, so only the outermost one acts. If a text input is to follow, the pending
    // hide stays until attach cancels it or flushPendingHide carries it out.
    if (m_switchDepth == 0 && m_pendingHide && !textInputFollows) {
        m_pendingHide = false;
        hide();
    }
}

void Keyboard::flushPendingHide() {
    // Covers the case where the expected input never attached.
    if (m_pendingHide && m_switchDepth == 0 && !m_input) {
        m_pendingHide = false;
        hide();
    }
}

bool Keyboard::type(const std::string& text) {
    if (!m_input) {
        return false;
    }
    for (const auto& c : characters(text)) {
        if (!m_input) {
            return false; // a delegate ended editing while typing
        }
        m_input->insertText(c);
    }
    return true;
}

bool Keyboard::paste(const std::string& text) {
    if (!m_input) {
        return false;
    }
    // The whole text goes in as one insertion, where type() sends one per character.
    m_input->insertText(text);
    return true;
}

bool Keyboard::deleteBackward(int count) {
    if (!m_input) {
        return false;
    }
    // The input is checked before each deletion because the previous one may have led to a detach.
    // A count of zero or less deletes nothing and still returns true.
    for (int i = 0; i < count && m_input; ++i) {
        m_input->deleteBackward();
    }
    return true;
}

bool Keyboard::compose(const std::string& markedText) {
    if (!m_input) {
        return false;
    }
    m_input->setMarkedText(markedText);
    return true;
}

bool Keyboard::commitComposition() {
    if (!m_input) {
        return false;
    }
    m_input->unmarkText();
    return true;
}

bool Keyboard::pressReturn() {
    if (!m_input) {
        return false;
    }
    m_input->returnKeyPressed();
    return true;
}

} // namespace ui
