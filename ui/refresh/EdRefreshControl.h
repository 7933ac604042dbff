#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Control.h"
#include "platform/ui/ScrollView.h"

namespace ui {
class ShapeLayer;
}

// A pull-to-refresh control drawn as an elastic drop. It lies in the scroll view just
// above the content; pulling the content down draws a round drop with a circular arrow in
// the uncovered strip, stretches it past 43 points and, at 96 points, snaps it: the drop
// shrinks and fades, an activity view grows in its place, a 44-point strip stays open at
// the top and the control sends its value-changed actions. The owner calls endRefreshing()
// when done, and the strip closes.
//
//   auto refresh = EdRefreshControl::initInScrollView(scrollView);
//   refresh->addTarget(self, ui::kControlEventValueChanged, [](ui::Control&) { reload(); });
class EdRefreshControl : public ui::Control {
public:
    // Without a scroll view the control is inert.
    static std::shared_ptr<EdRefreshControl> initInScrollView(const std::shared_ptr<ui::ScrollView>& scrollView);
    // With an activity view of the owner's (none: a grey activity indicator).
    static std::shared_ptr<EdRefreshControl> initInScrollView(const std::shared_ptr<ui::ScrollView>& scrollView,
                                                              std::shared_ptr<ui::View> activityIndicatorView);
    EdRefreshControl();
    ~EdRefreshControl() override;

    // Shows the refreshing state without a pull, keeping the visible content where it is;
    // sends no action.
    void beginRefreshing();
    // Closes the strip over 0.4 s; nothing when not refreshing.
    void endRefreshing();
    bool refreshing() const { return m_refreshing; }

    std::shared_ptr<ui::ScrollView> scrollView() const { return m_scrollView.lock(); }
    // The scroll view's content inset as its owner set it, without the open strip.
    const ui::EdgeInsets& originalContentInset() const { return m_originalContentInset; }

    // The drop's colour is the control's tint colour.
    void tintColorDidChange() override;
    // Forwarded to the activity view when it is an activity indicator (else style 0 and
    // no colour).
    ui::ActivityIndicatorStyle activityIndicatorViewStyle() const;
    void setActivityIndicatorViewStyle(ui::ActivityIndicatorStyle style);
    std::optional<ui::Color> activityIndicatorViewColor() const;
    void setActivityIndicatorViewColor(std::optional<ui::Color> color);

    // A disabled control hides the drop and ignores pulls.
    void setEnabled(bool enabled) override;
    void willMoveToSuperview(ui::View* newSuperview) override;

    // What the control shows, for the renderer and tests.
    const std::shared_ptr<ui::ShapeLayer>& shapeLayer() const { return m_shapeLayer; }
    const std::shared_ptr<ui::ShapeLayer>& arrowLayer() const { return m_arrowLayer; }
    const std::shared_ptr<ui::ShapeLayer>& highlightLayer() const { return m_highlightLayer; }
    const std::shared_ptr<ui::View>& activity() const { return m_activity; }

    static constexpr double kHeight = 400;
    static constexpr double kOpenHeight = 44;     // the strip that stays open while refreshing
    static constexpr double kRestHeight = 43;     // the drop's height before it stretches
    static constexpr double kMaximumStretch = 53; // it snaps 43 + 53 = 96 points down

private:
    void build(const std::shared_ptr<ui::ScrollView>& scrollView, std::shared_ptr<ui::View> activityView);
    void placeAboveContent(const ui::ScrollView& scrollView);
    void stopObserving();
    void insetDidChange(const ui::EdgeInsets& newInset);
    void offsetDidChange(ui::Point newOffset);
    void whileRefreshing(double offset);
    void clearPaths();
    void snap(ui::Point topCentre);

    std::shared_ptr<ui::ShapeLayer> m_shapeLayer;     // the drop; sublayer of the control's layer
    std::shared_ptr<ui::ShapeLayer> m_arrowLayer;     // sublayer of the drop
    std::shared_ptr<ui::ShapeLayer> m_highlightLayer; // the crescent on the top circle; sublayer of the drop
    std::shared_ptr<ui::View> m_activity;
    std::weak_ptr<ui::ScrollView> m_scrollView; // it owns the control as its subview
    ui::EdgeInsets m_originalContentInset;
    uint64_t m_offsetObserver { 0 };
    uint64_t m_insetObserver { 0 };
    double m_lastOffset { 0 }; // the pull offset at the previous offset change
    bool m_refreshing { false };
    bool m_canRefresh { true };         // armed: a pull may draw and snap
    bool m_ignoreInset { false };       // inset changes of our own are not the owner's
    bool m_ignoreOffset { false };      // nor are the offset changes they cause pulls
    bool m_didSetInset { false };       // this refresh has looked for section headers
    bool m_hasSectionHeaders { false }; // a table view with a section header of some height
};
