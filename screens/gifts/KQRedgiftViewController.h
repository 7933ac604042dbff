#pragma once

#include "core/KQBaseViewController.h"

#include <memory>

class KQredgiftreceView;
class KQredgiftPensendView;

namespace ui {
class SegmentedControl;
}

// "我的红包": the received and the sent red envelopes, two pages one over the other,
// switched by the segments "收到的红包" and "赠送的红包" in the bar. The received page loads
// when the screen loads; the sent page is made, and loads, on the first switch to it. A
// switch only shows one page and hides the other.
class KQRedgiftViewController : public KQBaseViewController {
public:
    void viewDidLoad() override;

    void segMentClick();

    const std::shared_ptr<ui::SegmentedControl>& segMent();
    const std::shared_ptr<KQredgiftreceView>& ReveView();
    const std::shared_ptr<KQredgiftPensendView>& PensendView();
    bool hasPensendView() const { return m_PensendView != nullptr; }

private:
    ui::Rect pageFrame();

    std::shared_ptr<ui::SegmentedControl> m_segMent;
    std::shared_ptr<KQredgiftreceView> m_ReveView;
    std::shared_ptr<KQredgiftPensendView> m_PensendView;
};
