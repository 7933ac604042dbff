/*
 * Turns a view controller's top and bottom layout guides into attributes that constraints can be
 * related to. The public functions only choose a guide and an edge; one helper does the lookup and
 * the null check for them all.
 */
#include "ui/layout/LayControllerAdditions.h"

using ui::LayoutAttribute;
using ui::ViewController;

namespace {

enum class Guide { Top, Bottom };

std::shared_ptr<LayViewAttribute> guideAttribute(const std::shared_ptr<ViewController>& controller, Guide guide,
                                                 LayoutAttribute attribute) {
    // Without a controller there is no guide to ask for, so callers get null and must be ready for
    // it.
    if (controller == nullptr) {
        return nullptr;
    }
    const auto& item = guide == Guide::Top ? controller->topLayoutGuide() : controller->bottomLayoutGuide();
    return LayViewAttribute::make(controller->view(), item, attribute);
}

} // namespace

// With no edge named, the edge facing the content is used: the bottom of the top guide here, and
// the top of the bottom guide in lay_bottomLayoutGuide().
std::shared_ptr<LayViewAttribute> lay_topLayoutGuide(const std::shared_ptr<ViewController>& controller) {
    return guideAttribute(controller, Guide::Top, LayoutAttribute::Bottom);
}

std::shared_ptr<LayViewAttribute> lay_topLayoutGuideTop(const std::shared_ptr<ViewController>& controller) {
    return guideAttribute(controller, Guide::Top, LayoutAttribute::Top);
}

std::shared_ptr<LayViewAttribute> lay_topLayoutGuideBottom(const std::shared_ptr<ViewController>& controller) {
    return guideAttribute(controller, Guide::Top, LayoutAttribute::Bottom);
}

std::shared_ptr<LayViewAttribute> lay_bottomLayoutGuide(const std::shared_ptr<ViewController>& controller) {
    return guideAttribute(controller, Guide::Bottom, LayoutAttribute::Top);
}

std::shared_ptr<LayViewAttribute> lay_bottomLayoutGuideTop(const std::shared_ptr<ViewController>& controller) {
    return guideAttribute(controller, Guide::Bottom, LayoutAttribute::Top);
}

std::shared_ptr<LayViewAttribute> lay_bottomLayoutGuideBottom(const std::shared_ptr<ViewController>& controller) {
    return guideAttribute(controller, Guide::Bottom, LayoutAttribute::Bottom);
}
