#pragma once

#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"

#include <memory>

namespace ui {
class Button;
class Control;
class PageControl;
} // namespace ui

// The guide shown on the first run of each version: three full-screen pictures side by
// side in a paging scroll view, page dots at the bottom and a start button on the last
// picture, which leaves for the four-tab main screen.
class KQGuideViewController : public ui::ViewController, public ui::ScrollViewDelegate {
public:
    static std::shared_ptr<KQGuideViewController> make() { return std::make_shared<KQGuideViewController>(); }

    void viewDidLoad() override;
    void didReceiveMemoryWarning() override { ui::ViewController::didReceiveMemoryWarning(); }

    // The dots follow the page the content is scrolled to (a page counts once it is
    // reached in full).
    void scrollViewDidScroll(ui::ScrollView& scrollView) override;
    void goBtnAction(ui::Control& sender);

    const std::shared_ptr<ui::ScrollView>& scrollView() const { return m_scrollView; }
    const std::shared_ptr<ui::PageControl>& pageControl() const { return m_pageControl; }

    // The start button's distance above the bottom of a screen of that height.
    static double startButtonInset(double screenHeight);

private:
    std::shared_ptr<ui::ScrollView> m_scrollView;
    std::shared_ptr<ui::PageControl> m_pageControl;
};

// How the guide and the advert end: the shared loading overlay shows "加载中....." and
// the main screen is presented over the screen, which it then replaces as the root.
void presentMainScreenOver(ui::ViewController& screen);
