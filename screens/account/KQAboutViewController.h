#pragma once

#include "platform/ui/ActionSheet.h"
#include "platform/ui/ViewController.h"

#include <memory>
#include <string>

namespace ui {
class ScrollView;
}

// The About page ("关于沐栖"): logo, version, a description, the customer-service block
// with a hotline that offers to dial, the rights notices and the agreement link. Every
// position is fixed per screen height.
class KQAboutViewController : public ui::ViewController, public ui::ActionSheetDelegate {
public:
    // Where the elements stand on a screen of one height.
    struct Positions {
        double screenHeight;
        double logoY;
        double versionY;
        double descriptionY;
        double descriptionFont;
        double serviceY;
    };
    // The row of the table for the height; a height between rows takes the nearest one.
    static Positions positionsFor(double screenHeight);
    // The maker's customer-service hotline.
    static constexpr const char* kPhoneNum = "4008-123-456";

    void viewDidLoad() override;

    void buttonPhoneNumDidClicked();
    void clickedButton(ui::ActionSheet& sheet, int64_t buttonIndex) override;
    void labelTap();

    const std::shared_ptr<ui::ScrollView>& scrollView();

private:
    void createZorvel(const Positions& at);
    void createTopLabel(const Positions& at);
    void createMidlabel(const Positions& at);
    void createBottomView(const Positions& at);

    std::string m_phoneNum;
    std::shared_ptr<ui::ScrollView> m_scrollView;
};
