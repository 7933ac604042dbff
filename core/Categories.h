#pragma once

#include "platform/ui/AttributedString.h"
#include "platform/ui/Geometry.h"

#include <memory>
#include <string>

namespace ui {
class Image;
class TableView;
class ViewController;
} // namespace ui

// Small additions to the toolkit that many screens share.

// Navigation: every screen pushed onto a stack that holds only its root (a tab's first
// screen) hides the tab bar, and so do the screens pushed above it until the stack is back
// at its root. Installed once for every navigation controller of the process, before the
// first push; installing again changes nothing. Each push is logged ("view push:").
void installPushExtension();

// Images.
// The image itself when it fits the size in both directions or the size has no area;
// otherwise the image redrawn to exactly that size at scale 1, aspect not kept.
std::shared_ptr<const ui::Image> imageScaleToSize(const std::shared_ptr<const ui::Image>& image, ui::Size size);
// The named resource picture made stretchable about its middle (caps of half its width
// and height, rounded down); none for an empty name or a picture that cannot be loaded.
std::shared_ptr<const ui::Image> cm_stretchableImageWithName(const std::string& name);

// The size of the bounding box of a text drawn with the attributes within a maximum
// size, on as many lines as it needs.
ui::Size sizeWithAttributes(const std::string& text, const ui::TextAttributes& attributes, ui::Size maxSize);

// Gives the table an empty clear footer, so no separator lines show below the last row.
void setExtraCellLineHidden(ui::TableView& tableView);

// The part of the controller's view below its navigation bar.
ui::Rect rectWithNoNavAndTabar(ui::ViewController& controller);
