#pragma once

#include <memory>
#include <string>

namespace ui {
class ImageView;
class Label;
class ScrollView;
class View;
class ViewController;
struct Color;
enum class TextAlignment;
} // namespace ui

namespace wallet {

// The record button at the right of a wallet screen's bar (15 x 18, "give_detail_icon",
// spoken as `label`): each tap pushes a new screen of the record class.
void setButtonHistory(ui::ViewController& controller, const std::string& label, const std::string& className);
// Pushes a new screen of a class registered by name (another area's screen) onto the
// controller's stack, animated; nothing when the class is not registered.
void pushByName(ui::ViewController& controller, const std::string& className);
// A label of a package card: system font of that size, the colour of a hexadecimal text.
std::shared_ptr<ui::Label> makeCardLabel(double fontSize, const char* colour, ui::TextAlignment alignment);
// A card's volume ("500M", "2G"): the number in system font 23, the
// unit letter in 16.
void setVolumeText(ui::Label& label, const std::string& volume);
// The empty-list picture "wushuju" across the top of a list of that width, 180 high.
std::shared_ptr<ui::ImageView> makeEmptyPicture(double width);
// A band of `colour` behind the status bar, over a page that runs under it without a
// navigation bar, shown while the page is scrolled from its top: what scrolls up then
// goes under the band, not under the status bar's own text. Added to `host` above `page`.
void addStatusBarBand(ui::View& host, ui::ScrollView& page, const ui::Color& colour);

} // namespace wallet
