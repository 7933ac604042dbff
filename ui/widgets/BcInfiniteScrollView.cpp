/*
 * Shows a banner whose pages seem to repeat without end. The collection view holds every page
 * kMultiple * 2 times over, each item maps to a page by remainder, and layout starts the user in
 * the middle of that strip. A repeating timer moves one page at a time and jumps back to the
 * middle at either end. The page is worked out from the scroll offset wherever it is needed, then
 * passed to the dots, the title and the delegate. setupMainView must run before pages or settings
 * are applied, because they use the collection view and its layout.
 */
#include "ui/widgets/BcInfiniteScrollView.h"

#include <cmath>
#include <cstdio>

#include "platform/ui/Image.h"
#include "ui/image/PicWebImageViews.h"

namespace {

constexpr double kTitleHeight = 20;
constexpr double kDotSize = 8;
// The dots sit this much lower than their alignment puts them.
constexpr double kDotsDrop = 8;

bool isWebAddress(const std::string& text) {
    // The comparison is case-sensitive and looks at the start only; any other text is treated as
    // the name of an image.
    return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Cell

BcInfiniteScrollViewCell::BcInfiniteScrollViewCell(ui::Rect frame) : CollectionViewCell(frame) {}

const std::shared_ptr<ui::ImageView>& BcInfiniteScrollViewCell::imageView() {
    if (!m_imageView) {
        m_imageView = ui::ImageView::make(bounds());
        // Content modes that fill the view can draw beyond its bounds, which would spill onto the
        // neighbouring page.
        m_imageView->setClipsToBounds(true);
        m_imageView->setAutoresizingMask(ui::kAutoresizingFlexibleWidth | ui::kAutoresizingFlexibleHeight);
        // The mode is kept in a field so that a view made later still gets it.
        m_imageView->setContentMode(m_contentMode);
        contentView().addSubview(m_imageView);
    }
    return m_imageView;
}

void BcInfiniteScrollViewCell::setCellContentMode(ui::ContentMode mode) {
    m_contentMode = mode;
    imageView()->setContentMode(mode);
}

void BcInfiniteScrollViewCell::setupWithUrlString(const std::string& url, std::shared_ptr<ui::Image> placeholder) {
    pic_setImageWithURL(imageView(), PicImageURL(url), PicPlaceholder(std::move(placeholder)));
}

void BcInfiniteScrollViewCell::setupWithImageName(const std::string& name, std::shared_ptr<ui::Image> placeholder) {
    // A load still running for an earlier address of this reused cell must not land here.
    pic_cancelCurrentImageLoad(*imageView());
    std::shared_ptr<ui::Image> image = ui::Image::named(name);
    // The placeholder stands in when no image has that name.
    imageView()->setImage(image ? image : std::move(placeholder));
}

void BcInfiniteScrollViewCell::setupWithImage(std::shared_ptr<ui::Image> image, std::shared_ptr<ui::Image>) {
    // As with a named image, a load left over from the cell's earlier use would otherwise replace
    // this image when it finishes.
    pic_cancelCurrentImageLoad(*imageView());
    imageView()->setImage(std::move(image));
}

// ---------------------------------------------------------------------------------------
// Title strip

BcInfiniteScrollViewTitleView::BcInfiniteScrollViewTitleView(ui::Rect frame) : View(frame) {
    setBackgroundColor(ui::Color::clear());
}

const std::shared_ptr<ui::Label>& BcInfiniteScrollViewTitleView::titleLabel() {
    if (!m_titleLabel) {
        ui::Size size = bounds().size;
        m_titleLabel = ui::Label::make({ m_margin, 0, size.width, size.height });
        // The settings are kept in fields, so the label starts out with whatever was set before it
        // existed.
        m_titleLabel->setFont(m_font);
        m_titleLabel->setTextColor(m_textColor);
        m_titleLabel->setTextAlignment(m_alignment);
        addSubview(m_titleLabel);
    }
    return m_titleLabel;
}

void BcInfiniteScrollViewTitleView::setTitleText(const std::string& text) {
    m_titleText = text;
    titleLabel()->setText(text);
}

void BcInfiniteScrollViewTitleView::setFont(const ui::Font& font) {
    m_font = font;
    titleLabel()->setFont(font);
}

void BcInfiniteScrollViewTitleView::setTextColor(const ui::Color& color) {
    m_textColor = color;
    titleLabel()->setTextColor(color);
}

void BcInfiniteScrollViewTitleView::setAlignment(ui::TextAlignment alignment) {
    m_alignment = alignment;
    titleLabel()->setTextAlignment(alignment);
}

void BcInfiniteScrollViewTitleView::setMargin(double margin) {
    m_margin = margin;
    auto& label = titleLabel();
    ui::Rect frame = label->frame();
    if (m_alignment == ui::TextAlignment::Left) {
        frame.origin.x = margin;
    } else if (m_alignment == ui::TextAlignment::Right) {
        frame.origin.x = 0;
        frame.size.width -= margin;
    } else {
        // For the remaining alignments the frame is left as it is.
        return;
    }
    label->setFrame(frame);
}

// ---------------------------------------------------------------------------------------
// Banner: set-up

std::shared_ptr<BcInfiniteScrollView> BcInfiniteScrollView::initWithFrame(ui::Rect frame) {
    // Set-up is a separate step because it calls sharedView(), which needs a banner already owned
    // by a shared pointer; inside the constructor there is none yet.
    auto banner = std::make_shared<BcInfiniteScrollView>(frame);
    banner->setupMainView(true);
    return banner;
}

std::shared_ptr<BcInfiniteScrollView>
BcInfiniteScrollView::infiniteScrollViewWithFrame(ui::Rect frame, std::weak_ptr<BcInfiniteScrollViewDelegate> delegate,
                                                  std::vector<BcInfiniteScrollViewPage> images,
                                                  std::shared_ptr<ui::Image> placeholder) {
    auto banner = initWithFrame(frame);
    banner->setDelegate(std::move(delegate));
    banner->setImagesArray(std::move(images));
    if (placeholder) {
        banner->setPlaceholderImage(std::move(placeholder));
    }
    return banner;
}

BcInfiniteScrollView::BcInfiniteScrollView(ui::Rect frame) : View(frame) {}

BcInfiniteScrollView::~BcInfiniteScrollView() {
    // The run loop keeps a scheduled timer alive, so it has to be told to stop.
    invalidateTimer();
}

void BcInfiniteScrollView::setupMainView(bool whiteBackground) {
    m_flowLayout = ui::FlowLayout::make();
    // With no spacing and items as large as the banner, one item is exactly one paging step. All
    // the offset arithmetic below relies on that.
    m_flowLayout->setMinimumLineSpacing(0);
    m_flowLayout->setScrollDirection(horizontal() ? ui::CollectionViewScrollDirection::Horizontal
                                                  : ui::CollectionViewScrollDirection::Vertical);
    m_flowLayout->setItemSize(bounds().size);
    m_collectionView = ui::CollectionView::make(bounds(), m_flowLayout);
    m_collectionView->setPagingEnabled(true);
    m_collectionView->setShowsHorizontalScrollIndicator(false);
    m_collectionView->setShowsVerticalScrollIndicator(false);
    m_collectionView->setBackgroundColor(ui::Color::clear());
    m_collectionView->registerCellClass<BcInfiniteScrollViewCell>(kCellIdentifier);
    auto self = std::static_pointer_cast<BcInfiniteScrollView>(sharedView());
    // These pointers share the banner's own reference count but point at the interface the
    // collection view expects, so no second owner is created.
    m_collectionView->setDataSource(std::shared_ptr<ui::CollectionViewDataSource>(self, this));
    m_collectionView->setDelegate(std::shared_ptr<ui::CollectionViewDelegate>(self, this));
    addSubview(m_collectionView);
    // Added after the collection view so that the title strip lies in front of the pages.
    addSubview(titleView());
    if (whiteBackground) {
        setBackgroundColor(ui::Color::whiteColor());
    }
}

const std::shared_ptr<BcInfiniteScrollViewTitleView>& BcInfiniteScrollView::titleView() {
    if (!m_titleView) {
        // The strip runs along the bottom: in a banner 180 points high it starts at y 160.
        ui::Size size = bounds().size;
        m_titleView = std::make_shared<BcInfiniteScrollViewTitleView>(
            ui::Rect { 0, size.height - kTitleHeight, size.width, kTitleHeight });
    }
    return m_titleView;
}

// ---------------------------------------------------------------------------------------
// Banner: pages and settings

void BcInfiniteScrollView::setImagesArray(std::vector<BcInfiniteScrollViewPage> images) {
    m_imagesArray = std::move(images);
    // Four pages give 8 * kMultiple items, half of them on each side of the middle. The count must
    // be set before reloadData, since numberOfItemsInSection returns it.
    m_itemCount = static_cast<int64_t>(m_imagesArray.size()) * kMultiple * 2;
    m_collectionView->reloadData();
    setupPageControl();
    // A single page has nowhere to go, so the user cannot drag it.
    if (m_imagesArray.size() < 2) {
        m_collectionView->setScrollEnabled(false);
    } else {
        m_collectionView->setScrollEnabled(true);
        // Passing the current setting again restarts the timer, so the first new page stays for a
        // full interval.
        setAutoScrollToNextPage(m_autoScrollToNextPage);
    }
    // The layout pass that follows moves the strip to its middle.
    setNeedsLayout();
}

void BcInfiniteScrollView::setScrollDirection(unsigned direction) {
    m_scrollDirection = direction;
    // Only 0 scrolls horizontally; any other value scrolls vertically.
    m_flowLayout->setScrollDirection(direction == 0 ? ui::CollectionViewScrollDirection::Horizontal
                                                    : ui::CollectionViewScrollDirection::Vertical);
}

void BcInfiniteScrollView::setReverseDirection(bool reverse) {
    m_reverseDirection = reverse;
    // Restarting the timer gives the current page a full interval before the first move in the new
    // direction.
    invalidateTimer();
    if (m_autoScrollToNextPage) {
        setupTimer();
    }
}

void BcInfiniteScrollView::setAutoScrollToNextPage(bool autoScroll) {
    m_autoScrollToNextPage = autoScroll;
    // The old timer goes in either case, so turning the setting on twice does not leave two timers
    // running.
    invalidateTimer();
    if (autoScroll) {
        setupTimer();
    }
}

void BcInfiniteScrollView::setScrollTimeInterval(double seconds) {
    m_scrollTimeInterval = seconds;
    // A timer's interval is fixed when it is made, so a new value needs a new timer.
    invalidateTimer();
    if (m_autoScrollToNextPage) {
        setupTimer();
    }
}

void BcInfiniteScrollView::setupTimer() {
    invalidateTimer();
    std::weak_ptr<BcInfiniteScrollView> weak = std::static_pointer_cast<BcInfiniteScrollView>(sharedView());
    // The timer holds the banner weakly; a strong capture would keep it alive for as long as the
    // timer repeats. A tick that finds the banner gone ends the timer.
    auto timer = fnd::Timer::make(m_scrollTimeInterval, true, [weak](fnd::Timer& tick) {
        if (weak.expired()) {
            tick.invalidate();
            return;
        }
        // The move runs as a separate task on the main run loop, and the banner is checked again
        // because it may go away in between.
        fnd::RunLoop::main().post([weak] {
            if (auto self = weak.lock()) {
                self->automaticScroll();
            }
        });
    });
    // The common modes keep the timer ticking while the run loop tracks touches, for example when
    // another scroll view is being dragged.
    timer->schedule(fnd::RunLoop::main(), fnd::kCommonModes);
    // Stored weakly, so the run loop alone decides how long the timer lives.
    m_timer = timer;
}

void BcInfiniteScrollView::invalidateTimer() {
    // Calling this without a live timer is harmless, which lets the setters call it
    // unconditionally.
    if (auto timer = m_timer.lock()) {
        timer->invalidate();
    }
    m_timer.reset();
}

// ---------------------------------------------------------------------------------------
// Banner: layout, dots and positions

double BcInfiniteScrollView::itemLength() const {
    // The size of one page along the scroll direction, the unit in which every offset is converted
    // to an item and back.
    ui::Size item = m_flowLayout->itemSize();
    return horizontal() ? item.width : item.height;
}

double BcInfiniteScrollView::offsetAlong() const {
    ui::Point offset = m_collectionView->contentOffset();
    return horizontal() ? offset.x : offset.y;
}

void BcInfiniteScrollView::setupPageControl() {
    // The dots are rebuilt from scratch instead of adjusted, so the old control must leave the
    // view first.
    if (m_pageControl) {
        m_pageControl->removeFromSuperview();
        m_pageControl.reset();
    }
    const int64_t pages = static_cast<int64_t>(m_imagesArray.size());
    if (pages < 2) {
        return;
    }
    auto dots = PdPageControl::make();
    dots->setNumberOfPages(pages);
    dots->setSelectedDotColor(ui::Color::whiteColor());
    dots->setDotSize(kDotSize);
    dots->setDotColor(ui::Color::rgb(1.0, 254 / 255.0, 254 / 255.0, 0.6));
    dots->setBackgroundColor(ui::Color::clear());
    // Touches pass through to the page beneath instead of stopping at the dots.
    dots->setUserInteractionEnabled(false);
    dots->setHidesForSinglePage(true);
    dots->setVertical(m_scrollDirection == 1);
    // Taken from the offset, so a rebuild in mid-strip keeps the right dot selected.
    dots->setCurrentPage(currentPageIndex());
    addSubview(dots);

    // The length along the row of dots gets a tenth more: 60 points become 66.
    ui::Size size = dots->sizeForNumberOfPages(pages);
    (m_scrollDirection == 1 ? size.height : size.width) *= 1.1;
    const ui::Size banner = bounds().size;
    double x = 0;
    // 0 centres, 1 aligns right and 2 aligns left. The offset is measured inwards from the chosen
    // edge and ignored when centred: dots 66 points wide in a banner of 320 start at x 127.
    switch (m_pageControlAlignmentH) {
    case 0:
        x = (banner.width - size.width) / 2;
        break;
    case 1:
        x = banner.width - size.width - m_pageControlAlignmentOffset.width;
        break;
    case 2:
        x = m_pageControlAlignmentOffset.width;
        break;
    default:
        break;
    }
    double y = 0;
    // 0 centres, 1 aligns to the top and 2 to the bottom. With a banner 180 high, dots 8 high and
    // an offset of 10, the bottom case gives 162, and the drop below makes it 170.
    switch (m_pageControlAlignmentV) {
    case 2:
        y = banner.height - size.height - m_pageControlAlignmentOffset.height;
        break;
    case 1:
        y = m_pageControlAlignmentOffset.height;
        break;
    case 0:
        y = (banner.height - size.height) / 2;
        break;
    default:
        break;
    }
    dots->setFrame({ x, y + kDotsDrop, size.width, size.height });
    m_pageControl = dots;
}

void BcInfiniteScrollView::layoutSubviews() {
    View::layoutSubviews();
    const ui::Size size = bounds().size;
    // Set before anything reads a position, because itemLength() takes its value from here.
    m_flowLayout->setItemSize(size);
    // The key joins the page count, the banner size and the placement settings the dots depend on.
    // Comparing it with the last one rebuilds the dots only when one of these has changed, not on
    // every layout pass.
    char key[160];
    std::snprintf(key, sizeof key, "%zu %g %g %u %u %u %g %g", m_imagesArray.size(), size.width, size.height,
                  m_scrollDirection, m_pageControlAlignmentH, m_pageControlAlignmentV,
                  m_pageControlAlignmentOffset.width, m_pageControlAlignmentOffset.height);
    if (key != m_dotsKey) {
        m_dotsKey = key;
        setupPageControl();
    }
    showTitle(currentPageIndex());
    placeCollectionInMiddle();
}

void BcInfiniteScrollView::placeCollectionInMiddle() {
    if (m_imagesArray.empty()) {
        return;
    }
    // The middle item's number is a multiple of the page count, so it shows page 0. With 4 pages
    // of 320 points the offset is 1280 * kMultiple.
    const double middle = itemLength() * static_cast<double>(m_imagesArray.size()) * kMultiple;
    m_collectionView->setContentOffset(horizontal() ? ui::Point { middle, 0 } : ui::Point { 0, middle });
}

int64_t BcInfiniteScrollView::currentPageIndex() const {
    const int64_t pages = static_cast<int64_t>(m_imagesArray.size());
    const double length = itemLength();
    // Guards both divisions below: no pages would make the remainder undefined, and a banner not
    // yet laid out has length 0.
    if (pages == 0 || length <= 0) {
        return 0;
    }
    // With 4 pages of 320 points, offset 3200 is item 10 and so page 2. Truncation keeps the
    // leading page until the next one has fully arrived: 3400 is still item 10.
    const int64_t item = static_cast<int64_t>(std::trunc(offsetAlong() / length));
    return item % pages;
}

void BcInfiniteScrollView::showTitle(int64_t index) {
    // There may be fewer titles than pages; a page without one leaves the text unchanged.
    if (index >= 0 && static_cast<size_t>(index) < m_titlesArray.size()) {
        titleView()->setTitleText(m_titlesArray[static_cast<size_t>(index)]);
    }
}

void BcInfiniteScrollView::pageDidChange(int64_t index, bool titleFirst) {
    if (m_pageControl) {
        m_pageControl->setCurrentPage(index);
    }
    // titleFirst sets only the order. When it is false the delegate hears of the page first, so
    // titles it replaces during the call are the ones shown.
    if (titleFirst) {
        showTitle(index);
    }
    if (auto delegate = m_delegate.lock()) {
        delegate->infiniteScrollView_didScrollToIndex(*this, index);
    }
    if (!titleFirst) {
        showTitle(index);
    }
}

// An index outside the pages is ignored. The second argument is unnamed and has no effect.
void BcInfiniteScrollView::scrollToPageAtIndex(int64_t index, bool) {
    const int64_t pages = static_cast<int64_t>(m_imagesArray.size());
    if (pages == 0 || index < 0 || index >= pages) {
        return;
    }
    // At once, in the middle of the strip, so the user can page either way from there.
    const double target = itemLength() * static_cast<double>(pages * kMultiple + index);
    m_collectionView->setContentOffset(horizontal() ? ui::Point { target, 0 } : ui::Point { 0, target });
    // The dots, title and delegate are updated directly here, without waiting for a scroll
    // callback.
    pageDidChange(index, true);
}

void BcInfiniteScrollView::automaticScroll() {
    const int64_t pages = static_cast<int64_t>(m_imagesArray.size());
    const double length = itemLength();
    if (pages == 0 || length <= 0) {
        return;
    }
    const double middle = length * static_cast<double>(pages) * kMultiple;
    // One page on from the current offset, or one page back in reverse.
    double target = offsetAlong() + (m_reverseDirection ? -length : length);
    bool animated = true;
    // The forward limit is the total length of all items, so a target there lies past the last
    // one. Going back to the middle shows page 0, which is what follows the last page. The jump is
    // not animated, since that would scroll visibly through half the strip.
    if ((!m_reverseDirection && target >= length * static_cast<double>(pages) * kMultiple * 2) ||
        (m_reverseDirection && target < 0)) {
        target = middle;
        animated = false;
    }
    const ui::Size item = m_flowLayout->itemSize();
    // Halfway across the other axis, so the point falls well inside an item and not on its edge.
    ui::Point point = horizontal() ? ui::Point { target, item.height / 2 } : ui::Point { item.width / 2, target };
    auto path = m_collectionView->indexPathForItemAtPoint(point);
    // No item lies there, for instance before the collection view has laid out its items; this
    // tick is skipped and the timer tries again.
    if (!path) {
        return;
    }
    m_collectionView->scrollToItemAtIndexPath(*path,
                                              horizontal() ? ui::kCollectionViewScrollPositionCenteredHorizontally
                                                           : ui::kCollectionViewScrollPositionCenteredVertically,
                                              animated);
}

// ---------------------------------------------------------------------------------------
// Banner: collection

int64_t BcInfiniteScrollView::numberOfItemsInSection(ui::CollectionView&, int64_t) {
    return m_itemCount;
}

std::shared_ptr<ui::CollectionViewCell> BcInfiniteScrollView::cellForItemAtIndexPath(ui::CollectionView& collection,
                                                                                     const ui::IndexPath& indexPath) {
    auto cell =
        std::static_pointer_cast<BcInfiniteScrollViewCell>(collection.dequeueReusableCell(kCellIdentifier, indexPath));
    // Set on each use, because a reused cell still has the mode from its last one.
    cell->setCellContentMode(m_pageViewContentMode);
    // Also protects the remainder below from a division by zero.
    if (m_imagesArray.empty()) {
        return cell;
    }
    // With 4 pages, row 10 shows page 2, the same mapping that currentPageIndex() applies to the
    // offset.
    const auto& page = m_imagesArray[static_cast<size_t>(indexPath.row % static_cast<int64_t>(m_imagesArray.size()))];
    if (const auto* text = std::get_if<std::string>(&page)) {
        // A text page is either downloaded or looked up by name; the other kind of page already
        // holds its image.
        if (isWebAddress(*text)) {
            cell->setupWithUrlString(*text, m_placeholderImage);
        } else {
            cell->setupWithImageName(*text, m_placeholderImage);
        }
    } else if (const auto* image = std::get_if<std::shared_ptr<ui::Image>>(&page)) {
        cell->setupWithImage(*image, m_placeholderImage);
    }
    return cell;
}

void BcInfiniteScrollView::didSelectItemAtIndexPath(ui::CollectionView&, const ui::IndexPath&) {
    // The index comes from the offset, not from the tapped item's path, so it agrees with the
    // selected dot.
    const int64_t index = currentPageIndex();
    if (auto delegate = m_delegate.lock()) {
        delegate->infiniteScrollView_didSelectItemAtIndex(*this, index);
    }
    // Both listeners are told when both are set, the delegate first.
    if (m_scrollViewDidSelectBlock) {
        m_scrollViewDidSelectBlock(*this, index);
    }
}

void BcInfiniteScrollView::scrollViewWillBeginDragging(ui::ScrollView&) {
    if (m_autoScrollToNextPage) {
        // Otherwise a tick could move the page under the user's finger.
        invalidateTimer();
    }
}

void BcInfiniteScrollView::scrollViewDidEndDragging(ui::ScrollView&, bool) {
    if (m_autoScrollToNextPage) {
        // A new timer counts a full interval from the moment the finger lifts.
        setupTimer();
    }
}

void BcInfiniteScrollView::scrollViewDidEndDecelerating(ui::ScrollView&) {
    // Reached when a swipe by the user comes to rest; the dots and title change before the
    // delegate is told.
    pageDidChange(currentPageIndex(), true);
}

void BcInfiniteScrollView::scrollViewDidEndScrollingAnimation(ui::ScrollView&) {
    if (!m_imagesArray.empty()) {
        // Reached when an animated move such as the timer's has ended; here the delegate is told
        // before the title changes.
        pageDidChange(currentPageIndex(), false);
    }
}
