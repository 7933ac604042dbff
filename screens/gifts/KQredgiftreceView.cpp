/*
 * Shows received envelopes page by page, lets one unused envelope be opened, and sends an action
 * for it. Answers from the base page's requests reach takeRecords, which fills m_arrayTavik, the
 * list behind the table methods. A tap records the open row in m_alreadySelect and
 * m_currentSection; a button in it copies the envelope's flowId to m_codeID, which the alerts and
 * the gift-on overlay use later. Codes whose request went out wait in m_sentCodes, and a success
 * notification is acted on only when its flowId is found there. The page then posts a private
 * event to itself, which reloads page 1 and shows a message. Create it through initWithFrame,
 * because the observers need a shared owner.
 */
#include "screens/gifts/KQredgiftreceView.h"

#include "screens/gifts/GiftFormats.h"
#include "screens/gifts/KQredGiftCell.h"
#include "screens/wallet/KQpenSendView.h"

#include "core/KQDataStorage.h"
#include "core/KQHttpRequest.h"
#include "core/KQServerInterface.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/Screen.h"
#include "ui/widgets/Palette.h"

namespace {

// One action's path from the core's success to this page's reload. observeActions turns an entry
// into two observers, so a further action needs only a further row in kChains.
struct ActionChain {
    const char* success;  // the core's success notification
    const char* ownEvent; // this page's private event
    const char* message;  // shown 0.5 s after the answer
};

constexpr ActionChain kChains[] = {
    { "notification_login_success_300040", "chongzhiflowbag", "充值已提交，具体以运营商到账短信为主。" },
    { "notification_login_success_300140", "DuihuanFlowBag", "流量兑换岚币成功。" },
    { "notification_login_success_300050", "presentOkZeng", "流量转赠成功。" },
};

} // namespace

// The set-up runs after make_shared because observeActions calls shared_from_this, which throws
// std::bad_weak_ptr while no shared_ptr owns the object yet, as in the constructor.
std::shared_ptr<KQredgiftreceView> KQredgiftreceView::initWithFrame(ui::Rect frame) {
    auto page = std::make_shared<KQredgiftreceView>(frame);
    page->initPage();
    page->observeActions();
    return page;
}

// The last value, "CellRed", is the same identifier that registerRows registers and
// cellForRowAtIndexPath dequeues; the three must change together.
KQredgiftreceView::KQredgiftreceView(ui::Rect frame)
    : EnvelopePageView(frame,
                       { "0", "已收到%@个流量红包", "累计获得流量", "zanwuhongbao", kPullUpWaitSeconds, "CellRed" }) {}

void KQredgiftreceView::registerRows(ui::TableView& table) {
    table.registerCellClass<KQredGiftCell>("CellRed");
}

void KQredgiftreceView::observeActions() {
    auto& center = fnd::NotificationCenter::defaultCenter();
    std::weak_ptr<KQredgiftreceView> weak = std::static_pointer_cast<KQredgiftreceView>(shared_from_this());
    for (const ActionChain& chain : kChains) {
        std::string ownEvent = chain.ownEvent;
        // No sender is given here, so the core's post is heard whoever sends it, and
        // actionSucceeded does the sorting. The weak capture keeps the observer from holding the
        // page alive.
        center.addObserver(weak, chain.success, nullptr, [weak, ownEvent](const fnd::Notification&) {
            if (auto self = weak.lock()) {
                self->actionSucceeded(ownEvent);
            }
        });
        std::string message = chain.message;
        // Passing this as the sender limits the private event to the posts this page makes, so a
        // second page of the same class does not reload as well.
        center.addObserver(weak, chain.ownEvent, this, [weak, message](const fnd::Notification&) {
            if (auto self = weak.lock()) {
                self->reloadAfterAction(message);
            }
        });
    }
}

void KQredgiftreceView::actionSucceeded(const std::string& ownEvent) {
    auto code = gifts::answeredField("flowId");
    // erase both tests and consumes the code. With {"A", "B"} waiting, an answer for "A" returns 1
    // and leaves {"B"}; a second answer for "A" returns 0 and stops here, as does an answer
    // without a flowId.
    if (!code || m_sentCodes.erase(*code) == 0) {
        return;
    }
    auto& center = fnd::NotificationCenter::defaultCenter();
    center.post("notification_flow_changed");
    // The sender argument must stay this, since the observer in observeActions is registered for
    // that sender.
    center.post(ownEvent, {}, {}, this);
}

void KQredgiftreceView::reloadAfterAction(const std::string& message) {
    reGetData();
    // The message is captured by value because the block runs after this method has returned. It
    // does not touch the page, so the text appears even if the page is gone by then.
    fnd::DispatchQueue::main()->after(kToastDelaySeconds, [message] { KQHttpRequest::showMessage(message); });
}

void KQredgiftreceView::loadMoreDataHongbao() {
    // With no selection, handleIndexButton returns early, so a button tapped while the request is
    // out acts on nothing until a row is chosen again.
    m_alreadySelect.reset();
    requestNextPage();
}

void KQredgiftreceView::reGetData() {
    m_alreadySelect.reset();
    requestFirstPage();
}

void KQredgiftreceView::takeRecords(KQMyGiftBoxItemList records, bool pullUp) {
    tableView();
    // Stands for "no open row": heightForRowAtIndexPath compares sections with it, so it must lie
    // beyond any real section.
    m_currentSection = 100000;
    m_dataArrayReceive.clear();
    // A first page replaces the list and a pull-up extends it: with 20 envelopes held, a pull-up
    // of 10 gives 30, while a first page of 10 gives 10.
    if (!pullUp) {
        m_arrayTavik.clear();
    }
    // Comes before the test for an empty answer, so that the footer is ended on that path too.
    endFooter();
    if (records.empty()) {
        showEmptyPicture(true);
        // After an empty first page the list has just been cleared and the table must drop its old
        // rows; an empty pull-up has left m_arrayTavik as it was.
        if (!pullUp) {
            tableView()->reloadData();
        }
        return;
    }
    showEmptyPicture(false);
    m_dataArrayReceive = std::move(records);
    // Reads from m_dataArrayReceive because records was moved from on the line before.
    m_arrayTavik.insert(m_arrayTavik.end(), m_dataArrayReceive.begin(), m_dataArrayReceive.end());
    tableView()->reloadData();
}

// ---- rows -----------------------------------------------------------------------------

int64_t KQredgiftreceView::numberOfSectionsInTableView(ui::TableView&) {
    // An envelope is a section of its own, so path.section is the index into m_arrayTavik in all
    // the methods below.
    return static_cast<int64_t>(m_arrayTavik.size());
}

std::shared_ptr<ui::TableViewCell> KQredgiftreceView::cellForRowAtIndexPath(ui::TableView& table,
                                                                            const ui::IndexPath& path) {
    auto cell = table.dequeueReusableCell("CellRed", path);
    auto* row = dynamic_cast<KQredGiftCell*>(cell.get());
    if (!row) {
        return cell;
    }
    // Set on every pass, since a reused cell may still carry the open state of another envelope.
    // An empty m_alreadySelect equals no path, so it gives false.
    row->setIsChange(m_alreadySelect == path);
    std::weak_ptr<KQredgiftreceView> weak = std::static_pointer_cast<KQredgiftreceView>(shared_from_this());
    // The block passes on only the button's tag; handleIndexButton finds the envelope through
    // m_alreadySelect, not through this cell.
    row->setSelectButtonIndex([weak](int64_t tag) {
        if (auto self = weak.lock()) {
            self->handleIndexButton(tag);
        }
    });
    const auto& item = m_arrayTavik.at(static_cast<size_t>(path.section));
    row->setBackgroundColor(colorFromHexString("#f5f5f5"));
    row->setSelectionStyle(ui::TableViewCellSelectionStyle::None);
    KQredGiftCell::setDataWidthModel(*item, *row, false);
    row->setRedgiftModel(item);
    return cell;
}

void KQredgiftreceView::didSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) {
    if (path.section < 0 || static_cast<size_t>(path.section) >= m_arrayTavik.size()) {
        return;
    }
    // Used envelopes do not open, and a second tap on the open row leaves it open.
    if (!m_arrayTavik[static_cast<size_t>(path.section)]->isUnused() || m_alreadySelect == path) {
        return;
    }
    std::vector<ui::IndexPath> changed { path };
    if (m_alreadySelect) {
        // The cast gives null when the table has no cell for the old row; its state is then set
        // when cellForRowAtIndexPath next builds it.
        if (auto open = std::dynamic_pointer_cast<KQredGiftCell>(table.cellForRowAtIndexPath(*m_alreadySelect))) {
            open->setIsChange(false);
        }
        // The old row is reloaded only if its section still exists in the table.
        if (m_alreadySelect->section < table.numberOfSections()) {
            changed.push_back(*m_alreadySelect);
        }
    }
    // Both fields must be set before the reload, which reads them again for cell state and height.
    // Going from section 2 to 5 reloads both: 5 grows to 113 and 2 shrinks to 85.
    m_alreadySelect = path;
    m_currentSection = path.section;
    table.reloadRowsAtIndexPaths(changed, ui::TableViewRowAnimation::None);
}

std::optional<double> KQredgiftreceView::heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath& path) {
    // Tests the range before indexing, because m_currentSection alone does not prove that the
    // section is still in the list.
    const bool open = path.section == m_currentSection && path.section >= 0 &&
                      static_cast<size_t>(path.section) < m_arrayTavik.size() &&
                      m_arrayTavik[static_cast<size_t>(path.section)]->isUnused();
    return open ? 113 : 85;
}

// ---- actions --------------------------------------------------------------------------

void KQredgiftreceView::handleIndexButton(int64_t tag) {
    if (!m_alreadySelect || m_alreadySelect->section < 0 ||
        static_cast<size_t>(m_alreadySelect->section) >= m_arrayTavik.size()) {
        return;
    }
    // Fixes the envelope for the whole action. The alert or overlay answers later, when the row
    // may be closed or the list replaced, and then reads m_codeID instead of the selection.
    m_codeID = m_arrayTavik[static_cast<size_t>(m_alreadySelect->section)]->flowId();
    switch (tag) {
    case KQredGiftCell::kRechargeTag:
        chongzhiFlow();
        break;
    case KQredGiftCell::kGiftOnTag:
        ZengsongFlow();
        break;
    default:
        duihuanFlow();
        break;
    }
}

void KQredgiftreceView::chongzhiFlow() {
    if (!m_codeID) {
        return;
    }
    // Without a stored "uname" the question is still asked, with nothing in the number's place.
    std::string own = KQDataStorage::readInfo("uname").value_or("");
    auto alert = ui::AlertView::make("提示", "您确定要充值到" + own + "吗？",
                                     std::static_pointer_cast<KQredgiftreceView>(shared_from_this()),
                                     std::string("取消"), { "确定" });
    // clickedButton tells recharge (10) from convert (11) by this tag alone.
    alert->setTag(kRechargeAlertTag);
    alert->show();
}

void KQredgiftreceView::duihuanFlow() {
    if (!m_codeID) {
        return;
    }
    auto alert = ui::AlertView::make("提示", "您确定要兑换为岚币吗？",
                                     std::static_pointer_cast<KQredgiftreceView>(shared_from_this()),
                                     std::string("取消"), { "确定" });
    alert->setTag(kConvertAlertTag);
    alert->show();
}

void KQredgiftreceView::ZengsongFlow() {
    // Hides an earlier overlay first, because the assignment below drops the page's only pointer
    // to it.
    if (m_pensentView) {
        m_pensentView->hideView();
    }
    m_pensentView = KQpenSendView::initWithFrame(ui::Screen::main().bounds());
    m_pensentView->show();
    // The page owns the overlay and the overlay keeps this block, so a strong capture would tie
    // the two in a cycle that never frees them.
    std::weak_ptr<KQredgiftreceView> weak = std::static_pointer_cast<KQredgiftreceView>(shared_from_this());
    m_pensentView->setGivePhoneNum([weak](const std::string& number) {
        if (auto self = weak.lock()) {
            self->pensendFlowNum(number);
        }
    });
}

// Only a request that went out is remembered; otherwise a later answer for the same envelope, sent
// from another screen, would be taken for this page's own.
void KQredgiftreceView::rememberIfSent(bool sent, const std::string& code) {
    if (sent) {
        m_sentCodes.insert(code);
    }
}

void KQredgiftreceView::pensendFlowNum(const std::string& number) {
    if (m_codeID) {
        rememberIfSent(KQServerInterface::presentFlow(*m_codeID, number), *m_codeID);
    }
}

void KQredgiftreceView::clickedButton(ui::AlertView& alert, int64_t buttonIndex) {
    // Index 1 is the confirm button; any other index leaves the envelope untouched.
    if (buttonIndex != 1 || !m_codeID) {
        return;
    }
    if (alert.tag() == kRechargeAlertTag) {
        rememberIfSent(KQServerInterface::reChangeFlow(*m_codeID), *m_codeID);
    } else if (alert.tag() == kConvertAlertTag) {
        rememberIfSent(KQServerInterface::flowToLBin(*m_codeID), *m_codeID);
    }
}
