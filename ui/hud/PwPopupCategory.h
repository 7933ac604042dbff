#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/Color.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"

// The small building blocks the popups make their look with: colours from packed
// numbers, one-colour button backgrounds, wired buttons, text cut without splitting a
// character, and views spread at equal gaps. None of them keeps state between calls.

// A colour from 0xRRGGBBAA (red in the high byte, alpha in the low one); bits above the
// low 32 are ignored.
ui::Color pw_colorWithHex(uint64_t hex);

// A 4 x 4 point image of one colour, stretchable to any size.
std::shared_ptr<ui::Image> pw_imageWithColor(const ui::Color& color);
std::shared_ptr<ui::Image> pw_imageWithColor(const ui::Color& color, ui::Size size);
// The image made stretchable about its centre: caps of trunc(side - 1) / 2 on each side.
std::shared_ptr<ui::Image> pw_stretched(const ui::Image& image);

// A custom-type button of class B that runs `action` on a touch-up inside while
// `target` lives, and takes no touch while another view of its window is touched.
template <class B = ui::Button>
std::shared_ptr<B> pw_buttonWithTarget(std::weak_ptr<void> target, ui::Control::Action action) {
    auto button = std::make_shared<B>(ui::ButtonType::Custom);
    button->addTarget(std::move(target), ui::kControlEventTouchUpInside, std::move(action));
    button->setExclusiveTouch(true);
    return button;
}

// The longest start of `text` that is at most `length` UTF-16 units long and does not
// split a composed character.
std::string pw_truncateByCharLength(const std::string& text, size_t length);

// Stands `views` (already subviews of `container`) along one axis with equal gaps before
// the first, between each pair and after the last, by adding spacer views to the
// container. The views' own sizes and cross-axis places come from their other
// constraints. Nothing happens for an empty list.
void pw_distributeSpacingHorizontallyWith(const std::shared_ptr<ui::View>& container,
                                          const std::vector<std::shared_ptr<ui::View>>& views);
void pw_distributeSpacingVerticallyWith(const std::shared_ptr<ui::View>& container,
                                        const std::vector<std::shared_ptr<ui::View>>& views);
