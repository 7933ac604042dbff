#pragma once

#include "screens/wallet/TrafficListModel.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/ViewController.h"

#include <memory>
#include <string>
#include <vector>

class KQProgressView;
namespace ui {
class Button;
class Label;
class ScrollView;
} // namespace ui

// The "兑流量" tab: buys data packages with 岚币. The 岚币 balance, three carrier tabs
// (opening on the own number's carrier), a grid of that carrier's products in ascending
// volume, the selected product's price and the buy button, over waves.
//
// Design notes:
//  1. Products: every answer replaces the list; the cache fills it only while it is
//     empty (offline at once, else 3 s after a request that brought no products); 1 s
//     after each appearance the list is asked for again while it is empty; the reload
//     mark (setOnceTime) makes the next appearance with a network ask at once.
//  2. Selection: the highlighted cell, the price label and flowId always name one
//     product. A tab change or a second tap on it clears the selection; a product answer
//     keeps it on the same product (by its identifier) when that product is still
//     offered, and clears it otherwise.
//  3. A purchase sends the product confirmed, whatever is tapped during the half second
//     before the request goes out.
class KQVeltharsViewController : public ui::ViewController,
                                 public ui::CollectionViewDataSource,
                                 public ui::CollectionViewDelegate,
                                 public ui::AlertViewDelegate {
public:
    static constexpr double kFallbackSeconds = 3;
    static constexpr double kRetrySeconds = 1;
    static constexpr double kConfirmDelaySeconds = 0.5;

    static std::shared_ptr<KQVeltharsViewController> make() { return std::make_shared<KQVeltharsViewController>(); }
    ~KQVeltharsViewController() override;

    // The reload mark: 1 makes the next appearance with a network ask for the products.
    static void setOnceTime(int32_t value);
    static int32_t onceTime();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void selectAction(ui::Button& tab);
    void buyAtion();
    void refleshMoreData();
    void flowListFromNotification(const fnd::Notification& notification);
    void updateMB();
    void buySuccess();
    void clickedButton(ui::AlertView& alert, int64_t buttonIndex) override;

    int64_t numberOfItemsInSection(ui::CollectionView&, int64_t) override;
    std::shared_ptr<ui::CollectionViewCell> cellForItemAtIndexPath(ui::CollectionView&, const ui::IndexPath&) override;
    void didSelectItemAtIndexPath(ui::CollectionView&, const ui::IndexPath&) override;
    std::optional<ui::Size> sizeForItemAtIndexPath(ui::CollectionView&, ui::FlowLayout&, const ui::IndexPath&) override;
    std::optional<ui::EdgeInsets> insetForSectionAtIndex(ui::CollectionView&, ui::FlowLayout&, int64_t) override;

    const std::shared_ptr<ui::CollectionView>& collectV();
    const std::shared_ptr<ui::ScrollView>& baseSV() const { return m_baseSV; }
    const std::shared_ptr<ui::Label>& veltharslb() const { return m_veltharslb; }
    const std::shared_ptr<ui::Label>& HazeCreditsLb() const { return m_HazeCreditsLb; }
    const std::shared_ptr<ui::View>& movelineV() const { return m_movelineV; }
    const std::vector<std::shared_ptr<TrafficListModel>>& dataArr() const { return m_dataArr; }
    const std::shared_ptr<KQProgressView>& proView() const { return m_proView; }
    const std::vector<std::shared_ptr<TrafficListModel>>& reflashDataArr() const { return m_reflashDataArr; }
    int64_t isp() const { return m_isp; }
    int64_t selectindex() const { return m_selectindex; }
    int64_t flowId() const { return m_flowId; }
    int32_t iponeID() const { return m_iponeID; }

    // The grid's order: ascending volume by exchanges of later with earlier elements.
    static void exchangeSort(std::vector<std::shared_ptr<TrafficListModel>>& products);

private:
    void initUI();
    void reloadData();
    void fillFromCache();
    void loadreflashData();
    void select(int64_t row);
    void clearSelection();
    void hideProgress();

    std::shared_ptr<ui::ScrollView> m_baseSV;
    std::shared_ptr<ui::CollectionView> m_collectV;
    std::shared_ptr<ui::Label> m_veltharslb;
    std::shared_ptr<ui::Label> m_HazeCreditsLb;
    std::shared_ptr<ui::View> m_movelineV;
    std::shared_ptr<ui::View> m_topWaterView;
    std::shared_ptr<ui::View> m_bottomWaterView;
    std::shared_ptr<KQProgressView> m_proView;
    std::vector<std::shared_ptr<TrafficListModel>> m_dataArr;
    std::vector<std::shared_ptr<TrafficListModel>> m_reflashDataArr;
    std::string m_selectedModel; // the selected product's identifier text, empty when none
    int64_t m_isp { 2 };
    int64_t m_selectindex { 0 };
    int64_t m_flowId { 0 };
    int64_t m_confirmedFlowId { 0 }; // the product of the purchase being confirmed
    int32_t m_iponeID { -1 };
    bool m_observingLists { false };
    std::vector<fnd::NotificationCenter::Token> m_observers;
};
