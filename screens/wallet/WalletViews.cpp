/*
 * Supplies the interface pieces that wallet screens share: the record button and the push behind
 * it, card labels, the empty picture and the status bar band. The button and the band keep working
 * after their function returns, through closures that hold weak pointers and do nothing once their
 * target is gone. Card volumes get their wording from volumeText and only their fonts here.
 */
#include "screens/wallet/WalletViews.h"

#include "screens/wallet/WalletFormats.h"

#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/ViewControllerRegistry.h"
#include "ui/widgets/Palette.h"

namespace wallet {

void setButtonHistory(ui::ViewController& controller, const std::string& label, const std::string& className) {
    auto button = ui::Button::make(ui::ButtonType::Custom, { 0, 0, 15, 18 });
    button->setImage(ui::Image::named("give_detail_icon"), ui::kControlStateNormal);
    button->setAccessibilityLabel(label);
    // The controller owns the button through its navigation item, so a strong pointer in the
    // closure would form a cycle and keep the screen alive.
    std::weak_ptr<ui::ViewController> weak = controller.sharedController();
    button->addTarget(weak, ui::kControlEventTouchUpInside, [weak, className](ui::Control&) {
        if (auto self = weak.lock()) {
            pushByName(*self, className);
        }
    });
    controller.navigationItem().setRightBarButtonItem(ui::BarButtonItem::makeWithCustomView(button));
}

void pushByName(ui::ViewController& controller, const std::string& className) {
    ui::NavigationController* stack = controller.navigationController();
    auto screen = ui::ViewControllerRegistry::make(className);
    // Covers two cases, a controller outside a navigation stack and an unregistered name; both are
    // logged and leave the screen as it is.
    if (!stack || !screen) {
        fnd::logf("wallet: no screen %s to open", className.c_str());
        return;
    }
    stack->pushViewController(screen, true);
}

std::shared_ptr<ui::Label> makeCardLabel(double fontSize, const char* colour, ui::TextAlignment alignment) {
    auto label = ui::Label::make();
    label->setFont(ui::Font::systemFont(fontSize));
    label->setTextColor(colorFromHexString(colour));
    label->setTextAlignment(alignment);
    return label;
}

void setVolumeText(ui::Label& label, const std::string& volume) {
    ui::TextAttributes number;
    number.font = ui::Font::systemFont(23);
    ui::AttributedString text(volumeText(volume), number);
    ui::TextAttributes unit;
    unit.font = ui::Font::systemFont(16);
    // volumeText ends in a one-character unit, M or G, so the text is never empty and the last
    // position is the unit: "2048" becomes "2G" and the range is { 1, 1 }.
    text.addAttributes(unit, { text.length() - 1, 1 });
    label.setAttributedText(text);
}

std::shared_ptr<ui::ImageView> makeEmptyPicture(double width) {
    auto picture = ui::ImageView::make(ui::Rect { 0, 0, width, 180 });
    picture->setImage(ui::Image::named("wushuju"));
    return picture;
}

void addStatusBarBand(ui::View& host, ui::ScrollView& page, const ui::Color& colour) {
    // The width and height are read once, so the host needs its final bounds and the status bar
    // its frame before this call.
    auto band = ui::View::make({ 0, 0, host.bounds().width(), ui::Application::shared().statusBarFrame().maxY() });
    band->setBackgroundColor(colour);
    band->setUserInteractionEnabled(false);
    host.addSubview(band);
    std::weak_ptr<ui::View> weakBand = band;
    // The page holds the observers, so a strong pointer to it in them would keep the page alive
    // through itself.
    std::weak_ptr<ui::ScrollView> weakPage = std::static_pointer_cast<ui::ScrollView>(page.sharedView());
    auto follow = [weakBand, weakPage] {
        auto shown = weakBand.lock();
        auto scrolled = weakPage.lock();
        if (shown && scrolled) {
            // Half a point of tolerance keeps the band hidden at rest: with a minimum offset of
            // -20 it appears once the offset passes -19.5.
            shown->setHidden(scrolled->contentOffset().y <= scrolled->minimumContentOffset().y + 0.5);
        }
    };
    page.addContentOffsetObserver([follow](ui::Point, ui::Point) { follow(); });
    // A changed inset can move the minimum offset without any scrolling, so the comparison is
    // repeated here too.
    page.addContentInsetObserver([follow](const ui::EdgeInsets&, const ui::EdgeInsets&) { follow(); });
    // Sets the first state, before any offset or inset has changed.
    follow();
}

} // namespace wallet
