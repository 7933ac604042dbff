/*
 * Shows a list of texts in a table and reports taps through a block. setDataArray keeps the texts
 * and reloads the table, which tableView builds on first use. A text is a section with a single
 * row, so path.section, not path.row, selects it here and in the block's receiver.
 */
#include "screens/gifts/KQselectView.h"

#include "platform/ui/Label.h"
#include "ui/widgets/Palette.h"

std::shared_ptr<KQselectView> KQselectView::make(ui::Rect frame) {
    return std::make_shared<KQselectView>(frame);
}

KQselectView::KQselectView(ui::Rect frame) : ui::View(frame) {}

// Built on demand, not in the constructor, because shared_from_this needs a shared_ptr that
// already owns the view.
const std::shared_ptr<ui::TableView>& KQselectView::tableView() {
    if (!m_tableView) {
        auto self = std::static_pointer_cast<KQselectView>(shared_from_this());
        m_tableView = ui::TableView::make({ { 0, 0 }, bounds().size }, ui::TableViewStyle::Plain);
        m_tableView->setRowHeight(44);
        m_tableView->setDataSource(std::weak_ptr<ui::TableViewDataSource>(self));
        m_tableView->setDelegate(std::weak_ptr<ui::TableViewDelegate>(self));
        m_tableView->registerCellClass<ui::TableViewCell>("CellXM");
        addSubview(m_tableView);
    }
    return m_tableView;
}

void KQselectView::layoutSubviews() {
    ui::View::layoutSubviews();
    // Layout resizes an existing table but does not create one.
    if (m_tableView) {
        m_tableView->setFrame({ { 0, 0 }, bounds().size });
    }
}

void KQselectView::setDataArray(std::vector<std::string> texts) {
    // The texts must be in place before the reload, which reads the section count from them.
    m_DataArray = std::move(texts);
    tableView()->reloadData();
}

int64_t KQselectView::numberOfSectionsInTableView(ui::TableView&) {
    return static_cast<int64_t>(m_DataArray.size());
}

std::shared_ptr<ui::TableViewCell> KQselectView::cellForRowAtIndexPath(ui::TableView& table,
                                                                       const ui::IndexPath& path) {
    auto cell = table.dequeueReusableCell("CellXM", path);
    ui::Label& label = cell->textLabel();
    label.setText(m_DataArray.at(static_cast<size_t>(path.section)));
    label.setFont(ui::Font::systemFont(16));
    label.setTextColor(colorFromHexString("#323232"));
    return cell;
}

void KQselectView::didSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) {
    table.deselectRowAtIndexPath(path, false);
    // With no block set, a tap merely deselects the row.
    if (m_clickCellBlock) {
        m_clickCellBlock(path);
    }
}
