#include "app/Screens.h"

#include "core/KQAdvtImgViewController.h"
#include "core/KQGuideViewController.h"
#include "core/KQIpPortViewController.h"
#include "platform/ui/ViewControllerRegistry.h"

// Each library of screens adds its classes here, one line each:
//     ui::ViewControllerRegistry::registerClass<KQSomeViewController>("KQSomeViewController");
void registerScreens() {
    ui::ViewControllerRegistry::registerClass<KQGuideViewController>("KQGuideViewController");
    ui::ViewControllerRegistry::registerClass<KQAdvtImgViewController>("KQAdvtImgViewController");
    ui::ViewControllerRegistry::registerClass<KQIpPortViewController>("KQIpPortViewController");
}
