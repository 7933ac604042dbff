#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace ui {

class Image;
class View;

// System items (the platform's numbering): standard texts and the two spaces.
enum class BarButtonSystemItem { Done = 0, Cancel = 1, Edit = 2, Save = 3, Add = 4, FlexibleSpace = 5, FixedSpace = 6 };
enum class BarButtonItemStyle { Plain = 0, Bordered = 1, Done = 2 };

// One item of a navigation bar: a title, an image, a custom view, a system item or a
// space. Items with a title, an image or a standard text become buttons in the bar that
// run the item's action when tapped; a custom view stands in the bar as it is (its own
// actions run, not the item's); spaces take room only (a fixed space its width, which
// may be negative to pull the next item towards the edge).
class BarButtonItem {
public:
    using Action = std::function<void(BarButtonItem&)>;

    static std::shared_ptr<BarButtonItem>
    makeWithTitle(std::string title, BarButtonItemStyle style = BarButtonItemStyle::Plain, Action action = {});
    static std::shared_ptr<BarButtonItem> makeWithImage(std::shared_ptr<const Image> image,
                                                        BarButtonItemStyle style = BarButtonItemStyle::Plain,
                                                        Action action = {});
    static std::shared_ptr<BarButtonItem> makeWithCustomView(std::shared_ptr<View> view);
    static std::shared_ptr<BarButtonItem> makeWithSystemItem(BarButtonSystemItem item, Action action = {});
    static std::shared_ptr<BarButtonItem> makeFixedSpace(double width);

    const std::string& title() const { return m_title; }
    void setTitle(std::string title);
    const std::shared_ptr<const Image>& image() const { return m_image; }
    void setImage(std::shared_ptr<const Image> image);
    const std::shared_ptr<View>& customView() const { return m_customView; }
    void setCustomView(std::shared_ptr<View> view);
    const std::optional<BarButtonSystemItem>& systemItem() const { return m_systemItem; }
    BarButtonItemStyle style() const { return m_style; }
    void setStyle(BarButtonItemStyle style);
    // A fixed space's width; for other items a fixed width of their button (0: natural).
    double width() const { return m_width; }
    void setWidth(double width);
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    const std::optional<Color>& tintColor() const { return m_tintColor; }
    void setTintColor(std::optional<Color> color);
    int64_t tag() const { return m_tag; }
    void setTag(int64_t tag) { m_tag = tag; }

    void setAction(Action action) { m_action = std::move(action); }
    bool hasAction() const { return static_cast<bool>(m_action); }
    // Runs the action, as a tap on the item's button does (nothing when disabled).
    void sendAction();

    bool isSpace() const;
    // The text a button for this item shows: the title, or a system item's standard text.
    std::string displayTitle() const;

    // Process-wide look of back buttons: how far their title is moved from its place.
    static Point backButtonTitlePositionAdjustment();
    static void setBackButtonTitlePositionAdjustment(Point offset);

    // The bar showing the item hears of its changes.
    void setChangeObserver(std::function<void()> observer) { m_changed = std::move(observer); }

private:
    BarButtonItem() = default;
    void changed();

    std::string m_title;
    std::shared_ptr<const Image> m_image;
    std::shared_ptr<View> m_customView;
    std::optional<BarButtonSystemItem> m_systemItem;
    BarButtonItemStyle m_style { BarButtonItemStyle::Plain };
    double m_width { 0 };
    bool m_enabled { true };
    std::optional<Color> m_tintColor;
    int64_t m_tag { 0 };
    Action m_action;
    std::function<void()> m_changed;
};

} // namespace ui
