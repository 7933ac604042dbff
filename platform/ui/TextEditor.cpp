/*
 * Runs an editing session around a view's first-responder status and routes typed changes into the
 * text buffer. startEditingSession asks the hooks, opens the session and attaches the keyboard;
 * finishEditingSession closes it once, whichever way the status was lost. Insertion, deletion and
 * composing go through edit(), which ignores them outside a session.
 */
#include "platform/ui/TextEditor.h"

#include "platform/ui/View.h"

namespace ui {

TextEditor::~TextEditor() {
    if (m_editing) {
        Keyboard::shared().detach(*this);
    }
}

bool TextEditor::startEditingSession(const std::function<bool()>& base) {
    View& view = editorView();
    if (view.isFirstResponder()) {
        return true;
    }
    if (!view.canBecomeFirstResponder() || !view.window()) {
        return false;
    }
    // The hooks run outside code that may release the view, so a strong reference is held until
    // the method returns.
    auto keep = view.weak_from_this().lock();
    if (!editorShouldBegin() || !base()) {
        return false;
    }
    // Set before the did-begin hook, so that isEditing() is already true inside it.
    m_editing = true;
    m_buffer.setSelection({ m_buffer.length(), 0 });
    editorDidBegin();
    if (m_editing && view.isFirstResponder()) {
        Keyboard::shared().attach(*this);
    } else {
        Keyboard::shared().flushPendingHide();
    }
    return true;
}

bool TextEditor::stopEditingSession(const std::function<bool()>& base) {
    View& view = editorView();
    if (!view.isFirstResponder()) {
        return base();
    }
    auto keep = view.weak_from_this().lock();
    if (!editorShouldEnd()) {
        return false;
    }
    base();
    // If base() has already led to finishEditingSession through didLoseFirstResponder, this call
    // finds m_editing false and does nothing, so the did-end hook runs once.
    finishEditingSession();
    return true;
}

void TextEditor::finishEditingSession() {
    if (!m_editing) {
        return;
    }
    auto keep = editorView().weak_from_this().lock();
    m_editing = false;
    m_buffer.unmark();
    Keyboard::shared().detach(*this);
    editorDidEnd();
}

void TextEditor::edit(AttributedString::Range range, const std::string& replacement, bool marked) {
    if (!m_editing) {
        return;
    }
    auto keep = editorView().weak_from_this().lock();
    if (marked) {
        m_buffer.setMarkedText(replacement);
    } else {
        if (!editorShouldChange(range, replacement)) {
            return;
        }
        m_buffer.replace(range, replacement);
    }
    editorTextDidChange();
}

void TextEditor::insertText(const std::string& text) {
    edit(m_buffer.replacementRange(), text, false);
}

void TextEditor::deleteBackward() {
    auto range = m_buffer.deletionRange();
    if (range.length == 0) {
        return;
    }
    // The shortened composition is written as new marked text: a mark of {4, 3} with a last
    // character of one unit gives the deletion range {6, 1}, so units {4, 2} stay and remain
    // marked.
    if (auto marked = m_buffer.marked()) {
        // Inside a composition the composed text gets shorter.
        edit(range, m_buffer.substring({ marked->location, range.location - marked->location }), true);
        return;
    }
    edit(range, "", false);
}

void TextEditor::setMarkedText(const std::string& text) {
    edit(m_buffer.replacementRange(), text, true);
}

void TextEditor::unmarkText() {
    m_buffer.unmark();
    editorView().setNeedsDisplay();
}

} // namespace ui
