#pragma once

#include "platform/ui/ViewController.h"
#include "ui/layout/LayViewAttribute.h"

#include <memory>

// The layout guides of a view controller as view attributes: the view is the controller's
// view, the item its top or bottom layout guide. Used as a right-hand side:
//   make.top().equalTo(lay_topLayoutGuideBottom(screen));
// A null controller answers nothing.
std::shared_ptr<LayViewAttribute> lay_topLayoutGuide(const std::shared_ptr<ui::ViewController>& controller);
std::shared_ptr<LayViewAttribute> lay_topLayoutGuideTop(const std::shared_ptr<ui::ViewController>& controller);
std::shared_ptr<LayViewAttribute> lay_topLayoutGuideBottom(const std::shared_ptr<ui::ViewController>& controller);
std::shared_ptr<LayViewAttribute> lay_bottomLayoutGuide(const std::shared_ptr<ui::ViewController>& controller);
std::shared_ptr<LayViewAttribute> lay_bottomLayoutGuideTop(const std::shared_ptr<ui::ViewController>& controller);
std::shared_ptr<LayViewAttribute> lay_bottomLayoutGuideBottom(const std::shared_ptr<ui::ViewController>& controller);
