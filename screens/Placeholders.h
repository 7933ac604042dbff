#pragma once

#include "platform/ui/ViewController.h"

#include <memory>
#include <string>

// Stand-ins for screens that are not built yet, so the shell runs end to end: a white
// screen with its title in the bar and in the middle. installScreens() puts them where
// the real screens will go.
class PlaceholderViewController : public ui::ViewController {
public:
    static std::shared_ptr<PlaceholderViewController> make(std::string title);
    explicit PlaceholderViewController(std::string title);

    void viewDidLoad() override;
};
