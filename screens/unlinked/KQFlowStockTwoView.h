#pragma once

#include "screens/unlinked/StockLists.h"
#include "screens/wallet/KQflowStockModel.h"

#include "platform/foundation/JsonFwd.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Color.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ui {
class ImageView;
class Label;
} // namespace ui

// One tile of the package grid: the package's size ("500M", "2G") with the package's
// code, carrier and price for the owner to read.
class KQFlowStockTwoCell : public ui::CollectionViewCell {
public:
    explicit KQFlowStockTwoCell(ui::Rect frame = {});

    // The size in whole megabytes: from 1024 on the label shows whole gigabytes.
    const std::string& title() const { return m_title; }
    void setTitle(std::string title);
    const std::string& isp() const { return m_isp; }
    void setIsp(std::string isp) { m_isp = std::move(isp); }
    const std::string& code() const { return m_code; }
    void setCode(std::string code) { m_code = std::move(code); }
    const std::string& price() const { return m_price; }
    void setPrice(std::string price) { m_price = std::move(price); }
    const ui::Color& selectColor() const { return m_selectColor; }
    void setSelectColor(const ui::Color& color);
    const ui::Color& titleColor() const { return m_titleColor; }
    void setTitleColor(const ui::Color& color);

    const std::shared_ptr<ui::ImageView>& selectImage();
    const std::shared_ptr<ui::Label>& labelTitle();

    // The label's text for a size.
    static std::string sizeText(const std::string& megabytes);

    std::string typeName() const override { return "KQFlowStockTwoCell"; }

private:
    std::string m_title;
    std::string m_isp;
    std::string m_code;
    std::string m_price;
    ui::Color m_selectColor { ui::Color::whiteColor() };
    ui::Color m_titleColor { ui::Color::white(0x90 / 255.0) };
    std::shared_ptr<ui::ImageView> m_selectImage;
    std::shared_ptr<ui::Label> m_labelTitle;
};

// The package grid: one carrier's stocked packages as tiles three to a row, smallest
// first, one of which the user picks; the owner hears the picked tile through a block.
// It fetches nothing: the owner gives it a list. A pull-down only spins for 2 s.
//
// Design notes:
//  1. `arrFlow` is the owner's list; `sortArray` the same packages by ascending volume
//     (a stable sort, so equal volumes keep the owner's order); tile i shows entry i.
//  2. A non-empty list clears the selection; an empty one shows the "wushuju" picture.
//  3. The collection view and the picture take their sizes from the grid's frame when
//     first used: the owner sets the frame before giving data.
//  4. The grid pulls down (for its refresh header) but not up past its foot: a grid that
//     fits sits in a page under a caption, and its first row would slide under the
//     caption and be cut at the grid's top.
class KQFlowStockTwoView : public ui::View, public ui::CollectionViewDataSource, public ui::CollectionViewDelegate {
public:
    using SelectBlock = std::function<void(const ui::IndexPath&, KQFlowStockTwoCell&)>;

    static constexpr double kTileHeight = 33;
    static constexpr double kRefreshSeconds = 2;

    static std::shared_ptr<KQFlowStockTwoView> make();
    KQFlowStockTwoView();

    void setSelectIndexOfCell(SelectBlock block) { m_indexOfCell = std::move(block); }
    // Shows the list (design notes 1 and 2).
    void setArrFlow(KQflowStockList list);
    const KQflowStockList& arrFlow() const { return m_arrFlow; }
    const KQflowStockList& sortArray() const { return m_sortArray; }
    // Files a package answer by carrier and shows the list of the last package's carrier.
    // Each answer replaces the three lists.
    void getFlowStock(const fnd::Json& packages);
    void updateCell(KQFlowStockTwoCell* cell);
    void refreshData();

    int64_t flowType() const { return m_flowType; }
    void setFlowType(int64_t type) { m_flowType = type; }
    const KQflowStockList& MobileArray() const { return m_lists.MobileArray; }
    const KQflowStockList& TelecomArray() const { return m_lists.TelecomArray; }
    const KQflowStockList& UnicornArray() const { return m_lists.UnicornArray; }
    const std::optional<ui::IndexPath>& alreadySelect() const { return m_alreadySelect; }

    const std::shared_ptr<ui::CollectionView>& collectionView();
    const std::shared_ptr<ui::ImageView>& imageViewBack();
    // The tile size on this screen for the grid's width.
    ui::Size tileSize() const;

    int64_t numberOfItemsInSection(ui::CollectionView&, int64_t section) override;
    std::shared_ptr<ui::CollectionViewCell> cellForItemAtIndexPath(ui::CollectionView&, const ui::IndexPath&) override;
    void didSelectItemAtIndexPath(ui::CollectionView&, const ui::IndexPath&) override;
    std::optional<ui::Size> sizeForItemAtIndexPath(ui::CollectionView&, ui::FlowLayout&, const ui::IndexPath&) override;
    std::optional<ui::EdgeInsets> insetForSectionAtIndex(ui::CollectionView&, ui::FlowLayout&, int64_t) override;
    std::optional<double> minimumInteritemSpacingForSectionAtIndex(ui::CollectionView&, ui::FlowLayout&,
                                                                   int64_t) override {
        return 0.0;
    }
    // The tiles stay inside the grid: pulled up past its foot, it does not move (design
    // note 4).
    void scrollViewDidScroll(ui::ScrollView& scrollView) override;

    std::string typeName() const override { return "KQFlowStockTwoView"; }

private:
    KQflowStockList m_arrFlow;
    KQflowStockList m_sortArray;
    std::optional<ui::IndexPath> m_alreadySelect;
    SelectBlock m_indexOfCell;
    int64_t m_flowType { 0 };
    std::shared_ptr<ui::CollectionView> m_collectionView;
    std::shared_ptr<ui::ImageView> m_imageViewBack;
    StockLists m_lists;
    uint64_t m_refreshRound { 0 }; // which pull-down the pending end belongs to
};
