/*
 * Gives a screen its back button, then styles the navigation bar it shares with the other screens
 * of its stack. The bar itself remembers the grey line through an associated value, so screens
 * find it without knowing of each other. Once the bar is laid out, its own hairline is searched
 * for and hidden.
 */
#include "core/KQBaseViewController.h"

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "ui/widgets/Palette.h"

#include <any>

void KQBaseViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();

    auto back = ui::Button::make(ui::ButtonType::Custom, { 0, 0, 49.2, 16.8 });
    back->setBackgroundImage(ui::Image::named("fanhui"), ui::kControlStateNormal);
    back->setAccessibilityLabel("返回");
    std::weak_ptr<ViewController> weak = sharedController();
    // The handler goes through the virtual backAction, so a subclass changes what the button does
    // by overriding that method alone.
    back->addTarget(weak, ui::kControlEventTouchUpInside, [weak](ui::Control& sender) {
        if (auto self = std::static_pointer_cast<KQBaseViewController>(weak.lock())) {
            self->backAction(sender);
        }
    });
    navigationItem().setLeftBarButtonItem(ui::BarButtonItem::makeWithCustomView(back));

    ui::NavigationController* stack = navigationController();
    // Outside a stack there is no bar to style, and only the back button is set.
    if (!stack) {
        return;
    }
    ui::NavigationBar& bar = stack->navigationBar();
    bar.setBarTintColor(colorFromHexString("#ffffff"));
    ui::TextAttributes title;
    title.font = ui::Font::systemFont(19);
    title.foregroundColor = colorFromHexString("#323232");
    bar.setTitleTextAttributes(title);

    // The bar is the whole stack's: the first screen gives it the line, later ones find it
    // there (one line per screen would pile up in the bar for as long as the stack lives).
    static const char kLineKey = 0;
    // The key is the address of kLineKey, not its value. The pointer form of any_cast answers null
    // for a slot that is still empty instead of throwing.
    auto* placed = std::any_cast<std::weak_ptr<ui::View>>(&bar.associated(&kLineKey));
    auto existing = placed ? placed->lock() : nullptr;
    // A line that has been destroyed or moved out of this bar counts as missing and is replaced.
    if (!existing || existing->superview() != &bar) {
        // The line covers y 43.5 to 44, the bottom edge of a bar 44 high.
        auto line = ui::View::make({ 0, 43.5, ui::Screen::main().bounds().width(), 0.5 });
        line->setBackgroundColor(colorFromHexString("E3E3E3"));
        bar.insertSubview(line, 1);
        // Held weakly because the bar already owns the line as its subview.
        bar.associated(&kLineKey) = std::weak_ptr<ui::View>(line);
    }

    // The search goes by height, so the bar's views must have their sizes first.
    stack->view()->layoutIfNeeded();
    bar.layoutIfNeeded();
    // The grey line is a plain view, not an image view, so this search passes over it and cannot
    // hide it.
    if (ui::ImageView* hairline = findHairlineImageViewUnder(bar)) {
        hairline->setHidden(true);
    }
}

void KQBaseViewController::backAction(ui::Control&) {
    if (ui::NavigationController* stack = navigationController()) {
        stack->popViewController(true);
    }
}

ui::ImageView* KQBaseViewController::findHairlineImageViewUnder(ui::View& view) {
    // A height of 0 matches too, so an image view not yet laid out would be taken for the
    // hairline. The pointer returned is not owning; the view tree keeps the image view alive.
    if (auto* image = dynamic_cast<ui::ImageView*>(&view); image && image->bounds().height() <= 1.0) {
        return image;
    }
    for (const auto& subview : view.subviews()) {
        if (ui::ImageView* found = findHairlineImageViewUnder(*subview)) {
            return found;
        }
    }
    return nullptr;
}
