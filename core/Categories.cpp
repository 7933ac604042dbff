/*
 * Offers free helpers over the ui toolkit that keep no state between calls, apart from the once
 * flag guarding the process-wide push hook. The image helpers answer null when there is no picture
 * to work on. The measuring helpers only compute a result, while the footer helper changes the
 * table it is given.
 */
#include "core/Categories.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Image.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/View.h"

#include <cmath>

void installPushExtension() {
    static fnd::OnceFlag once;
    fnd::callOnce(once, [] {
        ui::NavigationController::setWillPushHook([](ui::NavigationController& stack, ui::ViewController& pushed) {
            fnd::debugLogf("view push:%s", pushed.typeName().c_str());
            // The hook runs before the push, so a count of 1 is the root alone; at 2 or more the
            // flag is left as it was.
            if (stack.viewControllers().size() == 1) {
                pushed.setHidesBottomBarWhenPushed(true);
            }
        });
    });
}

std::shared_ptr<const ui::Image> imageScaleToSize(const std::shared_ptr<const ui::Image>& image, ui::Size size) {
    if (!image) {
        return nullptr;
    }
    ui::Size current = image->size();
    // A 100 x 50 picture asked for 80 x 80 is too wide, so it is redrawn although its height fits.
    if ((current.width <= size.width && current.height <= size.height) || size.width == 0 || size.height == 0) {
        return image;
    }
    return image->withScale(1.0, image->orientation())->resized(size);
}

std::shared_ptr<const ui::Image> cm_stretchableImageWithName(const std::string& name) {
    if (name.empty()) {
        return nullptr;
    }
    auto image = ui::Image::named(name);
    if (!image) {
        return nullptr;
    }
    ui::Size size = image->size();
    // A 25 x 11 picture gets caps of 12 and 5.
    return image->stretchable(static_cast<int>(std::floor(size.width / 2)),
                              static_cast<int>(std::floor(size.height / 2)));
}

ui::Size sizeWithAttributes(const std::string& text, const ui::TextAttributes& attributes, ui::Size maxSize) {
    ui::TextMeasureOptions options;
    // Lets the text wrap within maxSize instead of being measured as one line.
    options.usesLineFragmentOrigin = true;
    return ui::boundingRect(ui::AttributedString(text, attributes), maxSize, options).size;
}

void setExtraCellLineHidden(ui::TableView& tableView) {
    auto footer = ui::View::make();
    footer->setBackgroundColor(ui::Color::clear());
    tableView.setTableFooterView(footer);
}

ui::Rect rectWithNoNavAndTabar(ui::ViewController& controller) {
    ui::Rect frame = controller.view()->frame();
    double top = 0;
    if (auto* stack = controller.navigationController()) {
        ui::Rect bar = stack->navigationBar().frame();
        // A bar at y 20 with height 44 gives top 64, so a 667-high view leaves 603; without a
        // stack, top stays 0.
        top = bar.y() + bar.height();
    }
    return { frame.x(), top, frame.width(), frame.height() - top };
}
