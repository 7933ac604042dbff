/*
 * Keeps a tree of layers, each with its model values and a list of running animations, and
 * computes what a layer shows at a given media time. Setters write the model only; presentationAt
 * lays the animations over a copy of it, so nothing has to be written back when one ends.
 * addAnimation fixes the start values and sets a timer for the end, and each stop callback is
 * reported once, at the end or on removal. Superlayers own their sublayers through shared
 * pointers, while the pointer back up is raw and must be cleared when the two part. Leaving a
 * superlayer ends the animations of the whole subtree.
 */
#include "platform/ui/Layer.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Image.h"
#include "platform/ui/ViewAnimation.h"

#include <algorithm>
#include <cmath>

namespace ui {

// One animation on a layer. The list holds these in the order they were added, which is also the
// order they are applied in. The id is never reused within the layer, unlike the key, so a timer
// can tell its own animation from a later one under the same key.
struct Layer::Running {
    uint64_t id { 0 };
    std::string key;
    LayerAnimation animation;
    double start { 0 };                              // media time
    // Has one entry for each track at the same index; an entry without a value makes
    // presentationAt skip that track.
    std::vector<std::optional<AnimationValue>> from; // per track, resolved when added
    // Null when the animation has no finite end, and again once it has ended and stays.
    std::shared_ptr<fnd::Timer> endTimer;
    bool ended { false }; // reached its end and stays (fill forwards)
};

namespace {

// Calls back at once, or posts the call to the main run loop when deferred, so that foreign code
// does not run in the middle of a removal or a destructor.
void reportStop(std::function<void(bool)> onStop, bool finished, bool deferred) {
    if (!onStop) {
        return;
    }
    if (!deferred) {
        onStop(finished);
        return;
    }
    fnd::RunLoop::main().post([onStop = std::move(onStop), finished] { onStop(finished); });
}

bool fillsForwards(LayerAnimation::FillMode m) {
    return m == LayerAnimation::FillMode::Forwards || m == LayerAnimation::FillMode::Both;
}

bool fillsBackwards(LayerAnimation::FillMode m) {
    return m == LayerAnimation::FillMode::Backwards || m == LayerAnimation::FillMode::Both;
}

template <class T>
const T* as(const AnimationValue& v) {
    return std::get_if<T>(&v);
}

} // namespace

Rect LayerProperties::frame() const {
    // The anchor point is put at the origin first, so the transform scales and rotates around it,
    // and the result is then moved to the position. Bounds of 100 by 40 anchored at the middle
    // start as (-50, -20); scaled by 2 they become (-100, -40, 200, 80), and position (60, 30)
    // gives (-40, -10, 200, 80).
    Rect local { -anchorPoint.x * bounds.width(), -anchorPoint.y * bounds.height(), bounds.width(), bounds.height() };
    return transform.apply(local).offsetBy(position.x, position.y);
}

// Reads the property a key path names, or nothing for an unknown key. It has to accept the same
// keys as applyAnimationValue and give the same type for each, because a value read here is
// interpolated and written back there.
std::optional<AnimationValue> animationValue(const LayerProperties& p, const std::string& key) {
    if (key == "position") {
        return p.position;
    }
    if (key == "position.x") {
        return p.position.x;
    }
    if (key == "position.y") {
        return p.position.y;
    }
    if (key == "bounds") {
        return p.bounds;
    }
    if (key == "bounds.size") {
        return p.bounds.size;
    }
    if (key == "bounds.origin") {
        return p.bounds.origin;
    }
    if (key == "anchorPoint") {
        return p.anchorPoint;
    }
    if (key == "zPosition") {
        return p.zPosition;
    }
    if (key == "transform") {
        return p.transform;
    }
    // Tests for the prefix. A part such as the rotation is not stored by itself, so it is taken
    // from the decomposed matrix.
    if (key.rfind("transform.", 0) == 0) {
        TransformParts parts = decompose(p.transform);
        // The plain scale key reads the horizontal scale, though writing it sets both.
        if (key == "transform.scale" || key == "transform.scale.x") {
            return parts.scaleX;
        }
        if (key == "transform.scale.y") {
            return parts.scaleY;
        }
        if (key == "transform.rotation" || key == "transform.rotation.z") {
            return parts.rotation;
        }
        if (key == "transform.translation.x") {
            return parts.translateX;
        }
        if (key == "transform.translation.y") {
            return parts.translateY;
        }
        return std::nullopt;
    }
    if (key == "opacity") {
        return p.opacity;
    }
    if (key == "backgroundColor") {
        return p.backgroundColor;
    }
    if (key == "cornerRadius") {
        return p.cornerRadius;
    }
    if (key == "borderWidth") {
        return p.borderWidth;
    }
    if (key == "borderColor") {
        return p.borderColor;
    }
    if (key == "shadowColor") {
        return p.shadowColor;
    }
    if (key == "shadowOpacity") {
        return p.shadowOpacity;
    }
    if (key == "shadowOffset") {
        return p.shadowOffset;
    }
    if (key == "shadowRadius") {
        return p.shadowRadius;
    }
    if (key == "shadowPath") {
        // A missing path reads as an empty one, so that no value at all still means an unknown
        // key.
        return p.shadowPath ? std::optional<AnimationValue>(*p.shadowPath) : AnimationValue(Path {});
    }
    if (key == "path") {
        return p.path ? std::optional<AnimationValue>(*p.path) : AnimationValue(Path {});
    }
    if (key == "fillColor") {
        return p.fillColor;
    }
    if (key == "strokeColor") {
        return p.strokeColor;
    }
    if (key == "lineWidth") {
        return p.lineWidth;
    }
    if (key == "strokeStart") {
        return p.strokeStart;
    }
    if (key == "strokeEnd") {
        return p.strokeEnd;
    }
    return std::nullopt;
}

// Writes the property a key path names. It returns false and leaves p as it was when the key is
// unknown or the value holds another type than the property.
bool applyAnimationValue(LayerProperties& p, const std::string& key, const AnimationValue& v) {
    auto setDouble = [&](double& field) {
        if (auto d = as<double>(v)) {
            field = *d;
            return true;
        }
        return false;
    };
    auto setColor = [&](Color& field) {
        if (auto c = as<Color>(v)) {
            field = *c;
            return true;
        }
        return false;
    };
    auto setPath = [&](std::optional<Path>& field) {
        if (auto path = as<Path>(v)) {
            // An empty path is stored as no path, the reverse of how animationValue reads it.
            field = path->isEmpty() ? std::nullopt : std::optional<Path>(*path);
            return true;
        }
        return false;
    };
    if (key == "position") {
        if (auto q = as<Point>(v)) {
            p.position = *q;
            return true;
        }
        return false;
    }
    if (key == "position.x") {
        return setDouble(p.position.x);
    }
    if (key == "position.y") {
        return setDouble(p.position.y);
    }
    if (key == "bounds") {
        if (auto r = as<Rect>(v)) {
            p.bounds = *r;
            return true;
        }
        return false;
    }
    if (key == "bounds.size") {
        if (auto s = as<Size>(v)) {
            p.bounds.size = *s;
            return true;
        }
        return false;
    }
    if (key == "bounds.origin") {
        if (auto q = as<Point>(v)) {
            p.bounds.origin = *q;
            return true;
        }
        return false;
    }
    if (key == "anchorPoint") {
        if (auto q = as<Point>(v)) {
            p.anchorPoint = *q;
            return true;
        }
        return false;
    }
    if (key == "zPosition") {
        return setDouble(p.zPosition);
    }
    if (key == "transform") {
        if (auto t = as<AffineTransform>(v)) {
            p.transform = *t;
            return true;
        }
        return false;
    }
    if (key.rfind("transform.", 0) == 0) {
        auto d = as<double>(v);
        if (!d) {
            return false;
        }
        // Changes one part and puts the matrix together again, so the other parts survive. This
        // lets separate animations of rotation and translation combine on one layer.
        TransformParts parts = decompose(p.transform);
        if (key == "transform.scale") {
            parts.scaleX = parts.scaleY = *d;
        } else if (key == "transform.scale.x") {
            parts.scaleX = *d;
        } else if (key == "transform.scale.y") {
            parts.scaleY = *d;
        } else if (key == "transform.rotation" || key == "transform.rotation.z") {
            parts.rotation = *d;
        } else if (key == "transform.translation.x") {
            parts.translateX = *d;
        } else if (key == "transform.translation.y") {
            parts.translateY = *d;
        } else {
            return false;
        }
        p.transform = compose(parts);
        return true;
    }
    if (key == "opacity") {
        return setDouble(p.opacity);
    }
    if (key == "backgroundColor") {
        return setColor(p.backgroundColor);
    }
    if (key == "cornerRadius") {
        return setDouble(p.cornerRadius);
    }
    if (key == "borderWidth") {
        return setDouble(p.borderWidth);
    }
    if (key == "borderColor") {
        return setColor(p.borderColor);
    }
    if (key == "shadowColor") {
        return setColor(p.shadowColor);
    }
    if (key == "shadowOpacity") {
        return setDouble(p.shadowOpacity);
    }
    if (key == "shadowOffset") {
        if (auto s = as<Size>(v)) {
            p.shadowOffset = *s;
            return true;
        }
        return false;
    }
    if (key == "shadowRadius") {
        return setDouble(p.shadowRadius);
    }
    if (key == "shadowPath") {
        return setPath(p.shadowPath);
    }
    if (key == "path") {
        return setPath(p.path);
    }
    if (key == "fillColor") {
        return setColor(p.fillColor);
    }
    if (key == "strokeColor") {
        return setColor(p.strokeColor);
    }
    if (key == "lineWidth") {
        return setDouble(p.lineWidth);
    }
    if (key == "strokeStart") {
        return setDouble(p.strokeStart);
    }
    if (key == "strokeEnd") {
        return setDouble(p.strokeEnd);
    }
    return false;
}

// ---------------------------------------------------------------------------------------

std::shared_ptr<Layer> Layer::make() {
    return std::make_shared<Layer>();
}

Layer::Layer() = default;

Layer::~Layer() {
    for (auto& sub : m_sublayers) {
        // Someone else may still hold the sublayer, and its raw pointer would otherwise lead to
        // this destroyed layer.
        sub->m_superlayer = nullptr;
    }
    for (auto& running : m_running) {
        if (running->endTimer) {
            running->endTimer->invalidate();
        }
        // An animation that ended and stayed has already reported its stop.
        if (!running->ended) {
            reportStop(std::move(running->animation.onStop), false, true);
        }
    }
}

// Setters call this before they write, while the model still has the old value. It applies only to
// layers that belong to a view; setters that don't call it, such as those for corner radius,
// border and shadow, change the model without being recorded.
void Layer::willChangeAnimatable(const std::string& key) {
    if (m_view) {
        ViewAnimation::recordLayerChange(*this, key);
    }
}

void Layer::setBounds(const Rect& bounds) {
    willChangeAnimatable("bounds");
    m_model.bounds = bounds;
}

void Layer::setPosition(Point position) {
    willChangeAnimatable("position");
    m_model.position = position;
}

void Layer::setAnchorPoint(Point anchor) {
    m_model.anchorPoint = anchor;
}

void Layer::setZPosition(double z) {
    m_model.zPosition = z;
}

void Layer::setTransform(const AffineTransform& transform) {
    willChangeAnimatable("transform");
    m_model.transform = transform;
}

void Layer::setFrame(const Rect& frame) {
    // The frame is derived from position, bounds and transform; setting it keeps the
    // transform and places the untransformed bounds.
    Rect b = m_model.bounds;
    // Only the size is replaced, so the origin of the bounds, and with it any scrolled offset, is
    // kept.
    b.size = frame.size;
    // The inverse of frame() for an identity transform: frame (10, 20, 100, 40) with the anchor at
    // the middle gives position (60, 40).
    setPosition(
        { frame.x() + m_model.anchorPoint.x * frame.width(), frame.y() + m_model.anchorPoint.y * frame.height() });
    setBounds(b);
}

void Layer::setOpacity(double opacity) {
    willChangeAnimatable("opacity");
    m_model.opacity = opacity;
}

void Layer::setHidden(bool hidden) {
    m_model.hidden = hidden;
}

void Layer::setBackgroundColor(const Color& color) {
    willChangeAnimatable("backgroundColor");
    m_model.backgroundColor = color;
}

void Layer::setBackdropBlurRadius(double radius) {
    // The finite check is there for infinity, which max alone would let through.
    m_model.backdropBlurRadius = std::isfinite(radius) ? std::max(0.0, radius) : 0.0;
}

void Layer::setMasksToBounds(bool masks) {
    m_model.masksToBounds = masks;
}

void Layer::setCornerRadius(double radius) {
    m_model.cornerRadius = std::max(0.0, radius);
}

void Layer::setBorderWidth(double width) {
    m_model.borderWidth = std::max(0.0, width);
}

void Layer::setBorderColor(const Color& color) {
    m_model.borderColor = color;
}

void Layer::setShadowColor(const Color& color) {
    m_model.shadowColor = color;
}

void Layer::setShadowOpacity(double opacity) {
    m_model.shadowOpacity = std::clamp(opacity, 0.0, 1.0);
}

void Layer::setShadowOffset(Size offset) {
    m_model.shadowOffset = offset;
}

void Layer::setShadowRadius(double radius) {
    m_model.shadowRadius = std::max(0.0, radius);
}

void Layer::setShadowPath(std::optional<Path> path) {
    m_model.shadowPath = std::move(path);
}

void Layer::setContents(std::shared_ptr<const Image> image) {
    m_model.contents = std::move(image);
}

void Layer::setMask(std::shared_ptr<Layer> mask) {
    // A layer masking itself would keep itself alive, and the walks that descend into the mask
    // would not end.
    if (mask.get() == this) {
        return;
    }
    if (mask) {
        // A mask is held by m_mask and not by a sublayer list, so it leaves its old superlayer
        // first; that also ends its animations.
        mask->removeFromSuperlayer();
    }
    m_mask = std::move(mask);
}

// ---------------------------------------------------------------------------------------

void Layer::detachFromSuperlayer() {
    Layer* parent = m_superlayer;
    if (!parent) {
        return;
    }
    auto it = std::find_if(parent->m_sublayers.begin(), parent->m_sublayers.end(),
                           [&](const auto& l) { return l.get() == this; });
    // The list may hold the last reference to this layer. Moving it here keeps the object alive
    // until the function returns, since members are still used after the erase.
    std::shared_ptr<Layer> keep;
    if (it != parent->m_sublayers.end()) {
        keep = std::move(*it);
        parent->m_sublayers.erase(it);
    }
    m_superlayer = nullptr;
    endAnimationsInTree();
}

// The one place where a layer enters a sublayer list. Null, the layer itself and its ancestors are
// ignored without an error.
void Layer::insertAt(std::shared_ptr<Layer> layer, size_t index) {
    if (!layer || layer.get() == this) {
        return;
    }
    // A layer may not become its own ancestor.
    for (Layer* p = this; p; p = p->m_superlayer) {
        if (p == layer.get()) {
            return;
        }
    }
    if (layer->m_superlayer == this) {
        // Reordering among siblings keeps animations running.
        auto it = std::find(m_sublayers.begin(), m_sublayers.end(), layer);
        size_t from = static_cast<size_t>(it - m_sublayers.begin());
        m_sublayers.erase(it);
        // The index was counted with the layer still in the list. Moving A to index 2 in A, B, C
        // erases slot 0, so the index drops to 1 and the result is B, A, C, with A still just
        // before C.
        if (index > from) {
            --index;
        }
    } else {
        layer->detachFromSuperlayer();
    }
    // An index past the end appends.
    index = std::min(index, m_sublayers.size());
    // Set before the insertion, because the pointer is moved from there.
    layer->m_superlayer = this;
    m_sublayers.insert(m_sublayers.begin() + static_cast<std::ptrdiff_t>(index), std::move(layer));
}

void Layer::addSublayer(std::shared_ptr<Layer> layer) {
    insertAt(std::move(layer), m_sublayers.size());
}

void Layer::insertSublayer(std::shared_ptr<Layer> layer, size_t index) {
    insertAt(std::move(layer), index);
}

void Layer::insertSublayerBelow(std::shared_ptr<Layer> layer, const Layer* sibling) {
    auto it = std::find_if(m_sublayers.begin(), m_sublayers.end(), [&](const auto& l) { return l.get() == sibling; });
    if (it == m_sublayers.end()) {
        // An unknown or null sibling sends the layer to the start of the list; insertSublayerAbove
        // appends in that case.
        insertAt(std::move(layer), 0);
        return;
    }
    insertAt(std::move(layer), static_cast<size_t>(it - m_sublayers.begin()));
}

void Layer::insertSublayerAbove(std::shared_ptr<Layer> layer, const Layer* sibling) {
    auto it = std::find_if(m_sublayers.begin(), m_sublayers.end(), [&](const auto& l) { return l.get() == sibling; });
    if (it == m_sublayers.end()) {
        insertAt(std::move(layer), m_sublayers.size());
        return;
    }
    // Naming the layer as its own sibling leaves the order alone: the step past it is taken back
    // when insertAt erases it.
    insertAt(std::move(layer), static_cast<size_t>(it - m_sublayers.begin()) + 1);
}

void Layer::removeFromSuperlayer() {
    auto keep = weak_from_this().lock(); // the superlayer may hold the last reference
    detachFromSuperlayer();
}

void Layer::endAnimationsInTree() {
    removeAllAnimations();
    // Walks a copy, which keeps the sublayers alive and the loop valid even if the list changes.
    auto subs = m_sublayers;
    for (auto& sub : subs) {
        sub->endAnimationsInTree();
    }
    if (m_mask) {
        m_mask->endAnimationsInTree();
    }
}

// ---------------------------------------------------------------------------------------

void Layer::addAnimation(const LayerAnimation& animation, std::string key) {
    if (key.empty()) {
        // Animations without a key get a distinct one from the counter, so they run side by side
        // and don't replace each other.
        key = "animation-" + std::to_string(m_nextAnimationId);
    }
    // Taken before the old animation under this key is removed, so the new one starts from what is
    // on screen now. After the removal the layer would jump to its model value first.
    LayerProperties now = presentation();
    removeAnimation(key);

    auto running = std::make_unique<Running>();
    running->id = m_nextAnimationId++;
    running->key = key;
    running->animation = animation;
    // A positive begin time is an absolute media time, possibly in the future; otherwise the
    // animation starts now.
    running->start = animation.beginTime > 0 ? animation.beginTime : mediaTime();
    for (const auto& track : animation.tracks) {
        // A start value given by the track wins; otherwise the current one is frozen here and
        // later changes of the model do not move it.
        running->from.push_back(track.from ? track.from : animationValue(now, track.keyPath));
    }
    double total = animation.activeDuration();
    // An endless animation gets no timer and runs until it is removed.
    if (std::isfinite(total)) {
        // The timer holds the layer weakly, so a pending end does not keep a discarded layer
        // alive.
        std::weak_ptr<Layer> weak = weak_from_this();
        uint64_t id = running->id;
        running->endTimer = fnd::Timer::make(1, false, [weak, id](fnd::Timer&) {
            if (auto layer = weak.lock()) {
                layer->animationReachedEnd(id);
            }
        });
        // A nanosecond early, so that clock steps which add up to the end in decimal
        // (0.15 + 0.15) reach it despite binary rounding.
        running->endTimer->setFireDate(running->start + total - 1e-9);
        running->endTimer->schedule(fnd::RunLoop::main(), fnd::kCommonModes);
    }
    m_running.push_back(std::move(running));
}

// The entry leaves the list before its callback is called, because a callback may add or remove
// animations on this layer.
void Layer::stopRunning(size_t index, bool finished) {
    std::unique_ptr<Running> running = std::move(m_running[index]);
    m_running.erase(m_running.begin() + static_cast<std::ptrdiff_t>(index));
    if (running->endTimer) {
        running->endTimer->invalidate();
    }
    if (!running->ended) {
        // A natural end reports at once, a removal later from the main run loop. That lets callers
        // remove animations in the middle of their own changes.
        reportStop(std::move(running->animation.onStop), finished, !finished);
    }
}

void Layer::animationReachedEnd(uint64_t id) {
    auto it = std::find_if(m_running.begin(), m_running.end(), [&](const auto& r) { return r->id == id; });
    // The animation may have been removed before its timer fired.
    if (it == m_running.end() || (*it)->ended) {
        return;
    }
    if ((*it)->animation.removedOnCompletion) {
        stopRunning(static_cast<size_t>(it - m_running.begin()), true);
        return;
    }
    (*it)->ended = true;
    (*it)->endTimer.reset();
    // This comes last because the callback may change m_running and invalidate the iterator. The
    // ended flag is already set, so removing the animation from within the callback does not
    // report a second stop.
    reportStop(std::move((*it)->animation.onStop), true, false);
}

void Layer::removeAnimation(const std::string& key) {
    auto it = std::find_if(m_running.begin(), m_running.end(), [&](const auto& r) { return r->key == key; });
    if (it != m_running.end()) {
        stopRunning(static_cast<size_t>(it - m_running.begin()), false);
    }
}

void Layer::removeAllAnimations() {
    // Unfinished stops are reported later, so no callback can add to the list while it is being
    // emptied.
    while (!m_running.empty()) {
        stopRunning(m_running.size() - 1, false);
    }
}

std::vector<std::string> Layer::animationKeys() const {
    std::vector<std::string> keys;
    for (const auto& r : m_running) {
        keys.push_back(r->key);
    }
    return keys;
}

const LayerAnimation* Layer::animation(const std::string& key) const {
    for (const auto& r : m_running) {
        if (r->key == key) {
            // Points into the running entry: adding other animations does not move it, but it
            // dangles once this one is removed.
            return &r->animation;
        }
    }
    return nullptr;
}

std::optional<AnimationValue> Layer::value(const std::string& keyPath) const {
    // Reads the model, so a running animation does not show in the result.
    return animationValue(m_model, keyPath);
}

std::vector<Layer::RunningAnimation> Layer::runningAnimations() const {
    std::vector<RunningAnimation> out;
    for (const auto& r : m_running) {
        // An ended animation that stays is left out here, though animationKeys still lists it.
        if (r->ended) {
            continue;
        }
        RunningAnimation a;
        for (const auto& track : r->animation.tracks) {
            a.keyPaths.push_back(track.keyPath);
        }
        a.startTime = r->start;
        // Infinite for an endless animation.
        a.endTime = r->start + r->animation.activeDuration();
        out.push_back(std::move(a));
    }
    return out;
}

LayerProperties Layer::presentation() const {
    return m_running.empty() ? m_model : presentationAt(mediaTime());
}

LayerProperties Layer::presentationAt(double now) const {
    // Starts from the model and applies the animations in the order added, so the later one wins
    // where two write the same property.
    LayerProperties p = m_model;
    for (const auto& running : m_running) {
        const LayerAnimation& a = running->animation;
        const double local = now - running->start;
        const double total = a.activeDuration();
        const double duration = std::max(a.durationSeconds, 0.0);
        double progress;
        if (local < 0) {
            // Before its start an animation has no effect unless it fills backwards, which shows
            // its start value.
            if (!fillsBackwards(a.fillMode)) {
                continue;
            }
            progress = 0;
        } else if (local >= total || duration == 0) {
            // Past the end the model shows unless the animation fills forwards.
            if (!fillsForwards(a.fillMode)) {
                continue;
            }
            // An animation that reverses finishes where it began, so filling forwards holds the
            // start value.
            progress = a.autoreverses ? 0 : 1;
        } else {
            // A reversing cycle lasts two durations. With a duration of 0.3, local time 0.45 gives
            // f = 1.5, mirrored to 0.5 on the way back. The timing curve is applied after the
            // mirroring, so the return retraces the way out.
            const double cycle = duration * (a.autoreverses ? 2 : 1);
            double f = std::fmod(local, cycle) / duration;
            if (f > 1) {
                f = 2 - f;
            }
            progress = a.timing.progress(f, duration);
        }
        for (size_t i = 0; i < a.tracks.size(); ++i) {
            const auto& track = a.tracks[i];
            // A missing end value is looked up in the model on each call, so the animation heads
            // for the model's current value even if that changes on the way.
            std::optional<AnimationValue> to = track.to ? track.to : animationValue(m_model, track.keyPath);
            const auto& from = running->from[i];
            if (!from || !to) {
                continue;
            }
            // Writes into the partly animated copy, so a transform part is combined with what
            // earlier animations left there.
            applyAnimationValue(p, track.keyPath, interpolate(*from, *to, progress));
        }
    }
    return p;
}

std::string Layer::description() const {
    // Apart from the frame, which is always given, properties appear only when they differ from
    // the plain case, which keeps a dump of many layers short.
    std::string out = "frame " + toString(frame());
    const auto& m = m_model;
    if (m.opacity != 1) {
        out += fnd::stringFormat(" opacity %g", m.opacity);
    }
    if (m.hidden) {
        out += " hidden";
    }
    if (!m.transform.isIdentity()) {
        out += " transform " + describe(AnimationValue(m.transform));
    }
    if (!m.backgroundColor.isClear()) {
        out += " background " + m.backgroundColor.description();
    }
    if (m.cornerRadius > 0) {
        out += fnd::stringFormat(" cornerRadius %g", m.cornerRadius);
    }
    if (m.masksToBounds) {
        out += " clips";
    }
    if (m.backdropBlurRadius > 0) {
        out += fnd::stringFormat(" backdropBlur %g", m.backdropBlurRadius);
    }
    if (m.borderWidth > 0) {
        out += fnd::stringFormat(" border %g ", m.borderWidth) + m.borderColor.description();
    }
    if (m.shadowOpacity > 0) {
        out += fnd::stringFormat(" shadow %g ", m.shadowOpacity) + m.shadowColor.description() + " offset " +
               toString(m.shadowOffset) + fnd::stringFormat(" radius %g", m.shadowRadius);
        if (m.shadowPath) {
            out += " path(" + m.shadowPath->description() + ")";
        }
    }
    if (m.zPosition != 0) {
        out += fnd::stringFormat(" z %g", m.zPosition);
    }
    if (m.contents) {
        // An image without a source name still shows that the layer has contents.
        out += " contents " + (m.contents->sourceName().empty() ? std::string("(image)") : m.contents->sourceName());
    }
    if (m_mask) {
        // Descends into the mask but not into the sublayers.
        out += " mask[" + m_mask->description() + "]";
    }
    // Includes animations that have ended and stay, since they can still affect what is shown.
    for (const auto& r : m_running) {
        out += " animating[" + r->key + ": " + r->animation.description() + "]";
    }
    return out;
}

} // namespace ui
