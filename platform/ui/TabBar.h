#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Control.h"

namespace ui {

class Image;
class ImageView;
class Label;

inline constexpr double kTabBarHeight = 49;

// One tab of a tab bar: a title, an image shown while the tab is not selected, one shown
// while it is (the plain image when unset), and a tag.
class TabBarItem {
public:
    static std::shared_ptr<TabBarItem> make(std::string title, std::shared_ptr<const Image> image,
                                            std::shared_ptr<const Image> selectedImage);

    const std::string& title() const { return m_title; }
    void setTitle(std::string title);
    const std::shared_ptr<const Image>& image() const { return m_image; }
    void setImage(std::shared_ptr<const Image> image);
    const std::shared_ptr<const Image>& selectedImage() const { return m_selectedImage; }
    void setSelectedImage(std::shared_ptr<const Image> image);
    int64_t tag() const { return m_tag; }
    void setTag(int64_t tag) { m_tag = tag; }

    // The tab bar showing the item hears of its changes.
    void setChangeObserver(std::function<void()> observer) { m_changed = std::move(observer); }

private:
    void changed();

    std::string m_title;
    std::shared_ptr<const Image> m_image;
    std::shared_ptr<const Image> m_selectedImage;
    int64_t m_tag { 0 };
    std::function<void()> m_changed;
};

// The button of one tab: the item's image over its title, in the tint colour while
// selected and grey otherwise.
class TabBarButton : public Control {
public:
    explicit TabBarButton(std::shared_ptr<TabBarItem> item);

    const std::shared_ptr<TabBarItem>& item() const { return m_item; }
    void update();
    ImageView& imageView() const { return *m_imageView; }
    Label& titleLabel() const { return *m_label; }

    void layoutSubviews() override;
    void tintColorDidChange() override;
    std::string visibleText() const override;

protected:
    void stateDidChange() override { update(); }

private:
    std::shared_ptr<TabBarItem> m_item;
    std::shared_ptr<ImageView> m_imageView;
    std::shared_ptr<Label> m_label;
};

// The bar of tab buttons at the bottom of a tab bar controller: one button per item, of
// equal widths, the selected one highlighted. Views others add to the bar stay above the
// background and below nothing of theirs; the buttons are replaced when the items change.
class TabBar : public View {
public:
    static std::shared_ptr<TabBar> make(Rect frame = {});
    explicit TabBar(Rect frame = {});
    ~TabBar() override;

    const std::vector<std::shared_ptr<TabBarItem>>& items() const { return m_items; }
    void setItems(std::vector<std::shared_ptr<TabBarItem>> items);
    // The selected item's index; items().size() when none is selected.
    size_t selectedIndex() const { return m_selected; }
    void setSelectedIndex(size_t index);
    TabBarItem* selectedItem() const { return m_selected < m_items.size() ? m_items[m_selected].get() : nullptr; }
    const std::vector<std::shared_ptr<TabBarButton>>& buttons() const { return m_buttons; }

    // Run when a user taps a tab's button, with its index.
    void setSelectAction(std::function<void(size_t)> action) { m_selectAction = std::move(action); }

    void layoutSubviews() override;

private:
    void rebuild();

    std::vector<std::shared_ptr<TabBarItem>> m_items;
    std::vector<std::shared_ptr<TabBarButton>> m_buttons;
    std::shared_ptr<View> m_topLine;
    size_t m_selected { 0 };
    std::function<void(size_t)> m_selectAction;
};

} // namespace ui
