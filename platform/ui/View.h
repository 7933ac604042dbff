#pragma once

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Layer.h"
#include "platform/ui/LayoutAttribute.h"
#include "platform/ui/Responder.h"

namespace ui {

class GestureRecognizer;
class LayoutEngine;
class TextInput;
class Window;

// Autoresizing mask bits (the platform's values).
using AutoresizingMask = unsigned;
inline constexpr AutoresizingMask kAutoresizingNone = 0;
inline constexpr AutoresizingMask kAutoresizingFlexibleLeftMargin = 1u << 0;
inline constexpr AutoresizingMask kAutoresizingFlexibleWidth = 1u << 1;
inline constexpr AutoresizingMask kAutoresizingFlexibleRightMargin = 1u << 2;
inline constexpr AutoresizingMask kAutoresizingFlexibleTopMargin = 1u << 3;
inline constexpr AutoresizingMask kAutoresizingFlexibleHeight = 1u << 4;
inline constexpr AutoresizingMask kAutoresizingFlexibleBottomMargin = 1u << 5;

// How content is fitted into the bounds (the platform's numbering).
enum class ContentMode {
    ScaleToFill = 0,
    ScaleAspectFit = 1,
    ScaleAspectFill = 2,
    Redraw = 3,
    Center = 4,
    Top = 5,
    Bottom = 6,
    Left = 7,
    Right = 8,
    TopLeft = 9,
    TopRight = 10,
    BottomLeft = 11,
    BottomRight = 12
};

// The class name of a type without its namespace or template arguments, for dumps
// ("ui::Button" gives "Button").
std::string shortTypeName(const std::type_info& type);

// Where content of a size goes in a rectangle under a content mode.
Rect rectForContentMode(ContentMode mode, Size content, const Rect& bounds);

enum class LayoutAxis { Horizontal = 0, Vertical = 1 };
using LayoutPriority = double; // 1...1000 (kLayoutPriorityRequired: LayoutAttribute.h)
inline constexpr LayoutPriority kLayoutPriorityDefaultHigh = 750;
inline constexpr LayoutPriority kLayoutPriorityDefaultLow = 250;
inline constexpr LayoutPriority kLayoutPriorityFittingSizeLevel = 50;
// An intrinsic content size component that the view does not have.
inline constexpr double kNoIntrinsicMetric = -1;

// A tilt effect that moves a property with the device's attitude. Recorded only: the
// stand-in has no motion sensor, so the offset is always zero.
struct MotionEffect {
    enum class Axis { Horizontal = 0, Vertical = 1 };
    struct Item {
        std::string keyPath;
        Axis axis { Axis::Horizontal };
        double minimumRelativeValue { 0 };
        double maximumRelativeValue { 0 };
        bool operator==(const Item&) const = default;
    };
    std::vector<Item> items;
    bool operator==(const MotionEffect&) const = default;
};

// The node of the view tree: a rectangle with its own coordinates (bounds), placed in
// its superview (frame / centre / transform), drawn by its backing layer and by its
// draw hook, hit by touches, laid out in layout passes.
//
// Design notes:
//  1. Parents own their subviews; a subview's pointer to its superview is a plain
//     pointer that the superview clears when the subview leaves or the superview dies.
//     Views live in std::shared_ptr (made by make() or std::make_shared).
//  2. Geometry and look are stored in the backing layer; the view's properties read and
//     write it, so view animations (ViewAnimation) see every change. A subview's layer is
//     a sublayer of its superview's layer, in subview order.
//  3. Layout: setNeedsLayout() marks the view and schedules one update pass on the main
//     loop (UpdatePass), which lays out every window from the top; layoutIfNeeded() runs
//     the pending layout of the view's tree at once. layoutSubviews() is the override
//     point; the base version lets an installed LayoutEngine place the subviews.
//     Autoresizing masks apply as soon as a view's size changes.
//  4. Drawing: draw() records commands into a DrawingContext. Views that need display
//     are drawn in the update pass when they are in a visible window; a renderer reads
//     drawing() and the layer tree.
//  5. Everything that calls out (tree changes, layout, hooks) keeps the views involved
//     alive for the call, so a view may remove itself from its own callbacks.
//  6. Views belong to the main thread, and so does their death: one destroyed on any
//     other thread is a programming error that ends the process with a message, as
//     it would edit the process-wide layout engine while the main thread lays out.
//     Work on another thread that keeps a view (or its controller) alive holds it
//     through fnd::MainThreadRef, which lets it go on the main thread.
class View : public Responder {
public:
    static std::shared_ptr<View> make(Rect frame = {});
    explicit View(Rect frame = {});
    ~View() override;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    std::shared_ptr<View> sharedView() { return std::static_pointer_cast<View>(shared_from_this()); }

    // Geometry. The frame and hidden setters may be overridden by subclasses that react
    // to them (call the base first).
    Rect frame() const { return m_layer->frame(); }
    virtual void setFrame(const Rect& frame);
    Rect bounds() const { return m_layer->bounds(); }
    void setBounds(const Rect& bounds);
    Point center() const { return m_layer->position(); }
    void setCenter(Point center);
    const AffineTransform& transform() const { return m_layer->transform(); }
    void setTransform(const AffineTransform& transform);

    // Look.
    double alpha() const { return m_layer->opacity(); }
    void setAlpha(double alpha);
    bool isHidden() const { return m_layer->isHidden(); }
    virtual void setHidden(bool hidden);
    bool clipsToBounds() const { return m_layer->masksToBounds(); }
    void setClipsToBounds(bool clips);
    // None (the default) is transparent.
    std::optional<Color> backgroundColor() const;
    void setBackgroundColor(std::optional<Color> color);
    bool isOpaque() const { return m_opaque; }
    void setOpaque(bool opaque) { m_opaque = opaque; }
    ContentMode contentMode() const { return m_contentMode; }
    void setContentMode(ContentMode mode);
    // Own tint, or the superview's, or the system blue.
    Color tintColor() const;
    // The tint set on this view itself, if any.
    const std::optional<Color>& ownTintColor() const { return m_tintColor; }
    void setTintColor(std::optional<Color> color);
    Layer& layer() const { return *m_layer; }
    const std::shared_ptr<Layer>& layerPtr() const { return m_layer; }

    // Identity.
    int64_t tag() const { return m_tag; }
    void setTag(int64_t tag) { m_tag = tag; }
    // This view or the first descendant (depth first, in subview order) with the tag.
    View* viewWithTag(int64_t tag);
    const std::string& accessibilityLabel() const { return m_accessibilityLabel; }
    void setAccessibilityLabel(std::string label) { m_accessibilityLabel = std::move(label); }
    bool isAccessibilityElement() const { return m_accessibilityElement; }
    void setAccessibilityElement(bool element) { m_accessibilityElement = element; }

    // Interaction.
    bool isUserInteractionEnabled() const { return m_userInteraction; }
    void setUserInteractionEnabled(bool enabled) { m_userInteraction = enabled; }
    // While a touch is on an exclusive-touch view, no other view in its window gets a
    // touch, and it gets none while touches are on other views.
    bool isExclusiveTouch() const { return m_exclusiveTouch; }
    void setExclusiveTouch(bool exclusive) { m_exclusiveTouch = exclusive; }

    // Tree.
    View* superview() const { return m_superview; }
    const std::vector<std::shared_ptr<View>>& subviews() const { return m_subviews; }
    Window* window() const;
    void addSubview(std::shared_ptr<View> view);
    void insertSubview(std::shared_ptr<View> view, size_t index);
    void insertSubviewBelow(std::shared_ptr<View> view, const View* sibling);
    void insertSubviewAbove(std::shared_ptr<View> view, const View* sibling);
    void bringSubviewToFront(const View* view);
    void sendSubviewToBack(const View* view);
    void removeFromSuperview();
    bool isDescendantOf(const View* view) const;

    // Coordinates. A null view means the window's coordinates.
    Point convertPoint(Point point, const View* toView) const;
    Point convertPointFrom(Point point, const View* fromView) const;
    Rect convertRect(const Rect& rect, const View* toView) const;
    Rect convertRectFrom(const Rect& rect, const View* fromView) const;
    // The transform from this view's bounds coordinates to its superview's.
    AffineTransform transformToSuperview() const;

    // Hit testing, in this view's coordinates. A hidden view, one with alpha below 0.01
    // or with user interaction off is never hit, and neither are its subviews; a point
    // outside the bounds never reaches the subviews, clipped or not (as on the platform).
    virtual View* hitTest(Point point, const Event* event);
    virtual bool pointInside(Point point, const Event* event) const;
    // Asked before a recogniser that saw the touches of this view recognises.
    virtual bool gestureRecognizerShouldBegin(GestureRecognizer& recognizer);

    // Gesture recognisers (owned by the view).
    void addGestureRecognizer(std::shared_ptr<GestureRecognizer> recognizer);
    void removeGestureRecognizer(const GestureRecognizer* recognizer);
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return m_recognizers; }

    // Responders.
    Responder* nextResponder() const override;
    // A controller puts itself between the view and its superview.
    void setNextResponderOverride(std::weak_ptr<Responder> responder) { m_nextResponder = std::move(responder); }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    bool isFirstResponder() const override;
    // Makes the first responder in this view's tree resign; with force, even when it
    // refuses. Returns whether no first responder is left in the tree.
    bool endEditing(bool force);
    // The text input a view offers the keyboard while it is first responder.
    virtual TextInput* textInput() { return nullptr; }
    // Called when the view lost first responder status without agreeing (its window
    // took it away: the view left the window, or endEditing with force).
    virtual void didLoseFirstResponder() {}

    // Layout.
    void setNeedsLayout();
    bool needsLayout() const { return m_needsLayout; }
    void layoutIfNeeded();
    virtual void layoutSubviews();
    AutoresizingMask autoresizingMask() const { return m_autoresizingMask; }
    void setAutoresizingMask(AutoresizingMask mask) { m_autoresizingMask = mask; }
    bool autoresizesSubviews() const { return m_autoresizesSubviews; }
    void setAutoresizesSubviews(bool autoresizes) { m_autoresizesSubviews = autoresizes; }
    bool translatesAutoresizingMaskIntoConstraints() const { return m_translatesMask; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool translates);
    virtual Size sizeThatFits(Size size) const;
    void sizeToFit();

    // The constraint engine's inputs: the natural size of the content (each component
    // may be kNoIntrinsicMetric), and how strongly the view resists growing (hugging)
    // and shrinking (compression resistance) past it.
    virtual Size intrinsicContentSize() const;
    void invalidateIntrinsicContentSize();
    LayoutPriority contentHuggingPriority(LayoutAxis axis) const;
    void setContentHuggingPriority(LayoutPriority priority, LayoutAxis axis);
    LayoutPriority contentCompressionResistancePriority(LayoutAxis axis) const;
    void setContentCompressionResistancePriority(LayoutPriority priority, LayoutAxis axis);
    // The constraint pass that runs before layout.
    void setNeedsUpdateConstraints();
    bool needsUpdateConstraints() const { return m_needsUpdateConstraints; }
    void updateConstraintsIfNeeded();
    virtual void updateConstraints();
    // Installs the engine that places views by constraints (one per process).
    static void setLayoutEngine(std::shared_ptr<LayoutEngine> engine);
    static LayoutEngine* layoutEngine();

    // Drawing.
    virtual void draw(DrawingContext& context);
    void setNeedsDisplay();
    bool needsDisplay() const { return m_needsDisplay; }
    // Draws now when marked; the result is drawing().
    void displayIfNeeded();
    const std::shared_ptr<const DrawingContext>& drawing() const { return m_drawing; }
    // What the view shows: its type and layer, then what draw() records now.
    std::string drawingDescription();

    // Per-view attached state for extensions: any value under a private key (the address
    // of a static of the extension). A weak reference is kept as a std::weak_ptr value.
    std::any& associated(const void* key) { return m_associated[key]; }
    const std::any* findAssociated(const void* key) const;
    void removeAssociated(const void* key) { m_associated.erase(key); }

    void addMotionEffect(MotionEffect effect);
    void removeMotionEffect(const MotionEffect& effect);
    const std::vector<MotionEffect>& motionEffects() const { return m_motionEffects; }

    // Hooks for subclasses, called around tree changes.
    virtual void willMoveToSuperview(View* newSuperview);
    virtual void didMoveToSuperview();
    virtual void willMoveToWindow(Window* newWindow);
    virtual void didMoveToWindow();
    virtual void didAddSubview(View& subview);
    virtual void willRemoveSubview(View& subview);
    virtual void tintColorDidChange();

    // For dumps and the driver: the type name (the class name without namespace), the
    // text the view shows (empty when none), and one line with type, frame, text,
    // hidden and alpha.
    virtual std::string typeName() const;
    virtual std::string visibleText() const { return {}; }
    std::string debugLine() const;

private:
    void insertChild(std::shared_ptr<View> view, size_t index);
    void detachChild(View& child);
    void placeChildLayer(View& child);
    void resizeSubviews(Size oldSize);
    void boundsSizeDidChange(Size oldSize);
    void layoutTreeIfNeeded();
    void notifyWillMoveToWindow(Window* newWindow);
    void notifyDidMoveToWindow();
    void notifyTintChanged();

    std::shared_ptr<Layer> m_layer;
    View* m_superview { nullptr };
    std::vector<std::shared_ptr<View>> m_subviews;
    std::vector<std::shared_ptr<GestureRecognizer>> m_recognizers;
    std::weak_ptr<Responder> m_nextResponder;
    std::map<const void*, std::any> m_associated;
    std::vector<MotionEffect> m_motionEffects;
    std::shared_ptr<const DrawingContext> m_drawing;
    std::optional<Color> m_tintColor;
    std::string m_accessibilityLabel;
    int64_t m_tag { 0 };
    AutoresizingMask m_autoresizingMask { kAutoresizingNone };
    ContentMode m_contentMode { ContentMode::ScaleToFill };
    LayoutPriority m_hugging[2] { kLayoutPriorityDefaultLow, kLayoutPriorityDefaultLow };
    LayoutPriority m_compression[2] { kLayoutPriorityDefaultHigh, kLayoutPriorityDefaultHigh };
    bool m_userInteraction { true };
    bool m_exclusiveTouch { false };
    bool m_opaque { true };
    bool m_accessibilityElement { false };
    bool m_autoresizesSubviews { true };
    bool m_translatesMask { true };
    bool m_needsLayout { true };
    bool m_needsUpdateConstraints { true };
    bool m_needsDisplay { true };
    bool m_hasBackground { false };
};

} // namespace ui
