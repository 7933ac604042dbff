#pragma once

#include "screens/unlinked/FlowPackageCell.h"

#include "platform/ui/AlertView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"

#include <memory>
#include <string>

class KQFlowPackageView;

class KQFlowPackageDelegate {
public:
    virtual ~KQFlowPackageDelegate() = default;
    virtual void flowPackage(KQFlowPackageView& view, const std::string& number) { (void)view, (void)number; }
};

// The gift form's table: the number row, one row per added number and the closing row
// with the gift button. The gift button checks the number (not empty, a receiver number,
// not the user's own) and hands it to the delegate.
//
// Design notes:
//  1. The number row and the closing row are one kept cell each; every added number has
//     a row of its own, taken from the table's reuse pool, so several show at once.
//  2. The own number is the login number ("uname"), the one the session belongs to.
class KQFlowPackageView : public ui::View,
                          public ui::TableViewDataSource,
                          public ui::TableViewDelegate,
                          public ui::AlertViewDelegate,
                          public FlowPackagePhoneNumCellDelegate,
                          public FlowPackageOtherDelegate {
public:
    static std::shared_ptr<KQFlowPackageView> make(ui::Rect frame = {});
    explicit KQFlowPackageView(ui::Rect frame = {});

    void setDelegate(std::weak_ptr<KQFlowPackageDelegate> delegate) { m_delegate = std::move(delegate); }

    // Whether the number row's number may be gifted to; shows why not.
    bool checkPhoneNumValid();
    void flowPackageDidClicked() override;
    void flowPackagePhoneNum(FlowPackagePhoneNumCell& cell, const std::string& number) override;

    const std::shared_ptr<ui::TableView>& tableView();
    const KQFlowPackageItemList& arrayItems() const { return m_arrayItems; }
    const std::shared_ptr<FlowPackagePhoneNumCell>& prototypeCellPhoneNum();
    const std::shared_ptr<FlowPackageOtherCell>& prototypeCellOther();

    int64_t numberOfRowsInSection(ui::TableView&, int64_t) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;
    std::optional<double> heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;
    void didSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;

    std::string typeName() const override { return "KQFlowPackageView"; }

private:
    void initUI();
    void tell(const std::string& message);

    std::weak_ptr<KQFlowPackageDelegate> m_delegate;
    std::shared_ptr<ui::TableView> m_tableView;
    KQFlowPackageItemList m_arrayItems;
    std::shared_ptr<FlowPackagePhoneNumCell> m_prototypeCellPhoneNum;
    std::shared_ptr<FlowPackageOtherCell> m_prototypeCellOther;
};
