#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace ui {
class ScrollView;
}
class RfRefreshFooter;
class RfRefreshHeader;

// Attaching refresh components to a scroll view (a table view, a collection view or a
// plain scroll view):
//   setRf_header(*table, RfRefreshNormalHeader::headerWithRefreshingTarget(self, &Screen::reload));
//   setRf_footer(*table, RfRefreshBackNormalFooter::footerWithRefreshingTarget(self, &Screen::loadMore));
//
// The scroll view does not own what these record: the header and footer belong to the
// view tree (they are subviews of the scroll view) and the references clear themselves
// when a component goes away.

// Replaces the header: the old one leaves the scroll view, the new one goes behind the
// content (subview 0). Setting the header that is already there does nothing.
void setRf_header(ui::ScrollView& scrollView, std::shared_ptr<RfRefreshHeader> header);
std::shared_ptr<RfRefreshHeader> rf_header(const ui::ScrollView& scrollView);
// The same for the footer, which goes in front of everything else.
void setRf_footer(ui::ScrollView& scrollView, std::shared_ptr<RfRefreshFooter> footer);
std::shared_ptr<RfRefreshFooter> rf_footer(const ui::ScrollView& scrollView);

// Older names of the four above.
void setHeader(ui::ScrollView& scrollView, std::shared_ptr<RfRefreshHeader> header);
std::shared_ptr<RfRefreshHeader> header(const ui::ScrollView& scrollView);
void setFooter(ui::ScrollView& scrollView, std::shared_ptr<RfRefreshFooter> footer);
std::shared_ptr<RfRefreshFooter> footer(const ui::ScrollView& scrollView);

// The rows of a table view (all sections) or the items of a collection view; 0 for any
// other scroll view.
int64_t rf_totalDataCount(ui::ScrollView& scrollView);

// A block the scroll view runs with rf_totalDataCount after each reloadData of this
// table or collection view (an empty block removes it). Each scroll view has its own.
using RfReloadDataBlock = std::function<void(int64_t totalDataCount)>;
void setRf_reloadDataBlock(ui::ScrollView& scrollView, RfReloadDataBlock block);
RfReloadDataBlock rf_reloadDataBlock(const ui::ScrollView& scrollView);
// Runs the block, when there is one, with the current count.
void rf_executeReloadDataBlock(ui::ScrollView& scrollView);
