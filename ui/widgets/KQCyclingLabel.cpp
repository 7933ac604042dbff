/*
 * Shows each new text by alternating two stacked labels: one is current, the other waits hidden
 * for the next change. setupWithEffect() builds the pair and must run before any text or style
 * call, because the rest of the class relies on two labels and a current one. setText() fills and
 * resets the waiting label, lets the pre-transition block set its starting look, then runs the
 * transition block, animated or at once, and finally hides the old label. Effect bits are turned
 * into those two blocks, which an owner may also supply directly.
 */
#include "ui/widgets/KQCyclingLabel.h"

#include <cmath>

#include "platform/ui/ViewAnimation.h"

namespace {

// Moves a label vertically so that its top is at `top`; x and size stay.
void setTop(ui::Label& label, double top) {
    // Works through the centre: for a top of 40 and a height of 20 the centre goes to y 50.
    ui::Point centre = label.center();
    centre.y = top + label.bounds().size.height / 2;
    label.setCenter(centre);
}

// The top that centres the label vertically in a height, to the nearest whole point
// (single precision, halves away from zero).
double centredTop(double height, const ui::Label& label) {
    // A view 45 high and a label 20 high give 12.5, so 13. The result is negative when the label
    // is taller than the height.
    return std::round(static_cast<float>((height - label.bounds().size.height) / 2));
}

} // namespace

std::shared_ptr<KQCyclingLabel> KQCyclingLabel::initWithFrame(ui::Rect frame) {
    return initWithFrame(frame, KQCyclingLabelTransitionEffectCrossFade);
}

// Setup is a separate step after make_shared because the effect blocks need a shared pointer to
// the view, which does not exist while its constructor runs.
std::shared_ptr<KQCyclingLabel> KQCyclingLabel::initWithFrame(ui::Rect frame, int32_t transitionType) {
    auto label = std::make_shared<KQCyclingLabel>(frame);
    label->setupWithEffect(transitionType, 0.3);
    return label;
}

KQCyclingLabel::KQCyclingLabel(ui::Rect frame) : View(frame) {}

// May be called again: the old pair is removed first. The new labels start with default styling,
// so fonts and colours have to be set after this call.
void KQCyclingLabel::setupWithEffect(int32_t effect, double duration) {
    for (auto& old : m_labels) {
        old->removeFromSuperview();
    }
    m_labels.clear();
    for (int i = 0; i < 2; ++i) {
        auto label = ui::Label::make(bounds());
        addSubview(label);
        label->setBackgroundColor(ui::Color::clear());
        label->setHidden(true);
        label->setNumberOfLines(0);
        m_labels.push_back(label);
    }
    m_currentLabelIndex = 0;
    m_currentLabel = m_labels[0];
    m_currentLabel->setHidden(false);
    setTransitionEffect(effect);
    m_transitionDuration = duration;
}

void KQCyclingLabel::setTransitionEffect(int32_t effect) {
    m_transitionEffect = effect;
    prepareTransitionBlocks();
}

// Effect 0 returns early and leaves whatever blocks are already set. Otherwise both blocks are
// replaced, so an owner's own blocks must be set after the effect. The bits are captured by value.
void KQCyclingLabel::prepareTransitionBlocks() {
    const int32_t bits = m_transitionEffect;
    if (bits == 0) {
        return;
    }
    std::weak_ptr<KQCyclingLabel> weak = std::static_pointer_cast<KQCyclingLabel>(sharedView());
    m_preTransitionBlock = [weak, bits](ui::Label& incoming) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // Read when the block runs, so a view resized since setup still scrolls by its present
        // height.
        const double height = self->bounds().size.height;
        if (bits & KQCyclingLabelTransitionEffectFadeIn) {
            incoming.setAlpha(0);
        }
        if (bits & KQCyclingLabelTransitionEffectScrollUp) {
            // Starts just below the bottom edge. If both scroll bits are set, the later ScrollDown
            // step wins here and in the transition block.
            setTop(incoming, height);
        }
        if (bits & KQCyclingLabelTransitionEffectScrollDown) {
            setTop(incoming, -incoming.bounds().size.height);
        }
        if (bits & KQCyclingLabelTransitionEffectZoomIn) {
            incoming.setTransform(ui::AffineTransform::scale(0.5, 0.5));
        }
    };
    // Sets only end values; the movement comes from running this block inside an animation.
    m_transitionBlock = [weak, bits](ui::Label& outgoing, ui::Label& incoming) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        const double height = self->bounds().size.height;
        if (bits & KQCyclingLabelTransitionEffectFadeIn) {
            incoming.setAlpha(1);
        }
        if (bits & KQCyclingLabelTransitionEffectFadeOut) {
            outgoing.setAlpha(0);
        }
        if (bits & KQCyclingLabelTransitionEffectZoomIn) {
            incoming.setTransform(ui::AffineTransform::identity());
        }
        if (bits & KQCyclingLabelTransitionEffectScrollUp) {
            setTop(outgoing, -outgoing.bounds().size.height);
            // Gives 0 when the incoming label is as tall as the view.
            setTop(incoming, centredTop(height, incoming));
        }
        if (bits & KQCyclingLabelTransitionEffectScrollDown) {
            setTop(outgoing, height);
            setTop(incoming, centredTop(height, incoming));
        }
        if (bits & KQCyclingLabelTransitionEffectZoomOut) {
            outgoing.setTransform(ui::AffineTransform::scale(1.5, 1.5));
        }
    };
}

// Undoes what an earlier exit left behind, such as alpha 0, a scale of 1.5 or a position outside
// the view. The transform is cleared before the frame is set.
void KQCyclingLabel::resetLabel(ui::Label& label) const {
    label.setAlpha(1);
    label.setTransform(ui::AffineTransform::identity());
    label.setFrame(bounds());
}

void KQCyclingLabel::setText(const std::string& text, bool animated) {
    const size_t next = nextLabelIndex();
    std::shared_ptr<ui::Label> incoming = m_labels[next];
    std::shared_ptr<ui::Label> outgoing = m_currentLabel;
    incoming->setText(text);
    resetLabel(*incoming);
    // Switched before the animation starts, so text() and the other getters answer for the new
    // label at once.
    m_currentLabel = incoming;
    m_currentLabelIndex = next;
    if (m_preTransitionBlock) {
        m_preTransitionBlock(*incoming);
    } else {
        // Without a pre-transition block the fallback is a plain cross-fade, matched by the
        // fallback in the change step.
        incoming->setAlpha(0);
    }
    // Shown only after its starting look is set, so it does not flash in its final place.
    incoming->setHidden(false);
    // The blocks are copied: an owner's block may replace itself while it runs.
    auto change = [transition = m_transitionBlock, outgoing, incoming] {
        if (transition) {
            transition(*outgoing, *incoming);
        } else {
            outgoing->setAlpha(0);
            incoming->setAlpha(1);
        }
    };
    // The shared pointer keeps the label alive until the animation ends. An animation reported as
    // unfinished leaves the label visible.
    auto end = [outgoing](bool finished) {
        if (finished) {
            outgoing->setHidden(true);
        }
    };
    if (animated) {
        ui::ViewAnimation::animate(m_transitionDuration, change, end);
    } else {
        change();
        end(true);
    }
}

// Reaches the hidden label too; otherwise the next text change would bring back the old style.
template <class Apply>
void KQCyclingLabel::applyToLabels(Apply apply) {
    for (auto& label : m_labels) {
        apply(*label);
    }
}

void KQCyclingLabel::setFont(const ui::Font& font) {
    applyToLabels([&](ui::Label& label) { label.setFont(font); });
    // The minimum is stored as a share of the font size, so a new font needs a new share: a
    // minimum of 10 is 0.5 at size 20 but 0.25 at size 40.
    setMinimumFontSize(m_minimumFontSize);
}
void KQCyclingLabel::setTextColor(const ui::Color& color) {
    applyToLabels([&](ui::Label& label) { label.setTextColor(color); });
}
void KQCyclingLabel::setShadowColor(const std::optional<ui::Color>& color) {
    applyToLabels([&](ui::Label& label) { label.setShadowColor(color); });
}
void KQCyclingLabel::setShadowOffset(ui::Size offset) {
    applyToLabels([&](ui::Label& label) { label.setShadowOffset(offset); });
}
void KQCyclingLabel::setTextAlignment(ui::TextAlignment alignment) {
    applyToLabels([&](ui::Label& label) { label.setTextAlignment(alignment); });
}
void KQCyclingLabel::setLineBreakMode(ui::LineBreakMode mode) {
    applyToLabels([&](ui::Label& label) { label.setLineBreakMode(mode); });
}
void KQCyclingLabel::setNumberOfLines(int lines) {
    applyToLabels([&](ui::Label& label) { label.setNumberOfLines(lines); });
}
void KQCyclingLabel::setAdjustsFontSizeToFitWidth(bool adjusts) {
    applyToLabels([&](ui::Label& label) { label.setAdjustsFontSizeToFitWidth(adjusts); });
}
void KQCyclingLabel::setMinimumFontSize(double size) {
    m_minimumFontSize = size;
    applyToLabels([&](ui::Label& label) {
        double fontSize = label.font().pointSize;
        // A minimum above the font size is capped at 1, which allows no shrinking. A zero or
        // negative size on either side gives 0 and avoids the division.
        label.setMinimumScaleFactor(fontSize > 0 && size > 0 ? std::min(1.0, size / fontSize) : 0);
    });
}
