#pragma once

#include "platform/ui/ViewController.h"

#include <memory>

namespace fnd {
class Timer;
}
namespace ui {
class Button;
class Control;
class ImageView;
} // namespace ui

// The advert shown at start-up while an advert picture is stored: the picture over the
// whole screen with a skip button, for 3 s. The skip button or the end of the 3 s,
// whichever comes first, leaves for the four-tab main screen (once).
class KQAdvtImgViewController : public ui::ViewController {
public:
    static std::shared_ptr<KQAdvtImgViewController> make() { return std::make_shared<KQAdvtImgViewController>(); }
    ~KQAdvtImgViewController() override;

    // Documents/"Advertisement.png" under the application's home.
    static std::string advertImagePath();

    void viewDidLoad() override;
    void didReceiveMemoryWarning() override { ui::ViewController::didReceiveMemoryWarning(); }

    // Skip: the timer is parked for good, then the main screen comes.
    void goBtnAction(ui::Control& sender);
    // Time is up: the skip button is disabled, then the main screen comes.
    void timerFuction(fnd::Timer& timer);

    const std::shared_ptr<ui::ImageView>& advertImgView() const { return m_advertImgView; }
    const std::shared_ptr<ui::Button>& goBtn() const { return m_goBtn; }
    const std::shared_ptr<fnd::Timer>& exitTimer() const { return m_exitTimer; }

private:
    std::shared_ptr<ui::ImageView> m_advertImgView;
    std::shared_ptr<fnd::Timer> m_exitTimer;
    std::shared_ptr<ui::Button> m_goBtn;
};
