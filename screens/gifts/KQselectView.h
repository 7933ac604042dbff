#pragma once

#include "platform/ui/TableView.h"
#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The earn-data tab's drop-down list of carriers: one row of 44 points per text, and a
// block told which row was tapped.
class KQselectView : public ui::View, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    using ClickCellBlock = std::function<void(const ui::IndexPath&)>;

    static std::shared_ptr<KQselectView> make(ui::Rect frame = {});
    explicit KQselectView(ui::Rect frame = {});

    // Keeps the texts and reloads the list.
    void setDataArray(std::vector<std::string> texts);
    const std::vector<std::string>& DataArray() const { return m_DataArray; }
    void setClickCellBlock(ClickCellBlock block) { m_clickCellBlock = std::move(block); }
    const std::shared_ptr<ui::TableView>& tableView();

    int64_t numberOfSectionsInTableView(ui::TableView&) override;
    int64_t numberOfRowsInSection(ui::TableView&, int64_t) override { return 1; }
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;
    void didSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) override;
    void layoutSubviews() override;

    std::string typeName() const override { return "KQselectView"; }

private:
    std::vector<std::string> m_DataArray;
    std::shared_ptr<ui::TableView> m_tableView;
    ClickCellBlock m_clickCellBlock;
};
