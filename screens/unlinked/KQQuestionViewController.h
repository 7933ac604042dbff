#pragma once

#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "screens/account/KQProfileCommonItem.h"

#include <memory>
#include <string>
#include <vector>

namespace ui {
class ImageView;
class Label;
} // namespace ui

// One section of a settings-like table: a heading with its picture, a footer with its
// picture, and the rows.
class KQProfileCommonGroup {
public:
    static std::shared_ptr<KQProfileCommonGroup> group() { return std::make_shared<KQProfileCommonGroup>(); }

    std::string groupHeader;
    std::string groupHeaderIcon; // picture name
    std::string groupFooter;
    std::string groupFooterIcon; // picture name
    std::vector<std::shared_ptr<KQProfileCommonItem>> items;
};

// A question row: the question as the title and a one-line summary of the answer.
class KQQuestionItem : public KQProfileCommonItem {
public:
    static std::shared_ptr<KQQuestionItem> itemWithTitle(const std::string& title, const std::string& subtitle);

    const std::string& subtitle() const { return m_subtitle; }
    void setSubtitle(std::string subtitle) { m_subtitle = std::move(subtitle); }

private:
    std::string m_subtitle;
};

// The cell of a question row: the title over the grey summary.
class KQQuestionCell : public ui::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "profileCell";
    static std::shared_ptr<KQQuestionCell> cellWithTableView(ui::TableView& tableView);
    KQQuestionCell();

    const std::shared_ptr<KQProfileCommonItem>& item() const { return m_item; }
    // Shows the title, the summary of a question item (else nothing), and the disclosure
    // arrow when the row opens a screen.
    void setItem(std::shared_ptr<KQProfileCommonItem> item);
    // The least height the row's views need.
    double fittingHeight();

    const std::shared_ptr<ui::Label>& labelTitle();
    const std::shared_ptr<ui::Label>& labelDetail();
    const std::shared_ptr<ui::ImageView>& imageViewIcon();
    const std::shared_ptr<ui::ImageView>& imageViewAccessory();

private:
    void initUI();

    std::shared_ptr<KQProfileCommonItem> m_item;
    std::shared_ptr<ui::Label> m_labelTitle;
    std::shared_ptr<ui::Label> m_labelDetail;
    std::shared_ptr<ui::ImageView> m_imageViewIcon;
    std::shared_ptr<ui::ImageView> m_imageViewAccessory;
};

// The grouped list of frequent questions ("常见问题"): three groups of two rows, every
// row as high as the first one needs.
class KQQuestionViewController : public ui::ViewController,
                                 public ui::TableViewDataSource,
                                 public ui::TableViewDelegate {
public:
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void setupGroups();
    void setupGroup1();
    void setupGroup2();
    void setupGroup3();

    int64_t numberOfSectionsInTableView(ui::TableView&) override { return static_cast<int64_t>(m_groups.size()); }
    int64_t numberOfRowsInSection(ui::TableView&, int64_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& tableView,
                                                             const ui::IndexPath& indexPath) override;
    std::optional<double> heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;
    std::optional<double> heightForHeaderInSection(ui::TableView&, int64_t) override { return 51; }
    std::shared_ptr<ui::View> viewForHeaderInSection(ui::TableView&, int64_t section) override;
    void didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

    const std::shared_ptr<ui::TableView>& tableView() const { return m_tableView; }
    const std::vector<std::shared_ptr<KQProfileCommonGroup>>& groups() const { return m_groups; }
    const std::shared_ptr<KQQuestionCell>& protoTypeCell();

private:
    std::shared_ptr<KQProfileCommonGroup> appendGroup(const std::string& header, const std::string& icon);

    std::shared_ptr<ui::TableView> m_tableView;
    std::vector<std::shared_ptr<KQProfileCommonGroup>> m_groups;
    std::shared_ptr<KQQuestionCell> m_protoTypeCell;
};
