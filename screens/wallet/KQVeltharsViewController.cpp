/*
 * Fetches data packages, narrows them to one carrier and sends a purchase for the one picked.
 * Requests go out through KQServerInterface and their answers come back as notifications. A
 * product answer refills m_dataArr, loadreflashData filters and sorts it into m_reflashDataArr,
 * and the grid reads only that second list. The selection is spread over a row number, two forms
 * of the product's identifier and the price label, which select and clearSelection change
 * together. viewDidLoad has to settle the carrier before initUI, because the line under the tabs
 * is placed from it.
 */
#include "screens/wallet/KQVeltharsViewController.h"

#include "screens/home/KQProgressView.h"
#include "screens/wallet/WalletFormats.h"
#include "screens/wallet/WalletViews.h"
#include "screens/wallet/veltharsCollectionViewCell.h"

#include "core/AppDelegate.h"
#include "core/KQDataStorage.h"
#include "core/KQDatabaseOperation.h"
#include "core/KQServerInterface.h"
#include "core/MobileNumber.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/Button.h"
#include "platform/ui/FlowLayout.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewAnimation.h"
#include "ui/refresh/RfRefreshNormalHeader.h"
#include "ui/refresh/RfScrollViewAdditions.h"
#include "ui/widgets/Palette.h"
#include "ui/widgets/WaterWaveView.h"

#include <nlohmann/json.hpp>

namespace {

constexpr const char* kVeltharsCellIdentifier = "cellID";
// The tabs carry the tags 222, 223 and 224 from left to right. selectAction uses the same numbers
// to find the tabs and to choose the carrier code, so a change here has to be made there too.
constexpr int kFirstTabTag = 222;

// One mark for the whole class, not for each controller: the first one to appear with a network
// uses it up and sets it back to 0.
int32_t s_onceTime = 0;

// The 44 points are two outer margins of 12 and two gaps of 10. On a 320-point screen a tab is
// (320 - 44) / 3 = 92 wide.
double tabWidth() {
    return (ui::Screen::main().bounds().width() - 44) / 3;
}

// At a width of 320 the tabs start at 12, 114 and 216, and the last one ends at 308, which leaves
// the same margin of 12 on the right.
double tabX(int index) {
    return index * (tabWidth() + 10) + 12;
}

// The carrier tab of a carrier code: 0 China Mobile, 1 China Unicom, 2 China Telecom.
int tabIndexOfIsp(int64_t isp) {
    return isp == 1 ? 0 : isp == 3 ? 1 : 2;
}

std::shared_ptr<ui::Label> makeHeaderLabel(ui::Rect frame, const char* text, double fontSize) {
    auto label = ui::Label::make(frame);
    label->setText(text);
    label->setFont(ui::Font::systemFont(fontSize));
    label->setTextColor(colorFromHexString("#fff3ef"));
    label->setTextAlignment(ui::TextAlignment::Center);
    label->setShadowColor(ui::Color::black().withAlpha(0.2));
    label->setShadowOffset({ 1.5, 1.5 });
    return label;
}

} // namespace

// The tokens gathered in viewDidLoad and reloadData are given back here, so the notification
// center does not keep entries for a controller that is gone.
KQVeltharsViewController::~KQVeltharsViewController() {
    for (auto token : m_observers) {
        fnd::NotificationCenter::defaultCenter().removeObserver(token);
    }
}

void KQVeltharsViewController::setOnceTime(int32_t value) {
    s_onceTime = value;
}

int32_t KQVeltharsViewController::onceTime() {
    return s_onceTime;
}

// The order matters. The cell class is registered before anything can ask the grid for a cell, and
// initUI makes the labels and lays out the grid before reloadData, which may fill them at once
// from the cache.
void KQVeltharsViewController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    if (ui::NavigationController* stack = navigationController()) {
        stack->setNavigationBarHidden(true, false);
    }
    m_iponeID = mobileNumberType(KQDataStorage::readInfo("uname").value_or(""));
    // Number type 0 gives carrier code 1 and type 1 gives code 3. Every other result, including
    // one for a number that is not recognised, falls to code 2, so one tab is always chosen.
    m_isp = m_iponeID == 0 ? 1 : m_iponeID == 1 ? 3 : 2;
    collectV()->registerCellClass<veltharsCollectionViewCell>(kVeltharsCellIdentifier);
    initUI();
    reloadData();
    std::weak_ptr<KQVeltharsViewController> weak =
        std::static_pointer_cast<KQVeltharsViewController>(sharedController());
    m_observers.push_back(fnd::NotificationCenter::defaultCenter().addObserver(
        weak, "notification_login_success_300080", nullptr, [weak](const fnd::Notification&) {
            if (auto self = weak.lock()) {
                self->buySuccess();
            }
        }));
}

// Positions are fixed numbers for a 568-point layout that stretches with the height. A 480-point
// screen takes the 568-point values instead and scrolls, since the formulas would leave the grid
// only 76 points there.
void KQVeltharsViewController::initUI() {
    const ui::Rect screen = ui::Screen::main().bounds();
    const double W = screen.width();
    const double H = screen.height();
    const bool small = H == 480;

    m_baseSV = ui::ScrollView::make(screen);
    m_baseSV->setBackgroundColor(colorFromHexString("#fc9a5f"));

    // Both waves start with no height, 44 points above the bottom edge, and the animation below
    // raises them to their full frame.
    m_bottomWaterView = bottomWaterView::initWithFrame({ 0, H - 44, W, 0 });
    m_topWaterView = topWaterView::initWithFrame({ 0, H - 44, W, 0 });
    for (const auto& wave : { m_bottomWaterView, m_topWaterView }) {
        wave->setUserInteractionEnabled(true);
    }
    // At a height of 568 the second form gives 568 - 174 - 44 = 350, the same height that the
    // small screen is given directly.
    ui::Rect risen = small ? ui::Rect { 0, 174, W, 350 } : ui::Rect { 0, 174, W, H - 174 - 44 };
    if (small) {
        m_baseSV->setContentSize({ 320, 568 });
        m_baseSV->setShowsHorizontalScrollIndicator(true);
        m_baseSV->setShowsVerticalScrollIndicator(false);
    }
    // The animation block holds the two views through these copies and does not refer to the
    // controller.
    auto bottom = m_bottomWaterView;
    auto top = m_topWaterView;
    ui::ViewAnimation::animate(1.5, [bottom, top, risen] {
        bottom->setFrame(risen);
        top->setFrame(risen);
    });

    auto title = ui::Label::make({ (W - 80) / 2, 35, 80, 15 });
    title->setText("兑流量");
    title->setTextColor(ui::Color::whiteColor());
    title->setFont(ui::Font::systemFont(18));
    title->setTextAlignment(ui::TextAlignment::Center);

    auto caption = makeHeaderLabel({ (W - 120) / 2, 80, 120, 15 }, "剩余岚币(个)", 18);
    m_veltharslb = makeHeaderLabel({ 0, caption->frame().maxY() + 10, W, 35 }, "", 45);

    // The tap handlers are stored in buttons that belong to this controller's own view, so they
    // hold it weakly; a strong pointer would form a cycle and keep it alive.
    std::weak_ptr<KQVeltharsViewController> weak =
        std::static_pointer_cast<KQVeltharsViewController>(sharedController());
    std::vector<std::shared_ptr<ui::Button>> tabs;
    const char* names[] = { "移动", "联通", "电信" };
    for (int i = 0; i < 3; ++i) {
        auto tab = ui::Button::make(ui::ButtonType::Custom, { tabX(i), 200, tabWidth(), 40 });
        tab->setTitle(names[i], ui::kControlStateNormal);
        tab->setTag(kFirstTabTag + i);
        tab->titleLabel().setFont(ui::Font::systemFont(18));
        tab->setTitleColor(ui::Color::whiteColor(), ui::kControlStateNormal);
        tab->addTarget(weak, ui::kControlEventTouchUpInside, [weak](ui::Control& sender) {
            if (auto self = weak.lock()) {
                self->selectAction(static_cast<ui::Button&>(sender));
            }
        });
        tabs.push_back(tab);
    }

    // The line starts under the carrier chosen in viewDidLoad. That tab is not disabled at this
    // point; only selectAction disables one.
    m_movelineV = ui::View::make({ tabX(tabIndexOfIsp(m_isp)), 240, tabWidth(), 3 });
    m_movelineV->setBackgroundColor(ui::Color::whiteColor());

    // At a height of 568 the grid gets 568 - 360 - 44 = 164 points and ends at 407. The price row
    // starts there, and the buy button follows at 407 + 20 + 25 = 452. Changing the grid's height
    // therefore moves both.
    collectV()->setFrame(small ? ui::Rect { 0, 243, W, 164 } : ui::Rect { 0, 243, W, H - 360 - 44 });
    const double gridBottom = collectV()->frame().maxY();

    auto priceCaption = ui::Label::make({ 15, gridBottom, 45, 20 });
    priceCaption->setText("价格:");
    priceCaption->setTextColor(ui::Color::whiteColor());
    priceCaption->setFont(ui::Font::systemFont(18));
    m_HazeCreditsLb = ui::Label::make({ priceCaption->frame().maxX() + 5, gridBottom, 100, 20 });
    m_HazeCreditsLb->setTextColor(ui::Color::whiteColor());
    m_HazeCreditsLb->setFont(ui::Font::systemFont(18));

    auto buy = ui::Button::make(ui::ButtonType::Custom, { W / 2 - 65, m_HazeCreditsLb->frame().maxY() + 25, 130, 40 });
    buy->setTitle("立即购买", ui::kControlStateNormal);
    buy->layer().setCornerRadius(5);
    buy->setClipsToBounds(true);
    buy->layer().setBorderColor(ui::Color::whiteColor());
    buy->layer().setBorderWidth(1);
    buy->setTitleColor(ui::Color::whiteColor(), ui::kControlStateNormal);
    buy->setTitleColor(colorFromHexString("ff5100"), ui::kControlStateHighlighted);
    buy->setBackgroundImage(ui::Image::withColor(colorFromHexString("#ffffff")), ui::kControlStateHighlighted);
    buy->addTarget(weak, ui::kControlEventTouchUpInside, [weak](ui::Control&) {
        if (auto self = weak.lock()) {
            self->buyAtion();
        }
    });

    // The waves go in first so that the controls added after them lie on top.
    m_baseSV->addSubview(m_bottomWaterView);
    m_baseSV->addSubview(m_topWaterView);
    for (const auto& tab : tabs) {
        m_baseSV->addSubview(tab);
    }
    m_baseSV->addSubview(buy);
    m_baseSV->addSubview(m_HazeCreditsLb);
    m_baseSV->addSubview(priceCaption);
    m_baseSV->addSubview(collectV());
    m_baseSV->addSubview(title);
    m_baseSV->addSubview(caption);
    m_baseSV->addSubview(m_veltharslb);
    m_baseSV->addSubview(m_movelineV);
    view()->addSubview(m_baseSV);
    // Scrolled on a 480-point screen, the title and balance would pass under the status
    // bar's text.
    wallet::addStatusBarBand(*view(), *m_baseSV, colorFromHexString("#fc9a5f"));
}

// Makes the grid on first use, because viewDidLoad registers the cell class before initUI runs. It
// starts with an empty frame, which initUI sets. The grid gets the controller as data source and
// delegate through weak pointers, so it does not own its owner.
const std::shared_ptr<ui::CollectionView>& KQVeltharsViewController::collectV() {
    if (!m_collectV) {
        auto layout = ui::FlowLayout::make();
        layout->setScrollDirection(ui::CollectionViewScrollDirection::Vertical);
        layout->setMinimumInteritemSpacing(0);
        m_collectV = ui::CollectionView::make({}, layout);
        m_collectV->setBackgroundColor(ui::Color::clear());
        auto self = std::static_pointer_cast<KQVeltharsViewController>(sharedController());
        m_collectV->setDataSource(std::weak_ptr<ui::CollectionViewDataSource>(self));
        m_collectV->setDelegate(std::weak_ptr<ui::CollectionViewDelegate>(self));
        setRf_header(*m_collectV, RfRefreshNormalHeader::headerWithRefreshingTarget(
                                      self, &KQVeltharsViewController::refleshMoreData));
    }
    return m_collectV;
}

// With no network, which operatorType reports as -1, the stored products are shown without a
// request. Otherwise the progress view stays up until an answer, the timer below or the screen's
// disappearance hides it.
void KQVeltharsViewController::reloadData() {
    if (AppDelegate::shared()->operatorType() == -1) {
        fillFromCache();
    } else {
        hideProgress();
        m_proView = KQProgressView::make();
        m_proView->setCenter(view()->center());
        m_proView->userImage("load_cont_icon", "加载中...");
        m_proView->show();
        KQServerInterface::getFlowList();
        std::weak_ptr<KQVeltharsViewController> weak =
            std::static_pointer_cast<KQVeltharsViewController>(sharedController());
        // The test is made when the timer fires, not when it is set: products that arrived in the
        // meantime are left alone, while an answer without products still leads to the cache. The
        // requests made in viewWillAppear and refleshMoreData start no such timer.
        fnd::DispatchQueue::main()->after(kFallbackSeconds, [weak] {
            auto self = weak.lock();
            if (self && self->m_dataArr.empty()) {
                self->hideProgress();
                self->fillFromCache();
            }
        });
    }
    // The handlers are added once per controller. Without this guard a second call would add them
    // again, and each answer would be handled twice.
    if (m_observingLists) {
        return;
    }
    m_observingLists = true;
    std::weak_ptr<KQVeltharsViewController> weak =
        std::static_pointer_cast<KQVeltharsViewController>(sharedController());
    auto& center = fnd::NotificationCenter::defaultCenter();
    m_observers.push_back(center.addObserver(weak, "notification_login_success_300070", nullptr,
                                             [weak](const fnd::Notification& notification) {
                                                 if (auto self = weak.lock()) {
                                                     self->flowListFromNotification(notification);
                                                 }
                                             }));
    m_observers.push_back(
        center.addObserver(weak, "notification_login_success_300210", nullptr, [weak](const fnd::Notification&) {
            if (auto self = weak.lock()) {
                self->updateMB();
            }
        }));
}

// Rows are appended without clearing m_dataArr first, so this must run only while that list is
// empty, or products would show twice. An empty cache leaves the grid and the selection as they
// are.
void KQVeltharsViewController::fillFromCache() {
    nlohmann::json rows = KQDatabaseOperation::Instance().getProductdateTodb();
    if (!rows.is_array() || rows.empty()) {
        return;
    }
    for (const auto& row : rows) {
        m_dataArr.push_back(TrafficListModel::initWithDic(row));
    }
    loadreflashData();
}

void KQVeltharsViewController::viewWillAppear(bool animated) {
    ui::ViewController::viewWillAppear(animated);
    std::weak_ptr<KQVeltharsViewController> weak =
        std::static_pointer_cast<KQVeltharsViewController>(sharedController());
    // If the list is still empty after the delay, the products are asked for again, even when an
    // earlier request has yet to be answered.
    fnd::DispatchQueue::main()->after(kRetrySeconds, [weak] {
        auto self = weak.lock();
        if (self && self->m_dataArr.empty()) {
            KQServerInterface::getFlowList();
        }
    });
    // Without a network the mark stays set and waits for a later appearance. Only m_dataArr is
    // cleared here; m_reflashDataArr keeps its products, so the grid goes on showing them until
    // the answer comes.
    if (s_onceTime && AppDelegate::shared()->operatorType() != -1) {
        s_onceTime = 0;
        m_dataArr.clear();
        KQServerInterface::getFlowList();
    }
    updateMB();
}

void KQVeltharsViewController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    hideProgress();
}

// No progress view exists when the screen was loaded without a network, hence the null test. The
// pointer is kept after hiding, so later calls reach the same view again.
void KQVeltharsViewController::hideProgress() {
    if (m_proView) {
        m_proView->hideView();
    }
}

// buyAtion reads the balance back from this label, so its text is input to the price check and not
// only something to look at.
void KQVeltharsViewController::updateMB() {
    // Before the first balance answer there is nothing to show but a dash.
    m_veltharslb->setText(KQDataStorage::readLBinBalanceInfo().value_or("--"));
}

// An answer replaces the whole list, even when it carries no array: the list is then empty, the
// grid is emptied and the selection is dropped. Entries that are not objects are skipped and the
// rest are kept.
void KQVeltharsViewController::flowListFromNotification(const fnd::Notification& notification) {
    hideProgress();
    m_dataArr.clear();
    if (const auto* flows = notification.objectAs<nlohmann::json>(); flows && flows->is_array()) {
        for (const auto& item : *flows) {
            if (item.is_object()) {
                m_dataArr.push_back(TrafficListModel::initWithDic(item));
            }
        }
    }
    loadreflashData();
}

// After pass i the first i + 1 products are in order. Volumes 30, 10, 20 become 10, 30, 20 in the
// first pass and 10, 20, 30 in the second. Products of equal volume can change places: 30a, 30b,
// 10 ends as 10, 30b, 30a. Lists of no or one product pass through untouched.
void KQVeltharsViewController::exchangeSort(std::vector<std::shared_ptr<TrafficListModel>>& products) {
    for (size_t i = 1; i < products.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (wallet::integerValue(products[i]->volume) < wallet::integerValue(products[j]->volume)) {
                std::swap(products[i], products[j]);
            }
        }
    }
}

// Rebuilds the visible list from m_dataArr and the current carrier, so it has to run after a
// change to either. Both lists point to the same product objects.
void KQVeltharsViewController::loadreflashData() {
    m_reflashDataArr.clear();
    for (const auto& product : m_dataArr) {
        if (wallet::integerValue(product->isp) == m_isp) {
            m_reflashDataArr.push_back(product);
        }
    }
    exchangeSort(m_reflashDataArr);
    // The selection stays on its product wherever that product now stands.
    if (!m_selectedModel.empty()) {
        int64_t row = -1;
        for (size_t i = 0; i < m_reflashDataArr.size(); ++i) {
            if (m_reflashDataArr[i]->model == m_selectedModel) {
                row = static_cast<int64_t>(i);
                break;
            }
        }
        if (row >= 0) {
            // Selecting again also takes the price from the new answer. If the chosen product was
            // in row 1 and a smaller one now comes before it, it is found in row 2 and
            // m_selectindex goes from 2 to 3.
            select(row);
        } else {
            clearSelection();
        }
    }
    collectV()->reloadData();
}

// The row counts from 0 but m_selectindex from 1, so that 0 can mean no selection: row 0 is stored
// as 1. The row must lie within m_reflashDataArr, because at() throws otherwise. buyAtion later
// reads the number back out of the price text.
void KQVeltharsViewController::select(int64_t row) {
    const auto& product = m_reflashDataArr.at(static_cast<size_t>(row));
    m_selectindex = row + 1;
    m_selectedModel = product->model;
    m_flowId = wallet::integerValue(product->model);
    m_HazeCreditsLb->setText(product->tmprice + "岚币");
}

// Resets everything that select sets. The grid is not redrawn here, so the caller has to reload it
// for the highlight to go away.
void KQVeltharsViewController::clearSelection() {
    m_selectindex = 0;
    m_selectedModel.clear();
    m_flowId = 0;
    m_HazeCreditsLb->setText("");
}

void KQVeltharsViewController::selectAction(ui::Button& tapped) {
    for (int tag = kFirstTabTag; tag < kFirstTabTag + 3; ++tag) {
        if (auto* tab = dynamic_cast<ui::Button*>(view()->viewWithTag(tag))) {
            tab->setEnabled(true);
        }
    }
    // All three tabs were enabled just above, so this turns the tapped one off. It cannot be
    // tapped again until another tab is chosen.
    tapped.setEnabled(!tapped.isEnabled());
    // Clearing comes before loadreflashData, which would otherwise search the new carrier's
    // products for the old selection.
    clearSelection();
    int64_t tag = tapped.tag();
    // Tag 222 gives 222 - 221 = 1, tag 223 gives 3 and tag 224 gives 2. This must stay the reverse
    // of tabIndexOfIsp.
    m_isp = tag == 223 ? 3 : tag == 224 ? 2 : tag - 221;
    auto line = m_movelineV;
    ui::Rect target { tapped.frame().x(), 240, tabWidth(), 3 };
    ui::ViewAnimation::animate(0.1, [line, target] { line->setFrame(target); });
    loadreflashData();
}

int64_t KQVeltharsViewController::numberOfItemsInSection(ui::CollectionView&, int64_t) {
    return static_cast<int64_t>(m_reflashDataArr.size());
}

std::shared_ptr<ui::CollectionViewCell> KQVeltharsViewController::cellForItemAtIndexPath(ui::CollectionView& grid,
                                                                                         const ui::IndexPath& path) {
    auto cell =
        std::static_pointer_cast<veltharsCollectionViewCell>(grid.dequeueReusableCell(kVeltharsCellIdentifier, path));
    const auto& label = cell->flowLable();
    // Cells are reused, so both branches set the colours and the image's visibility; otherwise a
    // cell could keep the look of the product it showed before.
    if (m_selectindex != 0 && m_selectindex == path.item() + 1) {
        label->setBackgroundColor(ui::Color::whiteColor());
        label->setTextColor(colorFromHexString("#ff5100"));
        cell->imageView()->setHidden(false);
    } else {
        label->setTextColor(colorFromHexString("#ffffff"));
        label->layer().setBorderColor(colorFromHexString("#ffffff"));
        label->layer().setBorderWidth(1);
        label->setBackgroundColor(ui::Color::clear());
        cell->imageView()->setHidden(true);
    }
    label->setText(wallet::productVolumeText(m_reflashDataArr.at(static_cast<size_t>(path.item()))->volume));
    return cell;
}

// The range is tested first because select throws for a row outside the list. With m_selectindex
// at 3, a tap on item 2 clears the selection and a tap on any other item moves it. Only the
// highlight changes, so the grid is reloaded without filtering and sorting again.
void KQVeltharsViewController::didSelectItemAtIndexPath(ui::CollectionView& grid, const ui::IndexPath& path) {
    if (path.item() < 0 || static_cast<size_t>(path.item()) >= m_reflashDataArr.size()) {
        return;
    }
    if (m_selectindex != path.item() + 1) {
        select(path.item());
    } else {
        clearSelection();
    }
    grid.reloadData();
}

// Cells are as wide as the tabs. At a width of 320 the insets leave 296 points; three cells take
// 276, which leaves 20 for two gaps and no room for a fourth.
std::optional<ui::Size> KQVeltharsViewController::sizeForItemAtIndexPath(ui::CollectionView&, ui::FlowLayout&,
                                                                         const ui::IndexPath&) {
    return ui::Size { tabWidth(), 33 };
}

std::optional<ui::EdgeInsets> KQVeltharsViewController::insetForSectionAtIndex(ui::CollectionView&, ui::FlowLayout&,
                                                                               int64_t) {
    return ui::EdgeInsets { 10, 12, 10, 12 };
}

// The header is closed as soon as the request is sent, without waiting for the answer. The current
// products stay until flowListFromNotification replaces them.
void KQVeltharsViewController::refleshMoreData() {
    KQServerInterface::getFlowList();
    if (auto header = rf_header(*collectV())) {
        header->endRefreshing();
    }
}

void KQVeltharsViewController::buyAtion() {
    if (AppDelegate::shared()->operatorType() == -1) {
        ui::AlertView::make("提示", "您好像没有网络哦，请检查网络设置。", {}, std::nullopt, { "确定" })->show();
        return;
    }
    // Both amounts are taken from the label texts. A balance equal to the price is enough: 50
    // against 50 goes on, 49 stops.
    int64_t balance = wallet::integerValue(m_veltharslb->text());
    int64_t price = wallet::integerValue(m_HazeCreditsLb->text());
    if (balance < price) {
        ui::AlertView::make("温馨提示", "当前余额不足。", {}, std::nullopt, { "确定" })->show();
        return;
    }
    if (m_flowId == 0) {
        ui::AlertView::make("温馨提示", "请选择流量包。", {}, std::nullopt, { "确定" })->show();
        return;
    }
    // The product is noted before the question is shown, so clickedButton does not depend on what
    // is selected later. Only this alert names the controller as delegate; the notices above pass
    // none and never lead to a purchase.
    m_confirmedFlowId = m_flowId;
    auto self = std::static_pointer_cast<KQVeltharsViewController>(sharedController());
    ui::AlertView::make("温馨提示", "是否购买流量包?", std::weak_ptr<ui::AlertViewDelegate>(self), std::string("取消"),
                        { "确定" })
        ->show();
}

void KQVeltharsViewController::clickedButton(ui::AlertView&, int64_t buttonIndex) {
    // Takes the noted product and sets the field to 0 in one step, so a further call without a new
    // confirmation finds nothing to send.
    int64_t flowId = std::exchange(m_confirmedFlowId, 0);
    // The block holds plain values and no controller, so a confirmed purchase is sent even if the
    // screen is gone by then. Only button index 1 sends it.
    fnd::DispatchQueue::main()->after(kConfirmDelaySeconds, [buttonIndex, flowId] {
        if (buttonIndex == 1 && flowId != 0) {
            KQServerInterface::lBintoFlow(std::to_string(flowId), "1");
        }
    });
}

// Runs when the purchase notification arrives and passes the news on under a general name, without
// an object. The balance label is not touched here; updateMB refreshes it on its own notification
// and at each appearance.
void KQVeltharsViewController::buySuccess() {
    fnd::NotificationCenter::defaultCenter().post("notification_flow_changed");
}
