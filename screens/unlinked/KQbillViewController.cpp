/*
 * Colours the page's view once the base class has loaded it.
 */
#include "screens/unlinked/KQbillViewController.h"

#include "platform/ui/View.h"

void KQbillViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    view()->setBackgroundColor(ui::Color::rgb(0.5, 0, 0.5));
}
