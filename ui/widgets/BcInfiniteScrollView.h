#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/FlowLayout.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "ui/widgets/PdPageControl.h"

class BcInfiniteScrollView;

// A page of the banner: an address (http:// or https://) or the name of a resource
// picture, an image, or anything else (monostate), which leaves its cell as it was.
using BcInfiniteScrollViewPage = std::variant<std::monostate, std::string, std::shared_ptr<ui::Image>>;

class BcInfiniteScrollViewDelegate {
public:
    virtual ~BcInfiniteScrollViewDelegate() = default;
    virtual void infiniteScrollView_didSelectItemAtIndex(BcInfiniteScrollView&, int64_t index) { (void)index; }
    virtual void infiniteScrollView_didScrollToIndex(BcInfiniteScrollView&, int64_t index) { (void)index; }
};

using BcInfiniteScrollViewDidSelectBlock = std::function<void(BcInfiniteScrollView& banner, int64_t index)>;

// One picture of the banner.
class BcInfiniteScrollViewCell : public ui::CollectionViewCell {
public:
    explicit BcInfiniteScrollViewCell(ui::Rect frame = {});

    // Made on first use: the cell's bounds, clipping, in the content view.
    const std::shared_ptr<ui::ImageView>& imageView();
    ui::ContentMode cellContentMode() const { return m_contentMode; }
    void setCellContentMode(ui::ContentMode mode);

    // The loader fetches the address with the placeholder shown meanwhile.
    void setupWithUrlString(const std::string& url, std::shared_ptr<ui::Image> placeholder);
    // The resource picture, else the placeholder.
    void setupWithImageName(const std::string& name, std::shared_ptr<ui::Image> placeholder);
    void setupWithImage(std::shared_ptr<ui::Image> image, std::shared_ptr<ui::Image> placeholder);

private:
    std::shared_ptr<ui::ImageView> m_imageView;
    ui::ContentMode m_contentMode { ui::ContentMode::ScaleToFill };
};

// The one-line title strip along the banner's bottom.
class BcInfiniteScrollViewTitleView : public ui::View {
public:
    explicit BcInfiniteScrollViewTitleView(ui::Rect frame);

    const std::shared_ptr<ui::Label>& titleLabel();
    const std::string& titleText() const { return m_titleText; }
    void setTitleText(const std::string& text);
    void setFont(const ui::Font& font);
    void setTextColor(const ui::Color& color);
    void setAlignment(ui::TextAlignment alignment);
    double margin() const { return m_margin; }
    void setMargin(double margin);

private:
    std::shared_ptr<ui::Label> m_titleLabel;
    std::string m_titleText;
    ui::Font m_font { ui::Font::systemFont(14) };
    ui::Color m_textColor { ui::Color::black() };
    ui::TextAlignment m_alignment { ui::TextAlignment::Left };
    double m_margin { 10 };
};

// An image banner that pages through a short list of pictures without end, advances by
// itself on a timer, shows page dots and optionally a title, and reports taps and page
// changes.
//
// Design notes:
//  1. The collection holds pages x 2000 items; item i shows page i mod pages. A layout
//     pass puts item pages x 1000 (page 0) in view, so there are 1000 turns of the pages
//     either way; an advance that would leave the strip jumps back to its middle without
//     animation (and reports nothing).
//  2. At most one timer runs; the run loop holds it and the banner only a weak reference,
//     and the tick holds the banner weakly. Every start stops the running timer first;
//     the banner stops it when it goes away.
//  3. Addresses of both web schemes load through the image loader; any other text names
//     a resource picture.
//  4. The page dots are rebuilt only when what decides them changed: a layout pass that
//     added them again would ask for another layout pass without end.
class BcInfiniteScrollView : public ui::View, public ui::CollectionViewDataSource, public ui::CollectionViewDelegate {
public:
    static constexpr int64_t kMultiple = 1000;
    static constexpr const char* kCellIdentifier = "BcInfiniteScrollViewCellIdentifier";

    static std::shared_ptr<BcInfiniteScrollView> initWithFrame(ui::Rect frame);
    static std::shared_ptr<BcInfiniteScrollView>
    infiniteScrollViewWithFrame(ui::Rect frame, std::weak_ptr<BcInfiniteScrollViewDelegate> delegate,
                                std::vector<BcInfiniteScrollViewPage> images,
                                std::shared_ptr<ui::Image> placeholder = nullptr);
    explicit BcInfiniteScrollView(ui::Rect frame);
    ~BcInfiniteScrollView() override;

    const std::vector<BcInfiniteScrollViewPage>& imagesArray() const { return m_imagesArray; }
    void setImagesArray(std::vector<BcInfiniteScrollViewPage> images);
    const std::vector<std::string>& titlesArray() const { return m_titlesArray; }
    void setTitlesArray(std::vector<std::string> titles) { m_titlesArray = std::move(titles); }
    std::shared_ptr<BcInfiniteScrollViewDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<BcInfiniteScrollViewDelegate> delegate) { m_delegate = std::move(delegate); }

    // 0 horizontal, 1 vertical.
    unsigned scrollDirection() const { return m_scrollDirection; }
    void setScrollDirection(unsigned direction);
    bool reverseDirection() const { return m_reverseDirection; }
    void setReverseDirection(bool reverse);
    bool autoScrollToNextPage() const { return m_autoScrollToNextPage; }
    void setAutoScrollToNextPage(bool autoScroll);
    double scrollTimeInterval() const { return m_scrollTimeInterval; }
    void setScrollTimeInterval(double seconds);
    // Across: 0 centred, 1 right, 2 left. Along the height: 0 centred, 1 top, 2 bottom.
    unsigned pageControlAlignmentH() const { return m_pageControlAlignmentH; }
    void setPageControlAlignmentH(unsigned alignment) { m_pageControlAlignmentH = alignment; }
    unsigned pageControlAlignmentV() const { return m_pageControlAlignmentV; }
    void setPageControlAlignmentV(unsigned alignment) { m_pageControlAlignmentV = alignment; }
    ui::Size pageControlAlignmentOffset() const { return m_pageControlAlignmentOffset; }
    void setPageControlAlignmentOffset(ui::Size offset) { m_pageControlAlignmentOffset = offset; }
    const std::shared_ptr<ui::Image>& placeholderImage() const { return m_placeholderImage; }
    void setPlaceholderImage(std::shared_ptr<ui::Image> image) { m_placeholderImage = std::move(image); }
    ui::ContentMode pageViewContentMode() const { return m_pageViewContentMode; }
    void setPageViewContentMode(ui::ContentMode mode) { m_pageViewContentMode = mode; }
    const BcInfiniteScrollViewDidSelectBlock& scrollViewDidSelectBlock() const { return m_scrollViewDidSelectBlock; }
    void setScrollViewDidSelectBlock(BcInfiniteScrollViewDidSelectBlock block) {
        m_scrollViewDidSelectBlock = std::move(block);
    }

    int64_t currentPageIndex() const;
    int64_t itemCount() const { return m_itemCount; }
    void scrollToPageAtIndex(int64_t index, bool animation);

    const std::shared_ptr<PdPageControl>& pageControl() const { return m_pageControl; }
    const std::shared_ptr<BcInfiniteScrollViewTitleView>& titleView();
    const std::shared_ptr<ui::CollectionView>& collectionView() const { return m_collectionView; }
    const std::shared_ptr<ui::FlowLayout>& flowLayout() const { return m_flowLayout; }
    std::shared_ptr<fnd::Timer> timer() const { return m_timer.lock(); }

    void layoutSubviews() override;

    // Collection data source and delegate.
    int64_t numberOfItemsInSection(ui::CollectionView&, int64_t section) override;
    std::shared_ptr<ui::CollectionViewCell> cellForItemAtIndexPath(ui::CollectionView&,
                                                                   const ui::IndexPath& indexPath) override;
    void didSelectItemAtIndexPath(ui::CollectionView&, const ui::IndexPath& indexPath) override;
    void scrollViewWillBeginDragging(ui::ScrollView&) override;
    void scrollViewDidEndDragging(ui::ScrollView&, bool decelerate) override;
    void scrollViewDidEndDecelerating(ui::ScrollView&) override;
    void scrollViewDidEndScrollingAnimation(ui::ScrollView&) override;

    // One automatic advance (what each timer tick queues).
    void automaticScroll();

private:
    void setupMainView(bool whiteBackground);
    void setupPageControl();
    void placeCollectionInMiddle();
    void showTitle(int64_t index);
    void pageDidChange(int64_t index, bool titleFirst);
    void setupTimer();
    void invalidateTimer();
    bool horizontal() const { return m_scrollDirection == 0; }
    double itemLength() const;
    double offsetAlong() const;

    std::vector<BcInfiniteScrollViewPage> m_imagesArray;
    std::vector<std::string> m_titlesArray;
    std::weak_ptr<BcInfiniteScrollViewDelegate> m_delegate;
    std::shared_ptr<PdPageControl> m_pageControl;
    std::shared_ptr<BcInfiniteScrollViewTitleView> m_titleView;
    std::shared_ptr<ui::CollectionView> m_collectionView;
    std::shared_ptr<ui::FlowLayout> m_flowLayout;
    std::weak_ptr<fnd::Timer> m_timer;
    std::shared_ptr<ui::Image> m_placeholderImage;
    BcInfiniteScrollViewDidSelectBlock m_scrollViewDidSelectBlock;
    std::string m_dotsKey; // what the page dots were last built for
    ui::Size m_pageControlAlignmentOffset { 0, 20 };
    ui::ContentMode m_pageViewContentMode { ui::ContentMode::ScaleAspectFill };
    double m_scrollTimeInterval { 3.2 };
    int64_t m_itemCount { 0 };
    unsigned m_scrollDirection { 0 };
    unsigned m_pageControlAlignmentH { 0 };
    unsigned m_pageControlAlignmentV { 2 };
    bool m_reverseDirection { false };
    bool m_autoScrollToNextPage { true };
};
