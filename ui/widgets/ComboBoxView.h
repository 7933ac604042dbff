#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ImageView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"

// A single-choice drop-down: a field showing the current choice with a down arrow at its
// right end, and a list of choices that slides open below the box on a tap and closes
// when a choice is taken or the box is tapped again.
//
// Design notes:
//  1. A button over the whole box takes every tap, so the field never edits.
//  2. The list lives in the box's superview (added on the first opening, on top of what
//     is there then) and is placed under the box's frame at each opening.
//  3. Two states, closed (initial) and open; the list is hidden and 0 high when closed.
class ComboBoxView : public ui::View, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    static std::shared_ptr<ComboBoxView> init();
    ComboBoxView();

    const std::vector<std::string>& tableArray() const { return m_tableArray; }
    // An empty list is ignored; otherwise the first choice is shown.
    void setTableArray(const std::vector<std::string>& choices);
    void dropDown();
    void hideDropdownList();
    void textFieldDidChange(ui::TextField& textField);

    bool showList() const { return m_showList; }
    bool alreadyAdd() const { return m_alreadyAdd; }
    double rowHeight() const { return m_rowHeight; }
    void setRowHeight(double height) { m_rowHeight = height; }
    double listHeight() const { return m_listHeight; }
    void setListHeight(double height) { m_listHeight = height; }
    // Made on first use.
    const std::shared_ptr<ui::TextField>& textField();
    const std::shared_ptr<ui::TableView>& tableView();
    const std::shared_ptr<ui::ImageView>& imageViewIndicator();

    // The list's data source and delegate.
    int64_t numberOfRowsInSection(ui::TableView& tableView, int64_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView& tableView,
                                                             const ui::IndexPath& indexPath) override;
    std::optional<double> heightForRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;
    void willDisplayCell(ui::TableView& tableView, ui::TableViewCell& cell, const ui::IndexPath& indexPath) override;
    void didSelectRowAtIndexPath(ui::TableView& tableView, const ui::IndexPath& indexPath) override;

private:
    void setupViews();

    std::vector<std::string> m_tableArray;
    std::shared_ptr<ui::TextField> m_textField;
    std::shared_ptr<ui::TableView> m_tableView;
    std::shared_ptr<ui::ImageView> m_imageViewIndicator;
    double m_rowHeight { 30 };
    double m_listHeight { 150 };
    bool m_showList { false };
    bool m_alreadyAdd { false };
};
