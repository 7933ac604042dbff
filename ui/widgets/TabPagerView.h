#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ScrollView.h"

class TabPagerView;

class TabPagerViewDelegate {
public:
    virtual ~TabPagerViewDelegate() = default;
    // A page has come to rest (may be heard more than once for the same page).
    virtual void tabPagerView(TabPagerView& pager, int64_t index) { (void)pager, (void)index; }
};

// A row of equal tab buttons over a horizontally paged scroll view with one page per
// tab. A tab scrolls to its page; scrolling moves the indicator under the tabs in step
// and reports each page that the content reaches.
//
// Design notes:
//  1. Built once by addSubPages(); a second call adds a second set on top.
//  2. enabel switches tab taps, indicator tracking and swiping together; page reports
//     go on regardless.
//  3. Pages sit right below the tabs, at the top of the scroll view: there is no bar
//     above the pager for them to make room for.
class TabPagerView : public ui::View, public ui::ScrollViewDelegate {
public:
    static std::shared_ptr<TabPagerView> initWithFrame(ui::Rect frame);
    explicit TabPagerView(ui::Rect frame);

    void addSubPages(const std::vector<std::shared_ptr<ui::View>>& pages, const std::vector<std::string>& titles);
    void tabButtonDidClicked(ui::Button& button);
    void scrollViewDidScroll(ui::ScrollView& scrollView) override;

    int64_t pageCount() const { return m_pageCount; }
    bool enabel() const { return m_enabel; }
    void setEnabel(bool enabel);
    int64_t selectionIndicatorHeight() const { return m_selectionIndicatorHeight; }
    void setSelectionIndicatorHeight(int64_t height) { m_selectionIndicatorHeight = height; }
    const ui::Color& selectionIndicatorColor() const { return m_selectionIndicatorColor; }
    void setSelectionIndicatorColor(const ui::Color& color) { m_selectionIndicatorColor = color; }
    const ui::Color& selectionIndicatorBackgroundColor() const { return m_selectionIndicatorBackgroundColor; }
    void setSelectionIndicatorBackgroundColor(const ui::Color& color) { m_selectionIndicatorBackgroundColor = color; }
    int64_t selectionTitleHeight() const { return m_selectionTitleHeight; }
    void setSelectionTitleHeight(int64_t height) { m_selectionTitleHeight = height; }
    const ui::Color& selectionTitleTitleColor() const { return m_selectionTitleTitleColor; }
    void setSelectionTitleTitleColor(const ui::Color& color) { m_selectionTitleTitleColor = color; }
    const ui::Color& selectionTitleBackgroundColor() const { return m_selectionTitleBackgroundColor; }
    void setSelectionTitleBackgroundColor(const ui::Color& color) { m_selectionTitleBackgroundColor = color; }
    const ui::Color& selectionTitleSelectedBackgroundColor() const { return m_selectionTitleSelectedBackgroundColor; }
    void setSelectionTitleSelectedBackgroundColor(const ui::Color& color) {
        m_selectionTitleSelectedBackgroundColor = color;
    }
    std::shared_ptr<TabPagerViewDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<TabPagerViewDelegate> delegate) { m_delegate = std::move(delegate); }

    // Made on first use.
    const std::shared_ptr<ui::ScrollView>& scrollView();
    const std::shared_ptr<ui::ImageView>& imageViewLine();

private:
    std::weak_ptr<TabPagerViewDelegate> m_delegate;
    std::shared_ptr<ui::ScrollView> m_scrollView;
    std::shared_ptr<ui::ImageView> m_imageViewLine;
    ui::Color m_selectionIndicatorColor;
    ui::Color m_selectionIndicatorBackgroundColor;
    ui::Color m_selectionTitleTitleColor;
    ui::Color m_selectionTitleBackgroundColor;
    ui::Color m_selectionTitleSelectedBackgroundColor;
    int64_t m_pageCount { 0 };
    int64_t m_selectionIndicatorHeight { 3 };
    int64_t m_selectionTitleHeight { 45 };
    bool m_enabel { true };
};
