#pragma once

#include "platform/ui/TableViewCell.h"

#include <memory>
#include <string>

class KQFlowBalanceModel;
class KQLBBalanceModel;

// The row of the recharge, exchange and transfer records: a description over the date,
// the amount at the bottom right, placed by constraints each time the row is filled so
// that its height follows its texts.
class KQHistoryCell : public ui::TableViewCell {
public:
    KQHistoryCell(ui::TableViewCellStyle style, std::string reuseIdentifier);

    // A data record (the screen writes the date) or a 岚币 record (the row writes it).
    static void setCellModel(const KQFlowBalanceModel& model, KQHistoryCell& cell);
    static void setLBCellModel(const KQLBBalanceModel& model, KQHistoryCell& cell);

    const std::shared_ptr<ui::Label>& desLb() const { return m_desLb; }
    const std::shared_ptr<ui::Label>& dateLb() const { return m_dateLb; }
    const std::shared_ptr<ui::Label>& numbleLb() const { return m_numbleLb; }

    std::string typeName() const override { return "KQHistoryCell"; }

private:
    void layoutLabels(double descriptionRight, double amountRight);

    std::shared_ptr<ui::Label> m_desLb;
    std::shared_ptr<ui::Label> m_dateLb;
    std::shared_ptr<ui::Label> m_numbleLb;
};
