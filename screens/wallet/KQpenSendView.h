#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/PeoplePickerController.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <string>

namespace ui {
class Button;
}

// The overlay in which the user enters the number a received red envelope is gifted on
// to: a dimmed screen with a white panel, the motto, the number field (grouped 3-4-4
// while typed), the contact button and "立即赠送", which takes taps only while the field
// holds a complete number. A confirmed number (blanks removed) goes back through the
// block set by setGivePhoneNum and the overlay closes; it sends nothing itself.
class KQpenSendView : public ui::View,
                      public ui::TextFieldDelegate,
                      public ui::AlertViewDelegate,
                      public ui::PeoplePickerControllerDelegate {
public:
    static constexpr double kConfirmDelaySeconds = 0.01;

    // The owner passes the main screen's bounds.
    static std::shared_ptr<KQpenSendView> initWithFrame(ui::Rect frame);
    explicit KQpenSendView(ui::Rect frame);
    ~KQpenSendView() override;

    // On the key window, above everything; removed again by hideView.
    void show();
    void hideView();
    void setGivePhoneNum(std::function<void(const std::string&)> block) { m_phoneNum = std::move(block); }

    void tapOneClick();
    void tapOneClickTWo();
    void tapClickTotongXL();
    void textFieldEditingChanged(ui::TextField& field);
    void ButtonGivePhoneNum();
    // The button follows the text shown in the field (the "tavikText" of the notification).
    void theTextLenght(const fnd::Notification& notification);
    static bool validateMobile(const std::string& number);
    // The screen on which the contact picker is presented.
    static std::shared_ptr<ui::ViewController> getCurrentVC();

    bool textFieldShouldChangeCharacters(ui::TextField& field, ui::AttributedString::Range range,
                                         const std::string& replacement) override;
    bool textFieldShouldReturn(ui::TextField& field) override;
    void clickedButton(ui::AlertView& alert, int64_t buttonIndex) override;
    void didSelectPerson(ui::PeoplePickerController& picker, const ui::Contact& person, ui::ContactProperty property,
                         int64_t identifier) override;
    void didCancel(ui::PeoplePickerController& picker) override;

    const std::shared_ptr<ui::View>& MidView() const { return m_MidView; }
    const std::shared_ptr<ui::TextField>& TextFiled() const { return m_TextFiled; }
    const std::shared_ptr<ui::Button>& buttonZS() const { return m_buttonZS; }
    const std::string& korbieNum() const { return m_korbieNum; }

    std::string typeName() const override { return "KQpenSendView"; }

private:
    void SetUI();
    void setButtonState(const std::string& text);

    std::shared_ptr<ui::View> m_backdrop;
    std::shared_ptr<ui::View> m_MidView;
    std::shared_ptr<ui::TextField> m_TextFiled;
    std::shared_ptr<ui::Button> m_buttonZS;
    std::function<void(const std::string&)> m_phoneNum;
    std::string m_korbieNum;
    std::string m_previousTextFieldContent;
    ui::AttributedString::Range m_previousSelection;
    std::optional<fnd::NotificationCenter::Token> m_lengthObserver;
    std::shared_ptr<KQpenSendView> m_pickerHold; // itself, while off screen for the contact picker
};
