#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/AttributedString.h"
#include "platform/ui/Control.h"

namespace ui {

class Image;
class ImageView;
class Label;

// Button types (the platform's numbering); only these two are used.
enum class ButtonType { Custom = 0, System = 1 };

// A control showing a title and an image side by side, centred, over a background image
// that fills it. Title, title colour, image and background image are set per control
// state; a state without its own value uses the normal state's. A system button draws
// its title in the tint colour and dims it while highlighted; a custom button's title is
// white unless set.
class Button : public Control {
public:
    static std::shared_ptr<Button> make(ButtonType type = ButtonType::Custom, Rect frame = {});
    explicit Button(ButtonType type = ButtonType::Custom, Rect frame = {});

    ButtonType buttonType() const { return m_type; }

    void setTitle(std::optional<std::string> title, ControlState state);
    std::optional<std::string> titleForState(ControlState state) const;
    void setAttributedTitle(std::optional<AttributedString> title, ControlState state);
    std::optional<AttributedString> attributedTitleForState(ControlState state) const;
    void setTitleColor(std::optional<Color> color, ControlState state);
    Color titleColorForState(ControlState state) const;
    void setImage(std::shared_ptr<const Image> image, ControlState state);
    std::shared_ptr<const Image> imageForState(ControlState state) const;
    void setBackgroundImage(std::shared_ptr<const Image> image, ControlState state);
    std::shared_ptr<const Image> backgroundImageForState(ControlState state) const;

    std::string currentTitle() const;
    Color currentTitleColor() const { return titleColorForState(state()); }
    std::shared_ptr<const Image> currentImage() const { return imageForState(state()); }
    std::shared_ptr<const Image> currentBackgroundImage() const { return backgroundImageForState(state()); }

    // The label and image view that show the title and image (made on first use); set
    // the font on the title label.
    Label& titleLabel();
    ImageView& imageView();

    void layoutSubviews() override;
    Size intrinsicContentSize() const override;
    Size sizeThatFits(Size size) const override;
    void draw(DrawingContext& context) override;
    std::string visibleText() const override { return currentTitle(); }
    void tintColorDidChange() override;

protected:
    void stateDidChange() override;

private:
    template <class T>
    static std::optional<T> lookup(const std::map<ControlState, T>& values, ControlState state);
    void updateContent();
    Size contentSize() const;

    ButtonType m_type;
    std::map<ControlState, std::string> m_titles;
    std::map<ControlState, AttributedString> m_attributedTitles;
    std::map<ControlState, Color> m_titleColors;
    std::map<ControlState, std::shared_ptr<const Image>> m_images;
    std::map<ControlState, std::shared_ptr<const Image>> m_backgrounds;
    std::shared_ptr<Label> m_titleLabel;
    std::shared_ptr<ImageView> m_imageView;
};

} // namespace ui
