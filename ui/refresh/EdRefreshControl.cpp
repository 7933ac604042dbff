// The elastic-drop refresh control.
//
// Design notes:
//  1. The control is a 400-point-high subview of the scroll view whose bottom edge lies at
//     the top of the owner's content inset. The pull offset is the content offset y plus
//     the owner's top inset: 0 at rest, negative while the content is pulled down, when
//     the strip from y = 400 + offset to the control's bottom edge is on screen.
//  2. States (in flags): armed (canRefresh) -> refreshing on a pull of 96 points (the
//     value-changed actions are sent) or by beginRefreshing() (nothing is sent);
//     refreshing -> disarmed by endRefreshing(); armed -> disarmed by a fast scroll up
//     past rest; disarmed -> armed at the next offset change at or beyond rest. Disarmed,
//     no drop is drawn for a pull, so a refresh that ends with the content still pulled
//     does not show a new drop.
//  3. The owner's inset: every inset change that is not the control's own is taken as the
//     owner's (originalContentInset) and moves the control. The control's own changes
//     (the open strip) are made with ignoreInset set, and the offset changes they cause
//     with ignoreOffset set, since the scroll view reports both synchronously from inside
//     the change.
//  4. Drawing: three shape layers (drop, arrow, highlight) get new paths at every offset
//     change of a pull; the drop's measures are linear in the stretch fraction p (1 at
//     rest, 0 at full stretch), and everything is cleared when nothing is to be shown.
//
// Arc directions below are as on screen (y grows downwards): "over the top" of a circle
// runs from angle 0 to pi through the top, "round the bottom" from pi to 0 through the
// bottom.

#include "ui/refresh/EdRefreshControl.h"

#include "platform/ui/LayerAnimation.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewAnimation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;
// The drop at the moment it snaps shrinks to a circle of this radius (the bottom radius
// at p = 0.2).
constexpr double kSnappedRadius = 5.6;
constexpr double kCloseDuration = 0.4;

double lerp(double a, double b, double t) {
    return a + (b - a) * t;
}

// The drop's measures at stretch fraction p.
struct DropMeasures {
    double topRadius, bottomRadius, topPadding, bottomPadding, arrowSize, arrowRadius;
    explicit DropMeasures(double p)
        : topRadius(12.5 + 3.5 * p), bottomRadius(3 + 13 * p), topPadding(9 - 4 * p), bottomPadding(4 + 2 * p),
          arrowSize(2 + p), arrowRadius(5 + 2 * p) {}
};

void overTheTop(ui::Path& path, ui::Point centre, double radius) {
    path.addArc(centre, radius, 0, kPi, false);
}

void roundTheBottom(ui::Path& path, ui::Point centre, double radius) {
    path.addArc(centre, radius, kPi, 0, false);
}

ui::Path dropPath(ui::Point top, ui::Point bottom, const DropMeasures& m) {
    ui::Path path;
    overTheTop(path, top, m.topRadius);
    const double controlY = lerp(top.y, bottom.y, 0.2);
    const double leftFrom = top.x - m.topRadius, leftTo = bottom.x - m.bottomRadius;
    path.curveTo({ leftTo, bottom.y }, { lerp(leftFrom, leftTo, 0.1), controlY },
                 { lerp(leftFrom, leftTo, 0.9), controlY });
    roundTheBottom(path, bottom, m.bottomRadius);
    const double rightFrom = top.x + m.topRadius, rightTo = bottom.x + m.bottomRadius;
    path.curveTo({ rightFrom, top.y }, { lerp(rightFrom, rightTo, 0.9), controlY },
                 { lerp(rightFrom, rightTo, 0.1), controlY });
    path.close();
    return path;
}

// A ring three quarters round with an arrowhead at its top, turning right.
ui::Path arrowPath(ui::Point top, const DropMeasures& m) {
    const double s = m.arrowSize;
    const double big = m.arrowRadius + s / 2, small = m.arrowRadius - s / 2;
    ui::Path path;
    path.addArc(top, big, 0, 3 * kPi / 2, true); // down, left, up
    path.lineTo({ top.x, top.y - big - s });
    path.lineTo({ top.x + 2 * s, top.y - big + s / 2 });
    path.lineTo({ top.x, top.y - big + 2 * s });
    path.lineTo({ top.x, top.y - big + s });
    path.addArc(top, small, 3 * kPi / 2, 0, false); // back the same way
    path.close();
    return path;
}

// A thin crescent along the top of the top circle.
ui::Path highlightPath(ui::Point top, double radius) {
    ui::Path path;
    overTheTop(path, top, radius);
    path.addArc({ top.x, top.y + 1.25 }, radius, kPi, 0, true); // back over the top, a little lower
    return path;
}

// The small circle the drop shrinks to when it snaps: the drop path's shape, so that the
// change can be animated.
ui::Path snappedPath(ui::Point top) {
    ui::Path path;
    overTheTop(path, top, kSnappedRadius);
    ui::Point left { top.x - kSnappedRadius, top.y };
    path.curveTo(left, left, left);
    roundTheBottom(path, top, kSnappedRadius);
    ui::Point right { top.x + kSnappedRadius, top.y };
    path.curveTo(right, right, right);
    path.close();
    return path;
}

ui::LayerAnimation keptAnimation(const std::string& keyPath, ui::AnimationValue to, double duration) {
    auto animation = ui::LayerAnimation::basic(keyPath, std::nullopt, std::move(to), duration);
    animation.fillMode = ui::LayerAnimation::FillMode::Forwards;
    animation.removedOnCompletion = false;
    return animation;
}

void withoutActions(const std::function<void()>& changes) {
    ui::Transaction::begin();
    ui::Transaction::setDisableActions(true);
    changes();
    ui::Transaction::commit();
}

} // namespace

std::shared_ptr<EdRefreshControl>
EdRefreshControl::initInScrollView(const std::shared_ptr<ui::ScrollView>& scrollView) {
    return initInScrollView(scrollView, nullptr);
}

std::shared_ptr<EdRefreshControl> EdRefreshControl::initInScrollView(const std::shared_ptr<ui::ScrollView>& scrollView,
                                                                     std::shared_ptr<ui::View> activityIndicatorView) {
    auto control = std::make_shared<EdRefreshControl>();
    if (scrollView) {
        control->build(scrollView, std::move(activityIndicatorView));
    }
    return control;
}

EdRefreshControl::EdRefreshControl()
    : m_shapeLayer(ui::ShapeLayer::make()), m_arrowLayer(ui::ShapeLayer::make()),
      m_highlightLayer(ui::ShapeLayer::make()) {}

EdRefreshControl::~EdRefreshControl() {
    stopObserving();
}

void EdRefreshControl::build(const std::shared_ptr<ui::ScrollView>& scrollView,
                             std::shared_ptr<ui::View> activityView) {
    m_scrollView = scrollView;
    m_originalContentInset = scrollView->contentInset();
    placeAboveContent(*scrollView);
    setAutoresizingMask(ui::kAutoresizingFlexibleWidth);
    scrollView->addSubview(sharedView());

    std::weak_ptr<ui::View> weak = sharedView();
    m_offsetObserver = scrollView->addContentOffsetObserver([weak](ui::Point, ui::Point newOffset) {
        if (auto self = std::static_pointer_cast<EdRefreshControl>(weak.lock())) {
            self->offsetDidChange(newOffset);
        }
    });
    m_insetObserver = scrollView->addContentInsetObserver([weak](const ui::EdgeInsets&, const ui::EdgeInsets& inset) {
        if (auto self = std::static_pointer_cast<EdRefreshControl>(weak.lock())) {
            self->insetDidChange(inset);
        }
    });

    m_activity =
        activityView ? std::move(activityView) : ui::ActivityIndicatorView::make(ui::ActivityIndicatorStyle::Gray);
    m_activity->setCenter({ std::floor(bounds().width() / 2), std::floor(bounds().height() / 2) });
    m_activity->setAutoresizingMask(ui::kAutoresizingFlexibleLeftMargin | ui::kAutoresizingFlexibleRightMargin);
    m_activity->setAlpha(0);
    if (auto* indicator = dynamic_cast<ui::ActivityIndicatorView*>(m_activity.get())) {
        // It spins from now on; only its alpha and scale change later.
        indicator->setHidesWhenStopped(false);
        indicator->startAnimating();
    }
    addSubview(m_activity);

    m_shapeLayer->setStrokeColor(ui::Color::darkGray().withAlpha(0.5));
    m_shapeLayer->setLineWidth(0.5);
    m_shapeLayer->setShadowColor(ui::Color::black());
    m_shapeLayer->setShadowOffset({ 0, 1 });
    m_shapeLayer->setShadowOpacity(0.4);
    m_shapeLayer->setShadowRadius(0.5);
    layer().addSublayer(m_shapeLayer);
    m_arrowLayer->setFillColor(ui::Color::whiteColor());
    m_arrowLayer->setStrokeColor(ui::Color::darkGray().withAlpha(0.5));
    m_arrowLayer->setLineWidth(0.5);
    m_shapeLayer->addSublayer(m_arrowLayer);
    m_highlightLayer->setFillColor(ui::Color::whiteColor().withAlpha(0.2));
    m_shapeLayer->addSublayer(m_highlightLayer);
    setTintColor(ui::Color::rgb255(155, 162, 172));
}

void EdRefreshControl::placeAboveContent(const ui::ScrollView& scrollView) {
    setFrame({ 0, -(scrollView.contentInset().top + kHeight), scrollView.frame().width(), kHeight });
}

void EdRefreshControl::stopObserving() {
    if (auto scroll = m_scrollView.lock()) {
        scroll->removeObserver(m_offsetObserver);
        scroll->removeObserver(m_insetObserver);
    }
    m_offsetObserver = m_insetObserver = 0;
    m_scrollView.reset();
}

void EdRefreshControl::willMoveToSuperview(ui::View* newSuperview) {
    ui::Control::willMoveToSuperview(newSuperview);
    if (!newSuperview) {
        stopObserving();
    }
}

// --- appearance -------------------------------------------------------------------------

void EdRefreshControl::tintColorDidChange() {
    ui::Control::tintColorDidChange();
    m_shapeLayer->setFillColor(tintColor());
}

ui::ActivityIndicatorStyle EdRefreshControl::activityIndicatorViewStyle() const {
    auto* indicator = dynamic_cast<ui::ActivityIndicatorView*>(m_activity.get());
    return indicator ? indicator->style() : ui::ActivityIndicatorStyle(0);
}

void EdRefreshControl::setActivityIndicatorViewStyle(ui::ActivityIndicatorStyle style) {
    if (auto* indicator = dynamic_cast<ui::ActivityIndicatorView*>(m_activity.get())) {
        indicator->setStyle(style);
    }
}

std::optional<ui::Color> EdRefreshControl::activityIndicatorViewColor() const {
    auto* indicator = dynamic_cast<ui::ActivityIndicatorView*>(m_activity.get());
    return indicator ? std::optional<ui::Color>(indicator->color()) : std::nullopt;
}

void EdRefreshControl::setActivityIndicatorViewColor(std::optional<ui::Color> color) {
    if (auto* indicator = dynamic_cast<ui::ActivityIndicatorView*>(m_activity.get())) {
        indicator->setColor(std::move(color));
    }
}

void EdRefreshControl::setEnabled(bool enabled) {
    ui::Control::setEnabled(enabled);
    m_shapeLayer->setHidden(!enabled);
}

// --- observation ------------------------------------------------------------------------

void EdRefreshControl::insetDidChange(const ui::EdgeInsets& newInset) {
    if (m_ignoreInset) {
        return;
    }
    m_originalContentInset = newInset;
    if (auto scroll = scrollView()) {
        placeAboveContent(*scroll);
    }
}

void EdRefreshControl::offsetDidChange(ui::Point newOffset) {
    auto scroll = scrollView();
    if (!scroll || !isEnabled() || m_ignoreOffset) {
        return;
    }
    const double offset = newOffset.y + m_originalContentInset.top;
    if (m_refreshing) {
        whileRefreshing(offset);
        return;
    }
    bool draw = true;
    if (!m_canRefresh) {
        if (offset >= 0) {
            // Back at rest or beyond: armed again.
            m_canRefresh = true;
            m_didSetInset = false;
        } else {
            draw = false;
        }
    } else if (offset >= 0) {
        draw = false;
    }
    // A fast scroll up past rest that no finger holds disarms until the next rest.
    if (offset > 0 && m_lastOffset > offset && !scroll->isTracking()) {
        m_canRefresh = false;
        draw = false;
    }
    m_lastOffset = offset;
    if (!draw) {
        clearPaths();
        return;
    }

    const double shift = std::max(0.0, -(offset + kRestHeight));
    const double distance = std::min(kMaximumStretch, shift);
    const double p = 1 - distance / kMaximumStretch;
    const DropMeasures m(p);
    const ui::Rect b = bounds();
    const double x = std::floor(b.width() / 2);
    const ui::Point bottom { x, b.height() - m.bottomPadding - m.bottomRadius };
    // One circle until the drop stretches; then the top circle hangs just below the
    // visible edge and follows it.
    const ui::Point top { x, distance == 0 ? bottom.y : b.height() + offset + m.topPadding + m.topRadius };
    if (p == 0) {
        snap(top);
        return;
    }
    ui::Path drop = dropPath(top, bottom, m);
    m_shapeLayer->setPath(drop);
    m_shapeLayer->setShadowPath(drop);
    m_arrowLayer->setPath(arrowPath(top, m));
    m_arrowLayer->setFillRule(ui::FillRule::EvenOdd);
    m_highlightLayer->setPath(highlightPath(top, m.topRadius));
    m_highlightLayer->setFillRule(ui::FillRule::NonZero);
}

void EdRefreshControl::clearPaths() {
    m_shapeLayer->setPath(std::nullopt);
    m_shapeLayer->setShadowPath(std::nullopt);
    m_arrowLayer->setPath(std::nullopt);
    m_highlightLayer->setPath(std::nullopt);
}

void EdRefreshControl::snap(ui::Point top) {
    ui::Path snapped = snappedPath(top);
    m_shapeLayer->addAnimation(keptAnimation("path", snapped, 0.15), "path");
    m_shapeLayer->addAnimation(keptAnimation("shadowPath", snapped, 0.15), "shadowPath");
    auto dropFade = keptAnimation("opacity", 0.0, 0.1);
    dropFade.beginTime = ui::mediaTime() + 0.1;
    m_shapeLayer->addAnimation(dropFade, "opacity");
    auto fade = keptAnimation("opacity", 0.0, 0.1);
    m_arrowLayer->addAnimation(fade, "opacity");
    m_highlightLayer->addAnimation(fade, "opacity");

    withoutActions([&] { m_activity->setTransform(ui::AffineTransform::scale(0.1, 0.1)); });
    ui::ViewAnimation::animate(0.2, 0.15, ui::kAnimationCurveLinear, [&] {
        m_activity->setAlpha(1);
        m_activity->setTransform(ui::AffineTransform::identity());
    });

    m_refreshing = true;
    m_canRefresh = false;
    sendActionsForControlEvents(ui::kControlEventValueChanged);
}

void EdRefreshControl::whileRefreshing(double offset) {
    auto scroll = scrollView();
    if (offset == 0 || !scroll) {
        return;
    }
    // The faded drop keeps its place against the top of the visible area.
    withoutActions([&] { m_shapeLayer->setPosition({ 0, offset + kMaximumStretch + kOpenHeight }); });
    // The activity view stands in the middle of the open strip, never lower than 22
    // points above the control's bottom edge.
    const double h = bounds().height();
    m_activity->setCenter(
        { std::floor(bounds().width() / 2), std::min(offset + h + kOpenHeight / 2, h - kOpenHeight / 2) });

    m_ignoreInset = m_ignoreOffset = true;
    const ui::EdgeInsets& original = m_originalContentInset;
    if (offset > 0) {
        // Scrolled up past rest: section headers must not float below the strip.
        if (m_hasSectionHeaders) {
            scroll->setContentInset(original);
        }
    } else if (offset >= -kOpenHeight) {
        if (!scroll->isDragging()) {
            if (!m_didSetInset) {
                m_didSetInset = true;
                m_hasSectionHeaders = false;
                if (auto* table = dynamic_cast<ui::TableView*>(scroll.get())) {
                    for (int64_t section = 0; section < table->numberOfSections(); ++section) {
                        if (table->rectForHeaderInSection(section).height() != 0) {
                            m_hasSectionHeaders = true;
                            break;
                        }
                    }
                }
            }
            double top = original.top + (m_hasSectionHeaders ? std::min(-offset, kOpenHeight) : kOpenHeight);
            scroll->setContentInset({ top, original.left, original.bottom, original.right });
        } else if (m_didSetInset && m_hasSectionHeaders) {
            scroll->setContentInset({ original.top - offset, original.left, original.bottom, original.right });
        }
    }
    m_ignoreInset = m_ignoreOffset = false;
}

// --- begin and end ----------------------------------------------------------------------

void EdRefreshControl::beginRefreshing() {
    auto scroll = scrollView();
    if (m_refreshing || !scroll) {
        return;
    }
    auto hide = keptAnimation("opacity", 0.0, 0.0001);
    m_shapeLayer->addAnimation(hide, "opacity");
    m_arrowLayer->addAnimation(hide, "opacity");
    m_highlightLayer->addAnimation(hide, "opacity");
    m_activity->setAlpha(1);
    m_activity->setTransform(ui::AffineTransform::identity());

    const ui::Point offset = scroll->contentOffset();
    const ui::EdgeInsets& original = m_originalContentInset;
    m_ignoreInset = true;
    scroll->setContentInset({ original.top + kOpenHeight, original.left, original.bottom, original.right });
    m_ignoreInset = false;
    scroll->setContentOffset(offset, false);
    m_refreshing = true;
    m_canRefresh = false;
}

void EdRefreshControl::endRefreshing() {
    auto scroll = scrollView();
    if (!m_refreshing) {
        return;
    }
    m_refreshing = false;
    std::weak_ptr<ui::View> weak = sharedView();
    auto restoreInset = [](EdRefreshControl& self, ui::ScrollView& scrollView) {
        self.m_ignoreInset = true;
        scrollView.setContentInset(self.m_originalContentInset);
        self.m_ignoreInset = false;
    };
    ui::ViewAnimation::animate(
        kCloseDuration,
        [&] {
            if (scroll) {
                restoreInset(*this, *scroll);
            }
            m_activity->setAlpha(0);
            m_activity->setTransform(ui::AffineTransform::scale(0.1, 0.1));
        },
        // The scroll view is held until the strip has closed.
        [weak, scroll, restoreInset](bool) {
            auto self = std::static_pointer_cast<EdRefreshControl>(weak.lock());
            if (!self) {
                return;
            }
            for (auto* layer : { self->m_shapeLayer.get(), self->m_arrowLayer.get(), self->m_highlightLayer.get() }) {
                layer->removeAllAnimations();
                layer->setPath(std::nullopt);
            }
            self->m_shapeLayer->setShadowPath(std::nullopt);
            self->m_shapeLayer->setPosition({ 0, 0 });
            if (scroll) {
                restoreInset(*self, *scroll);
            }
        });
}
