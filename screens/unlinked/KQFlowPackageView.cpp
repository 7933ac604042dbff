/*
 * Lays out a form as one table: row 0 takes a phone number, the middle rows list the numbers added
 * so far, and the last row carries the button. Row count, row kind and row height are each worked
 * out from the size of m_arrayItems, so the table methods must agree on that arithmetic. An added
 * number comes in through flowPackagePhoneNum(), which grows the list and reloads the table. A
 * press of the button goes to flowPackageDidClicked(), which checks the number row before it calls
 * the delegate.
 */
#include "screens/unlinked/KQFlowPackageView.h"

#include "screens/unlinked/GiftReceiver.h"
#include "screens/unlinked/UnlinkedCommon.h"

#include "core/Categories.h"
#include "core/KQDataStorage.h"
#include "platform/foundation/Json.h"
#include "ui/layout/LayViewAdditions.h"

namespace {

// The two fixed rows take 91 + 275 = 366 together; the bounce test in flowPackagePhoneNum()
// depends on about this sum.
constexpr double kNumberRowHeight = 91;
constexpr double kAddedRowHeight = 34;
constexpr double kClosingRowHeight = 275;

} // namespace

std::shared_ptr<KQFlowPackageView> KQFlowPackageView::make(ui::Rect frame) {
    // initUI() calls sharedView(), which needs the shared owner that exists only once make_shared
    // has returned, so this set-up can't move into the constructor.
    auto view = std::make_shared<KQFlowPackageView>(frame);
    view->initUI();
    return view;
}

KQFlowPackageView::KQFlowPackageView(ui::Rect frame) : ui::View(frame) {}

void KQFlowPackageView::initUI() {
    auto table = tableView();
    addSubview(table);
    lay_makeConstraints(table, [&](LayConstraintMaker& make) { make.edges().equalTo(sharedView()); });
}

const std::shared_ptr<ui::TableView>& KQFlowPackageView::tableView() {
    if (!m_tableView) {
        // The member is filled before the data source and delegate are set, so a call back into
        // this getter finds the table instead of building a second one.
        m_tableView = ui::TableView::make();
        auto self = std::static_pointer_cast<KQFlowPackageView>(sharedView());
        m_tableView->setDataSource(std::weak_ptr<ui::TableViewDataSource>(self));
        m_tableView->setDelegate(std::weak_ptr<ui::TableViewDelegate>(self));
        // Screens of height class 480 or less bounce from the start; taller ones wait until
        // flowPackagePhoneNum() finds the rows outgrowing the table.
        m_tableView->setBounces(unlinked::heightClass() <= 480);
        m_tableView->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
        setExtraCellLineHidden(*m_tableView);
    }
    return m_tableView;
}

const std::shared_ptr<FlowPackagePhoneNumCell>& KQFlowPackageView::prototypeCellPhoneNum() {
    if (!m_prototypeCellPhoneNum) {
        m_prototypeCellPhoneNum = FlowPackageCell::cellWithTableView<FlowPackagePhoneNumCell>(*tableView());
        // This view owns the cell, so the cell gets only a weak reference back; a strong one would
        // keep both alive for good.
        m_prototypeCellPhoneNum->setDelegate(
            std::weak_ptr<FlowPackagePhoneNumCellDelegate>(std::static_pointer_cast<KQFlowPackageView>(sharedView())));
    }
    return m_prototypeCellPhoneNum;
}

const std::shared_ptr<FlowPackageOtherCell>& KQFlowPackageView::prototypeCellOther() {
    if (!m_prototypeCellOther) {
        m_prototypeCellOther = FlowPackageCell::cellWithTableView<FlowPackageOtherCell>(*tableView());
        m_prototypeCellOther->setDelegate(
            std::weak_ptr<FlowPackageOtherDelegate>(std::static_pointer_cast<KQFlowPackageView>(sharedView())));
    }
    return m_prototypeCellOther;
}

int64_t KQFlowPackageView::numberOfRowsInSection(ui::TableView&, int64_t) {
    return static_cast<int64_t>(m_arrayItems.size()) + 2;
}

std::shared_ptr<ui::TableViewCell> KQFlowPackageView::cellForRowAtIndexPath(ui::TableView& table,
                                                                            const ui::IndexPath& indexPath) {
    std::shared_ptr<FlowPackageCell> cell;
    // With 3 added numbers the rows run from 0 to 4: last is 4, and rows 1 to 3 show
    // m_arrayItems[0] to m_arrayItems[2].
    int64_t last = static_cast<int64_t>(m_arrayItems.size()) + 1;
    if (indexPath.row == 0) {
        prototypeCellPhoneNum()->setArrayExistPhoneNum(m_arrayItems);
        cell = prototypeCellPhoneNum();
    } else if (indexPath.row == last) {
        cell = prototypeCellOther();
    } else {
        auto added = FlowPackageCell::cellWithTableView<FlowPackageNewDataCell>(table);
        added->setItem(m_arrayItems[static_cast<size_t>(indexPath.row - 1)]);
        cell = added;
    }
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    return cell;
}

std::optional<double> KQFlowPackageView::heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath& indexPath) {
    if (indexPath.row == 0) {
        return kNumberRowHeight;
    }
    return indexPath.row == static_cast<int64_t>(m_arrayItems.size()) + 1 ? kClosingRowHeight : kAddedRowHeight;
}

void KQFlowPackageView::didSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath&) {
    endEditing(true);
}

void KQFlowPackageView::tell(const std::string& message) {
    ui::AlertView::make("提示信息", message,
                        std::weak_ptr<ui::AlertViewDelegate>(std::static_pointer_cast<KQFlowPackageView>(sharedView())),
                        std::string("确定"))
        ->show();
}

// Stops at the first failed test, so one press shows one alert. The empty case comes first, to ask
// for a number rather than call it invalid.
bool KQFlowPackageView::checkPhoneNumValid() {
    std::string number = prototypeCellPhoneNum()->phoneNum();
    if (number.empty()) {
        tell("请输入手机号码");
        return false;
    }
    if (!unlinked::isGiftReceiver(number)) {
        tell("不是有效手机号码");
        return false;
    }
    if (number == KQDataStorage::readInfo("uname").value_or("")) {
        tell("不能转赠给自己");
        return false;
    }
    return true;
}

void KQFlowPackageView::flowPackageDidClicked() {
    if (!checkPhoneNumValid()) {
        return;
    }
    if (auto delegate = m_delegate.lock()) {
        // Hands on the number row's number alone, not those in m_arrayItems. If the delegate is
        // gone, nothing happens.
        delegate->flowPackage(*this, prototypeCellPhoneNum()->phoneNum());
    }
}

void KQFlowPackageView::flowPackagePhoneNum(FlowPackagePhoneNumCell&, const std::string& number) {
    m_arrayItems.push_back(KQFlowPackageItem::itemWithDictionary(fnd::Json { { "phoneNum", number } }));
    // The number row knows the list at once, not only when the table next asks for it.
    prototypeCellPhoneNum()->setArrayExistPhoneNum(m_arrayItems);
    // A table 568 high leaves 568 - 365 = 203 for added rows: five take 170 and fit, six take 204
    // and switch the bounce on.
    if (unlinked::heightClass() > 480 &&
        tableView()->frame().height() - 365 < kAddedRowHeight * static_cast<double>(m_arrayItems.size())) {
        tableView()->setBounces(true);
    }
    tableView()->reloadData();
}
