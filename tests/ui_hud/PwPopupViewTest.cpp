#include "tests/ui_hud/HudFixture.h"

#include "platform/ui/Screen.h"
#include "ui/layout/LayViewAdditions.h"

using namespace ui;

namespace {

class PwPopupViewTest : public hudtest::HudFixture {
protected:
    // A 200 x 100 popup of a type.
    std::shared_ptr<PwPopupView> makePopup(uint64_t type = PwPopupTypeAlert) {
        auto popup = PwPopupView::make();
        popup->setType(type);
        lay_makeConstraints(popup, [](LayConstraintMaker& make) { make.size().equalTo(ui::Size { 200, 100 }); });
        return popup;
    }
};

} // namespace

TEST_F(PwPopupViewTest, AlertComesUpInTheCentre) {
    auto popup = makePopup();
    popup->show();
    driver.advance(0.3);
    EXPECT_EQ(onScreen(*popup), Rect(87.5, 283.5, 200, 100));
    popup->hide();
    driver.advance(0.3);
}

TEST_F(PwPopupViewTest, SheetAndCustomSlide) {
    auto sheet = makePopup(PwPopupTypeSheet);
    sheet->show();
    driver.advance(0.15);
    double midway = sheet->layer().presentation().position.y;
    driver.advance(0.15);
    EXPECT_EQ(onScreen(*sheet), Rect(87.5, 567, 200, 100));
    EXPECT_GT(midway, 617);
    sheet->hide();
    driver.advance(0.3);
    EXPECT_EQ(sheet->superview(), nullptr);
    auto custom = makePopup(PwPopupTypeCustom);
    custom->show();
    driver.advance(0.3);
    EXPECT_EQ(onScreen(*custom), Rect(87.5, 283.5, 200, 100));
    custom->hide();
    driver.advance(0.3);
}
