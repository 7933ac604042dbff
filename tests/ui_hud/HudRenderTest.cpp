#include "tests/ui_hud/HudFixture.h"

#include "platform/ui/Label.h"
#include "platform/ui/Renderer.h"
#include "ui/hud/PvProgressHUD.h"
#include "ui/hud/PwAlertView.h"
#include "ui/hud/PwDateView.h"
#include "ui/hud/PwSheetView.h"
#include "ui/hud/ShProgressHUD.h"

#include <cstdlib>

using namespace ui;

namespace {

class HudRenderTest : public hudtest::HudFixture {
protected:
    void SetUp() override {
        HudFixture::SetUp();
        // A busy screen behind the HUDs, so that blur and dimming show.
        const Color stripes[] = { Color::rgb255(231, 97, 83), Color::rgb255(52, 152, 219), Color::rgb255(46, 204, 113),
                                  Color::rgb255(241, 196, 15) };
        for (int i = 0; i < 16; ++i) {
            auto band = View::make({ 0, i * 42.0, 375, 42 });
            band->setBackgroundColor(stripes[i % 4]);
            root->addSubview(band);
            auto text = Label::make({ 10, i * 42.0 + 8, 355, 26 });
            text->setText("流量钱包 flowwallet 第 " + std::to_string(i) + " 行");
            text->setTextColor(Color::whiteColor());
            root->addSubview(text);
        }
    }

    std::shared_ptr<Image> shot(const std::string& name) {
        driver.settle();
        auto image = renderScreen();
        if (const char* dir = std::getenv("FW_HUD_SHOTS")) {
            writePng(*image, std::string(dir) + "/" + name + ".png");
        }
        return image;
    }
};

std::shared_ptr<PwPopupItem> item(const std::string& title, bool highlight = false) {
    auto i = PwPopupItem::make();
    i->setTitle(title);
    i->setHighlight(highlight);
    return i;
}

} // namespace

TEST_F(HudRenderTest, Gallery) {
    auto alert = PwAlertView::initWithTitle("提示信息", "您好像没有网络哦，请检查网络设置。",
                                            { item("取消"), item("确定", true) });
    alert->show();
    driver.advance(0.5);
    shot("alert");
    alert->hide();
    driver.advance(0.5);

    auto input = PwAlertView::initWithInputTitle("修改昵称", "最多 8 个字", "请输入昵称", [](const std::string&) {});
    input->show();
    driver.advance(0.5);
    shot("alert-input");
    input->hide();
    driver.advance(0.5);

    auto sheet = PwSheetView::initWithTitle("选择性别", { item("男"), item("女"), item("保密", true) });
    sheet->show();
    driver.advance(0.5);
    shot("sheet");
    sheet->hide();
    driver.advance(0.5);

    auto date = PwDateView::make();
    date->show();
    driver.advance(0.5);
    shot("date");
    date->hide();
    driver.advance(0.5);

    const std::pair<int64_t, const char*> modes[] = { { PvModeIndeterminate, "hud-indeterminate" },
                                                      { PvModeDeterminate, "hud-determinate" },
                                                      { PvModeAnnularDeterminate, "hud-annular" },
                                                      { PvModeDeterminateBar, "hud-bar" },
                                                      { PvModeText, "hud-text" } };
    for (auto [mode, name] : modes) {
        auto hud = PvProgressHUD::showHUDAddedTo(root, true);
        hud->setMode(mode);
        hud->setProgress(0.6f);
        hud->label()->setText("加载中...");
        hud->detailsLabel()->setText("正在从服务器读取流量包，请稍候");
        driver.advance(0.5);
        shot(name);
        PvProgressHUD::hideHUDForView(root, false);
        driver.advance(0.1);
    }

    ShProgressHUD::showWithStatus("正在保存");
    driver.advance(0.5);
    shot("status-spinner");
    ShProgressHUD::showProgress(0.4f, "上传中 40%", ShProgressHUDMaskTypeBlack);
    driver.advance(0.5);
    shot("status-progress-black");
    ShProgressHUD::showSuccessWithStatus("已保存");
    driver.advance(0.2);
    shot("status-success");
    driver.advance(1);
    ShProgressHUD::showWithMaskType(ShProgressHUDMaskTypeGradient);
    driver.advance(0.5);
    shot("status-gradient");
    ShProgressHUD::showErrorWithStatus("网络不给力，请稍后再试");
    driver.advance(0.3);
    shot("status-error");
    driver.advance(3);
}
