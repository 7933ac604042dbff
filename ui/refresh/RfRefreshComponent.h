#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>

#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"
#include "ui/refresh/RfRefreshConst.h"

namespace ui {
class PanGestureRecognizer;
}

class RfRefreshComponent;

using RfRefreshComponentRefreshingBlock = std::function<void()>;
// The refresh action of a target; it receives the component that refreshes.
using RfRefreshComponentAction = std::function<void(RfRefreshComponent& sender)>;

// The base of every header and footer: a view attached to a scroll view that follows the
// scroll view's offset, content size and pan, runs the five-state machine of RfRefreshState
// and calls its owner back when a refresh starts.
//
// Components are made by their class's factories (make(), headerWith...(), footerWith...())
// and attached with setRf_header() / setRf_footer().
class RfRefreshComponent : public ui::View {
public:
    explicit RfRefreshComponent(ui::Rect frame = {});
    ~RfRefreshComponent() override;

    // Set-up, run once by the factories: the frame, prepare(), then the idle state.
    void initWithFrame(ui::Rect frame);

    // The owner's callbacks. The block is kept; the target is held weakly and its action
    // is skipped once it has gone. With both, the block runs first.
    void setRefreshingBlock(RfRefreshComponentRefreshingBlock block) { m_refreshingBlock = std::move(block); }
    const RfRefreshComponentRefreshingBlock& refreshingBlock() const { return m_refreshingBlock; }
    void setRefreshingTarget(std::weak_ptr<void> target, RfRefreshComponentAction action);
    // A member function of the target, taking the component or nothing.
    template <class T, class Action>
    void setRefreshingTarget(const std::shared_ptr<T>& target, Action action);
    std::shared_ptr<void> refreshingTarget() const { return m_refreshingTarget.lock(); }
    const RfRefreshComponentAction& refreshingAction() const { return m_refreshingAction; }

    // Starts a refresh from code: at once in a window, else when the component is next
    // drawn in one.
    virtual void beginRefreshing();
    virtual void endRefreshing();
    // True in the refreshing and will-refresh states.
    bool isRefreshing() const;

    RfRefreshState state() const { return m_state; }
    // Each class reacts to a change of state after its base (a change to the same state
    // does nothing).
    virtual void setState(RfRefreshState state);
    // How far the component is pulled into view: 0 hidden, 1 fully shown, may pass 1.
    double pullingPercent() const { return m_pullingPercent; }
    virtual void setPullingPercent(double percent);
    // With it, the alpha follows the pull while not refreshing.
    bool automaticallyChangeAlpha() const { return m_automaticallyChangeAlpha; }
    virtual void setAutomaticallyChangeAlpha(bool changes);
    bool isAutoChangeAlpha() const { return automaticallyChangeAlpha(); }
    void setAutoChangeAlpha(bool changes) { setAutomaticallyChangeAlpha(changes); }

    // The scroll view this component is attached to, and its content inset as its owner
    // set it (taken at attachment, followed while not refreshing).
    std::shared_ptr<ui::ScrollView> scrollView() const;
    const ui::EdgeInsets& scrollViewOriginalInset() const { return m_scrollViewOriginalInset; }

    void layoutSubviews() override;
    void willMoveToSuperview(ui::View* newSuperview) override;
    void draw(ui::DrawingContext& context) override;

protected:
    // Set-up of each class, after its base's: the base makes the component flexible in
    // width with a clear background.
    virtual void prepare();
    // Lays out the subviews; called after every layout pass of the component.
    virtual void placeSubviews() {}
    // The scroll view changed (each with the old and the new value).
    virtual void scrollViewContentOffsetDidChange(ui::Point oldOffset, ui::Point newOffset);
    virtual void scrollViewContentSizeDidChange(ui::Size oldSize, ui::Size newSize);
    virtual void scrollViewPanStateDidChange(ui::GestureRecognizer::State oldState,
                                             ui::GestureRecognizer::State newState);
    // Calls the owner back from a task on the main queue, as long as the refresh that is
    // running now is still running then.
    virtual void executeRefreshingCallback();
    void setScrollViewOriginalInset(const ui::EdgeInsets& inset) { m_scrollViewOriginalInset = inset; }
    // Counts the refreshes: a delayed callback belongs to the refresh of its count.
    uint64_t refreshGeneration() const { return m_refreshGeneration; }
    bool isCurrentRefresh(uint64_t generation) const;
    std::weak_ptr<RfRefreshComponent> weakComponent();
    // Runs `change` now, or 0.1 s later from the main queue when the scroll view is a
    // collection view (which settles its layout after a reload first).
    void afterCollectionViewSettles(std::function<void(RfRefreshComponent&)> change);

private:
    enum class Change { Offset, Size, PanState };
    void addObservers(ui::ScrollView& scrollView);
    void removeObservers();
    // The dispatch of one observed change (offset and pan changes are ignored while
    // hidden; every change while user interaction is off).
    bool accepts(Change change) const;

    RfRefreshComponentRefreshingBlock m_refreshingBlock;
    std::weak_ptr<void> m_refreshingTarget;
    RfRefreshComponentAction m_refreshingAction;
    std::weak_ptr<ui::ScrollView> m_scrollView;
    std::shared_ptr<ui::PanGestureRecognizer> m_pan; // kept while observed
    ui::EdgeInsets m_scrollViewOriginalInset;
    uint64_t m_offsetObserver { 0 };
    uint64_t m_sizeObserver { 0 };
    uint64_t m_panObserver { 0 };
    uint64_t m_refreshGeneration { 0 };
    double m_pullingPercent { 0 };
    RfRefreshState m_state { RfRefreshState(0) };
    bool m_automaticallyChangeAlpha { false };
};

template <class T, class Action>
void RfRefreshComponent::setRefreshingTarget(const std::shared_ptr<T>& target, Action action) {
    std::weak_ptr<T> weak = target;
    setRefreshingTarget(std::weak_ptr<void>(target), [weak, action](RfRefreshComponent& sender) {
        if (auto receiver = weak.lock()) {
            if constexpr (std::is_invocable_v<Action, T&, RfRefreshComponent&>) {
                std::invoke(action, *receiver, sender);
            } else {
                std::invoke(action, *receiver);
            }
        }
    });
}

// The factories of a component class: `Self::make()` and the two shorthands with a
// block or a target. Each class of the family derives through one, so the factories of
// a class make that class.
template <class Self, class Base>
class RfComponentFactories : public Base {
public:
    static std::shared_ptr<Self> make(ui::Rect frame = {}) {
        auto component = std::make_shared<Self>();
        component->initWithFrame(frame);
        return component;
    }

protected:
    static std::shared_ptr<Self> makeWithBlock(RfRefreshComponentRefreshingBlock block) {
        auto component = make();
        component->setRefreshingBlock(std::move(block));
        return component;
    }
    template <class T, class Action>
    static std::shared_ptr<Self> makeWithTarget(const std::shared_ptr<T>& target, Action action) {
        auto component = make();
        component->setRefreshingTarget(target, action);
        return component;
    }
};

template <class Self, class Base>
class RfHeaderFactories : public RfComponentFactories<Self, Base> {
public:
    static std::shared_ptr<Self> headerWithRefreshingBlock(RfRefreshComponentRefreshingBlock block) {
        return RfComponentFactories<Self, Base>::makeWithBlock(std::move(block));
    }
    template <class T, class Action>
    static std::shared_ptr<Self> headerWithRefreshingTarget(const std::shared_ptr<T>& target, Action action) {
        return RfComponentFactories<Self, Base>::makeWithTarget(target, action);
    }
};

template <class Self, class Base>
class RfFooterFactories : public RfComponentFactories<Self, Base> {
public:
    static std::shared_ptr<Self> footerWithRefreshingBlock(RfRefreshComponentRefreshingBlock block) {
        return RfComponentFactories<Self, Base>::makeWithBlock(std::move(block));
    }
    template <class T, class Action>
    static std::shared_ptr<Self> footerWithRefreshingTarget(const std::shared_ptr<T>& target, Action action) {
        return RfComponentFactories<Self, Base>::makeWithTarget(target, action);
    }
};
