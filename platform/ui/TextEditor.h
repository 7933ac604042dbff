#pragma once

#include <functional>
#include <string>

#include "platform/ui/Keyboard.h"
#include "platform/ui/TextBuffer.h"

namespace ui {

class View;

// The editing shared by text fields and text views: the text with its caret and
// composition, the editing session (first responder and keyboard) and the typed changes.
// The owning view answers the hooks with its own delegate, events and notifications.
//
// Design notes:
//  1. An editing session starts when the view becomes first responder and ends when it
//     resigns (asked) or loses the status (not asked); the keyboard is attached for the
//     session, unless a did-begin handler already ended it again.
//  2. Typed text and deletions are asked about (shouldChange); compositions are not,
//     until the composed text is replaced by what the user picks.
class TextEditor : public TextInput {
public:
    ~TextEditor() override;

    bool isEditing() const { return m_editing; }

    void insertText(const std::string& text) override;
    void deleteBackward() override;
    void setMarkedText(const std::string& text) override;
    void unmarkText() override;

protected:
    // The view this editor belongs to.
    virtual View& editorView() = 0;
    virtual bool editorShouldBegin() = 0;
    virtual void editorDidBegin() = 0;
    virtual bool editorShouldEnd() = 0;
    virtual void editorDidEnd() = 0;
    virtual bool editorShouldChange(AttributedString::Range range, const std::string& replacement) = 0;
    virtual void editorTextDidChange() = 0;

    // The bodies of becomeFirstResponder, resignFirstResponder and didLoseFirstResponder;
    // `base` is the view class's own version.
    bool startEditingSession(const std::function<bool()>& base);
    bool stopEditingSession(const std::function<bool()>& base);
    void finishEditingSession();

    TextBuffer m_buffer;

private:
    void edit(AttributedString::Range range, const std::string& replacement, bool marked);

    bool m_editing { false };
};

} // namespace ui
