/*
 * Lets the user pick a date, a sex or a photo source, either in a panel at the bottom or on a
 * popup card. The panels share buildPanel and answer through callbacks: SureBlovk carries the
 * value, block then tells the receiver that the panel is done. The cards share addCloseButton and
 * answer through a weakly held delegate. Each make() first creates the object in a shared pointer
 * and builds its views afterwards, because building calls shared_from_this, which cannot work
 * inside a constructor.
 */
#include "screens/account/KQPickers.h"

#include "core/Categories.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/ui/Button.h"
#include "platform/ui/DatePicker.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "screens/account/AccountUi.h"
#include "ui/hud/PwPopupWindow.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/widgets/Palette.h"

namespace {

// The bottom panel's parts: a dimmed area over a white panel with a grey bar holding a
// cancel and a confirm button. Returns the white panel.
template <class Owner>
std::shared_ptr<ui::View> buildPanel(Owner& owner, std::shared_ptr<ui::Button>& sure,
                                     std::shared_ptr<ui::Button>& cancel, std::shared_ptr<ui::View> content) {
    const ui::Rect screen = ui::Screen::main().bounds();
    const double W = screen.width();
    const double H = screen.height();
    // The handlers keep the owner weakly. The owner holds the views and these hold their handlers,
    // so a strong capture would form a cycle that is never freed.
    std::weak_ptr<Owner> weak = std::static_pointer_cast<Owner>(owner.shared_from_this());
    // The dimmed area ends where the panel starts. On a screen 568 high it covers 0 to 254 and the
    // panel 254 to 504, which leaves 64 points below it.
    auto dim = ui::View::make({ 0, 0, W, H - 250 - 64 });
    dim->setBackgroundColor(ui::Color::white(0, 0.5));
    account::onTap(*dim, weak, [weak] { weak.lock()->hiddenViewAction(); });
    auto panel = ui::View::make({ 0, H - 250 - 64, W, 250 });
    panel->setBackgroundColor(ui::Color::whiteColor());
    // The content goes in before the bar, so the bar stays on top and is the panel's last subview;
    // KQSexView finds it by that position. Content should start below the bar's 44 points, as the
    // date picker does at 50.
    if (content) {
        panel->addSubview(content);
    }
    auto bar = ui::View::make({ 0, 0, W, 44 });
    bar->setBackgroundColor(colorFromHexString("#f5f5f5"));
    sure = ui::Button::make(ui::ButtonType::Custom, { W - 72, 13, 60, 20 });
    sure->setTitle("确定", ui::kControlStateNormal);
    sure->titleLabel().setFont(ui::Font::systemFont(18));
    sure->setTitleColor(colorFromHexString("#FF5100"), ui::kControlStateNormal);
    account::onTouchUp(*sure, weak, [weak] { weak.lock()->carryOutAction(); });
    cancel = ui::Button::make(ui::ButtonType::Custom, { 12, 13, 60, 20 });
    cancel->setTitle("取消", ui::kControlStateNormal);
    cancel->titleLabel().setFont(ui::Font::systemFont(18));
    cancel->setTitleColor(colorFromHexString("#666666"), ui::kControlStateNormal);
    account::onTouchUp(*cancel, weak, [weak] { weak.lock()->hiddenViewAction(); });
    bar->addSubview(sure);
    bar->addSubview(cancel);
    panel->addSubview(bar);
    owner.addSubview(dim);
    owner.addSubview(panel);
    return panel;
}

// The close button of the popup cards, straddling the top-right corner of `card`.
template <class Owner>
void addCloseButton(Owner& owner, const std::shared_ptr<ui::View>& card) {
    std::weak_ptr<Owner> weak = std::static_pointer_cast<Owner>(owner.shared_from_this());
    auto close = ui::Button::make(ui::ButtonType::Custom);
    close->setBackgroundImage(ui::Image::named("close_normal"), ui::kControlStateNormal);
    close->setBackgroundImage(ui::Image::named("close_press"), ui::kControlStateHighlighted);
    account::onTouchUp(*close, weak, [weak] { weak.lock()->buttonCloseDidClicked(); });
    card->addSubview(close);
    lay_makeConstraints(close, [&](LayConstraintMaker& make) {
        make.width().height().equalTo(30);
        // On a card 260 wide the 30-point button spans x 238 to 268 and y -8 to 22, so it sticks
        // out 8 points at the top and right.
        make.right().equalTo(card).offset(8);
        make.top().equalTo(card).offset(-8);
    });
}

} // namespace

// --- KQdateView -----------------------------------------------------------------------

std::shared_ptr<KQdateView> KQdateView::make() {
    auto view = std::make_shared<KQdateView>();
    view->initUI();
    return view;
}

void KQdateView::initUI() {
    const double W = ui::Screen::main().bounds().width();
    m_datePlicker = ui::DatePicker::make({ 0, 50, W, 200 });
    m_datePlicker->setDatePickerMode(ui::DatePickerMode::Date);
    const double now = fnd::now();
    // The moment of building is the upper limit, so days to come cannot be chosen, and the picker
    // opens on today.
    m_datePlicker->setMaximumDate(now);
    m_datePlicker->setDate(now);
    buildPanel(*this, m_sureBtn, m_cancelBtn, m_datePlicker);
}

void KQdateView::carryOutAction() {
    // The value goes out before block, which the cancel path runs as well: a receiver that closes
    // the panel in block already has the day by then. Either callback may be unset.
    if (SureBlovk) {
        SureBlovk(fixStringForDate(m_datePlicker->date()));
    }
    if (block) {
        block();
    }
}

// Reached from the cancel button and from a tap on the dimmed area. SureBlovk is not called, so
// the receiver keeps its old value.
void KQdateView::hiddenViewAction() {
    if (block) {
        block();
    }
}

std::string KQdateView::fixStringForDate(double date) {
    return fnd::DateFormatter("yyyy-MM-dd").string(date);
}

void KQdateView::showDay(const std::string& day) {
    const auto midnight = fnd::DateFormatter("yyyy-MM-dd").date(day);
    // Formatting the parsed day again must give the same text. This rejects a day that parsing
    // would roll over, such as 2015-02-30 read as 2 March, and spellings without leading zeros. On
    // empty or unreadable text the picker keeps its date.
    if (!midnight || fixStringForDate(*midnight) != day) {
        return;
    }
    // Noon: the day's own whatever a clock change does to its length.
    m_datePlicker->setDate(*midnight + 12 * 3600);
}

// --- KQSexView ------------------------------------------------------------------------

std::shared_ptr<KQSexView> KQSexView::make() {
    auto view = std::make_shared<KQSexView>();
    view->initUI();
    return view;
}

void KQSexView::initUI() {
    const double W = ui::Screen::main().bounds().width();
    auto panel = buildPanel(*this, m_sureBtn, m_cancelBtn, nullptr);
    // buildPanel adds the bar last, so the last subview is the bar. It must be fetched before
    // anything else is added to the panel.
    auto bar = panel->subviews().back();
    panel->insertSubviewBelow(account::makeLine({ 0, 169, W, 1 }, "#E3E3E3"), bar.get());
    panel->insertSubviewBelow(account::makeLine({ 0, 125, W, 1 }), bar.get());
    // Rows are 44 high and the two lines at 125 and 169 frame the chosen one. At offset 0 男 stands
    // at 81 + 44 = 125; at the largest offset, 176 - 132 = 44, 女 stands at 81 + 88 - 44 = 125.
    // Changing a row height, the top or the content size breaks this match.
    m_scrollView = ui::ScrollView::make({ 0, 81, W, 132 });
    m_scrollView->setPagingEnabled(true);
    m_scrollView->setShowsHorizontalScrollIndicator(false);
    m_scrollView->setShowsVerticalScrollIndicator(false);
    m_scrollView->setContentSize({ W, 176 });
    m_scrollView->setDelegate(
        std::weak_ptr<ui::ScrollViewDelegate>(std::static_pointer_cast<KQSexView>(shared_from_this())));
    m_manLb = account::makeLabel({ 0, 44, W, 44 }, "男", ui::Font::systemFont(18), colorFromHexString("#323232"),
                                 ui::TextAlignment::Center);
    m_girlLb = account::makeLabel({ 0, 88, W, 44 }, "女", ui::Font::systemFont(18), colorFromHexString("#666666"),
                                  ui::TextAlignment::Center);
    m_scrollView->addSubview(m_manLb);
    m_scrollView->addSubview(m_girlLb);
    panel->insertSubviewBelow(m_scrollView, bar.get());
}

void KQSexView::scrollViewDidEndDecelerating(ui::ScrollView& scrollView) {
    const bool girl = scrollView.contentOffset().y == 44;
    // 女 is 0 and 男 is 1 here, the reverse of KQSexPopupView, where 男 is 0. Receivers of the two
    // must not share one mapping.
    m_index = girl ? 0 : 1;
    m_girlLb->setTextColor(colorFromHexString(girl ? "#323232" : "#666666"));
    m_manLb->setTextColor(colorFromHexString(girl ? "#666666" : "#323232"));
}

void KQSexView::carryOutAction() {
    if (SureBlovk) {
        SureBlovk(m_index);
    }
    if (block) {
        block();
    }
}

void KQSexView::hiddenViewAction() {
    if (block) {
        block();
    }
}

// --- KQSexPopupView -------------------------------------------------------------------

std::shared_ptr<KQSexPopupView> KQSexPopupView::make() {
    auto popup = std::make_shared<KQSexPopupView>();
    popup->build();
    return popup;
}

KQSexPopupView::KQSexPopupView() : PwPopupView({ 0, 0, 260, 190 }) {}

void KQSexPopupView::build() {
    std::weak_ptr<KQSexPopupView> weak = std::static_pointer_cast<KQSexPopupView>(shared_from_this());
    // This is set on the shared window, not on this card, so it is not undone when the card goes.
    PwPopupWindow::sharedWindow().setTouchWildToHide(true);
    setType(2);
    setBackgroundColor(ui::Color::clear());
    auto frame = ui::ImageView::make(cm_stretchableImageWithName("kuang01"));
    frame->setFrame({ 0, 0, 260, 190 });
    // An image view ignores touches by default, and the radios, labels and buttons all lie inside
    // this one.
    frame->setUserInteractionEnabled(true);
    addSubview(frame);
    addCloseButton(*this, frame);
    m_labelTitle =
        account::makeLabel({ 32, 22, 196, 20 }, "性别", ui::Font::systemFont(16), colorFromHexString("#323232"));
    frame->addSubview(m_labelTitle);
    const double rowTop = 54;
    // A row is a 1-point line and a 44-point label, 45 in all: the rows start at 54 and 99, and
    // the closing line lies at 54 + 90 = 144.
    for (int row = 0; row < 2; ++row) {
        const double y = rowTop + row * 45;
        frame->addSubview(account::makeLine({ 0, y, 260, 1 }, "#ececec"));
        auto label = account::makeLabel({ 32, y + 1, 150, 44 }, row == 0 ? "男" : "女", ui::Font::systemFont(16),
                                        colorFromHexString("#323232"));
        auto icon = account::makeImageView({ 60, y + 14, 16, 16 }, row == 0 ? "man" : "girl");
        icon->setHidden(true);
        // Centred on the label: (44 - 15) / 2 = 14.5 below its top. The right edge stays 33 points
        // from the card's.
        auto radio = ui::Button::make(ui::ButtonType::Custom, { 260 - 33 - 15, y + 1 + 14.5, 15, 15 });
        radio->setBackgroundImage(ui::Image::named("Single-box_02"), ui::kControlStateNormal);
        radio->setBackgroundImage(ui::Image::named("Single-box_02"), ui::kControlStateHighlighted);
        radio->setBackgroundImage(ui::Image::named("Single-box_01"), ui::kControlStateSelected);
        radio->setExclusiveTouch(true);
        radio->setTag(row);
        // The radio and its label share this handler, so a tap on the text selects as well.
        auto pick = [weak, row] {
            auto strong = weak.lock();
            row == 0 ? strong->buttonManDidClicked() : strong->buttonWomanDidClicked();
        };
        account::onTouchUp(*radio, weak, pick);
        account::onTap(*label, weak, pick);
        frame->addSubview(label);
        frame->addSubview(icon);
        frame->addSubview(radio);
        (row == 0 ? m_label1 : m_label2) = label;
        (row == 0 ? m_button1 : m_button2) = radio;
        (row == 0 ? m_manIcon : m_girlIcon) = icon;
    }
    frame->addSubview(account::makeLine({ 0, rowTop + 90, 260, 1 }, "#ececec"));
    m_buttonOk = ui::Button::make(ui::ButtonType::Custom, { 80, rowTop + 90 + 20, 100, 20 });
    m_buttonOk->setTitle("确定", ui::kControlStateNormal);
    m_buttonOk->setTitleColor(colorFromHexString("#323232"), ui::kControlStateNormal);
    m_buttonOk->titleLabel().setFont(ui::Font::systemFont(14));
    m_buttonOk->setTag(2);
    account::onTouchUp(*m_buttonOk, weak, [weak] { weak.lock()->buttonOkDidClicked(); });
    frame->addSubview(m_buttonOk);
}

// Setting both buttons from one number keeps at most one selected. The delegate hears of a pick at
// once, before the bottom button is pressed, and again if the same row is picked twice. Without a
// living delegate the selection still changes.
void KQSexPopupView::choose(uint64_t choice) {
    m_choiceId = choice;
    m_button1->setSelected(choice == 0);
    m_button2->setSelected(choice == 1);
    if (auto delegate = m_delegate.lock()) {
        delegate->KQPopup(*this, choice);
    }
}

void KQSexPopupView::buttonManDidClicked() {
    choose(0);
}

void KQSexPopupView::buttonWomanDidClicked() {
    choose(1);
}

void KQSexPopupView::buttonOkDidClicked() {
    if (auto delegate = m_delegate.lock()) {
        // 2 stands for the bottom button and is not a choice: the receiver must remember the 0 or
        // 1 reported earlier, or read it from the popup. The card does not hide itself here, so
        // closing it is up to the receiver.
        delegate->KQPopup(*this, 2);
    }
}

void KQSexPopupView::buttonCloseDidClicked() {
    hide();
}

std::shared_ptr<KQPhotoPopupView> KQPhotoPopupView::make() {
    auto popup = std::make_shared<KQPhotoPopupView>();
    popup->build();
    // These texts replace the ones build() has set, so they must follow it. The numbers stay the
    // same: the delegate gets 0 for the album, 1 for the camera and 2 for the bottom button, which
    // reads as cancel here.
    popup->labelTitle()->setText("设置头像");
    popup->label1()->setText("从相册中选择");
    popup->label2()->setText("手机拍照");
    popup->buttonOk()->setTitle("取消", ui::kControlStateNormal);
    return popup;
}

// --- KQDataPopupView ------------------------------------------------------------------

std::shared_ptr<KQDataPopupView> KQDataPopupView::make() {
    auto popup = std::make_shared<KQDataPopupView>();
    popup->build();
    return popup;
}

KQDataPopupView::KQDataPopupView() : PwPopupView({ 0, 0, 260, 190.5 }) {}

void KQDataPopupView::build() {
    PwPopupWindow::sharedWindow().setTouchWildToHide(true);
    setType(2);
    setBackgroundColor(ui::Color::clear());
    auto back = ui::ImageView::make(cm_stretchableImageWithName("popup_myset_back"));
    back->setFrame({ 0, 0, 260, 190.5 });
    back->setUserInteractionEnabled(true);
    addSubview(back);
    auto holder = ui::View::make({ 0, 0, 260, 190.5 });
    back->addSubview(holder);
    m_picker = ColumnDatePicker::initWithParentView(holder);
    // The delegate is set before show(), so the picker has its receiver from the moment it
    // appears.
    m_picker->setDelegate(std::static_pointer_cast<KQDataPopupView>(shared_from_this()));
    m_picker->show();
    // Added after the picker's holder, so the button lies above it where the two overlap in the
    // corner.
    addCloseButton(*this, back);
}

// Passes the picked date text on unchanged and leaves the card open; without a living delegate the
// date is dropped.
void KQDataPopupView::flatDatePicker_didValid_date(ColumnDatePicker&, const std::shared_ptr<ui::View>&,
                                                   const std::string& date) {
    if (auto delegate = m_delegate.lock()) {
        delegate->datePopup(*this, date);
    }
}

// Cancelling hides the card just as the close button does, and the delegate is not told.
void KQDataPopupView::flatDatePicker_didCancel(ColumnDatePicker&, const std::shared_ptr<ui::View>&) {
    hide();
}

void KQDataPopupView::buttonCloseDidClicked() {
    hide();
}
