#pragma once

#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"
#include "platform/ui/View.h"

#include <memory>
#include <string>
#include <vector>

namespace ui {
class Button;
class Control;
class Label;
} // namespace ui

// One row of the year list: its text centred in small grey letters.
class KQDownListBoxCell : public ui::TableViewCell {
public:
    KQDownListBoxCell(ui::TableViewCellStyle style, const std::string& reuseIdentifier);

    // A free cell of the table under "cell", or a new one.
    static std::shared_ptr<KQDownListBoxCell> cellWithTableView(ui::TableView& tableView);

    const std::string& text() const { return m_text; }
    void setText(std::string text);
    const std::shared_ptr<ui::Label>& labelContent() const { return m_labelContent; }

    std::string typeName() const override { return "KQDownListBoxCell"; }

private:
    void initUI();

    std::string m_text;
    std::shared_ptr<ui::Label> m_labelContent;
};

// A small drop-down box showing one year with an arrow under it. A tap opens a list of
// years below the box inside the host view; a tap on a year shows it in the box, and a
// tap anywhere else in the host view closes the list. The owner adds the box directly to
// the host view it passes, since the box's frame places the list in that view.
class KQDownListBox : public ui::View, public ui::TableViewDataSource, public ui::TableViewDelegate {
public:
    static constexpr double kRowHeight = 20;
    static constexpr double kListHeight = 100;
    static constexpr double kAnimationSeconds = 0.5;

    // A box that opens its list in the host view.
    static std::shared_ptr<KQDownListBox> downListBox(const std::shared_ptr<ui::View>& parentView);
    static std::shared_ptr<KQDownListBox> make();
    KQDownListBox();

    // Stores the host weakly and puts the closing background and the list into it.
    void setParentView(const std::shared_ptr<ui::View>& parentView);
    std::shared_ptr<ui::View> parentView() const { return m_parentView.lock(); }

    const std::string& text() const { return m_text; }
    void setText(std::string text);
    const std::vector<std::string>& arrayDataSource() const { return m_arrayDataSource; }
    void setArrayDataSource(std::vector<std::string> entries);

    void showDownList();
    void hideDownList();
    void buttonResponseDidClicked(ui::Control& sender);
    void viewBackgroundDidClicked(ui::Control& sender);
    bool alreadyShow() const { return m_alreadyShow; }

    const std::shared_ptr<ui::Label>& labelTitle();
    const std::shared_ptr<ui::Button>& buttonDownIcon();
    const std::shared_ptr<ui::TableView>& tableView();
    const std::shared_ptr<ui::Button>& viewBackground();

    int64_t numberOfRowsInSection(ui::TableView&, int64_t section) override;
    std::shared_ptr<ui::TableViewCell> cellForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override;
    std::optional<double> heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) override { return kRowHeight; }
    void willDisplayCell(ui::TableView&, ui::TableViewCell& cell, const ui::IndexPath&) override;
    void didSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath& path) override;

    std::string typeName() const override { return "KQDownListBox"; }

private:
    void initUI();
    void setListHeight(double height);

    bool m_alreadyShow { false };
    bool m_built { false };
    std::vector<std::string> m_arrayDataSource;
    std::string m_text;
    std::shared_ptr<ui::Label> m_labelTitle;
    std::shared_ptr<ui::Button> m_buttonDownIcon;
    std::shared_ptr<ui::TableView> m_tableView;
    std::weak_ptr<ui::View> m_parentView;
    std::shared_ptr<ui::Button> m_viewBackground; // clear, behind the list: a tap there closes it
};
