#pragma once

#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <memory>
#include <optional>
#include <string>

namespace ui {
class ImageView;
class Label;
class ScrollView;
} // namespace ui

// The me tab ("我的"): the avatar and user name (a tap opens the personal settings), the
// stored data sum and the 岚币 balance (each opens its statement), and a menu of red
// envelopes, recharge records, FAQ and About. A pull-down asks for the balance again. It
// starts the avatar download once per sign-in and follows the avatar transfer's news.
class KQProfileViewController : public ui::ViewController,
                                public ui::TableViewDataSource,
                                public ui::TableViewDelegate {
public:
    // The documents directory with a trailing slash: where the avatar files live.
    static std::string downHeadImgPath();
    // Starts the avatar download unless it was started since the flag was last cleared.
    static void downloadHeadImage();
    // Sets the download flag (0: the next appearance downloads the avatar again).
    static void setOnceTime(int32_t value);
    static int32_t onceTime();
    // Sets the back-button title offset every back button of the application uses.
    static void load();

    // The figures as the tab shows them.
    static std::string balanceText(const std::optional<std::string>& stored);
    static std::string dataSumText(const std::optional<std::string>& stored);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void initUI();
    void refreshUp();
    void GetshuaxinData();
    void setHeadPhoto();
    void enterToSet();
    void bbtapOne();
    void bbtapTwo();
    void downloadHeadImageOkFromNotification();
    void downloadHeadImageFailFromNotification();
    void uploadHeadImgOkFromNotification();
    void uploadHeadImgFailFromNotification();

    int64_t numberOfSectionsInTableView(ui::TableView&) override { return 2; }
    int64_t numberOfRowsInSection(ui::TableView&, int64_t) override { return 2; }
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& tableView,
                                                             const ui::IndexPath& indexPath) override;
    std::optional<double> heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override { return 44; }
    std::optional<double> heightForHeaderInSection(ui::TableView&, int64_t) override { return 8; }
    std::shared_ptr<ui::View> viewForHeaderInSection(ui::TableView&, int64_t section) override;
    void didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

    const std::shared_ptr<ui::Label>& liuNum() const { return m_liuNum; }
    const std::shared_ptr<ui::Label>& lanbiNum() const { return m_lanbiNum; }
    const std::shared_ptr<ui::Label>& labelTitle() const { return m_labelTitle; }
    const std::shared_ptr<ui::ImageView>& imageViewTitle() const { return m_imageViewTitle; }
    const std::shared_ptr<ui::ScrollView>& scrollView() const { return m_scrollView; }
    const std::shared_ptr<ui::TableView>& tableView() const { return m_tableView; }
    int64_t downErrNum() const { return m_downErrNum; }

private:
    void refreshFigures();
    void pushByName(const std::string& className);
    std::string avatarPath() const;

    int64_t m_downErrNum { 0 }; // avatar download retries made by this screen
    std::shared_ptr<ui::Label> m_liuNum;
    std::shared_ptr<ui::Label> m_lanbiNum;
    std::shared_ptr<ui::TableView> m_tableView;
    std::shared_ptr<ui::ImageView> m_imageViewTitle;
    std::shared_ptr<ui::Label> m_labelTitle;
    std::shared_ptr<ui::ImageView> m_imageViewBack;
    std::shared_ptr<ui::View> m_viewContent;
    std::shared_ptr<ui::ScrollView> m_scrollView;
};
