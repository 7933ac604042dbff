#pragma once

#include "ui/layout/LayViewAdditions.h"

#include <cstdint>
#include <memory>
#include <vector>

// The layout DSL on arrays of views. Null elements are no views: they are skipped.

// The view operation of the same name on each view in order; the constraints they
// return, joined in that order.
std::vector<std::shared_ptr<LayConstraint>> lay_makeConstraints(const std::vector<std::shared_ptr<ui::View>>& views,
                                                                const LayConstraintMakerBlock& block);
std::vector<std::shared_ptr<LayConstraint>> lay_updateConstraints(const std::vector<std::shared_ptr<ui::View>>& views,
                                                                  const LayConstraintMakerBlock& block);
std::vector<std::shared_ptr<LayConstraint>> lay_remakeConstraints(const std::vector<std::shared_ptr<ui::View>>& views,
                                                                  const LayConstraintMakerBlock& block);

// The closest superview that all the views share (a view itself for one view); nothing
// without views or when they are in different trees.
std::shared_ptr<ui::View> lay_commonSuperviewOfViews(const std::vector<std::shared_ptr<ui::View>>& views);

// Any value other than Horizontal counts as vertical.
enum class LayAxisType : uint64_t { Horizontal = 0, Vertical = 1 };

// Places the views (at least two) one after another along the axis in their common
// superview: `leadSpacing` before the first, `tailSpacing` after the last and a fixed
// spacing between neighbours, all as wide (or high) as the first.
void lay_distributeViewsAlongAxis_withFixedSpacing(const std::vector<std::shared_ptr<ui::View>>& views,
                                                   LayAxisType axis, double fixedSpacing, double leadSpacing,
                                                   double tailSpacing);
// Places the views (at least two) of a fixed length along the axis: the first `leadSpacing`
// from the start, the last `tailSpacing` from the end, and the far edges of the others
// spread evenly between.
void lay_distributeViewsAlongAxis_withFixedItemLength(const std::vector<std::shared_ptr<ui::View>>& views,
                                                      LayAxisType axis, double fixedItemLength, double leadSpacing,
                                                      double tailSpacing);
