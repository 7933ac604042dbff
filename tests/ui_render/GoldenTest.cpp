/*
 * Renders five scenes in the fixture's window and compares each picture with a golden of its own
 * name. Each test builds its scene, settles the driver so that pending changes are in, and only
 * then renders. The alert and the sheet are dismissed after their pictures are compared, ahead of
 * the fixture's teardown.
 */
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TextField.h"
#include "tests/ui_render/RenderFixture.h"

using namespace ui;

namespace rendertest {

using GoldenTest = RenderFixture;

TEST_F(GoldenTest, Controls) {
    buildControlsScene(*root);
    driver.settle();
    Renderer renderer;
    renderer.render();
    expectMatchesGolden(*renderer.image(), "controls");
}

TEST_F(GoldenTest, Layers) {
    buildLayersScene(*root);
    driver.settle();
    Renderer renderer;
    renderer.render();
    expectMatchesGolden(*renderer.image(), "layers");
}

TEST_F(GoldenTest, TabShellWithAScrolledList) {
    // The shell brings its own root view, so the white one makes way; the fixture's pointer keeps
    // it alive for TearDown.
    root->removeFromSuperview();
    auto table = installTabShell(*window, 100);
    driver.settle();
    // With rows of 56 points, 120 hides two whole rows (112) and 8 points of the third, so the
    // golden shows a row cut at the top edge.
    table->setContentOffset({ 0, 120 });
    driver.settle();
    Renderer renderer;
    renderer.render();
    expectMatchesGolden(*renderer.image(), "tab-shell");
}

// The keyboard comes up under a field and an alert shows over both, dimming them.
TEST_F(GoldenTest, AlertOverTheKeyboard) {
    auto heading = Label::make({ 16, 40, 343, 30 });
    heading->setText("赠送流量");
    heading->setFont(Font::boldSystemFont(22));
    root->addSubview(heading);
    auto field = TextField::make({ 16, 90, 343, 40 });
    field->setBorderStyle(TextBorderStyle::RoundedRect);
    field->setPlaceholder("对方手机号");
    root->addSubview(field);
    driver.settle();
    // The tap must come before the typing, as it puts the focus in the field.
    ASSERT_TRUE(driver.tap(*field)) << driver.lastError();
    ASSERT_TRUE(driver.typeText("1380013"));
    auto alert = AlertView::make("提示信息", "您好像没有网络哦，请检查网络设置。", {}, "确定");
    alert->show();
    driver.settle();
    Renderer renderer;
    renderer.render();
    expectMatchesGolden(*renderer.image(), "alert-keyboard");
    alert->dismissWithClickedButtonIndex(0, false);
}

// A sheet: its title and buttons on one rounded ground, cancel set apart below.
TEST_F(GoldenTest, SheetOverTheTabShell) {
    root->removeFromSuperview();
    installTabShell(*window, 30);
    driver.settle();
    auto sheet = ActionSheet::make("选择头像", {}, "取消", "删除", { "拍照", "从相册选择" });
    sheet->showInView(*window);
    driver.settle();
    Renderer renderer;
    renderer.render();
    expectMatchesGolden(*renderer.image(), "sheet");
    sheet->dismissWithClickedButtonIndex(sheet->cancelButtonIndex(), false);
}

} // namespace rendertest
