#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/LayerAnimation.h"
#include "platform/ui/Path.h"

namespace fnd {
class Timer;
}

namespace ui {

class Image;
class View;

// Everything a layer shows, as one value: the model (what was set) and the presentation
// (what is on screen at this moment, animations applied) are both of this type. The
// shape members are drawn only by shape layers.
struct LayerProperties {
    Rect bounds;
    Point position;                 // where the anchor point sits in the superlayer
    Point anchorPoint { 0.5, 0.5 }; // in units of the bounds size
    double zPosition { 0 };         // drawing order among siblings; higher draws later
    AffineTransform transform;      // about the anchor point
    double opacity { 1 };
    bool hidden { false };
    Color backgroundColor { Color::clear() };
    bool masksToBounds { false };
    double cornerRadius { 0 };
    double borderWidth { 0 };
    Color borderColor { Color::black() };
    Color shadowColor { Color::black() };
    double shadowOpacity { 0 };
    Size shadowOffset { 0, -3 };
    double shadowRadius { 3 };
    std::optional<Path> shadowPath;
    std::shared_ptr<const Image> contents;
    // Blurs what lies behind the layer within its rounded bounds (a Gaussian of this
    // deviation in points; 0: none), painted under its background colour.
    double backdropBlurRadius { 0 };
    // Shape layers.
    std::optional<Path> path;
    Color fillColor { Color::black() };
    Color strokeColor { Color::clear() };
    double lineWidth { 1 };
    FillRule fillRule { FillRule::NonZero };
    LineCap lineCap { LineCap::Butt };
    LineJoin lineJoin { LineJoin::Miter };
    double strokeStart { 0 };
    double strokeEnd { 1 };

    // The bounds after the transform, in the superlayer's coordinates.
    Rect frame() const;
};

// A node of the drawing tree. Every view is backed by one layer (its geometry and look
// live here); further layers can be added under it (shape layers, masks).
//
// Design notes:
//  1. A layer owns its sublayers; the back pointer to the superlayer is cleared when the
//     layer is removed or the superlayer goes away.
//  2. Animations never change the model. presentation() applies the running animations
//     to the model at the current media time; a one-shot main-loop timer per finite
//     animation ends it on time, so completions follow the (virtual) clock.
//  3. An animation ends exactly once: finished at its end, or not finished when removed,
//     replaced under its key, or when its layer leaves the tree or is destroyed. The
//     unfinished ends are reported from a task posted to the main loop, never from inside
//     the call that removed them.
//  4. Setting an animatable property of a view's layer while a view animation is being
//     declared (ViewAnimation) records the change so that an animation is made for it.
class Layer : public std::enable_shared_from_this<Layer> {
public:
    static std::shared_ptr<Layer> make();
    Layer();
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    // Geometry.
    Rect bounds() const { return m_model.bounds; }
    void setBounds(const Rect& bounds);
    Point position() const { return m_model.position; }
    void setPosition(Point position);
    Point anchorPoint() const { return m_model.anchorPoint; }
    void setAnchorPoint(Point anchor);
    double zPosition() const { return m_model.zPosition; }
    void setZPosition(double z);
    const AffineTransform& transform() const { return m_model.transform; }
    void setTransform(const AffineTransform& transform);
    Rect frame() const { return m_model.frame(); }
    void setFrame(const Rect& frame);

    // Look.
    double opacity() const { return m_model.opacity; }
    void setOpacity(double opacity);
    bool isHidden() const { return m_model.hidden; }
    void setHidden(bool hidden);
    const Color& backgroundColor() const { return m_model.backgroundColor; }
    void setBackgroundColor(const Color& color);
    bool masksToBounds() const { return m_model.masksToBounds; }
    void setMasksToBounds(bool masks);
    double cornerRadius() const { return m_model.cornerRadius; }
    void setCornerRadius(double radius);
    double borderWidth() const { return m_model.borderWidth; }
    void setBorderWidth(double width);
    const Color& borderColor() const { return m_model.borderColor; }
    void setBorderColor(const Color& color);
    const Color& shadowColor() const { return m_model.shadowColor; }
    void setShadowColor(const Color& color);
    double shadowOpacity() const { return m_model.shadowOpacity; }
    void setShadowOpacity(double opacity);
    Size shadowOffset() const { return m_model.shadowOffset; }
    void setShadowOffset(Size offset);
    double shadowRadius() const { return m_model.shadowRadius; }
    void setShadowRadius(double radius);
    const std::optional<Path>& shadowPath() const { return m_model.shadowPath; }
    void setShadowPath(std::optional<Path> path);
    const std::shared_ptr<const Image>& contents() const { return m_model.contents; }
    void setContents(std::shared_ptr<const Image> image);
    double backdropBlurRadius() const { return m_model.backdropBlurRadius; }
    void setBackdropBlurRadius(double radius);
    // A layer whose opacity masks this one (its own geometry in this layer's bounds).
    const std::shared_ptr<Layer>& mask() const { return m_mask; }
    void setMask(std::shared_ptr<Layer> mask);

    // Tree.
    Layer* superlayer() const { return m_superlayer; }
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return m_sublayers; }
    void addSublayer(std::shared_ptr<Layer> layer);
    void insertSublayer(std::shared_ptr<Layer> layer, size_t index);
    void insertSublayerBelow(std::shared_ptr<Layer> layer, const Layer* sibling);
    void insertSublayerAbove(std::shared_ptr<Layer> layer, const Layer* sibling);
    void removeFromSuperlayer();
    // The view this layer backs, or null for a free layer.
    View* view() const { return m_view; }

    // Animations. An empty key gets a unique one; a key in use replaces that animation.
    void addAnimation(const LayerAnimation& animation, std::string key = {});
    void removeAnimation(const std::string& key);
    void removeAllAnimations();
    std::vector<std::string> animationKeys() const;
    const LayerAnimation* animation(const std::string& key) const;
    bool hasAnimations() const { return !m_running.empty(); }

    // Values by key path, for animations: the model value, or none for a key path that
    // no property answers to.
    std::optional<AnimationValue> value(const std::string& keyPath) const;
    const LayerProperties& model() const { return m_model; }
    LayerProperties presentation() const;
    // What the running animations would show at another media time (the model where none
    // applies then): the driver's checks look at every frame of a transition this way.
    LayerProperties presentationAt(double mediaTime) const;
    // The running animations that have not reached a resting end: what they animate and
    // when, in media time (an end of infinity for one that repeats for ever).
    struct RunningAnimation {
        std::vector<std::string> keyPaths;
        double startTime { 0 };
        double endTime { 0 };
    };
    std::vector<RunningAnimation> runningAnimations() const;

    virtual bool isShapeLayer() const { return false; }
    // A few lines on what the layer shows (its non-default properties and animations).
    virtual std::string description() const;

protected:
    // Called before an animatable model value changes: for a view's layer, a view
    // animation being declared records the change.
    void willChangeAnimatable(const std::string& key);
    LayerProperties m_model;

private:
    friend class View;
    struct Running;

    void insertAt(std::shared_ptr<Layer> layer, size_t index);
    void detachFromSuperlayer();
    void endAnimationsInTree();
    void stopRunning(size_t index, bool finished);
    void animationReachedEnd(uint64_t id);

    Layer* m_superlayer { nullptr };
    std::vector<std::shared_ptr<Layer>> m_sublayers;
    std::shared_ptr<Layer> m_mask;
    View* m_view { nullptr }; // set by the view that this layer backs, cleared when it goes
    std::vector<std::unique_ptr<Running>> m_running;
    uint64_t m_nextAnimationId { 1 };
};

// Applies an animation value to one key path of a property set; false when the key
// path is unknown or the value of the wrong kind.
bool applyAnimationValue(LayerProperties& properties, const std::string& keyPath, const AnimationValue& value);
std::optional<AnimationValue> animationValue(const LayerProperties& properties, const std::string& keyPath);

} // namespace ui
