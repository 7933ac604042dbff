#pragma once

#include "platform/ui/ViewController.h"

#include <memory>

namespace ui {
class Control;
class ImageView;
class View;
} // namespace ui

// The base of nearly every pushed screen: a back button at the left of the navigation
// bar, a white bar with dark titles, and a thin grey line in place of the bar's hairline.
//
// The bar belongs to the whole stack: every screen of this kind that loads styles it
// again, and the line is added by the first of them only.
class KQBaseViewController : public ui::ViewController {
public:
    static std::shared_ptr<KQBaseViewController> make() { return std::make_shared<KQBaseViewController>(); }

    void viewDidLoad() override;
    void didReceiveMemoryWarning() override { ui::ViewController::didReceiveMemoryWarning(); }

    // Pops this screen's stack, animated.
    virtual void backAction(ui::Control& sender);

    // The first image view at most 1 point high, depth first from the view itself.
    static ui::ImageView* findHairlineImageViewUnder(ui::View& view);
};
