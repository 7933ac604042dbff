#pragma once

#include "platform/ui/Color.h"
#include "platform/ui/Control.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Label.h"

#include <functional>
#include <memory>
#include <string>

namespace ui {
class Button;
class ImageView;
class ScrollView;
class TableView;
class TableViewDataSource;
class TableViewDelegate;
class View;
class ViewController;
} // namespace ui

// Small builders shared by the account screens, so that each screen's file reads as the
// list of what it shows. Every action holds its owner weakly.
namespace account {

// The height the keyboard takes from the bottom of the screen.
inline constexpr double kKeyboardAllowance = 216;

std::shared_ptr<ui::Label> makeLabel(ui::Rect frame, const std::string& text, const ui::Font& font,
                                     const ui::Color& color, ui::TextAlignment alignment = ui::TextAlignment::Left);
std::shared_ptr<ui::View> makeLine(ui::Rect frame, const std::string& hexColor = "#e3e3e3");
std::shared_ptr<ui::ImageView> makeImageView(ui::Rect frame, const std::string& imageName);

// A single-tap recogniser on the view (user interaction switched on) that runs the action
// while the owner lives.
void onTap(ui::View& view, std::weak_ptr<void> owner, std::function<void()> action);
// Touch-up-inside on the control, while the owner lives.
void onTouchUp(ui::Control& control, std::weak_ptr<void> owner, std::function<void()> action);

// The orange button of the account forms: title in white, "#ff673f" behind it and
// "#f75429" while pressed.
std::shared_ptr<ui::Button> makeOrangeButton(ui::Rect frame, const std::string& title, double fontSize,
                                             double cornerRadius);

// The back button picture "fanhui" (49.2 x 16.8) as the controller's left bar item.
void setBackBarButton(ui::ViewController& controller, std::function<void()> action);

// A table that neither scrolls nor bounces, without separator lines, fed and told by the
// owner: the short fixed menus of the me tab and the settings.
std::shared_ptr<ui::TableView> makeFixedTable(const std::shared_ptr<ui::TableViewDataSource>& dataSource,
                                              const std::shared_ptr<ui::TableViewDelegate>& delegate);

// Starts a full-screen scroll view's content below the controller's navigation bar (the
// platform moves it there by itself; this toolkit does not), scrolled to its top.
void insetBelowNavigationBar(ui::ScrollView& scrollView, ui::ViewController& controller);

// Shows an alert titled `title` with the message and a single "确定".
void showAlert(const std::string& title, const std::string& message);

// The text without its blanks.
std::string withoutBlanks(const std::string& text);
// Number of characters (code points) of a UTF-8 text.
size_t characterCount(const std::string& text);

} // namespace account
