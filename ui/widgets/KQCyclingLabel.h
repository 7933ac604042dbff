#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Label.h"

// Effect bits of a cycling label's transition; 0 means the owner's own blocks.
enum : int32_t {
    KQCyclingLabelTransitionEffectFadeIn = 1,
    KQCyclingLabelTransitionEffectFadeOut = 2,
    KQCyclingLabelTransitionEffectZoomIn = 4,
    KQCyclingLabelTransitionEffectZoomOut = 8,
    KQCyclingLabelTransitionEffectScrollUp = 16,
    KQCyclingLabelTransitionEffectScrollDown = 32,
    KQCyclingLabelTransitionEffectCrossFade = 3,
};

using KQCyclingLabelPreTransitionBlock = std::function<void(ui::Label& labelToEnter)>;
using KQCyclingLabelTransitionBlock = std::function<void(ui::Label& labelToExit, ui::Label& labelToEnter)>;

// A label that changes its text with an animated transition between two stacked inner
// labels: the new text goes into the hidden one, the two are animated against each other,
// then the old one is hidden.
//
// Design notes:
//  1. The labels alternate: each change makes the other label the current one.
//  2. The blocks built from effect bits hold the cycling label weakly (it owns them).
//  3. The label properties are forwarded: setters reach both inner labels, getters read
//     the current one.
class KQCyclingLabel : public ui::View {
public:
    static std::shared_ptr<KQCyclingLabel> initWithFrame(ui::Rect frame);
    static std::shared_ptr<KQCyclingLabel> initWithFrame(ui::Rect frame, int32_t transitionType);
    explicit KQCyclingLabel(ui::Rect frame);

    void setupWithEffect(int32_t effect, double duration);

    void setText(const std::string& text) { setText(text, true); }
    void setText(const std::string& text, bool animated);
    const std::string& text() const { return m_currentLabel->text(); }

    int32_t transitionEffect() const { return m_transitionEffect; }
    void setTransitionEffect(int32_t effect);
    const KQCyclingLabelPreTransitionBlock& preTransitionBlock() const { return m_preTransitionBlock; }
    void setPreTransitionBlock(KQCyclingLabelPreTransitionBlock block) { m_preTransitionBlock = std::move(block); }
    const KQCyclingLabelTransitionBlock& transitionBlock() const { return m_transitionBlock; }
    void setTransitionBlock(KQCyclingLabelTransitionBlock block) { m_transitionBlock = std::move(block); }
    double transitionDuration() const { return m_transitionDuration; }
    void setTransitionDuration(double seconds) { m_transitionDuration = seconds; }
    const std::vector<std::shared_ptr<ui::Label>>& labels() const { return m_labels; }
    const std::shared_ptr<ui::Label>& currentLabel() const { return m_currentLabel; }

    size_t nextLabelIndex() const { return (m_currentLabelIndex + 1) % m_labels.size(); }
    // Alpha 1, no transform, the cycling label's bounds as frame.
    void resetLabel(ui::Label& label) const;

    // Forwarded label properties.
    const ui::Font& font() const { return m_currentLabel->font(); }
    void setFont(const ui::Font& font);
    const ui::Color& textColor() const { return m_currentLabel->textColor(); }
    void setTextColor(const ui::Color& color);
    const std::optional<ui::Color>& shadowColor() const { return m_currentLabel->shadowColor(); }
    void setShadowColor(const std::optional<ui::Color>& color);
    ui::Size shadowOffset() const { return m_currentLabel->shadowOffset(); }
    void setShadowOffset(ui::Size offset);
    ui::TextAlignment textAlignment() const { return m_currentLabel->textAlignment(); }
    void setTextAlignment(ui::TextAlignment alignment);
    ui::LineBreakMode lineBreakMode() const { return m_currentLabel->lineBreakMode(); }
    void setLineBreakMode(ui::LineBreakMode mode);
    int numberOfLines() const { return m_currentLabel->numberOfLines(); }
    void setNumberOfLines(int lines);
    bool adjustsFontSizeToFitWidth() const { return m_currentLabel->adjustsFontSizeToFitWidth(); }
    void setAdjustsFontSizeToFitWidth(bool adjusts);
    // The toolkit's labels shrink by a scale factor: the smallest size is kept here and
    // given to the inner labels as the share of their font size.
    double minimumFontSize() const { return m_minimumFontSize; }
    void setMinimumFontSize(double size);
    // Where shrunk text sits (0 baselines aligned, 1 centres, 2 none); the inner labels
    // centre their single line either way, so this is stored for the owner.
    int baselineAdjustment() const { return m_baselineAdjustment; }
    void setBaselineAdjustment(int adjustment) { m_baselineAdjustment = adjustment; }

private:
    void prepareTransitionBlocks();
    template <class Apply>
    void applyToLabels(Apply apply);

    std::vector<std::shared_ptr<ui::Label>> m_labels;
    std::shared_ptr<ui::Label> m_currentLabel;
    KQCyclingLabelPreTransitionBlock m_preTransitionBlock;
    KQCyclingLabelTransitionBlock m_transitionBlock;
    uint64_t m_currentLabelIndex { 0 };
    double m_transitionDuration { 0.3 };
    double m_minimumFontSize { 0 };
    int32_t m_transitionEffect { 0 };
    int m_baselineAdjustment { 0 };
};
