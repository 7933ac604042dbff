#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "platform/device/Device.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"
#include "tests/ui_views/UiFixture.h"
#include "ui/hud/PwPopupView.h"
#include "ui/hud/PwPopupWindow.h"

namespace ui {
inline void PrintTo(const Rect& r, std::ostream* out) {
    *out << "(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}
inline void PrintTo(const Point& p, std::ostream* out) {
    *out << "(" << p.x << ", " << p.y << ")";
}
} // namespace ui

namespace hudtest {

// The phone's window with a driver on the virtual clock (UiFixture). The shared popup
// window lives for the whole process: every test must leave it hidden, its dim
// background hidden and uncounted and no popup on it; the fixture checks that and puts
// it right for the next test.
class HudFixture : public uitest::UiFixture {
protected:
    void TearDown() override {
        // Whatever is still fading ends first.
        driver.advance(2);
        auto& popupWindow = PwPopupWindow::sharedWindow();
        auto host = popupWindow.attachView();
        EXPECT_EQ(pw_dimReferenceCount(*host), 0) << "a popup was left shown";
        EXPECT_TRUE(popupWindow.isHidden()) << "the popup window was left shown";
        EXPECT_TRUE(pw_dimBackgroundView(host)->subviews().empty()) << "a popup was left on the dim view";
        setMm_dimReferenceCount(*host, 0);
        for (const auto& popup : pw_dimBackgroundView(host)->subviews()) {
            popup->removeFromSuperview();
        }
        pw_dimBackgroundView(host)->setHidden(true);
        popupWindow.setHidden(true);
        popupWindow.setTouchWildToHide(false);
        std::filesystem::remove(dev::settingsPath());
        uitest::UiFixture::TearDown();
    }

    // The device's system version, through the phone's settings (the fixture removes them).
    static void deviceSystemVersion(const std::string& version) {
        fwtest::writeFile(dev::settingsPath(), R"({"systemVersion": ")" + version + R"("})");
    }

    // The frame of a view in the screen's coordinates.
    static ui::Rect onScreen(const ui::View& view) { return view.convertRect(view.bounds(), nullptr); }

    // A pixel of a rendered image as premultiplied 0xRRGGBBAA.
    static uint32_t pixelAt(const ui::Image& image, int x, int y) {
        auto bitmap = image.bitmap();
        const uint8_t* p = bitmap->pixels.data() + (size_t(y) * size_t(bitmap->width) + size_t(x)) * 4;
        const uint32_t alpha = bitmap->hasAlpha() ? p[3] : 255;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | alpha;
    }
    static uint8_t alphaAt(const ui::Image& image, int x, int y) { return uint8_t(pixelAt(image, x, y) & 0xFF); }
};

} // namespace hudtest
