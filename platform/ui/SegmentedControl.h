#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/AttributedString.h"
#include "platform/ui/Control.h"

namespace ui {

class Label;

// A row of equally wide segments with titles, drawn in the tint colour: a border, lines
// between the segments, and the selected segment filled. A tap on a segment other than
// the selected one selects it and sends ValueChanged; selecting in code sends nothing.
// Each title is a label inside the control, so the driver finds a segment by its text.
class SegmentedControl : public Control {
public:
    static constexpr int64_t kNoSegment = -1;

    // Sized to fit its titles.
    static std::shared_ptr<SegmentedControl> make(std::vector<std::string> items = {});
    explicit SegmentedControl(std::vector<std::string> items = {});

    int64_t numberOfSegments() const { return static_cast<int64_t>(m_titles.size()); }
    // Empty for a segment that does not exist.
    std::string titleForSegmentAtIndex(int64_t segment) const;
    void setTitle(std::string title, int64_t segment);
    // The index is clamped to 0...numberOfSegments.
    void insertSegmentWithTitle(std::string title, int64_t segment, bool animated);
    void removeSegmentAtIndex(int64_t segment, bool animated);
    void removeAllSegments();

    int64_t selectedSegmentIndex() const { return m_selected; }
    // kNoSegment or an index out of range selects nothing.
    void setSelectedSegmentIndex(int64_t segment);

    // Font and colour of the titles per state (normal, selected, highlighted). A font a
    // state leaves unset comes from the normal state, then the system font of 13 points;
    // an unset colour is the tint, and white for the selected segment (on the tint).
    void setTitleTextAttributes(const TextAttributes& attributes, ControlState state);
    TextAttributes titleTextAttributesForState(ControlState state) const;

    static constexpr double kHeight = 29;

    Size intrinsicContentSize() const override;
    Size sizeThatFits(Size size) const override;
    void layoutSubviews() override;
    void draw(DrawingContext& context) override;
    void tintColorDidChange() override;
    bool beginTracking(const Touch& touch, const Event& event) override;
    bool continueTracking(const Touch& touch, const Event& event) override;
    void endTracking(const Touch& touch, const Event& event) override;
    void cancelTracking(const Event& event) override;

protected:
    void stateDidChange() override;

private:
    int64_t segmentAt(Point point) const;
    Rect segmentRect(int64_t segment) const;
    void updateTitles();

    std::vector<std::string> m_titles;
    std::vector<std::shared_ptr<Label>> m_labels;
    std::map<ControlState, TextAttributes> m_attributes;
    int64_t m_selected { kNoSegment };
    int64_t m_pressed { kNoSegment }; // the segment under a tracked finger
};

} // namespace ui
