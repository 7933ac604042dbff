#pragma once

#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <memory>
#include <string>

namespace ui {
class ImageView;
class Label;
class ScrollView;
} // namespace ui

// A second layout of the me tab: a profile header with a placeholder number, a strip
// with placeholder data and 岚币 figures, and a menu of four rows without actions. The
// header opens the personal settings, the strip's left half the data statement and the
// rest of the strip the 岚币 statement. It reads nothing and asks nothing.
class KQMeNewViewController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    // The number the header shows in place of the account's.
    static constexpr const char* kPlaceholderNumber = "13800000000";

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void CreateUI();

    void enterToSet();
    void kqtapOne();
    void kqtapTwo();

    int64_t numberOfSectionsInTableView(ui::TableView&) override { return 2; }
    int64_t numberOfRowsInSection(ui::TableView&, int64_t) override { return 2; }
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& tableView,
                                                             const ui::IndexPath& indexPath) override;
    std::optional<double> heightForFooterInSection(ui::TableView&, int64_t) override { return 8; }
    std::optional<double> heightForHeaderInSection(ui::TableView&, int64_t) override { return 0; }

    const std::shared_ptr<ui::ScrollView>& scrollView();
    const std::shared_ptr<ui::ImageView>& imageViewTitle();
    const std::shared_ptr<ui::Label>& labelTitle();
    const std::shared_ptr<ui::TableView>& tableView();
    const std::shared_ptr<ui::Label>& liuNum() const { return m_liuNum; }
    const std::shared_ptr<ui::Label>& lanbiNum() const { return m_lanbiNum; }
    const std::shared_ptr<ui::View>& viewContent() const { return m_viewContent; }

private:
    void pushScreen(const std::string& className);

    std::shared_ptr<ui::ScrollView> m_scrollView;
    std::shared_ptr<ui::View> m_viewContent;
    std::shared_ptr<ui::ImageView> m_imageViewBack;
    std::shared_ptr<ui::ImageView> m_imageViewTitle;
    std::shared_ptr<ui::Label> m_labelTitle;
    std::shared_ptr<ui::Label> m_liuNum;
    std::shared_ptr<ui::Label> m_lanbiNum;
    std::shared_ptr<ui::TableView> m_tableView;
};
