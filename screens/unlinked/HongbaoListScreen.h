#pragma once

#include "screens/gifts/KQMyGiftBoxItem.h"
#include "screens/unlinked/UnlinkedCommon.h"

#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ui {
class ImageView;
class Label;
} // namespace ui
class KQProgressView;

// The red-envelope lists of the red-envelope screen (received and sent): a white header
// with the avatar, the total volume and the count sentence, over a table of envelope rows
// fetched 15 at a time from the operation records of the last 12 months.
//
// Design notes:
//  1. The first page is asked for once (the received list when it loads, the sent list
//     when it first appears), behind a loading overlay that goes with the answer or after
//     3 s, when the empty picture shows. Later pages come from the table's pull-up; every
//     answer appends its envelopes and replaces the header's texts.
//  2. A page that gets no answer within 5 s is given back: the pull-up ends and the next
//     one asks for the same page again, so no page is skipped.
//  3. Only answers of the list's own type ("0" received, "2" sent) change it.
//  4. In the red-envelope screen a list fills a page of its paging area from the top. Pushed
//     on a navigation stack of its own, it stands below the navigation bar, its table
//     ending at the screen's foot, with its title and the same 返回 as the red-envelope
//     screen.
class HongbaoListScreen : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    static constexpr double kLoadingSeconds = 3;
    static constexpr double kPageSeconds = 5;
    static constexpr const char* kPageSize = "15";

    struct Config {
        const char* type;         // the record type asked for and accepted
        const char* caption;      // over the total
        const char* countPrefix;  // the count sentence before the number
        const char* emptyPicture; // shown when there is nothing
        int64_t Owntype;          // of the rows
        const char* title;        // on a navigation stack of its own
    };

    explicit HongbaoListScreen(Config config);
    ~HongbaoListScreen() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void createUI();
    // The first page (design note 1) and the next one (design note 2).
    void loadData();
    void loadMoreData();
    // An answer of the record query (the notification's object).
    void historyFromNotification(const fnd::Json& answer);
    void reFlash();

    // The query's window: 12 months back from the date, and the date's day.
    static std::string getStartTime(double now);
    static std::string getEndTime(double now);
    // The count sentence with the number and "个" in the highlight colour and font.
    static ui::AttributedString countText(const std::string& prefix, const std::string& count);
    // The empty picture's height for the screen height (the nearest listed one).
    static double emptyPictureHeight(double screenHeight);

    const Config& config() const { return m_config; }
    bool hasAnswer() const { return m_hasAnswer; }
    int32_t numOfPage() const { return m_numOfPage; }
    const KQMyGiftBoxItemList& dataArray() const { return m_dataArray; }
    const KQMyGiftBoxItemList& accumulated() const { return m_accumulated; }
    const fnd::Json& array() const;
    const std::shared_ptr<ui::View>& header() const { return m_header; }
    const std::shared_ptr<ui::Label>& receiveNum() const { return m_receiveNum; }
    const std::shared_ptr<ui::Label>& receiveMuch() const { return m_receiveMuch; }
    const std::shared_ptr<ui::TableView>& existingTable() const { return m_tableView; }
    const std::shared_ptr<ui::TableView>& tableView();
    const std::shared_ptr<ui::ImageView>& emptyPicture();
    const std::shared_ptr<KQProgressView>& proView() const { return m_proView; }

    int64_t numberOfSectionsInTableView(ui::TableView&) override;
    int64_t numberOfRowsInSection(ui::TableView&, int64_t) override { return 1; }
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;
    std::optional<double> heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override { return 60.0; }
    std::optional<double> heightForFooterInSection(ui::TableView&, int64_t) override { return 8.0; }

private:
    void ask(int32_t page);
    // Places the header, the table and the empty picture from m_top down (design note 4).
    void place();
    void showEmptyPicture();

    Config m_config;
    bool m_hasAnswer { false };
    int32_t m_numOfPage { 1 };          // the last page answered or asked for
    int32_t m_askedPage { 0 };          // the page last asked for
    uint64_t m_pageRound { 0 };         // which pull-up a pending give-back belongs to
    bool m_pageWaiting { false };       // a pull-up waits for its page
    std::shared_ptr<fnd::Json> m_array; // the "his" of the last answer
    KQMyGiftBoxItemList m_accumulated;  // every envelope of every answer, in order
    KQMyGiftBoxItemList m_dataArray;    // what the table shows
    double m_top { 0 };                 // where the header starts: below the bars on a stack of its own
    std::shared_ptr<ui::View> m_header;
    std::shared_ptr<ui::Label> m_receiveNum;
    std::shared_ptr<ui::Label> m_receiveMuch;
    std::shared_ptr<ui::TableView> m_tableView;
    std::shared_ptr<ui::ImageView> m_emptyPicture;
    std::shared_ptr<KQProgressView> m_proView;
    unlinked::Observers m_observers;
};
