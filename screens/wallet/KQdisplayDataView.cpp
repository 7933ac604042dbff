/*
 * Shows the packages as one card per section and keeps the selection as an index path into the
 * sorted list. A section number is also an index into m_sorted, so list and selection have to
 * change together, followed by a reload. setFlowArray replaces both and announces the first
 * package; a tap arrives in didSelectRowAtIndexPath, which moves the selection and redraws through
 * cellForRowAtIndexPath. The table and the empty picture are created on first use, and filling the
 * list decides which of the two is hidden.
 */
#include "screens/wallet/KQdisplayDataView.h"

#include "screens/wallet/KQchongzhiCell.h"
#include "screens/wallet/WalletViews.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Screen.h"
#include "ui/widgets/Palette.h"

namespace {
constexpr const char* kDisplayCellIdentifier = "CellTavik";
}

std::shared_ptr<KQdisplayDataView> KQdisplayDataView::make(ui::Rect frame) {
    return std::make_shared<KQdisplayDataView>(frame);
}

KQdisplayDataView::KQdisplayDataView(ui::Rect frame) : ui::View(frame) {}

// Creates the table on the first call. It needs the view to be owned by a shared_ptr already, as
// make arranges, since it derives its weak data source and delegate from sharedView(). Weak
// references keep the table, which this view owns, from owning the view in return.
const std::shared_ptr<ui::TableView>& KQdisplayDataView::tableView() {
    if (!m_tableView) {
        m_tableView = ui::TableView::make(bounds());
        m_tableView->setBackgroundColor(colorFromHexString("#f5f5f5"));
        m_tableView->setRowHeight(75);
        m_tableView->registerCellFactory(kDisplayCellIdentifier,
                                         [](const std::string& id) { return KQchongzhiCell::make(id); });
        m_tableView->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
        auto self = std::static_pointer_cast<KQdisplayDataView>(sharedView());
        m_tableView->setDataSource(std::weak_ptr<ui::TableViewDataSource>(self));
        m_tableView->setDelegate(std::weak_ptr<ui::TableViewDelegate>(self));
        addSubview(m_tableView);
    }
    return m_tableView;
}

const std::shared_ptr<ui::ImageView>& KQdisplayDataView::imageViewBack() {
    if (!m_imageViewBack) {
        m_imageViewBack = wallet::makeEmptyPicture(bounds().width());
        addSubview(m_imageViewBack);
    }
    return m_imageViewBack;
}

// Volumes "500", "30" and "100" are shown as 30, 100, 500, and the package of 30 is returned. The
// unsorted list stays available in m_FlowArray.
std::shared_ptr<KQflowStockModel> KQdisplayDataView::setFlowArray(KQflowStockList packages) {
    m_FlowArray = std::move(packages);
    if (m_FlowArray.empty()) {
        // Emptied before the reload, so the table asks again and gets zero sections.
        m_sorted.clear();
        // Nothing is left to be selected.
        m_alreadySelect.reset();
        tableView()->reloadData();
        imageViewBack()->setHidden(false);
        tableView()->setHidden(true);
        return nullptr;
    }
    tableView()->setHidden(false);
    imageViewBack()->setHidden(true);
    m_sorted = sortedByVolume(m_FlowArray);
    m_alreadySelect = ui::IndexPath { 0, 0 };
    tableView()->reloadData();
    // Back at the top at once: a scroll still running would swallow the next tap on a card.
    tableView()->selectRowAtIndexPath(ui::IndexPath { 0, 0 }, false, ui::TableViewScrollPosition::Top);
    // Posted only after m_sorted and m_alreadySelect are set, because an observer may call
    // selectedPackage() to check whether the announcement came from this list.
    fnd::NotificationCenter::defaultCenter().post("callflowNum", m_sorted.front());
    if (auto cell = std::dynamic_pointer_cast<KQchongzhiCell>(tableView()->cellForRowAtIndexPath({ 0, 0 }))) {
        cell->setIsChange(true);
    }
    return m_sorted.front();
}

std::shared_ptr<KQflowStockModel> KQdisplayDataView::selectedPackage() const {
    if (!m_alreadySelect || m_alreadySelect->section < 0 ||
        static_cast<size_t>(m_alreadySelect->section) >= m_sorted.size()) {
        return nullptr;
    }
    return m_sorted[static_cast<size_t>(m_alreadySelect->section)];
}

void KQdisplayDataView::upViewCell() {
    tableView()->reloadData();
}

// Each package gets its own section with a single row; the 10-point section headers form the gaps
// between the cards.
int64_t KQdisplayDataView::numberOfSectionsInTableView(ui::TableView&) {
    return static_cast<int64_t>(m_sorted.size());
}

std::shared_ptr<ui::TableViewCell> KQdisplayDataView::cellForRowAtIndexPath(ui::TableView& table,
                                                                            const ui::IndexPath& path) {
    auto cell = std::dynamic_pointer_cast<KQchongzhiCell>(table.dequeueReusableCell(kDisplayCellIdentifier, path));
    if (!cell) {
        cell = KQchongzhiCell::make(kDisplayCellIdentifier);
    }
    // Set for every card drawn, selected or not, since a reused cell still carries the look of its
    // former row.
    cell->setIsChange(m_alreadySelect && *m_alreadySelect == path);
    // at() throws for a section outside m_sorted, so the table must be reloaded whenever that list
    // changes.
    KQchongzhiCell::setDataWidthModel(m_sorted.at(static_cast<size_t>(path.section)), *cell);
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    cell->contentView().setBackgroundColor(colorFromHexString("#f5f5f5"));
    return cell;
}

std::shared_ptr<ui::View> KQdisplayDataView::viewForHeaderInSection(ui::TableView&, int64_t) {
    auto header = ui::View::make({ 0, 0, ui::Screen::main().bounds().width(), 10 });
    header->setBackgroundColor(colorFromHexString("#f5f5f5"));
    return header;
}

// The new selection is stored before anything is redrawn or announced, and the select block runs
// last. Tapping the card already selected takes the same path and announces it again.
void KQdisplayDataView::didSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) {
    if (path.section < 0 || static_cast<size_t>(path.section) >= m_sorted.size()) {
        return;
    }
    m_alreadySelect = path;
    if (auto cell = std::dynamic_pointer_cast<KQchongzhiCell>(table.cellForRowAtIndexPath(path))) {
        cell->setIsChange(true);
    }
    // The reload also takes the mark off the card selected before, which the call above does not
    // touch.
    upViewCell();
    fnd::NotificationCenter::defaultCenter().post("clickCell");
    if (m_SelectBlock) {
        m_SelectBlock(path, m_sorted[static_cast<size_t>(path.section)]);
    }
}
