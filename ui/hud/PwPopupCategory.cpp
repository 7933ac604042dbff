/*
 * Turns packed numbers into colours and colours into stretchable images, cuts text between
 * characters and spreads views evenly with spacer views. Both image makers end in pw_stretched(),
 * and the two public spacing functions share distribute(), which takes the axis as a parameter.
 */
#include "ui/hud/PwPopupCategory.h"

#include "platform/ui/ComposedCharacters.h"
#include "ui/layout/LayViewAdditions.h"

#include <cmath>

ui::Color pw_colorWithHex(uint64_t hex) {
    // Takes one byte and scales it to 0..1: shift 24 of 0xE76153FF gives 0xE7, which is 231 / 255,
    // about 0.906.
    auto component = [&](int shift) { return double((hex >> shift) & 0xFF) / 255.0; };
    return ui::Color::rgb(component(24), component(16), component(8), component(0));
}

std::shared_ptr<ui::Image> pw_imageWithColor(const ui::Color& color) {
    return pw_imageWithColor(color, { 4, 4 });
}

std::shared_ptr<ui::Image> pw_imageWithColor(const ui::Color& color, ui::Size size) {
    return pw_stretched(*ui::Image::withColor(color, size));
}

std::shared_ptr<ui::Image> pw_stretched(const ui::Image& image) {
    ui::Size size = image.size();
    // A 4-point side gives trunc(3) * 0.5 = 1.5 on each side, leaving a 1-point centre to stretch.
    double vertical = std::trunc(float(size.height - 1)) * 0.5;
    double horizontal = std::trunc(float(size.width - 1)) * 0.5;
    return image.resizable({ vertical, horizontal, vertical, horizontal });
}

std::string pw_truncateByCharLength(const std::string& text, size_t length) {
    size_t units = 0, bytes = 0;
    ui::enumerateComposedCharacterSequences(text, [&](const ui::ComposedCharacterSequence& sequence) {
        // Stops at the first sequence that would pass the limit, even if a shorter one follows.
        // With a limit of 3, "ab" and an emoji of two units make 4, so only "ab" is kept.
        if (units + sequence.utf16Length > length) {
            return false;
        }
        // The limit counts UTF-16 units but the string is cut in bytes, so both are tracked.
        units += sequence.utf16Length;
        bytes = sequence.byteOffset + sequence.byteLength;
        return true;
    });
    return text.substr(0, bytes);
}

namespace {

enum class Axis { Horizontal, Vertical };

void distribute(const std::shared_ptr<ui::View>& container, const std::vector<std::shared_ptr<ui::View>>& views,
                Axis axis) {
    if (!container || views.empty()) {
        return;
    }
    const bool horizontal = axis == Axis::Horizontal;
    std::vector<std::shared_ptr<ui::View>> spacers;
    // One spacer more than there are views, so that each view has one on either side.
    for (size_t i = 0; i <= views.size(); ++i) {
        auto spacer = ui::View::make();
        container->addSubview(spacer);
        // A square spacer needs only its size along the axis; the other side follows from it.
        lay_makeConstraints(spacer, [&](LayConstraintMaker& make) { make.width().equalTo(lay_height(spacer)); });
        spacers.push_back(spacer);
    }
    // The leading edge of a view along the axis, its trailing edge, and the attribute
    // that centres it across the axis.
    auto leading = [&](LayConstraintMaker& make) -> LayConstraint& { return horizontal ? make.left() : make.top(); };
    auto across = [&](LayConstraintMaker& make) -> LayConstraint& {
        return horizontal ? make.centerY() : make.centerX();
    };
    auto trailingOf = [&](const std::shared_ptr<ui::View>& v) { return horizontal ? lay_right(v) : lay_bottom(v); };
    auto acrossOf = [&](const std::shared_ptr<ui::View>& v) { return horizontal ? lay_centerY(v) : lay_centerX(v); };

    lay_makeConstraints(spacers[0], [&](LayConstraintMaker& make) {
        leading(make).equalTo(horizontal ? lay_left(container) : lay_top(container));
        across(make).equalTo(acrossOf(views[0]));
    });
    for (size_t i = 0; i < views.size(); ++i) {
        lay_makeConstraints(views[i], [&](LayConstraintMaker& make) { leading(make).equalTo(trailingOf(spacers[i])); });
        lay_makeConstraints(spacers[i + 1], [&](LayConstraintMaker& make) {
            leading(make).equalTo(trailingOf(views[i]));
            across(make).equalTo(acrossOf(views[i]));
            if (horizontal) {
                // Making each spacer as large as the first is what evens out the gaps. Two
                // 90-point views in a 300-point container leave 120 points for three spacers, 40
                // each.
                make.width().equalTo(lay_width(spacers[0]));
            } else {
                make.height().equalTo(lay_height(spacers[0]));
            }
        });
    }
    // Closes the chain at the container's far edge; without this the spacers' common size would be
    // left undetermined.
    lay_makeConstraints(spacers.back(), [&](LayConstraintMaker& make) {
        (horizontal ? make.right() : make.bottom()).equalTo(trailingOf(container));
    });
}

} // namespace

void pw_distributeSpacingHorizontallyWith(const std::shared_ptr<ui::View>& container,
                                          const std::vector<std::shared_ptr<ui::View>>& views) {
    distribute(container, views, Axis::Horizontal);
}

void pw_distributeSpacingVerticallyWith(const std::shared_ptr<ui::View>& container,
                                        const std::vector<std::shared_ptr<ui::View>>& views) {
    distribute(container, views, Axis::Vertical);
}
