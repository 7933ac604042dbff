/*
 * Builds a box from a field, an arrow and a covering button, and runs the list of choices that
 * opens under it. A tap goes through the button to dropDown, which opens the list or hands over to
 * hideDropdownList; picking a row writes its text to the field and closes the same way. m_showList
 * holds the state that the tap handler and the closing animation both consult, and m_tableArray
 * feeds the rows. Boxes should come from init, since the constructor alone adds no subviews.
 */
#include "ui/widgets/ComboBoxView.h"

#include "platform/foundation/Log.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewAnimation.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/widgets/Palette.h"

namespace {

constexpr const char* kCellIdentifier = "cell";

} // namespace

// setupViews runs after make_shared because it takes shared and weak pointers to the box, which
// don't exist while the constructor runs. The list height starts at 30 x 5 = 150, five full rows,
// but is stored separately: a later setRowHeight(40) leaves it at 150, showing 3.75 rows.
std::shared_ptr<ComboBoxView> ComboBoxView::init() {
    auto box = std::make_shared<ComboBoxView>();
    box->m_rowHeight = 30;
    box->m_listHeight = box->m_rowHeight * 5;
    box->setupViews();
    return box;
}

ComboBoxView::ComboBoxView() : View(ui::Rect {}) {}

void ComboBoxView::setupViews() {
    m_showList = false;
    m_alreadyAdd = false;
    auto button = ui::Button::make(ui::ButtonType::Custom);
    // The handler holds the box weakly, because the box owns the button and a strong capture would
    // form a cycle.
    std::weak_ptr<ComboBoxView> weak = std::static_pointer_cast<ComboBoxView>(sharedView());
    button->addTarget(weak, ui::kControlEventTouchUpInside, [weak](ui::Control&) {
        if (auto self = weak.lock()) {
            self->dropDown();
        }
    });
    auto field = textField();
    auto arrow = imageViewIndicator();
    addSubview(field);
    addSubview(arrow);
    // Added last, so the button lies above the field and the arrow.
    addSubview(button);
    auto self = sharedView();
    lay_makeConstraints(button, [&](LayConstraintMaker& make) { make.edges().equalTo(self); });
    lay_makeConstraints(field, [&](LayConstraintMaker& make) {
        make.left().top().bottom().equalTo(self);
        make.right().equalTo(lay_left(arrow));
    });
    // In a box 100 wide the arrow spans 85 to 93, and the field ends where it starts, at 85.
    lay_makeConstraints(arrow, [&](LayConstraintMaker& make) {
        make.right().equalTo(self).offset(-7);
        make.size().equalTo(ui::Size { 8, 14 });
        make.centerY().equalTo(self);
    });
}

const std::shared_ptr<ui::TextField>& ComboBoxView::textField() {
    if (!m_textField) {
        m_textField = ui::TextField::make();
        m_textField->setFont(ui::Font::systemFont(12));
        m_textField->setAdjustsFontSizeToFitWidth(true);
        // An empty view 7 wide indents the text from the box's left edge.
        m_textField->setLeftView(ui::View::make({ 0, 0, 7, 1 }));
        m_textField->setLeftViewMode(ui::TextFieldViewMode::Always);
    }
    return m_textField;
}

const std::shared_ptr<ui::ImageView>& ComboBoxView::imageViewIndicator() {
    if (!m_imageViewIndicator) {
        m_imageViewIndicator = ui::ImageView::make();
        m_imageViewIndicator->setImage(ui::Image::named("down_normal"));
    }
    return m_imageViewIndicator;
}

const std::shared_ptr<ui::TableView>& ComboBoxView::tableView() {
    if (!m_tableView) {
        m_tableView = ui::TableView::make({}, ui::TableViewStyle::Plain);
        auto self = std::static_pointer_cast<ComboBoxView>(sharedView());
        // These pointers share the box's ownership count but point at its delegate and data source
        // bases.
        m_tableView->setDelegate(std::shared_ptr<ui::TableViewDelegate>(self, self.get()));
        m_tableView->setDataSource(std::shared_ptr<ui::TableViewDataSource>(self, self.get()));
        m_tableView->setHidden(true);
        m_tableView->setBounces(false);
        m_tableView->layer().setBorderColor(colorFromHexString("#d0cfcf"));
        m_tableView->layer().setBorderWidth(0.5);
        m_tableView->layer().setCornerRadius(4);
        // No separator lines below the last row: an empty footer ends the list.
        auto footer = ui::View::make();
        footer->setBackgroundColor(ui::Color::clear());
        m_tableView->setTableFooterView(footer);
        m_tableView->setSeparatorInset({});
        m_tableView->setLayoutMargins({});
    }
    return m_tableView;
}

void ComboBoxView::setTableArray(const std::vector<std::string>& choices) {
    // An empty list leaves the previous choices and text in place.
    if (choices.empty()) {
        return;
    }
    m_tableArray = choices;
    textField()->setText(choices.front());
    // Tests the member rather than calling tableView(), so no list is made just to be reloaded;
    // one made later reads m_tableArray anyway.
    if (m_tableView) {
        m_tableView->reloadData();
    }
}

void ComboBoxView::dropDown() {
    if (m_showList) {
        hideDropdownList();
        return;
    }
    auto list = tableView();
    imageViewIndicator()->setImage(ui::Image::named("down_press"));
    list->setHidden(false);
    m_showList = true;
    // Without a superview the flag stays false, so the next opening tries again.
    if (!m_alreadyAdd && superview()) {
        superview()->addSubview(list);
        m_alreadyAdd = true;
    }
    const ui::Rect box = frame();
    // Set before the animation block, so the list grows from height 0. A box at y 100 and 30 high
    // puts its list at 130, reaching 280 with the default height.
    list->setFrame({ box.origin.x, box.origin.y + box.size.height, box.size.width, 0 });
    ui::ViewAnimation::beginAnimations("ResizeForKeyBoard");
    ui::ViewAnimation::setAnimationCurve(ui::AnimationCurve::Linear);
    list->setFrame({ box.origin.x, box.origin.y + box.size.height, box.size.width, m_listHeight });
    ui::ViewAnimation::commitAnimations();
}

// The state changes at once, while the list is hidden only after the 0.3 s shrink. A tap during
// the shrink therefore reopens it.
void ComboBoxView::hideDropdownList() {
    m_showList = false;
    imageViewIndicator()->setImage(ui::Image::named("down_normal"));
    auto list = tableView();
    ui::Rect closed = list->frame();
    closed.size.height = 0;
    std::weak_ptr<ComboBoxView> weak = std::static_pointer_cast<ComboBoxView>(sharedView());
    ui::ViewAnimation::animate(
        0.3, [list, closed] { list->setFrame(closed); },
        [weak](bool) {
            // A box that opened again meanwhile keeps its list.
            if (auto self = weak.lock(); self && !self->m_showList) {
                self->m_tableView->setHidden(true);
            }
        });
}

void ComboBoxView::textFieldDidChange(ui::TextField& field) {
    fnd::debugLog("text changed: " + field.text());
}

int64_t ComboBoxView::numberOfRowsInSection(ui::TableView&, int64_t) {
    return static_cast<int64_t>(m_tableArray.size());
}

std::shared_ptr<ui::TableViewCell> ComboBoxView::cellForRowAtIndexPath(ui::TableView& table,
                                                                       const ui::IndexPath& indexPath) {
    auto cell = table.dequeueReusableCell(kCellIdentifier);
    if (!cell) {
        cell = std::make_shared<ui::TableViewCell>(ui::TableViewCellStyle::Default, kCellIdentifier);
    }
    const auto row = static_cast<size_t>(indexPath.row);
    // A row beyond the choices gives an empty text; a negative one becomes a huge size_t and fails
    // the same test.
    cell->textLabel().setText(row < m_tableArray.size() ? m_tableArray[row] : std::string());
    cell->textLabel().setFont(ui::Font::systemFont(8));
    cell->setAccessoryType(ui::TableViewCellAccessoryType::None);
    cell->setSelectionStyle(ui::TableViewCellSelectionStyle::Gray);
    return cell;
}

std::optional<double> ComboBoxView::heightForRowAtIndexPath(ui::TableView&, const ui::IndexPath&) {
    return m_rowHeight;
}

void ComboBoxView::willDisplayCell(ui::TableView&, ui::TableViewCell& cell, const ui::IndexPath&) {
    cell.setSeparatorInset(ui::EdgeInsets {});
    cell.setLayoutMargins({});
}

// The choice is kept only as the field's text, with no index stored. An out-of-range row leaves
// the text alone but still closes the list.
void ComboBoxView::didSelectRowAtIndexPath(ui::TableView&, const ui::IndexPath& indexPath) {
    const auto row = static_cast<size_t>(indexPath.row);
    if (row < m_tableArray.size()) {
        textField()->setText(m_tableArray[row]);
    }
    hideDropdownList();
}
