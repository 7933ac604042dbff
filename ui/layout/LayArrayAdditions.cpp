/*
 * Applies the single-view layout operations to whole arrays and spreads views along an axis. The
 * make, update and remake calls share one loop that skips nulls and joins the results. The two
 * distribute functions first drop the nulls, find the common superview, pick the edges for the
 * axis and then make constraints view by view, so they need the views to be in one view tree
 * beforehand.
 */
#include "ui/layout/LayArrayAdditions.h"

#include "platform/foundation/Log.h"

using ui::View;

namespace {

using Views = std::vector<std::shared_ptr<View>>;
using Entry = std::vector<std::shared_ptr<LayConstraint>> (*)(const std::shared_ptr<View>&,
                                                              const LayConstraintMakerBlock&);

// The Entry type names the single-view signature, which is how the compiler chooses that overload
// when the array functions below pass a function of their own name.
std::vector<std::shared_ptr<LayConstraint>> forEach(const Views& views, const LayConstraintMakerBlock& block,
                                                    Entry entry) {
    std::vector<std::shared_ptr<LayConstraint>> all;
    for (const auto& view : views) {
        if (view != nullptr) {
            auto installed = entry(view, block);
            all.insert(all.end(), installed.begin(), installed.end());
        }
    }
    return all;
}

// Dropping nulls up front lets the distribute functions rely on indexes: the first, the last and
// the previous element are then real views.
Views viewsOnly(const Views& views) {
    Views result;
    for (const auto& view : views) {
        if (view != nullptr) {
            result.push_back(view);
        }
    }
    return result;
}

// The attributes of the axis: leading edge, trailing edge, length.
struct AxisSteps {
    LayConstraint& (LayConstraintMaker::*start)();
    LayConstraint& (LayConstraintMaker::*end)();
    LayConstraint& (LayConstraintMaker::*length)();
    // A free function and not a maker step, because the far edge of the previous view is only
    // something to compare with; a maker step would constrain the view being laid out.
    std::shared_ptr<LayViewAttribute> (*endOf)(const std::shared_ptr<View>&);
};

AxisSteps stepsFor(LayAxisType axis) {
    if (axis == LayAxisType::Horizontal) {
        return { &LayConstraintMaker::left, &LayConstraintMaker::right, &LayConstraintMaker::width, &lay_right };
    }
    return { &LayConstraintMaker::top, &LayConstraintMaker::bottom, &LayConstraintMaker::height, &lay_bottom };
}

} // namespace

std::vector<std::shared_ptr<LayConstraint>> lay_makeConstraints(const Views& views,
                                                                const LayConstraintMakerBlock& block) {
    return forEach(views, block, &lay_makeConstraints);
}

std::vector<std::shared_ptr<LayConstraint>> lay_updateConstraints(const Views& views,
                                                                  const LayConstraintMakerBlock& block) {
    return forEach(views, block, &lay_updateConstraints);
}

std::vector<std::shared_ptr<LayConstraint>> lay_remakeConstraints(const Views& views,
                                                                  const LayConstraintMakerBlock& block) {
    return forEach(views, block, &lay_remakeConstraints);
}

std::shared_ptr<View> lay_commonSuperviewOfViews(const Views& views) {
    std::shared_ptr<View> common;
    // A null `common` can also mean that the views so far share no superview, so a flag marks the
    // first view. Testing for null instead would start afresh at the next view and hide the
    // mismatch.
    bool first = true;
    for (const auto& view : views) {
        if (view == nullptr) {
            continue;
        }
        common = first ? view : lay_closestCommonSuperview(view, common);
        first = false;
    }
    return common;
}

void lay_distributeViewsAlongAxis_withFixedSpacing(const Views& views, LayAxisType axis, double fixedSpacing,
                                                   double leadSpacing, double tailSpacing) {
    const Views items = viewsOnly(views);
    // Counted after the nulls are gone: two entries of which one is null do nothing.
    if (items.size() < 2) {
        return;
    }
    const std::shared_ptr<View> superview = lay_commonSuperviewOfViews(items);
    const AxisSteps steps = stepsFor(axis);
    std::shared_ptr<View> previous;
    for (size_t i = 0; i < items.size(); ++i) {
        // No length is given as a number; it follows from the chain between the two ends. Three
        // views in a width of 300 with lead 10, tail 10 and spacing 5 get (300 - 20 - 10) / 3 = 90
        // each, at 10, 105 and 200.
        lay_makeConstraints(items[i], [&](LayConstraintMaker& make) {
            if (previous != nullptr) {
                (make.*steps.length)().equalTo(previous);
                (make.*steps.start)().equalTo(steps.endOf(previous)).offset(fixedSpacing);
                if (i == items.size() - 1) {
                    (make.*steps.end)().equalTo(superview).offset(-tailSpacing);
                }
            } else {
                (make.*steps.start)().equalTo(superview).offset(leadSpacing);
            }
        });
        // Moves on only after the call above, whose block reads `previous` by reference.
        previous = items[i];
    }
}

void lay_distributeViewsAlongAxis_withFixedItemLength(const Views& views, LayAxisType axis, double fixedItemLength,
                                                      double leadSpacing, double tailSpacing) {
    const Views items = viewsOnly(views);
    if (items.size() < 2) {
        return;
    }
    const std::shared_ptr<View> superview = lay_commonSuperviewOfViews(items);
    const AxisSteps steps = stepsFor(axis);
    // Kept as a double so that i / last below is a fraction; whole-number division would give 0
    // for the views in between.
    const double last = static_cast<double>(items.size() - 1);
    for (int32_t i = 0; static_cast<size_t>(i) < items.size(); ++i) {
        lay_makeConstraints(items[static_cast<size_t>(i)], [&](LayConstraintMaker& make) {
            if (i == 0) {
                (make.*steps.start)().equalTo(superview).offset(leadSpacing);
                (make.*steps.length)().equalTo(fixedItemLength);
                return;
            }
            (make.*steps.length)().equalTo(fixedItemLength);
            if (static_cast<double>(i) == last) {
                (make.*steps.end)().equalTo(superview).offset(-tailSpacing);
            } else {
                // The far edges step evenly from the first view's to the last one's.
                const double share = i / last;
                // Example with three views, length 50, lead 10, tail 20 and a width of 300: for i
                // = 1 the share is 0.5 and the offset 0.5 * 60 - 20 / 2 = 20, so the view ends at
                // 150 + 20 = 170, midway between the first end at 60 and the last at 280.
                const double offset = (1 - share) * (fixedItemLength + leadSpacing) - i * tailSpacing / last;
                (make.*steps.end)().equalTo(superview).multipliedBy(share).with().offset(offset);
            }
        });
    }
}
