#pragma once

#include "platform/ui/ViewController.h"

#include <memory>
#include <string>

// Stand-ins for screens that are not built yet, so the shell runs end to end: a white
// screen with its title in the bar and in the middle. installScreens() puts them where
// the real screens will go.
class PlaceholderViewController : public ui::ViewController {
public:
    // What the stand-in does beyond showing its title.
    enum class Role {
        Plain,
        // Stands in for the home tab, whose first server exchange ends the loading
        // overlay that the guide and the advert leave on screen: it hides the overlay
        // when it appears.
        Home,
    };

    static std::shared_ptr<PlaceholderViewController> make(std::string title, Role role = Role::Plain);
    PlaceholderViewController(std::string title, Role role);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

private:
    Role m_role;
};
