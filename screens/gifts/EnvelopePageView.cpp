/*
 * Runs a paged list page from the first request to the last pull-up. Requests go out through
 * sendPage, which notes page number and origin in m_pending; the login notification leads to
 * answer, which takes a reply only if it finds its entry there and then hands the records to the
 * subclass through takeRecords. Timers cover silence: one shows the empty picture when the first
 * reply is late, the other gives up a pull-up. m_numOfPage holds the highest page asked for and is
 * stepped back when a pull-up fails. initPage has to run once the page is owned by a shared_ptr,
 * because the handles it takes come from shared_from_this.
 */
#include "screens/gifts/EnvelopePageView.h"

#include "screens/gifts/GiftFormats.h"
#include "screens/home/KQProgressView.h"
#include "screens/home/KQRecordModels.h"

#include "core/AppDelegate.h"
#include "core/KQServerInterface.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "ui/layout/LayConstraintMaker.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/refresh/RfRefreshBackNormalFooter.h"
#include "ui/refresh/RfScrollViewAdditions.h"
#include "ui/widgets/Palette.h"

#include <algorithm>

EnvelopePageView::EnvelopePageView(ui::Rect frame, Kind kind) : ui::View(frame), m_kind(kind) {}

EnvelopePageView::~EnvelopePageView() {
    fnd::NotificationCenter::defaultCenter().removeObserver(this);
}

void EnvelopePageView::initPage() {
    m_isShangla = false;
    m_numOfPage = 1;
    m_hasAnswer = false;
    m_Toplabel = ui::Label::make({ 12, 0, 300, 25 });
    m_Toplabel->setFont(ui::Font::systemFont(13));
    m_Toplabel->setTextColor(colorFromHexString("#808080"));
    m_Toplabel->setText(kqrecord::fill(m_kind.countFormat, { "0" }));
    addSubview(m_Toplabel);
    createButtom();

    sendPage(1, false);
    auto weak = weakPage();
    // The page's type ends the notification name, so pages of different types listen to different
    // names. The handler holds the page weakly, so the registration does not keep it alive.
    fnd::NotificationCenter::defaultCenter().addObserver(
        weak, std::string("notification_login_success_200100_") + m_kind.type, nullptr,
        [weak](const fnd::Notification& notification) {
            if (auto self = weak.lock()) {
                self->answer(notification);
            }
        });
    // answer uses the box without a null check, so it has to exist before the first notification
    // is handled.
    m_proView = KQProgressView::make();
    m_proView->setCenter(center());
    m_proView->userImage("load_cont_icon", "加载中...");
    m_proView->show();
    // The wait holds the page, as the screen's other waits do.
    auto held = std::static_pointer_cast<EnvelopePageView>(shared_from_this());
    fnd::DispatchQueue::main()->after(kFirstAnswerWaitSeconds, [held] {
        // Only the display changes here: the entry for page 1 stays in m_pending, so a reply after
        // the three seconds is still taken.
        if (!held->m_hasAnswer) {
            held->m_proView->hideView();
            held->showEmptyPicture(true);
        }
    });
}

// The button gets no title here; answer sets it from the reply's sum. Top and bottom are tied to
// the bar, so only the width of 130 is fixed.
void EnvelopePageView::createButtom() {
    const double W = ui::Screen::main().bounds().width();
    auto bar = ui::View::make({ 0, bounds().height() - 50, W, 50 });
    auto line = ui::View::make({ 0, 0, W, 1 });
    line->setBackgroundColor(colorFromHexString("#e3e3e3"));
    bar->addSubview(line);
    auto label = ui::Label::make({ 12, 5, 200, 40 });
    label->setText(m_kind.totalTitle);
    label->setTextColor(colorFromHexString("#323232"));
    label->setFont(ui::Font::systemFont(16));
    bar->addSubview(label);
    m_button = ui::Button::make(ui::ButtonType::Custom);
    m_button->setBackgroundColor(colorFromHexString("#ff7433"));
    m_button->setTitleColor(colorFromHexString("#ffffff"), ui::kControlStateNormal);
    m_button->titleLabel().setFont(ui::Font::systemFont(18));
    bar->addSubview(m_button);
    addSubview(bar);
    lay_makeConstraints(m_button, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_top(bar));
        make.bottom().equalTo(lay_bottom(bar));
        make.right().equalTo(lay_right(bar));
        make.width().equalTo(130);
    });
}

const std::shared_ptr<ui::TableView>& EnvelopePageView::tableView() {
    if (m_tableView) {
        return m_tableView;
    }
    auto self = std::static_pointer_cast<EnvelopePageView>(shared_from_this());
    // The 75 points left out are the 25 of the count line above and the 50 of the bar below: in a
    // page 500 high the table runs from 25 to 450, where the bar starts.
    m_tableView = ui::TableView::make({ 0, 25, bounds().width(), bounds().height() - 75 }, ui::TableViewStyle::Plain);
    m_tableView->setBackgroundColor(colorFromHexString("#f5f5f5"));
    m_tableView->setSeparatorStyle(ui::TableViewCellSeparatorStyle::None);
    m_tableView->setDataSource(std::weak_ptr<ui::TableViewDataSource>(self));
    m_tableView->setDelegate(std::weak_ptr<ui::TableViewDelegate>(self));
    registerRows(*m_tableView);
    setRf_footer(*m_tableView,
                 RfRefreshBackNormalFooter::footerWithRefreshingTarget(self, &EnvelopePageView::requestNextPage));
    addSubview(m_tableView);
    // The empty picture may already be there from the first wait, and the table just added would
    // cover it.
    if (m_imageBack) {
        bringSubviewToFront(m_imageBack.get());
    }
    return m_tableView;
}

// Hiding a picture that was never made creates nothing; the view is built on the first call that
// shows it.
void EnvelopePageView::showEmptyPicture(bool show) {
    if (!m_imageBack) {
        if (!show) {
            return;
        }
        const double W = ui::Screen::main().bounds().width();
        // The height keeps a 166 to 320 proportion and adds 20: a screen 320 wide gives 186.
        m_imageBack = ui::ImageView::make(ui::Rect { 0, 120, W, W * 166 / 320 + 20 });
        m_imageBack->setImage(ui::Image::named(m_kind.emptyPicture));
        addSubview(m_imageBack);
    }
    m_imageBack->setHidden(!show);
    if (show) {
        bringSubviewToFront(m_imageBack.get());
    }
}

// Null before the table exists or when its footer is of another class, which makes endFooter a
// no-op then.
std::shared_ptr<RfRefreshBackNormalFooter> EnvelopePageView::footer() const {
    return m_tableView ? std::dynamic_pointer_cast<RfRefreshBackNormalFooter>(rf_footer(*m_tableView)) : nullptr;
}

void EnvelopePageView::endFooter() {
    if (auto footer = this->footer()) {
        footer->endRefreshing();
    }
}

bool EnvelopePageView::sendPage(int page, bool pullUp) {
    // Offline, the operation shows its no-network alert and sends nothing.
    const bool refused = AppDelegate::shared()->operatorType() == -1;
    if (!refused) {
        if (!pullUp) {
            // Only pull-ups are dropped. Entries of earlier first-page requests stay, and each of
            // them can be matched by one reply.
            std::erase_if(m_pending, [](const PendingPage& pending) { return pending.pullUp; });
        }
        m_pending.push_back({ page, pullUp });
    }
    const gifts::HistoryWindow window = gifts::historyWindow(fnd::now());
    KQServerInterface::getOperationHistoryList(m_kind.type, window.begin, window.end, std::to_string(page), kPageSize);
    return !refused;
}

void EnvelopePageView::requestFirstPage() {
    m_isShangla = false;
    m_numOfPage = 1;
    sendPage(1, false);
}

void EnvelopePageView::requestNextPage() {
    m_isShangla = true;
    // The number is raised before sending and lowered again on refusal: from 1, page 2 is asked
    // for, and without a network the counter returns to 1.
    const int page = ++m_numOfPage;
    if (!sendPage(page, true)) {
        --m_numOfPage;
        endFooter();
        return;
    }
    std::weak_ptr<EnvelopePageView> weak = weakPage();
    // Unlike the first wait, this one holds the page weakly, so a page closed meanwhile is not
    // kept alive by it.
    fnd::DispatchQueue::main()->after(m_kind.pullUpWaitSeconds, [weak, page] {
        if (auto self = weak.lock()) {
            self->pullUpUnanswered(page);
        }
    });
}

void EnvelopePageView::pullUpUnanswered(int page) {
    auto it = std::find_if(m_pending.begin(), m_pending.end(),
                           [&](const PendingPage& pending) { return pending.pullUp && pending.page == page; });
    // No entry means that the reply has come or that a first-page request dropped the pull-up, so
    // there is nothing to give back.
    if (it == m_pending.end()) {
        return;
    }
    m_pending.erase(it);
    // The counter steps back only while it still stands at this page; if it has moved since, it
    // belongs to another request.
    if (m_numOfPage == page) {
        --m_numOfPage;
    }
    endFooter();
}

// Filters in two steps, first by request code and list type, then by page number against
// m_pending. The page is compared as text, and a missing curPage becomes an empty string, which no
// entry matches.
void EnvelopePageView::answer(const fnd::Notification& notification) {
    if (!gifts::answeredFieldIs("code", "200101") || !gifts::answeredFieldIs("type", m_kind.type)) {
        return;
    }
    const std::string page = gifts::answeredField("curPage").value_or("");
    auto it = std::find_if(m_pending.begin(), m_pending.end(),
                           [&](const PendingPage& pending) { return std::to_string(pending.page) == page; });
    if (it == m_pending.end()) {
        return;
    }
    // Read before the erase, which invalidates the iterator.
    const bool pullUp = it->pullUp;
    m_pending.erase(it);

    m_hasAnswer = true;
    m_proView->hideView();
    const fnd::Json* reply = notification.objectAs<fnd::Json>();
    // Text is taken as it is and a number is written out, so 30 gives "30"; a missing field or
    // another kind of value gives an empty string.
    auto text = [&](const char* key) {
        if (!reply || !reply->is_object() || !reply->contains(key)) {
            return std::string();
        }
        const fnd::Json& value = (*reply)[key];
        return value.is_string() ? value.get<std::string>() : value.is_number() ? value.dump() : std::string();
    };
    m_Toplabel->setText(kqrecord::fill(m_kind.countFormat, { text("count") }));
    m_button->setTitle(text("sum") + "M", ui::kControlStateNormal);
    KQMyGiftBoxItemList records;
    // Without "his" the list stays empty, yet takeRecords is still called, so the subclass also
    // learns of a reply without records.
    if (reply && reply->is_object() && reply->contains("his")) {
        records = KQMyGiftBoxItem::itemsFromArray((*reply)["his"]);
    }
    takeRecords(std::move(records), pullUp);
}

void EnvelopePageView::scrollViewDidScroll(ui::ScrollView& scrollView) {
    // Setting the inset can move the content and call this method again; the flag stops that
    // recursion. Scroll views other than the table are ignored.
    if (m_adjustingInset || &scrollView != m_tableView.get()) {
        return;
    }
    auto inset = gifts::envelopeListInset(scrollView.contentOffset().y, scrollView.contentSize().height,
                                          scrollView.frame().height());
    if (inset && *inset != scrollView.contentInset()) {
        m_adjustingInset = true;
        scrollView.setContentInset(*inset);
        m_adjustingInset = false;
    }
}
