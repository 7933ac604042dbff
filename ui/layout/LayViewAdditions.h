#pragma once

#include "platform/ui/View.h"
#include "ui/layout/LayConstraint.h"
#include "ui/layout/LayConstraintMaker.h"
#include "ui/layout/LayViewAttribute.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The layout DSL on every view:
//   lay_makeConstraints(title, [&](LayConstraintMaker& make) {
//       make.top().equalTo(lay_bottom(header)).offset(10);
//       make.left().right().equalTo(container).insets({ 0, 15, 0, 15 });
//   });
// A null view does nothing and answers nothing.

using LayConstraintMakerBlock = std::function<void(LayConstraintMaker& make)>;

// Turns off the view's autoresizing-mask translation, runs `block` with a maker for the
// view and installs what it made; returns the installed constraints.
std::vector<std::shared_ptr<LayConstraint>> lay_makeConstraints(const std::shared_ptr<ui::View>& view,
                                                                const LayConstraintMakerBlock& block);
// As lay_makeConstraints(), but a constraint that matches an installed one (all but the
// constant) only changes that one's constant.
std::vector<std::shared_ptr<LayConstraint>> lay_updateConstraints(const std::shared_ptr<ui::View>& view,
                                                                  const LayConstraintMakerBlock& block);
// As lay_makeConstraints(), after uninstalling every DSL constraint of this view.
std::vector<std::shared_ptr<LayConstraint>> lay_remakeConstraints(const std::shared_ptr<ui::View>& view,
                                                                  const LayConstraintMakerBlock& block);

// The view's attributes, each a new view attribute with the view as item.
std::shared_ptr<LayViewAttribute> lay_left(const std::shared_ptr<ui::View>& view);
std::shared_ptr<LayViewAttribute> lay_top(const std::shared_ptr<ui::View>& view);
std::shared_ptr<LayViewAttribute> lay_right(const std::shared_ptr<ui::View>& view);
std::shared_ptr<LayViewAttribute> lay_bottom(const std::shared_ptr<ui::View>& view);
std::shared_ptr<LayViewAttribute> lay_leading(const std::shared_ptr<ui::View>& view);
std::shared_ptr<LayViewAttribute> lay_trailing(const std::shared_ptr<ui::View>& view);
std::shared_ptr<LayViewAttribute> lay_width(const std::shared_ptr<ui::View>& view);
std::shared_ptr<LayViewAttribute> lay_height(const std::shared_ptr<ui::View>& view);
std::shared_ptr<LayViewAttribute> lay_centerX(const std::shared_ptr<ui::View>& view);
std::shared_ptr<LayViewAttribute> lay_centerY(const std::shared_ptr<ui::View>& view);
std::shared_ptr<LayViewAttribute> lay_baseline(const std::shared_ptr<ui::View>& view);
std::shared_ptr<LayViewAttribute> lay_leftMargin(const std::shared_ptr<ui::View>& view);
std::shared_ptr<LayViewAttribute> lay_rightMargin(const std::shared_ptr<ui::View>& view);
std::shared_ptr<LayViewAttribute> lay_topMargin(const std::shared_ptr<ui::View>& view);
std::shared_ptr<LayViewAttribute> lay_bottomMargin(const std::shared_ptr<ui::View>& view);
std::shared_ptr<LayViewAttribute> lay_leadingMargin(const std::shared_ptr<ui::View>& view);
std::shared_ptr<LayViewAttribute> lay_trailingMargin(const std::shared_ptr<ui::View>& view);
std::shared_ptr<LayViewAttribute> lay_centerXWithinMargins(const std::shared_ptr<ui::View>& view);
std::shared_ptr<LayViewAttribute> lay_centerYWithinMargins(const std::shared_ptr<ui::View>& view);
std::shared_ptr<LayViewAttribute> lay_attribute(const std::shared_ptr<ui::View>& view, ui::LayoutAttribute attribute);

// A debugging name of the view, shown in constraint texts in place of its address.
std::optional<std::string> lay_key(const ui::View& view);
void setLay_key(ui::View& view, std::optional<std::string> key);

// The nearest view that holds both (either may be it); nothing for views in different
// trees or without `other`.
std::shared_ptr<ui::View> lay_closestCommonSuperview(const std::shared_ptr<ui::View>& view,
                                                     const std::shared_ptr<ui::View>& other);
