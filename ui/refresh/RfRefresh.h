#pragma once

// Pull-to-refresh for scroll views, table views and collection views.
//
//   auto header = RfRefreshNormalHeader::headerWithRefreshingTarget(self, &Screen::reload);
//   setRf_header(*table, header);
//   setRf_footer(*table, RfRefreshBackNormalFooter::footerWithRefreshingTarget(self, &Screen::loadMore));
//   ...
//   void Screen::reload() { request first page }        // the header is refreshing
//   void Screen::loadMore() { request next page }       // the footer is refreshing
//   // in the reply handlers:
//   rf_header(*table)->endRefreshing();
//   rf_footer(*table)->endRefreshing();               // more pages may follow
//   rf_footer(*table)->endRefreshingWithNoMoreData(); // that was the last page
//   rf_footer(*table)->resetNoMoreData();             // after a fresh first page
//
// The home tab's elastic drop is EdRefreshControl.

#include "ui/refresh/EdRefreshControl.h"
#include "ui/refresh/RfExtensions.h"
#include "ui/refresh/RfRefreshAutoGifFooter.h"
#include "ui/refresh/RfRefreshAutoNormalFooter.h"
#include "ui/refresh/RfRefreshBackGifFooter.h"
#include "ui/refresh/RfRefreshBackNormalFooter.h"
#include "ui/refresh/RfRefreshConst.h"
#include "ui/refresh/RfRefreshGifHeader.h"
#include "ui/refresh/RfRefreshNormalHeader.h"
#include "ui/refresh/RfScrollViewAdditions.h"
