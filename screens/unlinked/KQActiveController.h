#pragma once

#include "core/KQBaseViewController.h"
#include "platform/foundation/JsonFwd.h"
#include "platform/ui/TableView.h"
#include "screens/unlinked/UnlinkedCommon.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class KQActiveModel;
class KQProgressView;

namespace ui {
class ImageView;
class Label;
} // namespace ui

// The row of one activity banner: the picture over the whole row (a placeholder until it
// has loaded), a dark strip at its foot and the title on it.
class KQactiveTViewCell : public ui::TableViewCell {
public:
    KQactiveTViewCell(ui::TableViewCellStyle style, const std::string& reuseIdentifier);

    // The picture address; loads it into the row.
    void setTitleImage(std::string url);
    // The placeholder picture's name.
    void setTitle(std::string name) { m_title = std::move(name); }
    void setStrDesc(std::string text);
    void setBotImageVi(std::string name);

    const std::string& titleImage() const { return m_titleImage; }
    const std::string& title() const { return m_title; }
    const std::string& strDesc() const { return m_strDesc; }
    const std::string& botImageVi() const { return m_botImageVi; }
    const std::shared_ptr<ui::ImageView>& ContentImage() const { return m_ContentImage; }
    const std::shared_ptr<ui::ImageView>& BottomImageBG() const { return m_BottomImageBG; }
    const std::shared_ptr<ui::Label>& DescLabel() const { return m_DescLabel; }

private:
    std::string m_titleImage;
    std::string m_title;
    std::string m_strDesc;
    std::string m_botImageVi;
    std::shared_ptr<ui::ImageView> m_ContentImage;
    std::shared_ptr<ui::ImageView> m_BottomImageBG;
    std::shared_ptr<ui::Label> m_DescLabel;
};

// An older form of the earn-data list ("赚流量"): the activities of type "0" for every
// carrier as banners, ten a page, each opening its web page. It reads no cache and takes
// only the answers to its own queries.
class KQActiveController : public KQBaseViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    static constexpr int kPageSize = 10;
    static constexpr double kFallbackSeconds = 3;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    // The loading box goes with the screen: it lies on the window, over every screen.
    void viewWillDisappear(bool animated) override;

    // An answer of the activity query (the notification's object).
    void getDataObj(const fnd::Json& activities);
    // The pull-up: asks for the next page.
    void loadMoreDataActive();
    // The address a banner's page opens with: "http://" put in front of one without the
    // scheme; empty when there is none.
    static std::string pageAddress(const std::string& address);

    int64_t numberOfSectionsInTableView(ui::TableView&) override;
    int64_t numberOfRowsInSection(ui::TableView&, int64_t) override { return 1; }
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& tableView,
                                                             const ui::IndexPath& indexPath) override;
    std::optional<double> heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override { return 100; }
    std::optional<double> heightForFooterInSection(ui::TableView&, int64_t) override { return 6; }
    std::optional<double> heightForHeaderInSection(ui::TableView&, int64_t) override { return 0; }
    void didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

    bool isNetworkOK() const { return m_isNetworkOK; }
    int32_t numOFPage() const { return m_numOFPage; }
    const std::shared_ptr<ui::TableView>& tableView();
    const std::vector<std::shared_ptr<KQActiveModel>>& TitleImageArr() const { return m_TitleImageArr; }
    const std::shared_ptr<ui::ImageView>& imageBack();
    // Whether the empty-state picture shows.
    bool showsEmptyPicture() const;

private:
    void sendQuery(int32_t page);
    // The page whose answer is being handled, when it is one this screen asked for.
    std::optional<int32_t> takeAnswer();
    void unansweredAfterWait(int32_t page);
    void showEmptyPicture();

    std::shared_ptr<KQProgressView> m_proView;
    bool m_isNetworkOK { false };
    std::string m_strImage { "activity_loading_bg" };
    std::string m_botImage { "activity_tit_bg" };
    int32_t m_numOFPage { 1 };
    std::shared_ptr<ui::TableView> m_tableView;
    std::vector<std::shared_ptr<KQActiveModel>> m_TitleImageArr;
    std::shared_ptr<ui::ImageView> m_imageBack;
    size_t m_dataCount { 0 };     // entries of every answer so far
    std::vector<int32_t> m_asked; // pages asked for and not answered yet
    unlinked::Observers m_observers;
};
