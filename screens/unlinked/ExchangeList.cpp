/*
 * Shows one carrier's stocked packages in a table inside a host view and exchanges a package after
 * a confirmation. fetch() asks for the stock once; the answer is filed into m_lists, and
 * showList() copies the configured carrier's list to m_dataArray, which the table reads. A row's
 * button leads through the alert to flowToLBin(), and the success notice comes back through
 * HandleExchangeSuccess() and updateView(), which removes the package. m_exchange carries the sent
 * package from one step to the next and filters out notices this list isn't waiting for.
 */
#include "screens/unlinked/ExchangeList.h"

#include "screens/unlinked/NewExchageCell.h"

#include "core/KQServerInterface.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Json.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "screens/home/KQProgressView.h"

using namespace unlinked;

// Use this rather than the constructor: the observers need a shared pointer to the list, which
// doesn't exist until construction is over. A list made directly would not hear of any exchange.
std::shared_ptr<ExchangeList> ExchangeList::make(Config config, const std::shared_ptr<ui::View>& host) {
    auto list = std::make_shared<ExchangeList>(std::move(config), host);
    std::weak_ptr<ExchangeList> weak = list;
    list->m_observers.observe(list, "notification_login_success_300140",
                              [](ExchangeList& self, const fnd::Notification&) { self.HandleExchangeSuccess(); });
    list->m_observers.observe(list, list->m_config.successName,
                              [](ExchangeList& self, const fnd::Notification&) { self.updateView(); });
    return list;
}

ExchangeList::ExchangeList(Config config, const std::shared_ptr<ui::View>& host)
    : m_config(std::move(config)), m_host(host) {}

// The overlay sits on the key window, not in the host, so it would stay on screen after the list
// is gone.
ExchangeList::~ExchangeList() {
    if (m_proView) {
        m_proView->hideView();
    }
}

// Built and added to the host on first use. The table gets weak pointers to its data source and
// delegate, since the list owns the table and strong ones would form a cycle.
const std::shared_ptr<ui::TableView>& ExchangeList::tableView() {
    if (!m_tableView) {
        m_tableView = ui::TableView::make(m_config.tableFrame);
        m_tableView->setDataSource(std::weak_ptr<ui::TableViewDataSource>(shared_from_this()));
        m_tableView->setDelegate(std::weak_ptr<ui::TableViewDelegate>(shared_from_this()));
        m_tableView->setRowHeight(75);
        m_tableView->setBackgroundColor(ui::Color::whiteColor());
        m_tableView->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
        m_tableView->registerCellClass<NewExchageCell>(m_config.reuseIdentifier);
        if (auto host = m_host.lock()) {
            host->addSubview(m_tableView);
        }
    }
    return m_tableView;
}

const std::shared_ptr<ui::ImageView>& ExchangeList::imageViewBack() {
    if (!m_imageViewBack) {
        auto host = m_host.lock();
        // With the host gone the picture gets width 0 and is added nowhere, but callers still
        // receive a valid view.
        m_imageViewBack = ui::ImageView::make(ui::Rect { 0, 100, host ? host->bounds().width() : 0, 180 });
        m_imageViewBack->setImage(ui::Image::named("wushuju"));
        m_imageViewBack->setContentMode(ui::ContentMode::Center);
        m_imageViewBack->setHidden(true); // until there is nothing to list
        if (host) {
            host->addSubview(m_imageViewBack);
        }
    }
    return m_imageViewBack;
}

// Later calls do nothing, even if the first ended in a time-out. The observer outlasts the
// time-out, so a late answer still fills the table.
void ExchangeList::fetch() {
    if (m_fetched) {
        return;
    }
    m_fetched = true;
    KQServerInterface::getSurplusList();
    m_observers.observeOnce(shared_from_this(), "notification_login_success_block_300220",
                            [](ExchangeList& self, const fnd::Notification& notification) {
                                if (const auto* packages = notification.objectAs<fnd::Json>()) {
                                    self.getFlowStockNum(*packages);
                                }
                            });
    m_proView = KQProgressView::make();
    if (auto host = m_host.lock()) {
        // The overlay sits on the key window: the host's centre in window coordinates
        // once it is on screen (a page of the paged screen is placed beside the others).
        ui::Rect frame = host->window() ? host->convertRect(host->bounds(), nullptr) : host->frame();
        m_proView->setCenter({ frame.x() + frame.width() / 2, frame.y() + frame.height() / 2 });
    }
    m_proView->userImage("load_cont_icon", "加载中...");
    m_proView->show();
    std::weak_ptr<ExchangeList> weak = shared_from_this();
    fnd::DispatchQueue::main()->after(kLoadingSeconds, [weak] {
        auto self = weak.lock();
        // The weak pointer covers a list destroyed within the delay, and the flag an answer that
        // came first; in both cases the picture must not appear.
        if (!self || self->m_isNetworkOK) {
            return;
        }
        self->m_proView->hideView();
        self->imageViewBack()->setHidden(false);
    });
}

void ExchangeList::showEmptyPicture() {
    imageViewBack()->setHidden(false);
    tableView()->setTableFooterView(ui::View::make());
}

void ExchangeList::showList() {
    const KQflowStockList* list = m_lists.listFor(m_config.isp);
    // A copy, so a change to m_lists reaches the table only through another showList(). A carrier
    // without a list counts as an empty one and brings up the picture.
    m_dataArray = list ? *list : KQflowStockList {};
    tableView()->reloadData();
    if (m_dataArray.empty()) {
        showEmptyPicture();
    } else if (m_imageViewBack) {
        // A list that arrives after the time-out covers the picture the time-out showed.
        m_imageViewBack->setHidden(true);
    }
}

void ExchangeList::getFlowStockNum(const fnd::Json& packages) {
    m_isNetworkOK = true;
    if (m_proView) {
        m_proView->hideView();
    }
    m_lists.fileAnswer(packages);
    showList();
}

int64_t ExchangeList::numberOfSectionsInTableView(ui::TableView&) {
    // Each package is a section of its own, which is why cellForRowAtIndexPath() indexes
    // m_dataArray by section and not by row.
    return static_cast<int64_t>(m_dataArray.size());
}

std::shared_ptr<ui::TableViewCell> ExchangeList::cellForRowAtIndexPath(ui::TableView& table,
                                                                       const ui::IndexPath& path) {
    auto cell = std::dynamic_pointer_cast<NewExchageCell>(table.dequeueReusableCell(m_config.reuseIdentifier, path));
    size_t section = static_cast<size_t>(path.section);
    if (!cell || section >= m_dataArray.size()) {
        return cell;
    }
    NewExchageCell::setModel(m_dataArray[section], *cell);
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    std::weak_ptr<ExchangeList> weak = shared_from_this();
    // Set again on each call because cells are reused. The handler receives the package from the
    // cell, so it doesn't depend on an index that shifts after a removal.
    cell->setSelectIndex([weak](const std::shared_ptr<KQflowStockModel>& package) {
        if (auto self = weak.lock()) {
            self->rowButton(package);
        }
    });
    return cell;
}

std::shared_ptr<ui::View> ExchangeList::viewForFooterInSection(ui::TableView&, int64_t) {
    return ui::View::make();
}

void ExchangeList::rowButton(const std::shared_ptr<KQflowStockModel>& package) {
    if (!package) {
        return;
    }
    // Kept until the alert is answered, as clickedButton() is told only which button was pressed.
    m_CodeOfCell = package->code;
    m_isp = package->isp;
    alertConfirm(m_config.confirmMessage, weak_from_this());
}

void ExchangeList::clickedButton(ui::AlertView&, int64_t buttonIndex) {
    // Button 1 declines. Otherwise the request goes out only with a code at hand and when
    // m_exchange allows sending.
    if (buttonIndex == 1 || m_CodeOfCell.empty() || !m_exchange.canSend()) {
        return;
    }
    // Recorded before the request so that the answer finds it; the carrier code is kept too,
    // because updateView() needs both to remove the package.
    m_exchange.sent(m_CodeOfCell, m_isp);
    KQServerInterface::flowToLBin(m_CodeOfCell);
}

void ExchangeList::HandleExchangeSuccess() {
    // The notice carries no check of whose exchange succeeded, so a list that has nothing awaiting
    // an answer stops here.
    if (!m_exchange.takeAnswer()) {
        return;
    }
    postName("notification_flow_changed");
    postName(m_config.successName);
}

// Reached through the successName notice posted above. The notice alone isn't enough: without an
// answered exchange of its own the list stays unchanged and shows no message. Removing the last
// package makes showList() bring up the empty picture.
void ExchangeList::updateView() {
    auto answered = m_exchange.takeAnswered();
    if (!answered) {
        return;
    }
    m_lists.remove(answered->isp, answered->code);
    showList();
    showMessageAfter(kMessageDelaySeconds, "流量兑换岚币成功");
}
