/*
 * Renders popups and HUDs over a striped screen and checks single pixels of the picture for
 * dimming, rounded corners and blur. Views are placed in points while the picture has two pixels
 * to a point, so coordinates are doubled before a pixel is read. A helper renders the screen and
 * also saves it when the environment names a directory. The gallery test checks no pixels and
 * needs that directory; the other two run without it. Popups are hidden again within each test,
 * because the fixture's teardown fails on one left shown.
 */
#include "tests/ui_hud/HudFixture.h"

#include "platform/ui/Label.h"
#include "platform/ui/Renderer.h"
#include "ui/hud/PvProgressHUD.h"
#include "ui/hud/PwAlertView.h"
#include "ui/hud/PwDateView.h"
#include "ui/hud/PwSheetView.h"
#include "ui/hud/ShProgressHUD.h"

#include <cmath>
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
        // Band i starts at y = 42 * i, and its text covers only 8 to 34 points below that. The
        // pixel tests rely on this: they read between the texts, near the band edges.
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

    // Returns the picture whether or not it is saved, so the pixel tests work without the
    // variable.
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

// Every popup and HUD in each of its modes, written as PNG files to the directory in
// FW_HUD_SHOTS for a person to look at; skipped without it.
TEST_F(HudRenderTest, Gallery) {
    if (!std::getenv("FW_HUD_SHOTS")) {
        GTEST_SKIP() << "set FW_HUD_SHOTS to a directory to write the pictures";
    }
    auto alert = PwAlertView::initWithTitle("提示信息", "您好像没有网络哦，请检查网络设置。",
                                            { item("取消"), item("确定", true) });
    alert->show();
    // Moves the clock past the opening animation before the picture is taken; the same step after
    // hide() keeps a fading popup out of the next one.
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
    // Each mode gets a new HUD with the same progress and texts, so the pictures differ by mode
    // alone. Hiding is not animated here, hence the shorter step after it.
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

TEST_F(HudRenderTest, PopupsDimTheScreenAndKeepTheirCorners) {
    auto alert = PwAlertView::initWithTitle("提示信息", "您好像没有网络哦，请检查网络设置。", { item("确定", true) });
    alert->show();
    driver.advance(0.5);
    auto image = shot("alert");
    // The first stripe (231, 97, 83) under black at 127/255.
    const uint32_t dimmed = pixelAt(*image, 20, 2);
    // Black at 127/255 leaves about 0.502 of each colour: red 231 becomes about 116 and green 97
    // about 49. The tolerance of 2 takes up rounding.
    EXPECT_NEAR(double(dimmed >> 24), 231 * (1 - 127 / 255.0), 2);
    EXPECT_NEAR(double((dimmed >> 16) & 0xFF), 97 * (1 - 127 / 255.0), 2);
    const Rect frame = onScreen(*alert);
    const int left = int(frame.x() * 2), top = int(frame.y() * 2);
    // Ten points in from both edges, which is clear of the rounding; the value compared includes
    // full alpha.
    EXPECT_EQ(pixelAt(*image, left + 20, top + 20), 0xFFFFFFFFu) << "white inside";
    // The shift drops the alpha byte, so only the colour at the very corner of the frame is
    // compared with white.
    EXPECT_NE(pixelAt(*image, left, top) >> 8, 0xFFFFFFu) << "the corner is rounded off";
    alert->hide();
    driver.advance(0.5);
}

TEST_F(HudRenderTest, TheBezelBlursWhatLiesBehindIt) {
    auto hud = PvProgressHUD::showHUDAddedTo(root, false);
    hud->label()->setText("加载中...");
    driver.settle();
    auto image = shot("bezel");
    const Rect bezel = onScreen(*hud->bezelView());
    // Across the stripe edge at y = 294 the colour jumps outside the bezel and changes
    // gradually inside it.
    auto red = [&](int x, double y) { return int(pixelAt(*image, x * 2, int(y * 2)) >> 24); };
    // One column 10 points left of the bezel and one 6 points within it, both read at the same
    // heights.
    const int outside = int(bezel.x()) - 10, inside = int(bezel.x()) + 6;
    // The bezel must reach at least 6 points past the edge on both sides, or the inner samples at
    // 292 and 296 might not lie on it and the comparison would mean nothing.
    ASSERT_GT(bezel.maxY(), 300);
    ASSERT_LT(bezel.y(), 288);
    // The edge is 7 * 42 = 294. Band 6 has red 46 and band 7 red 241, a jump of 195 where nothing
    // blurs it. Band 6's text ends at 286 and band 7's starts at 302, so neither sample touches a
    // letter.
    EXPECT_GT(std::abs(red(outside, 292) - red(outside, 296)), 100) << "a sharp edge outside";
    EXPECT_LT(std::abs(red(inside, 292) - red(inside, 296)), 40) << "a soft one inside";
    PvProgressHUD::hideHUDForView(root, false);
}
