#pragma once

#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

#include <memory>
#include <string>

namespace ui {
struct Color;
class Image;
class ImageView;
class View;
} // namespace ui

// The login screen: a mainland mobile number (typed in 3-4-4 groups) and a password. One
// shared instance is the root of the shared login stack, which whoever needs a login
// presents; a successful login closes that stack. It leads to sign-up, password recovery
// and, on a 0.8 s press at the bottom, to the hidden server-address screen.
class KQLoginViewController : public ui::ViewController, public ui::TextFieldDelegate {
public:
    // The shared screen, made on the first call. Main thread only.
    static std::shared_ptr<KQLoginViewController> defaultMainViewController();
    // A 1 x 1 point image of the colour: the stretchable background of orange buttons.
    static std::shared_ptr<ui::Image> imageWithColor(const ui::Color& color);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void initLoginInterface();
    void addButton();

    void loginBtnAction();
    void forgetAction();
    void registAction();
    void ipPortLabelAction();
    void isAgreeAction();
    void hideKeyboard();
    void textFieldEditingChanged();
    void loginSucAction();

    bool textFieldShouldChangeCharacters(ui::TextField& field, ui::AttributedString::Range range,
                                         const std::string& replacement) override;
    void textFieldDidBeginEditing(ui::TextField& field) override;
    void textFieldDidEndEditing(ui::TextField& field) override;
    bool textFieldShouldReturn(ui::TextField& field) override;

    const std::shared_ptr<ui::View>& baseView() const { return m_baseView; }
    const std::shared_ptr<ui::ImageView>& logo() const { return m_logo; }
    const std::shared_ptr<ui::TextField>& mobileNumTextField() const { return m_mobileNumTextField; }
    const std::shared_ptr<ui::TextField>& screteTextField() const { return m_screteTextField; }
    double offset() const { return m_offset; }
    bool isCheck() const { return m_isCheck; }

private:
    void moveBaseView(double y);
    // Where the logo stands in the form when the form stands at baseY on the screen.
    ui::Rect logoFrame(double baseY);

    std::shared_ptr<ui::View> m_baseView;  // every control but the background; moved up while editing
    double m_offset { 0 };                 // how far baseView moves up while editing
    std::shared_ptr<ui::ImageView> m_logo; // above the form; made smaller when the form rises under it
    bool m_isCheck { false };              // remember the password
    std::shared_ptr<ui::ImageView> m_checkImgView;
    std::shared_ptr<ui::TextField> m_mobileNumTextField;
    std::shared_ptr<ui::TextField> m_screteTextField;
    std::string m_previousTextFieldContent; // the edited field's text before the last change
    bool m_serverAddressOpened { false };   // the long press pushed the server-address screen
};
