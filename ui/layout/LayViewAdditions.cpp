/*
 * Gives views the entry points of the layout DSL: running a block that describes constraints,
 * naming a view's attributes, and finding the view two others share. Make, update and remake are
 * one routine that differs only in two flags on the maker. The attribute functions all go through
 * lay_attribute(), and the debugging key lives in the view's associated store rather than in the
 * view class. Null views are answered with an empty list or a null pointer.
 */
#include "ui/layout/LayViewAdditions.h"

using ui::LayoutAttribute;

namespace {

// The per-view debugging key in the view's associated store.
const char kKeyKey = 0;

enum class MakerMode { Make, Update, Remake };

// Common path of the three public calls. The block only describes constraints on the maker; the
// installing is left to install() after the block has returned.
std::vector<std::shared_ptr<LayConstraint>> run(const std::shared_ptr<ui::View>& view,
                                                const LayConstraintMakerBlock& block, MakerMode mode) {
    if (view == nullptr) {
        return {};
    }
    // Must be off for constraints to decide the frame; otherwise the autoresizing mask adds
    // constraints of its own that compete with the ones made here. It stays off afterwards, even
    // if the block makes nothing.
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    auto maker = LayConstraintMaker::make(view);
    // Both flags are set before the block runs, so everything the block creates comes from a maker
    // that already knows its mode. Make leaves both false, and no mode sets both.
    maker->setUpdateExisting(mode == MakerMode::Update);
    maker->setRemoveExisting(mode == MakerMode::Remake);
    // An empty function would throw when called; it is skipped and install() still runs.
    if (block) {
        block(*maker);
    }
    return maker->install();
}

} // namespace

std::vector<std::shared_ptr<LayConstraint>> lay_makeConstraints(const std::shared_ptr<ui::View>& view,
                                                                const LayConstraintMakerBlock& block) {
    return run(view, block, MakerMode::Make);
}

std::vector<std::shared_ptr<LayConstraint>> lay_updateConstraints(const std::shared_ptr<ui::View>& view,
                                                                  const LayConstraintMakerBlock& block) {
    return run(view, block, MakerMode::Update);
}

std::vector<std::shared_ptr<LayConstraint>> lay_remakeConstraints(const std::shared_ptr<ui::View>& view,
                                                                  const LayConstraintMakerBlock& block) {
    return run(view, block, MakerMode::Remake);
}

// The null check for all the attribute functions below. Each call makes a new object, so compare
// results with isEqual(), not by pointer.
std::shared_ptr<LayViewAttribute> lay_attribute(const std::shared_ptr<ui::View>& view, LayoutAttribute attribute) {
    return view ? LayViewAttribute::make(view, attribute) : nullptr;
}

std::shared_ptr<LayViewAttribute> lay_left(const std::shared_ptr<ui::View>& view) {
    return lay_attribute(view, LayoutAttribute::Left);
}
std::shared_ptr<LayViewAttribute> lay_top(const std::shared_ptr<ui::View>& view) {
    return lay_attribute(view, LayoutAttribute::Top);
}
std::shared_ptr<LayViewAttribute> lay_right(const std::shared_ptr<ui::View>& view) {
    return lay_attribute(view, LayoutAttribute::Right);
}
std::shared_ptr<LayViewAttribute> lay_bottom(const std::shared_ptr<ui::View>& view) {
    return lay_attribute(view, LayoutAttribute::Bottom);
}
// Leading and trailing follow the reading direction, while left and right are fixed sides: in a
// right-to-left layout, leading is the right edge.
std::shared_ptr<LayViewAttribute> lay_leading(const std::shared_ptr<ui::View>& view) {
    return lay_attribute(view, LayoutAttribute::Leading);
}
std::shared_ptr<LayViewAttribute> lay_trailing(const std::shared_ptr<ui::View>& view) {
    return lay_attribute(view, LayoutAttribute::Trailing);
}
std::shared_ptr<LayViewAttribute> lay_width(const std::shared_ptr<ui::View>& view) {
    return lay_attribute(view, LayoutAttribute::Width);
}
std::shared_ptr<LayViewAttribute> lay_height(const std::shared_ptr<ui::View>& view) {
    return lay_attribute(view, LayoutAttribute::Height);
}
std::shared_ptr<LayViewAttribute> lay_centerX(const std::shared_ptr<ui::View>& view) {
    return lay_attribute(view, LayoutAttribute::CenterX);
}
std::shared_ptr<LayViewAttribute> lay_centerY(const std::shared_ptr<ui::View>& view) {
    return lay_attribute(view, LayoutAttribute::CenterY);
}
std::shared_ptr<LayViewAttribute> lay_baseline(const std::shared_ptr<ui::View>& view) {
    return lay_attribute(view, LayoutAttribute::Baseline);
}
// The margin attributes from here on refer to the view's edges moved in by its layout margins, not
// to the edges themselves.
std::shared_ptr<LayViewAttribute> lay_leftMargin(const std::shared_ptr<ui::View>& view) {
    return lay_attribute(view, LayoutAttribute::LeftMargin);
}
std::shared_ptr<LayViewAttribute> lay_rightMargin(const std::shared_ptr<ui::View>& view) {
    return lay_attribute(view, LayoutAttribute::RightMargin);
}
std::shared_ptr<LayViewAttribute> lay_topMargin(const std::shared_ptr<ui::View>& view) {
    return lay_attribute(view, LayoutAttribute::TopMargin);
}
std::shared_ptr<LayViewAttribute> lay_bottomMargin(const std::shared_ptr<ui::View>& view) {
    return lay_attribute(view, LayoutAttribute::BottomMargin);
}
std::shared_ptr<LayViewAttribute> lay_leadingMargin(const std::shared_ptr<ui::View>& view) {
    return lay_attribute(view, LayoutAttribute::LeadingMargin);
}
std::shared_ptr<LayViewAttribute> lay_trailingMargin(const std::shared_ptr<ui::View>& view) {
    return lay_attribute(view, LayoutAttribute::TrailingMargin);
}
std::shared_ptr<LayViewAttribute> lay_centerXWithinMargins(const std::shared_ptr<ui::View>& view) {
    return lay_attribute(view, LayoutAttribute::CenterXWithinMargins);
}
std::shared_ptr<LayViewAttribute> lay_centerYWithinMargins(const std::shared_ptr<ui::View>& view) {
    return lay_attribute(view, LayoutAttribute::CenterYWithinMargins);
}

// The address of kKeyKey identifies the slot; its value is never read. No slot and a slot holding
// an empty optional both answer nothing.
std::optional<std::string> lay_key(const ui::View& view) {
    const std::any* key = view.findAssociated(&kKeyKey);
    // The cast must name exactly the type that setLay_key() stores, an optional string; any other
    // type in the slot would throw.
    return key ? std::any_cast<std::optional<std::string>>(*key) : std::nullopt;
}

void setLay_key(ui::View& view, std::optional<std::string> key) {
    // Passing nothing does not remove the slot but stores an empty optional in it, which lay_key()
    // reads as no key.
    view.associated(&kKeyKey) = std::move(key);
}

std::shared_ptr<ui::View> lay_closestCommonSuperview(const std::shared_ptr<ui::View>& view,
                                                     const std::shared_ptr<ui::View>& other) {
    if (view == nullptr || other == nullptr) {
        return nullptr;
    }
    // Walks up from `other` and, for each of its ancestors, up from `view`, so the first match is
    // the lowest shared one. For a label and a button that both sit in a box inside a page, the
    // label and then the box are tried, and the box is returned. Both walks start at the view
    // itself, so a view and its own superview give the superview.
    for (ui::View* candidate = other.get(); candidate != nullptr; candidate = candidate->superview()) {
        for (ui::View* mine = view.get(); mine != nullptr; mine = mine->superview()) {
            if (mine == candidate) {
                return candidate->sharedView();
            }
        }
    }
    return nullptr;
}
