#pragma once

#include "platform/ui/Color.h"
#include "platform/ui/Control.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Label.h"
#include "platform/ui/TapGestureRecognizer.h"

#include <functional>
#include <memory>
#include <string>

namespace ui {
class BarButtonItem;
class Button;
class ScrollView;
class ViewController;
} // namespace ui

// Small view makers the exchange, recharge and package screens share.
namespace unlinked {

// A label with its text, system font of that size, colour and alignment.
std::shared_ptr<ui::Label> makeLabel(ui::Rect frame, const std::string& text, double fontSize, const ui::Color& color,
                                     ui::TextAlignment alignment = ui::TextAlignment::Left);

// The rule both exchange screens show under their form.
inline constexpr const char* kExchangeRule =
    "量币兑换：兑换时所选择的运营商规格包大小，根据后台提供的兑换比例兑换出相应的岚币数，"
    "最终的岚币数则在其基础上乘以折扣.";

// A tap recogniser that calls the screen's action while the screen lives.
template <class Screen>
std::shared_ptr<ui::TapGestureRecognizer> tapCalling(const std::shared_ptr<Screen>& screen, void (Screen::*action)()) {
    std::weak_ptr<Screen> weak = screen;
    return ui::TapGestureRecognizer::make([weak, action](ui::GestureRecognizer&) {
        if (auto strong = weak.lock()) {
            ((*strong).*action)();
        }
    });
}

// Calls the member action on the owner while it lives.
template <class Owner>
void onTap(const std::shared_ptr<ui::Control>& control, const std::shared_ptr<Owner>& owner,
           std::function<void(Owner&, ui::Control&)> action) {
    std::weak_ptr<Owner> weak = owner;
    control->addTarget(std::weak_ptr<void>(owner), ui::kControlEventTouchUpInside, [weak, action](ui::Control& sender) {
        if (auto strong = weak.lock()) {
            action(*strong, sender);
        }
    });
}

// A 15 x 18 bar button with the picture "give_detail_icon".
std::shared_ptr<ui::Button> makeRecordsButton();

// A custom 49.2 x 16.8 back button with the picture "fanhui".
std::shared_ptr<ui::Button> makeBackButton(ui::Rect frame = { 0, 0, 49.2, 16.8 });

// The notes at the foot of a confirmation page: a rule line, the "温馨提示" title, the
// rule text and the customer-service line, placed and sized by the screen's height.
// Answers the foot of the notes (with a margin below them) in the host's coordinates: what
// a page that scrolls them must reach.
double addNotesArea(ui::View& host, const std::string& rule);

// Pops the controller's navigation stack, animated.
void popScreen(ui::ViewController& controller);

// Insets a page-sized scroll view by the bars over the screen (the status bar and a
// shown navigation bar), as the page's frames expect.
void insetBelowBars(ui::ScrollView& scrollView, ui::ViewController& controller);

} // namespace unlinked
