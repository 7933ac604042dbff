/*
 * Builds a strip of tab buttons over a sideways paged scroll view and keeps the two in step. A tab
 * tap only animates the content offset; the scroll callback then moves the indicator and tells the
 * delegate which page was reached, so taps and swipes share one path. Colours and heights are read
 * while addSubPages() builds the views, and their setters merely store values, so they must be set
 * before that call.
 */
#include "ui/widgets/TabPagerView.h"

#include <cmath>

#include "platform/ui/Label.h"
#include "platform/ui/ViewAnimation.h"
#include "ui/widgets/Palette.h"

std::shared_ptr<TabPagerView> TabPagerView::initWithFrame(ui::Rect frame) {
    auto pager = std::make_shared<TabPagerView>(frame);
    // These calls wait until make_shared has returned because scrollView() needs sharedView(),
    // which has no owner to share during construction.
    pager->addSubview(pager->scrollView());
    pager->addSubview(pager->imageViewLine());
    return pager;
}

TabPagerView::TabPagerView(ui::Rect frame)
    : View(frame), m_selectionIndicatorColor(ui::Color::rgb(1, 0.5, 0)),
      m_selectionIndicatorBackgroundColor(ui::Color::white(0.3, 0.3)),
      m_selectionTitleTitleColor(colorFromHexString("#5c646f")),
      m_selectionTitleBackgroundColor(ui::Color::whiteColor()),
      m_selectionTitleSelectedBackgroundColor(ui::Color::gray()) {}

const std::shared_ptr<ui::ScrollView>& TabPagerView::scrollView() {
    if (!m_scrollView) {
        m_scrollView = ui::ScrollView::make();
        // The aliasing constructor gives a pointer to this object's ScrollViewDelegate part that
        // shares ownership bookkeeping with the view itself, so no second control block is made
        // for the same object.
        m_scrollView->setDelegate(std::shared_ptr<ui::ScrollViewDelegate>(sharedView(), this));
        m_scrollView->setPagingEnabled(true);
        m_scrollView->setShowsHorizontalScrollIndicator(false);
        m_scrollView->setShowsVerticalScrollIndicator(false);
        m_scrollView->setBounces(false);
    }
    return m_scrollView;
}

const std::shared_ptr<ui::ImageView>& TabPagerView::imageViewLine() {
    if (!m_imageViewLine) {
        m_imageViewLine = ui::ImageView::make();
    }
    return m_imageViewLine;
}

void TabPagerView::setEnabel(bool enabel) {
    m_enabel = enabel;
    scrollView()->setScrollEnabled(enabel);
}

void TabPagerView::addSubPages(const std::vector<std::shared_ptr<ui::View>>& pages,
                               const std::vector<std::string>& titles) {
    const size_t n = pages.size();
    // Empty or unequal lists leave the pager as it was, page count included; past this point
    // titles[i] and pages[i] are both in range.
    if (n == 0 || n != titles.size()) {
        return;
    }
    m_pageCount = static_cast<int64_t>(n);
    setBackgroundColor(ui::Color::whiteColor());
    const double W = frame().size.width;
    const double H = frame().size.height;
    const double T = static_cast<double>(m_selectionTitleHeight);
    const double I = static_cast<double>(m_selectionIndicatorHeight);
    const double count = static_cast<double>(n);
    // The n tabs share the width left after n - 1 gaps of 0.5. With W = 301 and three tabs, w is
    // (301 - 1) / 3 = 100 and the tabs start at 0, 100.5 and 201.
    const double w = (W - 0.5 * (count - 1)) / count;

    auto baseLine = ui::View::make({ 0, T + I - 0.5, W, 0.5 });
    baseLine->setBackgroundColor(m_selectionIndicatorBackgroundColor);
    // The hairline shares the bottom 0.5 of the indicator's strip, so it goes beneath the
    // indicator to let the coloured bar cover it. The indicator must already be a subview, which
    // initWithFrame() sees to.
    insertSubviewBelow(baseLine, imageViewLine().get());
    imageViewLine()->setFrame({ 0, T, w, I });
    imageViewLine()->setBackgroundColor(m_selectionIndicatorColor);
    scrollView()->setFrame({ 0, T + I, W, H - T - I });
    // A content height of 0 leaves nothing to scroll vertically; only the width grows with the
    // pages.
    scrollView()->setContentSize({ count * W, 0 });

    // The handlers are stored in buttons that this view owns, so a strong pointer in them would
    // form a cycle and keep the pager alive.
    std::weak_ptr<TabPagerView> weak = std::static_pointer_cast<TabPagerView>(sharedView());
    const ui::Size page = scrollView()->frame().size;
    for (size_t i = 0; i < n; ++i) {
        const double index = static_cast<double>(i);
        auto tab = ui::Button::make(ui::ButtonType::Custom, { index * w + 0.5 * index, 0, w + 1, T });
        tab->setTitle(titles[i], ui::kControlStateNormal);
        tab->titleLabel().setFont(ui::Font::systemFont(13.5));
        tab->setTitleColor(m_selectionTitleTitleColor, ui::kControlStateNormal);
        tab->setBackgroundColor(colorFromHexString("#F0F0F0"));
        // The tag is the page index that tabButtonDidClicked() turns back into an offset.
        tab->setTag(static_cast<int64_t>(i));
        tab->addTarget(weak, ui::kControlEventTouchUpInside, [weak](ui::Control& sender) {
            if (auto self = weak.lock()) {
                self->tabButtonDidClicked(static_cast<ui::Button&>(sender));
            }
        });
        addSubview(tab);
        if (i + 1 < n) {
            auto divider = ui::View::make({ w * (index + 1), (T - 20) / 2, 0.5, 20 });
            divider->setBackgroundColor(ui::Color::lightGray());
            addSubview(divider);
        }
        pages[i]->setFrame({ index * page.width, 0, page.width, page.height });
        scrollView()->addSubview(pages[i]);
    }
}

void TabPagerView::tabButtonDidClicked(ui::Button& button) {
    if (!m_enabel) {
        return;
    }
    auto scroll = scrollView();
    // Tag 2 with a 300-point viewport gives x = 600, the left edge of the third page.
    const double x = static_cast<double>(button.tag()) * scroll->bounds().size.width;
    ui::ViewAnimation::animate(0.5, [scroll, x] { scroll->setContentOffset({ x, 0 }); });
}

void TabPagerView::scrollViewDidScroll(ui::ScrollView& scrollView) {
    // Until addSubPages() has run the count is 0, and the divisions below would have no meaning.
    if (m_pageCount <= 0) {
        return;
    }
    const double width = bounds().size.width;
    const double x = scrollView.contentOffset().x;
    const double count = static_cast<double>(m_pageCount);
    if (m_enabel) {
        ui::Point centre = imageViewLine()->center();
        // One page of scrolling moves the indicator by one tab. With width 300, three pages and x
        // = 300, the centre is 100 + 50 = 150, the middle of the second third; its y is kept.
        centre.x = x / count + width / (2 * count);
        imageViewLine()->setCenter(centre);
    }
    const double page = x / width;
    // Only an offset that is an exact multiple of the width is reported: 600 / 300 reports page 2,
    // while 450 / 300 = 1.5 reports nothing.
    if (page == std::floor(page)) {
        if (auto delegate = m_delegate.lock()) {
            delegate->tabPagerView(*this, static_cast<int64_t>(page));
        }
    }
}
