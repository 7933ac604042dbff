#pragma once

#include "platform/ui/TableViewCell.h"

#include <memory>
#include <string>

// The month header of the statement, record and message lists: a label at (12, 8) between
// a grey hairline at the top and one at y 29 (the header is 30 high).
class KQLBheaderCell : public ui::TableViewHeaderFooterView {
public:
    explicit KQLBheaderCell(std::string reuseIdentifier);

    const std::shared_ptr<ui::Label>& dataLb() const { return m_dataLb; }
    void setDataLb(std::shared_ptr<ui::Label> label) { m_dataLb = std::move(label); }

    std::string typeName() const override { return "KQLBheaderCell"; }

private:
    std::shared_ptr<ui::Label> m_dataLb;
};
