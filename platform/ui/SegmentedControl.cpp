/*
 * Keeps a row of segments as two parallel vectors, titles and labels, where the same index in both
 * means one segment. Changes to titles, selection, press or attributes go through updateTitles(),
 * which copies text, font and colour onto the labels; the labels in turn are measured for the
 * control's size. Layout, drawing and hit testing divide the bounds into the same equal widths, so
 * a finger meets the segment that is drawn there. Tracking moves m_pressed with the finger, and
 * the selection changes only when the touch ends.
 */
#include "platform/ui/SegmentedControl.h"

#include "platform/ui/Label.h"
#include "platform/ui/Touch.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

constexpr double kCornerRadius = 4;
constexpr double kBorderWidth = 1;
constexpr double kTitlePadding = 12; // on each side of the widest title
constexpr double kDefaultFontSize = 13;

} // namespace

std::shared_ptr<SegmentedControl> SegmentedControl::make(std::vector<std::string> items) {
    return std::make_shared<SegmentedControl>(std::move(items));
}

SegmentedControl::SegmentedControl(std::vector<std::string> items) {
    for (auto& title : items) {
        insertSegmentWithTitle(std::move(title), numberOfSegments(), false);
    }
    setFrame({ {}, intrinsicContentSize() });
}

std::string SegmentedControl::titleForSegmentAtIndex(int64_t segment) const {
    if (segment < 0 || segment >= numberOfSegments()) {
        return {};
    }
    return m_titles[static_cast<size_t>(segment)];
}

void SegmentedControl::setTitle(std::string title, int64_t segment) {
    if (segment < 0 || segment >= numberOfSegments()) {
        return;
    }
    m_titles[static_cast<size_t>(segment)] = std::move(title);
    // The label holds the old text until this runs, and the size invalidated next is measured from
    // the label.
    updateTitles();
    invalidateIntrinsicContentSize();
}

void SegmentedControl::insertSegmentWithTitle(std::string title, int64_t segment, bool) {
    // The count itself is allowed and appends: with three segments, 9 becomes 3 and -5 becomes 0.
    // The iterator arithmetic below relies on this range.
    segment = std::clamp<int64_t>(segment, 0, numberOfSegments());
    auto label = Label::make();
    label->setTextAlignment(TextAlignment::Center);
    m_titles.insert(m_titles.begin() + segment, std::move(title));
    m_labels.insert(m_labels.begin() + segment, label);
    addSubview(label);
    // Keeps the same title selected: with 1 selected, inserting at 0 or 1 moves it to 2, inserting
    // at 2 leaves it. kNoSegment is -1, below every clamped index, so it stays.
    if (m_selected >= segment) {
        ++m_selected;
    }
    updateTitles();
    invalidateIntrinsicContentSize();
    setNeedsLayout();
    setNeedsDisplay();
}

void SegmentedControl::removeSegmentAtIndex(int64_t segment, bool) {
    if (segment < 0 || segment >= numberOfSegments()) {
        return;
    }
    m_labels[static_cast<size_t>(segment)]->removeFromSuperview();
    m_labels.erase(m_labels.begin() + segment);
    m_titles.erase(m_titles.begin() + segment);
    // Removing the selected segment selects nothing rather than a neighbour; removing one before
    // it shifts the index, so 2 becomes 1 when segment 0 goes. No ValueChanged is sent.
    if (m_selected == segment) {
        m_selected = kNoSegment;
    } else if (m_selected > segment) {
        --m_selected;
    }
    updateTitles();
    invalidateIntrinsicContentSize();
    setNeedsLayout();
    setNeedsDisplay();
}

void SegmentedControl::removeAllSegments() {
    while (numberOfSegments() > 0) {
        removeSegmentAtIndex(numberOfSegments() - 1, false);
    }
}

void SegmentedControl::setSelectedSegmentIndex(int64_t segment) {
    if (segment < 0 || segment >= numberOfSegments()) {
        segment = kNoSegment;
    }
    if (segment == m_selected) {
        return;
    }
    m_selected = segment;
    updateTitles();
    setNeedsDisplay();
}

void SegmentedControl::setTitleTextAttributes(const TextAttributes& attributes, ControlState state) {
    m_attributes[state] = attributes;
    updateTitles();
    invalidateIntrinsicContentSize();
}

TextAttributes SegmentedControl::titleTextAttributesForState(ControlState state) const {
    auto it = m_attributes.find(state);
    return it == m_attributes.end() ? TextAttributes {} : it->second;
}

void SegmentedControl::updateTitles() {
    TextAttributes normal = titleTextAttributesForState(kControlStateNormal);
    for (size_t i = 0; i < m_labels.size(); ++i) {
        auto index = static_cast<int64_t>(i);
        // Selected wins over pressed, so a finger on the selected segment does not change its
        // title.
        ControlState state = index == m_selected  ? kControlStateSelected
                             : index == m_pressed ? kControlStateHighlighted
                                                  : kControlStateNormal;
        TextAttributes attributes = normal;
        attributes.merge(titleTextAttributesForState(state));
        Label& label = *m_labels[i];
        label.setText(m_titles[i]);
        label.setFont(attributes.font.value_or(Font::systemFont(kDefaultFontSize)));
        // The selected title sits on the tint: white unless the selected state says.
        Color color = state == kControlStateSelected
                          ? titleTextAttributesForState(state).foregroundColor.value_or(Color::whiteColor())
                          : attributes.foregroundColor.value_or(tintColor());
        // Scales the colour's own alpha, so 0.5 becomes 0.2 on a disabled control; draw() dims the
        // tint by the same factor.
        label.setTextColor(isEnabled() ? color : color.withAlpha(color.alpha * 0.4));
    }
}

// Every segment gets the width of the widest title plus padding: a widest title of 40 points in
// three segments gives (40 + 24) * 3 = 192. Without segments the width is 0.
Size SegmentedControl::intrinsicContentSize() const {
    double widest = 0;
    for (size_t i = 0; i < m_labels.size(); ++i) {
        widest = std::max(widest, m_labels[i]->sizeThatFits({}).width);
    }
    return { (widest + 2 * kTitlePadding) * static_cast<double>(m_labels.size()), kHeight };
}

Size SegmentedControl::sizeThatFits(Size) const {
    return intrinsicContentSize();
}

Rect SegmentedControl::segmentRect(int64_t segment) const {
    Rect b = bounds();
    double width = m_labels.empty() ? 0 : b.width() / static_cast<double>(m_labels.size());
    return { b.x() + width * static_cast<double>(segment), b.y(), width, b.height() };
}

// The inverse of segmentRect(): with three segments over 300 points, x = 250 gives floor(2.5) = 2.
int64_t SegmentedControl::segmentAt(Point point) const {
    if (m_labels.empty() || !bounds().contains(point)) {
        return kNoSegment;
    }
    double width = bounds().width() / static_cast<double>(m_labels.size());
    auto index = static_cast<int64_t>(std::floor((point.x - bounds().x()) / width));
    // Rounding in the division could yield an index equal to the count near the right edge.
    return std::clamp<int64_t>(index, 0, numberOfSegments() - 1);
}

void SegmentedControl::layoutSubviews() {
    Control::layoutSubviews();
    for (size_t i = 0; i < m_labels.size(); ++i) {
        m_labels[i]->setFrame(segmentRect(static_cast<int64_t>(i)).insetBy(2, 0));
    }
}

void SegmentedControl::draw(DrawingContext& context) {
    Rect b = bounds();
    Color tint = tintColor();
    if (!isEnabled()) {
        tint = tint.withAlpha(tint.alpha * 0.4);
    }
    // A stroke is centred on its path, so an inset of half the border width keeps the whole line
    // inside the bounds.
    Rect frame = b.insetBy(kBorderWidth / 2, kBorderWidth / 2);
    if (m_selected != kNoSegment || m_pressed != kNoSegment) {
        context.save();
        // Segment fills are plain rectangles; the clip rounds the outer corners of the first and
        // last.
        context.clip(Path::roundedRect(frame, kCornerRadius));
        if (m_pressed != kNoSegment && m_pressed != m_selected) {
            context.setFillColor(tint.withAlpha(tint.alpha * 0.1));
            context.fillRect(segmentRect(m_pressed));
        }
        if (m_selected != kNoSegment) {
            context.setFillColor(tint);
            context.fillRect(segmentRect(m_selected));
        }
        // The clip has to go before the border is stroked, or the outer half of the line would be
        // cut off.
        context.restore();
    }
    context.setStrokeColor(tint);
    context.setLineWidth(kBorderWidth);
    context.stroke(Path::roundedRect(frame, kCornerRadius));
    for (int64_t i = 1; i < numberOfSegments(); ++i) {
        double x = segmentRect(i).x();
        context.stroke(Path::line({ x, b.y() }, { x, b.maxY() }));
    }
}

void SegmentedControl::tintColorDidChange() {
    Control::tintColorDidChange();
    updateTitles();
}

void SegmentedControl::stateDidChange() {
    updateTitles();
    setNeedsDisplay();
}

bool SegmentedControl::beginTracking(const Touch& touch, const Event&) {
    m_pressed = segmentAt(touch.locationIn(this));
    updateTitles();
    setNeedsDisplay();
    return true;
}

bool SegmentedControl::continueTracking(const Touch& touch, const Event&) {
    int64_t pressed = segmentAt(touch.locationIn(this));
    if (pressed != m_pressed) {
        m_pressed = pressed;
        updateTitles();
        setNeedsDisplay();
    }
    return true;
}

void SegmentedControl::endTracking(const Touch& touch, const Event&) {
    int64_t segment = segmentAt(touch.locationIn(this));
    m_pressed = kNoSegment;
    // Lifting outside the control or on the selected segment sends nothing, but the highlight
    // still has to be removed.
    if (segment == kNoSegment || segment == m_selected) {
        updateTitles();
        setNeedsDisplay();
        return;
    }
    setSelectedSegmentIndex(segment);
    // Sent after the selection is stored, so a handler reading selectedSegmentIndex() gets the new
    // one.
    sendActionsForControlEvents(kControlEventValueChanged);
}

void SegmentedControl::cancelTracking(const Event&) {
    m_pressed = kNoSegment;
    updateTitles();
    setNeedsDisplay();
}

} // namespace ui
