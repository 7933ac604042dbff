/*
 * Shows stocked packages as a grid of tiles with at most one marked. setArrFlow() is the way in
 * for a list: it keeps the list for the item count, a copy sorted by volume for the tile contents,
 * and forgets the old selection. getFlowStock() files a server answer by carrier and then passes
 * one carrier's list to it. A tap stores the index path, redraws the grid from that state and
 * reports the fresh tile through m_indexOfCell. The grid and the no-data picture are built on
 * first use from the view's frame at that moment.
 */
#include "screens/unlinked/KQFlowStockTwoView.h"

#include "screens/unlinked/UnlinkedCommon.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Json.h"
#include "platform/ui/FlowLayout.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/refresh/RfRefreshNormalHeader.h"
#include "ui/refresh/RfScrollViewAdditions.h"
#include "ui/widgets/Palette.h"

#include <algorithm>

using namespace unlinked;

namespace {

constexpr const char* kStockCellId = "Cell";

} // namespace

KQFlowStockTwoCell::KQFlowStockTwoCell(ui::Rect frame) : ui::CollectionViewCell(frame) {}

std::string KQFlowStockTwoCell::sizeText(const std::string& megabytes) {
    long long value = integerValue(megabytes);
    // From 1024 up the size is given in G: 1023 stays 1023M, 1024 becomes 1G and 2048 becomes 2G.
    if (value >= 1024) {
        return format("%lldG", value / 1024);
    }
    return megabytes + "M";
}

const std::shared_ptr<ui::Label>& KQFlowStockTwoCell::labelTitle() {
    if (!m_labelTitle) {
        m_labelTitle = ui::Label::make();
        m_labelTitle->setFont(ui::Font::systemFont(20));
        m_labelTitle->setTextAlignment(ui::TextAlignment::Center);
        m_labelTitle->setTextColor(colorFromHexString("#909090"));
        m_labelTitle->setBackgroundColor(colorFromHexString("#F0F0F0"));
        m_labelTitle->layer().setCornerRadius(5);
        m_labelTitle->setClipsToBounds(true);
    }
    return m_labelTitle;
}

const std::shared_ptr<ui::ImageView>& KQFlowStockTwoCell::selectImage() {
    if (!m_selectImage) {
        ui::Rect content = contentView().bounds();
        double side = content.height() / 2;
        // A square of half the height in the lower right corner: content 95 wide and 40 high gives
        // a mark of 20 by 20 at (75, 20).
        m_selectImage = ui::ImageView::make(ui::Rect { content.width() - side, side, side, side });
        m_selectImage->setImage(ui::Image::named("change_liuliang_selected"));
        m_selectImage->setHidden(true);
        addSubview(m_selectImage);
    }
    return m_selectImage;
}

void KQFlowStockTwoCell::setTitle(std::string title) {
    m_title = std::move(title);
    labelTitle()->setText(sizeText(m_title));
    // Reused tiles already have the label in place, so it is added and constrained only once. It
    // must be in the content view before the constraints are made, because they refer to its
    // superview.
    if (m_labelTitle->superview() != &contentView()) {
        m_labelTitle->removeFromSuperview();
        contentView().addSubview(m_labelTitle);
        auto content = m_labelTitle->superview()->sharedView();
        lay_makeConstraints(m_labelTitle, [&](LayConstraintMaker& make) { make.edges().equalTo(content); });
    }
    // The mark stays above the label.
    if (m_selectImage) {
        bringSubviewToFront(m_selectImage.get());
    }
}

void KQFlowStockTwoCell::setSelectColor(const ui::Color& color) {
    m_selectColor = color;
    labelTitle()->setBackgroundColor(color);
}

void KQFlowStockTwoCell::setTitleColor(const ui::Color& color) {
    m_titleColor = color;
    labelTitle()->setTextColor(color);
}

std::shared_ptr<KQFlowStockTwoView> KQFlowStockTwoView::make() {
    return std::make_shared<KQFlowStockTwoView>();
}

KQFlowStockTwoView::KQFlowStockTwoView() = default;

const std::shared_ptr<ui::CollectionView>& KQFlowStockTwoView::collectionView() {
    if (!m_collectionView) {
        // The size is taken once, here, so the view needs its frame before anything asks for the
        // grid; setArrFlow() does so too.
        ui::Rect own = frame();
        auto layout = ui::FlowLayout::make();
        layout->setMinimumInteritemSpacing(0);
        m_collectionView = ui::CollectionView::make({ 0, 0, own.width(), own.height() - 15 }, layout);
        m_collectionView->setBackgroundColor(ui::Color::clear());
        auto self = std::static_pointer_cast<KQFlowStockTwoView>(sharedView());
        m_collectionView->setDataSource(std::weak_ptr<ui::CollectionViewDataSource>(self));
        m_collectionView->setDelegate(std::weak_ptr<ui::CollectionViewDelegate>(self));
        m_collectionView->registerCellClass<KQFlowStockTwoCell>(kStockCellId);
        setRf_header(*m_collectionView, RfRefreshNormalHeader::headerWithRefreshingTarget(
                                            self, [](KQFlowStockTwoView& grid) { grid.refreshData(); }));
        // Placed at the back, so that the no-data picture stays visible over the grid.
        insertSubview(m_collectionView, 0);
    }
    return m_collectionView;
}

const std::shared_ptr<ui::ImageView>& KQFlowStockTwoView::imageViewBack() {
    if (!m_imageViewBack) {
        m_imageViewBack = ui::ImageView::make(ui::Rect { 0, 0, frame().width(), 180 });
        m_imageViewBack->setImage(ui::Image::named("wushuju"));
        m_imageViewBack->setContentMode(ui::ContentMode::Center);
        addSubview(m_imageViewBack);
    }
    return m_imageViewBack;
}

ui::Size KQFlowStockTwoView::tileSize() const {
    if (widthClass() == 320) {
        return { 86, kTileHeight };
    }
    // A frame 375 wide gives 375 / 3 - 30 = 95. Three tiles take 285 of the 352 left between the
    // side insets of 10 and 13, and a fourth would need 380, so a row holds three.
    return { frame().width() / 3 - 30, kTileHeight };
}

void KQFlowStockTwoView::setArrFlow(KQflowStockList list) {
    m_arrFlow = std::move(list);
    collectionView()->reloadData();
    // An empty list leaves m_sortArray and the selection as they were; with an item count of zero
    // no tile reads them.
    if (m_arrFlow.empty()) {
        imageViewBack()->setHidden(false);
        return;
    }
    imageViewBack()->setHidden(true);
    m_sortArray = sortedByVolume(m_arrFlow);
    // The stored path is only a position, and after a new list it would mark whichever package now
    // stands there.
    m_alreadySelect.reset();
    m_collectionView->reloadData();
}

void KQFlowStockTwoView::getFlowStock(const fnd::Json& packages) {
    if (!packages.is_array()) {
        return;
    }
    // A filled answer ends the pull at once; after an empty one the header waits for the timer set
    // in refreshData().
    if (!packages.empty() && m_collectionView) {
        if (auto header = rf_header(*m_collectionView)) {
            header->endRefreshing();
        }
    }
    m_lists.fileAnswer(packages);
    // The grid ends on the list of the carrier of the last package filed.
    for (auto it = packages.rbegin(); it != packages.rend(); ++it) {
        // Walks from the end past packages whose carrier has no list. If none has one, the grid
        // keeps what it shows.
        if (KQflowStockList* list = m_lists.listFor(jsonText(*it, "isp"))) {
            setArrFlow(*list);
            return;
        }
    }
}

// The argument is not used; the whole grid is redrawn.
void KQFlowStockTwoView::updateCell(KQFlowStockTwoCell*) {
    collectionView()->reloadData();
}

void KQFlowStockTwoView::refreshData() {
    // Each pull gets its own number, so an older timer can't end a newer pull: after a second pull
    // the first timer carries 1, finds 2 and does nothing. The weak pointer lets the grid go while
    // a timer is still pending.
    uint64_t round = ++m_refreshRound;
    std::weak_ptr<KQFlowStockTwoView> weak = std::static_pointer_cast<KQFlowStockTwoView>(sharedView());
    fnd::DispatchQueue::main()->after(kRefreshSeconds, [weak, round] {
        auto grid = weak.lock();
        if (!grid || grid->m_refreshRound != round || !grid->m_collectionView) {
            return;
        }
        if (auto header = rf_header(*grid->m_collectionView)) {
            header->endRefreshing();
        }
    });
}

int64_t KQFlowStockTwoView::numberOfItemsInSection(ui::CollectionView&, int64_t) {
    return static_cast<int64_t>(m_arrFlow.size());
}

std::shared_ptr<ui::CollectionViewCell> KQFlowStockTwoView::cellForItemAtIndexPath(ui::CollectionView& view,
                                                                                   const ui::IndexPath& path) {
    auto cell = std::dynamic_pointer_cast<KQFlowStockTwoCell>(view.dequeueReusableCell(kStockCellId, path));
    if (!cell) {
        return view.dequeueReusableCell(kStockCellId, path);
    }
    bool selected = m_alreadySelect && *m_alreadySelect == path;
    // Tiles are reused, so both branches set the same properties; one left out would keep the look
    // of the tile's previous place.
    cell->selectImage()->setHidden(!selected);
    if (selected) {
        cell->layer().setBorderWidth(2);
        cell->layer().setBorderColor(colorFromHexString("#ff673f"));
        cell->layer().setCornerRadius(3);
        cell->setSelectColor(colorFromHexString("#FCFCFC"));
        cell->setTitleColor(colorFromHexString("#ff673f"));
    } else {
        cell->layer().setBorderWidth(0);
        cell->layer().setBorderColor(colorFromHexString("#FFFFFF"));
        cell->layer().setCornerRadius(0);
        cell->setSelectColor(ui::Color::whiteColor());
        cell->setTitleColor(colorFromHexString("#909090"));
    }
    size_t i = static_cast<size_t>(path.row);
    // The item count comes from m_arrFlow, but the contents come from m_sortArray, which
    // setArrFlow() renews only after its first reload. If 5 packages replace 3, rows 3 and 4 have
    // no entry until then.
    if (i < m_sortArray.size()) {
        const KQflowStockModel& package = *m_sortArray[i];
        cell->setTitle(package.volume);
        cell->setIsp(package.isp);
        cell->setCode(package.code);
        cell->setPrice(package.lbPrice);
    }
    return cell;
}

void KQFlowStockTwoView::didSelectItemAtIndexPath(ui::CollectionView& view, const ui::IndexPath& path) {
    // Stored before the reload, as cellForItemAtIndexPath() reads it to decide which tile gets the
    // mark.
    m_alreadySelect = path;
    view.reloadData();
    // Forces the tiles to be made now; right after a reload the lookup below could find no tile,
    // and the choice would go unreported.
    view.layoutIfNeeded();
    if (!m_indexOfCell) {
        return;
    }
    if (auto cell = std::dynamic_pointer_cast<KQFlowStockTwoCell>(view.cellForItemAtIndexPath(path))) {
        m_indexOfCell(path, *cell);
    }
}

std::optional<ui::Size> KQFlowStockTwoView::sizeForItemAtIndexPath(ui::CollectionView&, ui::FlowLayout&,
                                                                   const ui::IndexPath&) {
    return tileSize();
}

void KQFlowStockTwoView::scrollViewDidScroll(ui::ScrollView& scrollView) {
    const double foot = scrollView.maximumContentOffset().y;
    // Stops the grid at its lower end but leaves the upper one free for the pull to refresh: with
    // a foot of 200, an offset of 230 goes back to 200 while -50 stays. The corrected offset
    // equals the foot, so a further call caused by it changes nothing.
    if (&scrollView == m_collectionView.get() && scrollView.contentOffset().y > foot) {
        scrollView.setContentOffset({ scrollView.contentOffset().x, foot });
    }
}

std::optional<ui::EdgeInsets> KQFlowStockTwoView::insetForSectionAtIndex(ui::CollectionView&, ui::FlowLayout&,
                                                                         int64_t) {
    return ui::EdgeInsets { 20, 10, 31, 13 };
}
