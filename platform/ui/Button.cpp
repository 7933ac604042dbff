/*
 * Keeps titles, colours and images per control state and shows those of the current state through
 * a label and an image view. The setters change a map and then call updateContent(), which
 * resolves the values for state() and pushes them into the subviews; state and tint changes take
 * the same path. Layout and measuring read the subviews and not the maps, so updateContent() has
 * to run after every change. The background image has no view of its own and is drawn in draw().
 */
#include "platform/ui/Button.h"

#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

#include <cmath>

namespace ui {

std::shared_ptr<Button> Button::make(ButtonType type, Rect frame) {
    return std::make_shared<Button>(type, frame);
}

Button::Button(ButtonType type, Rect frame) : Control(frame), m_type(type) {}

// States are matched as a whole: a value set for highlighted is not found for highlighted and
// disabled together, which goes straight to the normal state's value. The result is empty when
// that is missing too.
template <class T>
std::optional<T> Button::lookup(const std::map<ControlState, T>& values, ControlState state) {
    if (auto it = values.find(state); it != values.end()) {
        return it->second;
    }
    if (auto it = values.find(kControlStateNormal); it != values.end()) {
        return it->second;
    }
    return std::nullopt;
}

Label& Button::titleLabel() {
    // The member is set before updateContent() runs, so the new label receives the current title
    // at once. updateContent() never creates views, so the two cannot recurse.
    if (!m_titleLabel) {
        m_titleLabel = Label::make();
        m_titleLabel->setFont(Font::systemFont(15));
        m_titleLabel->setTextAlignment(TextAlignment::Center);
        m_titleLabel->setLineBreakMode(LineBreakMode::TruncateMiddle);
        addSubview(m_titleLabel);
        updateContent();
    }
    return *m_titleLabel;
}

ImageView& Button::imageView() {
    if (!m_imageView) {
        m_imageView = ImageView::make();
        m_imageView->setContentMode(ContentMode::Center);
        // Index 0 puts the image beneath the title, whichever of the two was made first.
        insertSubview(m_imageView, 0);
        updateContent();
    }
    return *m_imageView;
}

// No value removes the state's entry, so it falls back to the normal title. An empty string is
// stored as a value of its own and hides the label in that state.
void Button::setTitle(std::optional<std::string> title, ControlState state) {
    if (title) {
        m_titles[state] = std::move(*title);
    } else {
        m_titles.erase(state);
    }
    // Makes sure the label exists, since updateContent() skips a missing one.
    titleLabel();
    updateContent();
}

std::optional<std::string> Button::titleForState(ControlState state) const {
    return lookup(m_titles, state);
}

void Button::setAttributedTitle(std::optional<AttributedString> title, ControlState state) {
    if (title) {
        m_attributedTitles[state] = std::move(*title);
    } else {
        m_attributedTitles.erase(state);
    }
    titleLabel();
    updateContent();
}

std::optional<AttributedString> Button::attributedTitleForState(ControlState state) const {
    return lookup(m_attributedTitles, state);
}

void Button::setTitleColor(std::optional<Color> color, ControlState state) {
    if (color) {
        m_titleColors[state] = *color;
    } else {
        m_titleColors.erase(state);
    }
    updateContent();
}

// A colour set for exactly this state wins. Otherwise a system button derives one from its state,
// and a custom button takes the normal colour or white.
Color Button::titleColorForState(ControlState state) const {
    if (auto it = m_titleColors.find(state); it != m_titleColors.end()) {
        return it->second;
    }
    if (m_type == ButtonType::System) {
        Color tint = tintColor();
        // Tested before highlighted, so a button in both states is grey. The grey applies even
        // when a normal colour is set.
        if (state & kControlStateDisabled) {
            return Color::white(0.55, 1);
        }
        if (state & kControlStateHighlighted) {
            auto normal = m_titleColors.find(kControlStateNormal);
            Color base = normal != m_titleColors.end() ? normal->second : tint;
            // Scales the colour's own alpha, so a translucent one dims in proportion: 1 becomes
            // 0.2 and 0.5 becomes 0.1.
            return base.withAlpha(base.alpha * 0.2);
        }
        auto normal = m_titleColors.find(kControlStateNormal);
        return normal != m_titleColors.end() ? normal->second : tint;
    }
    auto normal = m_titleColors.find(kControlStateNormal);
    return normal != m_titleColors.end() ? normal->second : Color::whiteColor();
}

void Button::setImage(std::shared_ptr<const Image> image, ControlState state) {
    // A null image erases the entry instead of being stored, so it uncovers the normal state's
    // image and does not blank this state.
    if (image) {
        m_images[state] = std::move(image);
    } else {
        m_images.erase(state);
    }
    imageView();
    updateContent();
}

std::shared_ptr<const Image> Button::imageForState(ControlState state) const {
    return lookup(m_images, state).value_or(nullptr);
}

void Button::setBackgroundImage(std::shared_ptr<const Image> image, ControlState state) {
    if (image) {
        m_backgrounds[state] = std::move(image);
    } else {
        m_backgrounds.erase(state);
    }
    updateContent();
}

std::shared_ptr<const Image> Button::backgroundImageForState(ControlState state) const {
    return lookup(m_backgrounds, state).value_or(nullptr);
}

std::string Button::currentTitle() const {
    if (auto attributed = attributedTitleForState(state())) {
        return attributed->string();
    }
    return titleForState(state()).value_or(std::string());
}

void Button::stateDidChange() {
    updateContent();
}

void Button::tintColorDidChange() {
    Control::tintColorDidChange();
    updateContent();
}

// Brings the subviews in line with the current state. Views not made yet are left alone, so a
// button without an image never gets an image view from here.
void Button::updateContent() {
    ControlState s = state();
    if (m_titleLabel) {
        // The attributed lookup includes its fallback to normal, so an attributed normal title
        // beats a plain title set for this very state. currentTitle() follows the same order.
        if (auto attributed = attributedTitleForState(s)) {
            m_titleLabel->setAttributedText(*attributed);
        } else {
            m_titleLabel->setText(titleForState(s).value_or(std::string()));
        }
        m_titleLabel->setTextColor(titleColorForState(s));
        m_titleLabel->setHidden(m_titleLabel->text().empty());
    }
    if (m_imageView) {
        m_imageView->setImage(imageForState(s));
        m_imageView->setHidden(!m_imageView->image());
    }
    // New content can alter the button's natural size, the places of the subviews and the
    // background, so all three are invalidated.
    invalidateIntrinsicContentSize();
    setNeedsLayout();
    setNeedsDisplay();
}

// Title and image stand side by side, so widths add up and the larger height counts: a 20 by 20
// image and a 50 by 18 title need 70 by 20. Missing or empty parts count as zero.
Size Button::contentSize() const {
    Size image = m_imageView && m_imageView->image() ? m_imageView->image()->size() : Size {};
    Size title = m_titleLabel && !m_titleLabel->text().empty() ? m_titleLabel->sizeThatFits({}) : Size {};
    return { image.width + title.width, std::max(image.height, title.height) };
}

void Button::layoutSubviews() {
    Control::layoutSubviews();
    Rect b = bounds();
    Size image = m_imageView && m_imageView->image() ? m_imageView->image()->size() : Size {};
    Size title = m_titleLabel && !m_titleLabel->text().empty() ? m_titleLabel->sizeThatFits({}) : Size {};
    // The title gives way when both do not fit.
    title.width = std::max(0.0, std::min(title.width, b.width() - image.width));
    // With bounds 100 wide, an image of 30 and a title of 90, the title shrinks to 70 and x is 0.
    // An image of 120 leaves the title no width and starts at -10, overhanging both sides equally.
    title.height = std::min(title.height, b.height());
    double x = b.x() + (b.width() - image.width - title.width) / 2;
    if (m_imageView) {
        m_imageView->setFrame({ x, b.y() + (b.height() - image.height) / 2, image.width, image.height });
    }
    if (m_titleLabel) {
        m_titleLabel->setFrame({ x + image.width, b.y() + (b.height() - title.height) / 2, title.width, title.height });
    }
}

// The background may enlarge the button but never shrinks it below its content, and a system
// button is at least 30 high. Rounding up keeps a fractional text width from being cut.
Size Button::intrinsicContentSize() const {
    Size content = contentSize();
    if (auto background = currentBackgroundImage()) {
        Size bg = background->size();
        content.width = std::max(content.width, bg.width);
        content.height = std::max(content.height, bg.height);
    }
    if (m_type == ButtonType::System) {
        content.height = std::max(content.height, 30.0);
    }
    return { std::ceil(content.width), std::ceil(content.height) };
}

// The offered size is ignored; the button asks for its natural size whatever the space.
Size Button::sizeThatFits(Size) const {
    return intrinsicContentSize();
}

void Button::draw(DrawingContext& context) {
    if (auto background = currentBackgroundImage()) {
        context.drawImage(background, bounds());
    }
}

} // namespace ui
