#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/AttributedString.h"
#include "platform/ui/View.h"

namespace ui {

class BarButtonItem;
class Button;
class Image;
class ImageView;
class Label;
class NavigationItem;

inline constexpr double kNavigationBarHeight = 44;

// The bar at the top of a navigation controller: it shows the top item of its stack of
// navigation items (title or title view in the middle, bar button items at the sides)
// and, when the top item has no left items, a back button titled after the item below.
//
// Design notes:
//  1. Subview 0 is the background, an image view that reaches up under the status bar
//     and shows the background image, else the bar tint colour; inside it, at the bar's
//     bottom edge, the hairline shadow: an image view 0.5 points high. Both take their
//     frames with the bar's, not at the next layout pass, so a screen that looks for the
//     hairline when it loads finds it and not the still empty background.
//  2. The views made for the top item are kept apart from the bar's other subviews and
//     are replaced, added at the front, whenever the items change; views that others add
//     to the bar stay where they were put.
//  3. The item views are laid out from the edges inwards: left items from 16 points (the
//     back button from 8), right items from the right edge 16 points in, each 8 apart; a
//     fixed space moves the next item by its width (negative widths move it outwards).
//     The title is centred on the bar, within the room the items leave.
class NavigationBar : public View {
public:
    static std::shared_ptr<NavigationBar> make(Rect frame = {});
    explicit NavigationBar(Rect frame = {});
    ~NavigationBar() override;

    // Items from the bottom of the stack to the top.
    const std::vector<std::shared_ptr<NavigationItem>>& items() const { return m_items; }
    void setItems(std::vector<std::shared_ptr<NavigationItem>> items);
    NavigationItem* topItem() const { return m_items.empty() ? nullptr : m_items.back().get(); }
    NavigationItem* backItem() const { return m_items.size() < 2 ? nullptr : m_items[m_items.size() - 2].get(); }

    // Look. The bar tint fills the background (a light grey when unset); the tint colour
    // (View::tintColor) colours the buttons.
    const std::optional<Color>& barTintColor() const { return m_barTint; }
    void setBarTintColor(std::optional<Color> color);
    const TextAttributes& titleTextAttributes() const { return m_titleAttributes; }
    void setTitleTextAttributes(TextAttributes attributes);
    const std::shared_ptr<const Image>& backgroundImage() const { return m_backgroundImage; }
    void setBackgroundImage(std::shared_ptr<const Image> image);
    // The hairline's image (a thin grey line when unset).
    const std::shared_ptr<const Image>& shadowImage() const { return m_shadowImage; }
    void setShadowImage(std::shared_ptr<const Image> image);

    // Run when the back button is tapped.
    void setBackAction(std::function<void()> action) { m_backAction = std::move(action); }

    // What shows now: the back button (or null), the title text and the view in the
    // middle (the title view or the title label), and the views of the side items.
    Button* backButton() const { return m_backButton.get(); }
    std::string titleText() const;
    View* titleDisplayView() const;
    const std::vector<std::shared_ptr<View>>& leftItemViews() const { return m_leftViews; }
    const std::vector<std::shared_ptr<View>>& rightItemViews() const { return m_rightViews; }
    // The hairline shadow (design note 1).
    ImageView& shadowImageView() const { return *m_shadow; }

    void setFrame(const Rect& frame) override;
    void layoutSubviews() override;
    void tintColorDidChange() override;

private:
    void rebuild();
    void placeBackground();
    void observe(bool on);
    void updateBackground();
    std::shared_ptr<View> viewForItem(const std::shared_ptr<BarButtonItem>& item);
    void removeContent();

    std::vector<std::shared_ptr<NavigationItem>> m_items;
    std::shared_ptr<ImageView> m_background;
    std::shared_ptr<ImageView> m_shadow;
    std::shared_ptr<Label> m_titleLabel;
    std::shared_ptr<View> m_titleView; // the top item's title view while shown
    std::shared_ptr<Button> m_backButton;
    std::vector<std::shared_ptr<View>> m_leftViews;  // one per left item, nullptr for spaces
    std::vector<std::shared_ptr<View>> m_rightViews; // one per right item, nullptr for spaces
    std::optional<Color> m_barTint;
    TextAttributes m_titleAttributes;
    std::shared_ptr<const Image> m_backgroundImage;
    std::shared_ptr<const Image> m_shadowImage;
    std::function<void()> m_backAction;
};

} // namespace ui
