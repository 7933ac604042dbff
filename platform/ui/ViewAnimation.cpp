#include "platform/ui/ViewAnimation.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Layer.h"

#include <memory>
#include <optional>
#include <vector>

namespace ui {

namespace {

// The media time of this turn of the main run loop. A phone commits the animations of one
// turn together, at one time, and a block that begins from the current state sees what
// was on screen then: so a handler that ends one animation and starts another (the focus
// moving from one field to the next: the form falls, then rises) shows no frame of the
// first, however long the turn takes. Taken at the first animation of a turn and let go
// by a task the loop runs next; a virtual clock moves only between turns anyway.
double turnTime() {
    static std::optional<double> s_time;
    fnd::RunLoop& loop = fnd::RunLoop::main();
    if (loop.isVirtual() || loop.isClosed() || !loop.isCurrent()) {
        return mediaTime();
    }
    if (!s_time) {
        s_time = mediaTime();
        loop.post([] { s_time.reset(); });
    }
    return *s_time;
}

struct Change {
    std::weak_ptr<Layer> layer;
    std::string keyPath;
    AnimationValue oldModel;
    std::optional<AnimationValue> onScreen; // the presentation value when first changed
};

// One open animation block (or begin/commit pair, or a no-animation scope).
struct Block {
    bool animated { true };
    double duration { 0.2 };
    double delay { 0 };
    TimingFunction timing { TimingFunction::easeInOut() };
    bool fromCurrentState { false };
    std::string name;
    std::any context;
    ViewAnimation::Completion completion;
    std::function<void(const std::string&, const std::any&, bool)> didStop;
    std::vector<Change> changes;
};

// Counts the animations of one closed block and reports their end once.
struct Tracker {
    int pending { 0 };
    bool allFinished { true };
    ViewAnimation::Completion completion;
    std::function<void(const std::string&, const std::any&, bool)> didStop;
    std::string name;
    std::any context;

    void finish() {
        if (completion) {
            auto c = std::move(completion);
            c(allFinished);
        }
        if (didStop) {
            auto d = std::move(didStop);
            d(name, context, allFinished);
        }
    }
};

std::vector<Block>& blocks() {
    static std::vector<Block> s_blocks;
    return s_blocks;
}

std::vector<bool>& transactions() {
    static std::vector<bool> s_transactions; // disableActions per open transaction
    return s_transactions;
}

bool s_enabled = true;

void closeBlock(Block block) {
    auto tracker = std::make_shared<Tracker>();
    tracker->completion = std::move(block.completion);
    tracker->didStop = std::move(block.didStop);
    tracker->name = std::move(block.name);
    tracker->context = std::move(block.context);

    const bool animate = block.animated && s_enabled && (block.duration > 0 || block.delay > 0);
    std::vector<std::pair<std::shared_ptr<Layer>, LayerAnimation>> toAdd;
    if (animate) {
        const double now = turnTime();
        for (auto& change : block.changes) {
            auto layer = change.layer.lock();
            if (!layer) {
                continue;
            }
            LayerAnimation a;
            a.tracks.push_back({ change.keyPath,
                                 block.fromCurrentState && change.onScreen ? *change.onScreen : change.oldModel,
                                 std::nullopt });
            a.durationSeconds = std::max(block.duration, 0.0);
            a.timing = block.timing;
            a.beginTime = now + block.delay;
            if (block.delay > 0) {
                a.fillMode = LayerAnimation::FillMode::Backwards;
            }
            a.onStop = [tracker](bool finished) {
                tracker->allFinished = tracker->allFinished && finished;
                if (--tracker->pending == 0) {
                    tracker->finish();
                }
            };
            toAdd.emplace_back(std::move(layer), std::move(a));
        }
    }
    if (toAdd.empty()) {
        if (tracker->completion || tracker->didStop) {
            fnd::RunLoop::main().post([tracker] { tracker->finish(); });
        }
        return;
    }
    tracker->pending = static_cast<int>(toAdd.size());
    for (auto& [layer, animation] : toAdd) {
        layer->addAnimation(animation, animation.tracks.front().keyPath);
    }
}

void runBlock(Block block, const std::function<void()>& animations) {
    blocks().push_back(std::move(block));
    if (animations) {
        animations();
    }
    Block done = std::move(blocks().back());
    blocks().pop_back();
    closeBlock(std::move(done));
}

TimingFunction timingForOptions(AnimationOptions options) {
    return timingForCurve(static_cast<AnimationCurve>((options >> 16) & 0xF));
}

} // namespace

TimingFunction timingForCurve(AnimationCurve curve) {
    switch (curve) {
    case AnimationCurve::EaseIn:
        return TimingFunction::easeIn();
    case AnimationCurve::EaseOut:
        return TimingFunction::easeOut();
    case AnimationCurve::Linear:
        return TimingFunction::linear();
    case AnimationCurve::EaseInOut:
        break;
    }
    return TimingFunction::easeInOut();
}

void ViewAnimation::animate(double durationSeconds, std::function<void()> animations, Completion completion) {
    animate(durationSeconds, 0, 0, std::move(animations), std::move(completion));
}

void ViewAnimation::animate(double durationSeconds, double delaySeconds, AnimationOptions options,
                            std::function<void()> animations, Completion completion) {
    Block b;
    b.duration = durationSeconds;
    b.delay = delaySeconds;
    b.timing = timingForOptions(options);
    b.fromCurrentState = (options & kAnimationBeginFromCurrentState) != 0;
    b.completion = std::move(completion);
    runBlock(std::move(b), animations);
}

void ViewAnimation::animateWithSpring(double durationSeconds, double delaySeconds, double dampingRatio,
                                      double initialVelocity, AnimationOptions options,
                                      std::function<void()> animations, Completion completion) {
    Block b;
    b.duration = durationSeconds;
    b.delay = delaySeconds;
    b.timing = TimingFunction::spring(dampingRatio, initialVelocity);
    b.fromCurrentState = (options & kAnimationBeginFromCurrentState) != 0;
    b.completion = std::move(completion);
    runBlock(std::move(b), animations);
}

void ViewAnimation::performWithoutAnimation(const std::function<void()>& changes) {
    Block b;
    b.animated = false;
    blocks().push_back(std::move(b));
    if (changes) {
        changes();
    }
    blocks().pop_back(); // nothing to animate, nothing to report
}

void ViewAnimation::beginAnimations(std::string name, std::any context) {
    Block b;
    b.name = std::move(name);
    b.context = std::move(context);
    blocks().push_back(std::move(b));
}

void ViewAnimation::setAnimationDuration(double seconds) {
    if (!blocks().empty()) {
        blocks().back().duration = seconds;
    }
}

void ViewAnimation::setAnimationDelay(double seconds) {
    if (!blocks().empty()) {
        blocks().back().delay = seconds;
    }
}

void ViewAnimation::setAnimationCurve(AnimationCurve curve) {
    if (!blocks().empty()) {
        blocks().back().timing = timingForCurve(curve);
    }
}

void ViewAnimation::setAnimationBeginsFromCurrentState(bool fromCurrentState) {
    if (!blocks().empty()) {
        blocks().back().fromCurrentState = fromCurrentState;
    }
}

void ViewAnimation::setAnimationDidStop(
    std::function<void(const std::string& name, const std::any& context, bool finished)> didStop) {
    if (!blocks().empty()) {
        blocks().back().didStop = std::move(didStop);
    }
}

void ViewAnimation::commitAnimations() {
    // Only a begin/commit pair may be closed here: an animation block open further out
    // (commit called from inside a block without a begin) is left alone.
    if (blocks().empty() || !blocks().back().animated) {
        return;
    }
    Block done = std::move(blocks().back());
    blocks().pop_back();
    closeBlock(std::move(done));
}

void ViewAnimation::setAnimationsEnabled(bool enabled) {
    s_enabled = enabled;
}

bool ViewAnimation::areAnimationsEnabled() {
    return s_enabled;
}

bool ViewAnimation::isDeclaring() {
    return !blocks().empty() && blocks().back().animated;
}

void ViewAnimation::recordLayerChange(Layer& layer, const std::string& keyPath) {
    if (blocks().empty() || !blocks().back().animated || !s_enabled || Transaction::disableActions()) {
        return;
    }
    Block& block = blocks().back();
    for (const auto& change : block.changes) {
        if (change.keyPath == keyPath && change.layer.lock().get() == &layer) {
            return; // the first change keeps its starting values
        }
    }
    auto oldModel = layer.value(keyPath);
    if (!oldModel) {
        return;
    }
    Change c;
    c.layer = layer.weak_from_this();
    c.keyPath = keyPath;
    c.oldModel = *oldModel;
    c.onScreen = layer.hasAnimations() ? animationValue(layer.presentationAt(turnTime()), keyPath) : oldModel;
    block.changes.push_back(std::move(c));
}

// ---------------------------------------------------------------------------------------

void Transaction::begin() {
    transactions().push_back(disableActions());
}

void Transaction::commit() {
    if (!transactions().empty()) {
        transactions().pop_back();
    }
}

void Transaction::setDisableActions(bool disable) {
    if (!transactions().empty()) {
        transactions().back() = disable;
    }
}

bool Transaction::disableActions() {
    return !transactions().empty() && transactions().back();
}

} // namespace ui
