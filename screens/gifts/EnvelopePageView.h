#pragma once

#include "screens/gifts/KQMyGiftBoxItem.h"

#include "platform/foundation/Json.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class KQProgressView;
class RfRefreshBackNormalFooter;

namespace ui {
class Button;
class ImageView;
class Label;
} // namespace ui

// What the two pages of the red-envelope screen share: the count line above the list,
// the total in the bar below it, the list of the last twelve months fifteen a page
// (request 200101 of the page's type), the loading box with its 3 s wait, the empty
// picture, and paging by pull-up.
//
// Design notes:
//  1. A page is built with its frame and loads at once; the table comes with the first
//     answer. Every request is computed anew (the window ends today).
//  2. Requests: each page number asked for is kept until its answer. The page takes an
//     answer only when the road names one of its own requests as the one answered: the
//     transfer records of the home area share the sent list's notification.
//  3. A pull-up that cannot go out (no network) or gets no answer within the page's wait
//     gives its page number back and ends the footer, so the next pull-up asks for that
//     page again; a late answer to it is not taken, so no page is listed twice.
//  4. A first-page request drops the pull-ups still out, whose pages would otherwise land
//     behind the new first page.
class EnvelopePageView : public ui::View, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    static constexpr double kFirstAnswerWaitSeconds = 3;
    static constexpr const char* kPageSize = "15";

    ~EnvelopePageView() override;

    int numOfPage() const { return m_numOfPage; }
    bool hasAnswer() const { return m_hasAnswer; }
    bool isShangla() const { return m_isShangla; }
    const std::shared_ptr<ui::Label>& Toplabel() const { return m_Toplabel; }
    const std::shared_ptr<ui::Button>& button() const { return m_button; }
    const std::shared_ptr<KQProgressView>& proView() const { return m_proView; }
    // Null until the first answer.
    const std::shared_ptr<ui::TableView>& existingTable() const { return m_tableView; }
    const std::shared_ptr<ui::ImageView>& emptyPicture() const { return m_imageBack; }
    std::shared_ptr<RfRefreshBackNormalFooter> footer() const;

    // The inset rule of the envelope lists.
    void scrollViewDidScroll(ui::ScrollView& scrollView) override;
    std::optional<double> heightForFooterInSection(ui::TableView&, int64_t) override { return 8; }
    int64_t numberOfRowsInSection(ui::TableView&, int64_t) override { return 1; }

protected:
    struct Kind {
        const char* type;         // list type of the request, "0" received, "2" sent
        const char* countFormat;  // the count line, "%@" for the answer's "count"
        const char* totalTitle;   // the bar's label
        const char* emptyPicture; // resource of the empty picture
        double pullUpWaitSeconds; // how long a pull-up waits for its answer
        const char* cellIdentifier;
    };

    EnvelopePageView(ui::Rect frame, Kind kind);
    // The count line, the bar, the first request with its observer and loading box.
    void initPage();
    // The table, made on first use; `register` adds the row class.
    const std::shared_ptr<ui::TableView>& tableView();
    virtual void registerRows(ui::TableView& table) = 0;
    // The empty picture, above the table whenever it shows.
    void showEmptyPicture(bool show);
    void endFooter();

    // Page 1 again (isShangla off); the next page (isShangla on).
    void requestFirstPage();
    void requestNextPage();
    // One answered page of this page's requests: the list's own part.
    virtual void takeRecords(KQMyGiftBoxItemList records, bool pullUp) = 0;

    std::weak_ptr<EnvelopePageView> weakPage() {
        return std::static_pointer_cast<EnvelopePageView>(shared_from_this());
    }

private:
    struct PendingPage {
        int page { 1 };
        bool pullUp { false };
    };

    // Sends the request for the page; false when it could not go out.
    bool sendPage(int page, bool pullUp);
    void pullUpUnanswered(int page);
    void answer(const fnd::Notification& notification);
    void createButtom();

    Kind m_kind;
    int m_numOfPage { 1 };
    bool m_hasAnswer { false };
    bool m_isShangla { false };
    bool m_adjustingInset { false };
    std::shared_ptr<ui::Label> m_Toplabel;
    std::shared_ptr<ui::Button> m_button;
    std::shared_ptr<KQProgressView> m_proView;
    std::shared_ptr<ui::TableView> m_tableView;
    std::shared_ptr<ui::ImageView> m_imageBack;
    std::vector<PendingPage> m_pending;
};
