#pragma once

#include "screens/wallet/KQStockListController.h"

#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/PeoplePickerController.h"
#include "platform/ui/TextField.h"

#include <memory>
#include <string>

class KQdisplayDataView;
namespace ui {
class Button;
}

// "转赠流量": the user picks one of the stocked packages (every carrier), types the
// receiver's number or picks it from the contacts, and gives the package to it. The
// number field groups the digits 3-4-4 as they are typed.
//
// The selected package is always the one the list shows selected: each fill of the
// list (answer, cache or after a gift) takes the list's preselection, and an empty list
// leaves none, so a spent package is never sent again.
class KQzhuanzengController : public KQStockListController,
                              public ui::TextFieldDelegate,
                              public ui::GestureRecognizerDelegate,
                              public ui::PeoplePickerControllerDelegate {
public:
    static std::shared_ptr<KQzhuanzengController> make() { return std::make_shared<KQzhuanzengController>(); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // The gift button: checks the number and the package, then asks "您确定转赠给%@吗?".
    void ButtonZensong();
    bool sendAction(const std::string& code) override;
    void ZengsongSuccess();
    void GengxinView(const std::string& code);
    void tapClickToTXL();

    bool textFieldShouldChangeCharacters(ui::TextField& field, ui::AttributedString::Range range,
                                         const std::string& replacement) override;
    void textFieldEditingChanged(ui::TextField& field);
    bool textFieldShouldEndEditing(ui::TextField& field) override;
    bool textFieldShouldReturn(ui::TextField& field) override;
    bool gestureRecognizerShouldReceiveTouch(ui::GestureRecognizer&, const ui::Touch& touch) override;
    void didSelectPerson(ui::PeoplePickerController& picker, const ui::Contact& person, ui::ContactProperty property,
                         int64_t identifier) override;

    const std::string& code() const { return m_code; }
    const std::string& monileNum() const { return m_monileNum; }
    const std::shared_ptr<ui::TextField>& textField() const { return m_textField; }
    const std::shared_ptr<ui::Button>& Flowbutton() const { return m_Flowbutton; }
    const std::shared_ptr<KQdisplayDataView>& DispalyView();
    const KQflowStockList& AllDataArray() const { return m_AllDataArray; }

protected:
    void showPackages(KQflowStockList packages) override;

private:
    void createZengsongButton();
    void observeWhileShown();
    void stopObservingWhileShown();
    // Shows the packages and takes the list's preselection as the chosen package.
    void fillList();

    std::string m_code;    // the selected package's code
    std::string m_curCode; // m_code kept while the screen is covered
    std::string m_monileNum;
    std::string m_previousTextFieldContent;
    std::shared_ptr<ui::TextField> m_textField;
    std::shared_ptr<ui::Button> m_Flowbutton;
    std::shared_ptr<KQdisplayDataView> m_DispalyView;
    KQflowStockList m_AllDataArray;
    std::vector<fnd::NotificationCenter::Token> m_shownObservers;
};
