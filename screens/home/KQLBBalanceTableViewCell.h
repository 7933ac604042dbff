#pragma once

#include "platform/ui/TableViewCell.h"

#include <memory>
#include <string>

class KQFlowBalanceModel;
class KQLBBalanceModel;

// The row of the data and 岚币 statements: a description over the date at the left, the
// amount at the right, and a separator line that the screen hides on a section's last
// row. Frames are fixed for the screen width when the row is made.
class KQLBBalanceTableViewCell : public ui::TableViewCell {
public:
    KQLBBalanceTableViewCell(ui::TableViewCellStyle style, std::string reuseIdentifier);

    // Fill a row from a data record or a 岚币 record. The screen writes the date.
    static void setCellModel(const KQFlowBalanceModel& model, KQLBBalanceTableViewCell& cell);
    static void setLBCellModel(const KQLBBalanceModel& model, KQLBBalanceTableViewCell& cell);

    const std::shared_ptr<ui::Label>& desLb() const { return m_desLb; }
    const std::shared_ptr<ui::Label>& dateLb() const { return m_dateLb; }
    const std::shared_ptr<ui::Label>& numbleLb() const { return m_numbleLb; }
    // The record kind's icon; made but never placed in the row.
    const std::shared_ptr<ui::ImageView>& SubscriptV() const { return m_SubscriptV; }
    const std::shared_ptr<ui::View>& lineView() const { return m_lineView; }

    std::string typeName() const override { return "KQLBBalanceTableViewCell"; }

private:
    // A record the row cannot describe shows nothing rather than the reused row's texts.
    void clearTexts();

    std::shared_ptr<ui::Label> m_desLb;
    std::shared_ptr<ui::Label> m_dateLb;
    std::shared_ptr<ui::Label> m_numbleLb;
    std::shared_ptr<ui::ImageView> m_SubscriptV;
    std::shared_ptr<ui::View> m_lineView;
};
