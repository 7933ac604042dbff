#pragma once

#include <memory>
#include <ostream>

#include <gtest/gtest.h>

#include "platform/ui/Geometry.h"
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
        uitest::UiFixture::TearDown();
    }

    // The frame of a view in the screen's coordinates.
    static ui::Rect onScreen(const ui::View& view) { return view.convertRect(view.bounds(), nullptr); }
};

} // namespace hudtest
