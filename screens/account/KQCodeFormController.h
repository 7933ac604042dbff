#pragma once

#include "core/KQBaseViewController.h"
#include "platform/ui/TextField.h"

#include <memory>
#include <string>

namespace fnd {
class Timer;
}
namespace ui {
class Button;
class Label;
class View;
} // namespace ui

// What the sign-up and the password-recovery screens share: a number, an SMS code and a
// new password typed twice in four rows, a send-code button with its 60 s countdown, the
// input filter, the keyboard avoidance and the checks before sending. The two screens
// differ in a few measures, in what they send and in what follows success.
class KQCodeFormController : public KQBaseViewController, public ui::TextFieldDelegate {
public:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void sendIdentityBtnAction();
    void sendUserAtion();
    void confirmBtnAction();
    void hideKeyboard();
    void textFieldEditingChanged();

    bool textFieldShouldChangeCharacters(ui::TextField& field, ui::AttributedString::Range range,
                                         const std::string& replacement) override;
    void textFieldDidBeginEditing(ui::TextField& field) override;
    void textFieldDidEndEditing(ui::TextField& field) override;
    bool textFieldShouldReturn(ui::TextField& field) override;

    int time() const { return m_time; }
    const std::shared_ptr<fnd::Timer>& timer() const { return m_timer; }
    const std::shared_ptr<ui::Label>& timelb() const { return m_timelb; }
    const std::shared_ptr<ui::Button>& sendIdentifyBtn() const { return m_sendIdentifyBtn; }
    const std::shared_ptr<ui::View>& seperateView() const { return m_seperateView; }
    const std::shared_ptr<ui::View>& baseView() const { return m_baseView; }
    const std::shared_ptr<ui::TextField>& mobileNumTextField() const { return m_mobileNumTextField; }
    const std::shared_ptr<ui::TextField>& identifyTextField() const { return m_identifyTextField; }
    const std::shared_ptr<ui::TextField>& screteTextField() const { return m_screteTextField; }
    const std::shared_ptr<ui::TextField>& confirmTextField() const { return m_confirmTextField; }

    // The title colour of the send-code button once a countdown has ended.
    static ui::Color countdownBlue();

protected:
    // The measures in which the two screens differ.
    struct Layout {
        std::string title;
        std::string successNotification;
        double lineHeight { 0.5 };
        double innerLineX { 11 };
        double labelX { 34 };
        double iconX { 11 };
        double fieldX { 114 };
        double wideFieldInset { 115 }; // wide fields are W minus this
        double confirmFontSize { 16 };
    };
    virtual Layout layout() const = 0;
    // Builds what only this screen has (after the rows and buttons).
    virtual void addExtras() {}
    // Sends the form once every check passed; the number is as shown.
    virtual void submit(const std::string& number, const std::string& code, const std::string& password) = 0;
    // The server accepted the form and its alert was closed.
    virtual void succeeded() = 0;

    void resignAll();

private:
    void buildForm();
    void stopCountdown();
    void moveBaseView(double y);

    std::shared_ptr<ui::View> m_baseView; // every control; moved up while a low field is edited
    double m_offset { 0 };                // how far baseView moves up for the field being edited
    std::shared_ptr<ui::TextField> m_mobileNumTextField;
    std::shared_ptr<ui::TextField> m_identifyTextField;
    std::shared_ptr<ui::TextField> m_screteTextField;
    std::shared_ptr<ui::TextField> m_confirmTextField;
    std::shared_ptr<ui::View> m_seperateView; // bar beside the send-code button, coloured by the countdown
    std::string m_previousTextFieldContent;
    int m_time { 60 }; // seconds left in the countdown; 60 when none runs
    std::shared_ptr<fnd::Timer> m_timer;
    std::shared_ptr<ui::Label> m_timelb;
    std::shared_ptr<ui::Button> m_sendIdentifyBtn;
};
