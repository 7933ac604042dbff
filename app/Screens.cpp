#include "app/Screens.h"

#include "platform/ui/ViewControllerRegistry.h"

// Each library of screens adds its classes here, one line each:
//     ui::ViewControllerRegistry::registerClass<KQSomeViewController>("KQSomeViewController");
void registerScreens() {}
