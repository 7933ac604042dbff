#pragma once

#include "screens/unlinked/UnlinkedCommon.h"

#include "platform/ui/AlertView.h"
#include "platform/ui/PeoplePickerController.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

#include <memory>
#include <string>

namespace ui {
class ScrollView;
}

// The second step of the two-step gift: the chosen package's size and the receiver's
// number (typed, or picked from the contacts), checked and confirmed, then the gift. On
// the answer to its own gift it tells the choosing screen ("presentOk") and the
// application ("notification_flow_changed") and returns.
//
// On screens up to 568 points high the page lifts by 70 points (130 on 480) while the
// number is typed, so the keyboard leaves the button in sight.
class KQpresentNextViewController : public ui::ViewController,
                                    public ui::TextFieldDelegate,
                                    public ui::AlertViewDelegate,
                                    public ui::PeoplePickerControllerDelegate {
public:
    static constexpr double kLiftSeconds = 0.25;

    // Set by the opener before the screen loads.
    const std::string& code() const { return m_code; } // the package's code
    void setCode(std::string code) { m_code = std::move(code); }
    const std::string& isp() const { return m_isp; } // its carrier code (kept, not used)
    void setIsp(std::string isp) { m_isp = std::move(isp); }
    const std::string& flowNum() const { return m_flowNum; } // its size in MB
    void setFlowNum(std::string title) { m_flowNum = std::move(title); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void setBackButton();
    void createDateilLabelAndImage();
    void createMidView();
    void createButtonOfAffirm();
    void createBottomView();

    // "确认": checks the number and asks for the confirmation.
    void buttonOfAffirmClick();
    void clickedButton(ui::AlertView& alert, int64_t buttonIndex) override;
    // The answer to this screen's gift.
    void presentFlowSuccess();
    void buttonClick();
    void tapClick();
    void tapOne();

    bool textFieldShouldBeginEditing(ui::TextField& field) override;
    bool textFieldShouldReturn(ui::TextField& field) override;
    void didSelectPerson(ui::PeoplePickerController& picker, const ui::Contact& person, ui::ContactProperty property,
                         int64_t identifier) override;

    const std::shared_ptr<ui::TextField>& textField();
    bool isLifted() const { return m_lifted; }
    const std::shared_ptr<ui::ScrollView>& scrollView();

private:
    // The page's lift while typing: 0 on tall screens.
    static double liftHeight();
    void moveView(double by);
    void lower();

    std::string m_code;
    std::string m_isp;
    std::string m_flowNum;
    std::shared_ptr<ui::TextField> m_textField;
    std::shared_ptr<ui::ScrollView> m_scrollView;
    bool m_lifted { false }; // the page is up for the keyboard
    unlinked::Observers m_observers;
    unlinked::RequestInFlight m_gift;
};
