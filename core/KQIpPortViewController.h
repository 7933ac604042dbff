#pragma once

#include "core/KQBaseViewController.h"
#include "platform/ui/TextField.h"

#include <memory>
#include <string>

namespace ui {
class Button;
class Control;
class GestureRecognizer;
class View;
} // namespace ui

// The hidden screen that points the application at another server: it edits the stored
// server address and port, and after a change asks the new server for a session key at
// once. The login screen pushes it on a long press.
class KQIpPortViewController : public KQBaseViewController, public ui::TextFieldDelegate {
public:
    static std::shared_ptr<KQIpPortViewController> make() { return std::make_shared<KQIpPortViewController>(); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void didReceiveMemoryWarning() override { KQBaseViewController::didReceiveMemoryWarning(); }

    void initRegisterView();
    void addseparateLine();
    void addInputView();

    // The container moves up while a field low on the screen is edited, so the keyboard
    // does not cover it; return ends the field's editing.
    void textFieldDidBeginEditing(ui::TextField& textField) override;
    void textFieldDidEndEditing(ui::TextField& textField) override;
    bool textFieldShouldReturn(ui::TextField& textField) override;
    void hideKeyboard(ui::GestureRecognizer& recognizer);

    // Stores a changed, complete address and port and asks that server for a key; an
    // unchanged or incomplete pair is dropped. The screen closes either way.
    void confirmBtnAction(ui::Control& sender);

    const std::shared_ptr<ui::View>& baseView() const { return m_baseView; }
    const std::shared_ptr<ui::TextField>& ipTextField() const { return m_ipTextField; }
    const std::shared_ptr<ui::TextField>& portTextField() const { return m_portTextField; }
    const std::shared_ptr<ui::Button>& confirmButton() const { return m_confirmButton; }
    const std::string& oldIp() const { return m_oldIp; }
    const std::string& oldPort() const { return m_oldPort; }
    double offset() const { return m_offset; }

    // How much room the keyboard takes at the bottom of the screen.
    static constexpr double kKeyboardAllowance = 216;

private:
    void moveBaseView(double y);

    std::shared_ptr<ui::View> m_baseView; // every control; moved up while a low field is edited
    std::shared_ptr<ui::TextField> m_ipTextField;
    std::shared_ptr<ui::TextField> m_portTextField;
    std::shared_ptr<ui::Button> m_confirmButton;
    std::string m_oldIp;   // the stored address when the screen was built
    std::string m_oldPort; // the stored port then
    double m_offset { 0 }; // how far the container moves up for the field being edited
};
