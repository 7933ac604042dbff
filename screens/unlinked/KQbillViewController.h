#pragma once

#include "platform/ui/ViewController.h"

// The bill page as it stands: an empty purple screen that asks and observes nothing.
class KQbillViewController : public ui::ViewController {
public:
    void viewDidLoad() override;
    void didReceiveMemoryWarning() override { ui::ViewController::didReceiveMemoryWarning(); }
};
