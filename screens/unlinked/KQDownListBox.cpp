/*
 * Shows a box with a title and an arrow that unfolds a list of texts below itself and puts the
 * tapped one into the title. The list does not lie in the box but on a clear button laid over a
 * parent view, so it can reach past the box's edges and a tap beside it closes it. Taps on the
 * box, on that button and on a row all end in showDownList or hideDownList, which share one flag
 * for whether the list is open. A box has to come from make() or downListBox(), and needs its
 * parent view before the list can show.
 */
#include "screens/unlinked/KQDownListBox.h"

#include "core/Categories.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewAnimation.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/widgets/Palette.h"

namespace {

// Used both to ask for a reusable row and to make a new one; if the two differed, no row would be
// found for reuse.
constexpr const char* kDownListCellId = "cell";

} // namespace

KQDownListBoxCell::KQDownListBoxCell(ui::TableViewCellStyle style, const std::string& reuseIdentifier)
    : ui::TableViewCell(style, reuseIdentifier) {
    initUI();
}

// No cell class is registered with the table, so an empty reuse pool gives nothing back and the
// row is made here.
std::shared_ptr<KQDownListBoxCell> KQDownListBoxCell::cellWithTableView(ui::TableView& tableView) {
    if (auto cell = std::dynamic_pointer_cast<KQDownListBoxCell>(tableView.dequeueReusableCell(kDownListCellId))) {
        return cell;
    }
    return std::make_shared<KQDownListBoxCell>(ui::TableViewCellStyle::Default, kDownListCellId);
}

void KQDownListBoxCell::initUI() {
    m_labelContent = ui::Label::make();
    m_labelContent->setFont(ui::Font::systemFont(11));
    m_labelContent->setTextColor(colorFromHexString("#888888"));
    m_labelContent->setTextAlignment(ui::TextAlignment::Center);
    contentViewPtr()->addSubview(m_labelContent);
    lay_makeConstraints(m_labelContent, [&](LayConstraintMaker& make) { make.edges().equalTo(contentViewPtr()); });
}

void KQDownListBoxCell::setText(std::string text) {
    m_text = std::move(text);
    m_labelContent->setText(m_text);
}

std::shared_ptr<KQDownListBox> KQDownListBox::downListBox(const std::shared_ptr<ui::View>& parentView) {
    auto box = make();
    box->setParentView(parentView);
    return box;
}

// initUI takes shared pointers to the box itself, which do not exist while the constructor runs,
// so it follows as a second step. A box made without it has no face to tap.
std::shared_ptr<KQDownListBox> KQDownListBox::make() {
    auto box = std::make_shared<KQDownListBox>();
    box->initUI();
    return box;
}

KQDownListBox::KQDownListBox() = default;

void KQDownListBox::initUI() {
    // Starting entries, until setArrayDataSource replaces them. The title's starting text is set
    // separately in labelTitle() and is not tied to the first row.
    m_arrayDataSource = { "2015年", "2016年", "2014年", "2013年" };
    m_alreadyShow = false;

    auto face = ui::Button::make(ui::ButtonType::Custom);
    // The box owns the face and the face keeps this handler, so a strong pointer here would keep
    // the box alive for good.
    std::weak_ptr<KQDownListBox> weak = std::static_pointer_cast<KQDownListBox>(sharedView());
    face->addTarget(weak, ui::kControlEventTouchUpInside, [weak](ui::Control& sender) {
        if (auto self = weak.lock()) {
            self->buttonResponseDidClicked(sender);
        }
    });
    addSubview(face);
    face->addSubview(labelTitle());
    face->addSubview(buttonDownIcon());
    auto self = sharedView();
    lay_makeConstraints(face, [&](LayConstraintMaker& make) { make.edges().equalTo(self); });
    // The constraints use the members directly; the calls to labelTitle() and buttonDownIcon()
    // above have built them, so those must stay first.
    lay_makeConstraints(m_labelTitle, [&](LayConstraintMaker& make) { make.left().top().right().equalTo(face); });
    lay_makeConstraints(m_buttonDownIcon, [&](LayConstraintMaker& make) {
        make.top().equalTo(lay_bottom(m_labelTitle));
        make.centerX().equalTo(face);
        make.size().equalTo(ui::Size { 13.5, 7.5 });
    });
    m_built = true;
}

const std::shared_ptr<ui::Label>& KQDownListBox::labelTitle() {
    if (!m_labelTitle) {
        m_labelTitle = ui::Label::make();
        m_labelTitle->setFont(ui::Font::systemFont(12));
        m_labelTitle->setTextColor(colorFromHexString("#888888"));
        m_labelTitle->setTextAlignment(ui::TextAlignment::Center);
        m_labelTitle->setText("2016年");
    }
    return m_labelTitle;
}

const std::shared_ptr<ui::Button>& KQDownListBox::buttonDownIcon() {
    if (!m_buttonDownIcon) {
        m_buttonDownIcon = ui::Button::make(ui::ButtonType::Custom);
        m_buttonDownIcon->setBackgroundImage(ui::Image::named("down_normal"), ui::kControlStateNormal);
        // The selected state stands for an open list: showDownList sets it and hideDownList clears
        // it, which swaps the arrow's picture.
        m_buttonDownIcon->setBackgroundImage(ui::Image::named("down_press"), ui::kControlStateSelected);
        // The arrow only shows the state; taps go to the box's face.
        m_buttonDownIcon->setUserInteractionEnabled(false);
    }
    return m_buttonDownIcon;
}

const std::shared_ptr<ui::TableView>& KQDownListBox::tableView() {
    if (!m_tableView) {
        m_tableView = ui::TableView::make();
        auto self = std::static_pointer_cast<KQDownListBox>(sharedView());
        m_tableView->setDataSource(std::weak_ptr<ui::TableViewDataSource>(self));
        m_tableView->setDelegate(std::weak_ptr<ui::TableViewDelegate>(self));
        m_tableView->setBounces(false);
        // Zeroed here for the table and again for each row in willDisplayCell, so that the
        // separators run the full width.
        m_tableView->setSeparatorInset({ 0, 0, 0, 0 });
        m_tableView->setLayoutMargins({ 0, 0, 0, 0 });
        setExtraCellLineHidden(*m_tableView);
    }
    return m_tableView;
}

const std::shared_ptr<ui::Button>& KQDownListBox::viewBackground() {
    if (!m_viewBackground) {
        m_viewBackground = ui::Button::make(ui::ButtonType::Custom);
        m_viewBackground->setBackgroundColor(ui::Color::clear());
        std::weak_ptr<KQDownListBox> weak = std::static_pointer_cast<KQDownListBox>(sharedView());
        m_viewBackground->addTarget(weak, ui::kControlEventTouchUpInside, [weak](ui::Control& sender) {
            if (auto self = weak.lock()) {
                self->viewBackgroundDidClicked(sender);
            }
        });
    }
    return m_viewBackground;
}

// A null parent is ignored and the earlier one stays. The parent is locked again at each opening
// and may have gone by then.
void KQDownListBox::setParentView(const std::shared_ptr<ui::View>& parentView) {
    if (!parentView) {
        return;
    }
    m_parentView = parentView;
    viewBackground()->setBackgroundColor(ui::Color::clear());
    // The background has no size yet, so it takes no taps from the parent view until showDownList
    // spreads it out.
    parentView->addSubview(viewBackground());
    viewBackground()->addSubview(tableView());
}

void KQDownListBox::setText(std::string text) {
    m_text = std::move(text);
    labelTitle()->setText(m_text);
}

void KQDownListBox::setArrayDataSource(std::vector<std::string> entries) {
    m_arrayDataSource = std::move(entries);
    tableView()->reloadData();
}

// A box at y 40 with height 30 gets its list at y 70, with the same left edge and width. The box's
// frame is used as it is in the background's coordinates, so the two line up when the box lies
// directly in the parent view.
void KQDownListBox::setListHeight(double height) {
    ui::Rect box = frame();
    tableView()->setFrame({ box.x(), box.y() + box.height(), box.width(), height });
}

void KQDownListBox::showDownList() {
    if (m_alreadyShow) {
        return;
    }
    buttonDownIcon()->setSelected(true);
    auto host = m_parentView.lock();
    ui::Size hostSize = host ? host->bounds().size : ui::Size {};
    // Measured at each opening, so a parent that has changed size is covered again in full.
    // Without a parent the area is empty.
    viewBackground()->setFrame({ 0, 0, hostSize.width, hostSize.height });
    // Puts the list at the box's present place with no height, so the animation unfolds it from
    // the box's lower edge.
    setListHeight(0);
    // Set before the animation and not at its end, so a tap while the list is still unfolding
    // closes it.
    m_alreadyShow = true;
    std::weak_ptr<KQDownListBox> weak = std::static_pointer_cast<KQDownListBox>(sharedView());
    ui::ViewAnimation::animate(kAnimationSeconds, [weak] {
        if (auto self = weak.lock()) {
            self->setListHeight(kListHeight);
        }
    });
}

void KQDownListBox::hideDownList() {
    if (!m_alreadyShow) {
        return;
    }
    m_alreadyShow = false;
    // The background gives up its area at once, so the parent view gets its taps back while the
    // list is still folding.
    viewBackground()->setFrame({});
    buttonDownIcon()->setSelected(false);
    std::weak_ptr<KQDownListBox> weak = std::static_pointer_cast<KQDownListBox>(sharedView());
    ui::ViewAnimation::animate(kAnimationSeconds, [weak] {
        if (auto self = weak.lock()) {
            self->setListHeight(0);
        }
    });
}

// The open background can cover the face as well; its own handler closes the list too, so the tap
// has the same result whichever of them gets it.
void KQDownListBox::buttonResponseDidClicked(ui::Control&) {
    if (m_alreadyShow) {
        hideDownList();
    } else {
        showDownList();
    }
}

void KQDownListBox::viewBackgroundDidClicked(ui::Control&) {
    hideDownList();
}

int64_t KQDownListBox::numberOfRowsInSection(ui::TableView&, int64_t) {
    return static_cast<int64_t>(m_arrayDataSource.size());
}

std::shared_ptr<ui::TableViewCell> KQDownListBox::cellForRowAtIndexPath(ui::TableView& table,
                                                                        const ui::IndexPath& path) {
    auto cell = KQDownListBoxCell::cellWithTableView(table);
    size_t row = static_cast<size_t>(path.row);
    // The text is set on every pass, empty for a row past the end, so a reused row does not show
    // its former entry.
    cell->setText(row < m_arrayDataSource.size() ? m_arrayDataSource[row] : std::string());
    return cell;
}

void KQDownListBox::willDisplayCell(ui::TableView&, ui::TableViewCell& cell, const ui::IndexPath&) {
    cell.setSeparatorInset(ui::EdgeInsets { 0, 0, 0, 0 });
    cell.setLayoutMargins({ 0, 0, 0, 0 });
}

void KQDownListBox::didSelectRowAtIndexPath(ui::TableView& table, const ui::IndexPath& path) {
    // The title is read from the row on screen, not from the entries. If the table has no cell for
    // that row, the title stays as it was and the list still closes.
    if (auto cell = std::dynamic_pointer_cast<KQDownListBoxCell>(table.cellForRowAtIndexPath(path))) {
        labelTitle()->setText(cell->text());
    }
    hideDownList();
}
