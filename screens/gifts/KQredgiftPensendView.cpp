/*
 * Supplies the page of sent envelopes with its settings, row class and record handling.
 * takeRecords adds each batch to m_dataZeng and sorts a copy into m_sortArr, the list the table
 * methods read, with one section per envelope.
 */
#include "screens/gifts/KQredgiftPensendView.h"

#include "screens/gifts/KQredPendCell.h"
#include "screens/wallet/WalletFormats.h"

#include "ui/widgets/Palette.h"

#include <algorithm>

std::shared_ptr<KQredgiftPensendView> KQredgiftPensendView::initWithFrame(ui::Rect frame) {
    auto page = std::make_shared<KQredgiftPensendView>(frame);
    // Runs once the object is complete and owned; inside the base constructor, virtual calls would
    // not reach this class's overrides.
    page->initPage();
    return page;
}

KQredgiftPensendView::KQredgiftPensendView(ui::Rect frame)
    : EnvelopePageView(frame,
                       { "2", "已赠送%@个流量红包", "累计赠送流量", "wuzengsong", kPullUpWaitSeconds, "CellPend" }) {}

void KQredgiftPensendView::registerRows(ui::TableView& table) {
    table.registerCellClass<KQredPendCell>("CellPend");
}

void KQredgiftPensendView::takeRecords(KQMyGiftBoxItemList records, bool) {
    tableView();
    m_dataArray.clear();
    if (records.empty()) {
        endFooter();
        showEmptyPicture(true);
        return;
    }
    showEmptyPicture(false);
    m_dataArray = std::move(records);
    m_dataZeng.insert(m_dataZeng.end(), m_dataArray.begin(), m_dataArray.end());
    // A stable order: envelopes of one volume keep the order they came in.
    m_sortArr = m_dataZeng;
    // Sorts everything gathered so far, not just the new batch: volumes 30 and 10 followed by a
    // batch with 20 give 10, 20, 30. New rows can land between old ones, hence the full reload
    // below.
    std::stable_sort(m_sortArr.begin(), m_sortArr.end(), [](const auto& a, const auto& b) {
        return wallet::integerValue(a->volume()) < wallet::integerValue(b->volume());
    });
    endFooter();
    tableView()->reloadData();
}

int64_t KQredgiftPensendView::numberOfSectionsInTableView(ui::TableView&) {
    return static_cast<int64_t>(m_sortArr.size());
}

std::shared_ptr<ui::TableViewCell> KQredgiftPensendView::cellForRowAtIndexPath(ui::TableView& table,
                                                                               const ui::IndexPath& path) {
    auto cell = table.dequeueReusableCell("CellPend", path);
    if (auto* row = dynamic_cast<KQredPendCell*>(cell.get())) {
        // The section is the index, as each envelope has its own; at() throws if it is past the
        // end.
        row->setPensendModel(m_sortArr.at(static_cast<size_t>(path.section)));
    }
    cell->setBackgroundColor(colorFromHexString("#f5f5f5"));
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    return cell;
}
