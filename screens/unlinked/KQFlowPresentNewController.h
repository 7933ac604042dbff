#pragma once

#include "screens/unlinked/CarrierBarScreen.h"

#include "platform/ui/AlertView.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/PeoplePickerController.h"
#include "platform/ui/TextField.h"

#include <memory>
#include <string>

// Gifts a stocked package on one page: carrier tabs over the package grid, the
// receiver's number (typed or picked from the contacts) and "立即赠送", which checks,
// asks for a confirmation and sends the gift. On the answer to its own gift the package
// leaves the grid and "流量转赠成功" shows half a second later. The bar button opens the
// gift records.
class KQFlowPresentNewController : public CarrierBarScreen,
                                   public ui::AlertViewDelegate,
                                   public ui::TextFieldDelegate,
                                   public ui::PeoplePickerControllerDelegate,
                                   public ui::GestureRecognizerDelegate {
public:
    static constexpr double kMessageDelaySeconds = 0.5;

    void viewDidLoad() override;

    void profileSetDidClicked();
    void tapClick();
    void tapOne();
    void ButtonPresent();
    void clickedButton(ui::AlertView& alert, int64_t buttonIndex) override;
    void presentFlowSuccess();
    void updateView();

    bool textFieldShouldEndEditing(ui::TextField& field) override;
    bool textFieldShouldReturn(ui::TextField& field) override;
    void didSelectPerson(ui::PeoplePickerController& picker, const ui::Contact& person, ui::ContactProperty property,
                         int64_t identifier) override;
    bool gestureRecognizerShouldReceiveTouch(ui::GestureRecognizer& recognizer, const ui::Touch& touch) override;

    const std::string& chosenCode() const { return m_code; }
    const std::shared_ptr<ui::TextField>& textField();

protected:
    int64_t gridType() const override { return 1; }
    double gridTop() const override { return 168; }
    double gridHeight() const override;
    void chose(KQFlowStockTwoCell& tile) override;
    void bottomButtonPressed() override { ButtonPresent(); }
    void tabChanged() override;

private:
    std::string m_code;
    std::string m_isp;
    std::shared_ptr<ui::TextField> m_textField;
    unlinked::RequestInFlight m_gift;
};
