/*
 * Assembles an alert's views and constraints in one pass, then reacts to its taps and text
 * changes. The factories end in the five-argument one, which stores the input handler and the
 * items before build() runs, because build() reads both to decide on the text field and the
 * buttons. A button carries its item's index as tag, and actionButton() uses that tag to find the
 * item again in m_actionItems. The callbacks hold the alert weakly, so the buttons it owns do not
 * keep it alive.
 */
#include "ui/hud/PwAlertView.h"

#include "platform/ui/AttributedString.h"
#include "platform/ui/Screen.h"
#include "ui/hud/PwPopupCategory.h"
#include "ui/layout/LayViewAdditions.h"

// The set is created on the first call and shared from then on; the reference is mutable, so a
// setter called through it changes what the next build() reads.
PwAlertViewConfig& PwAlertViewConfig::globalConfig() {
    static PwAlertViewConfig config;
    return config;
}

// The low byte of each number is the alpha, FF here, so the defaults are opaque. For example
// 0xE76153FF gives red 231/255, green 97/255 and blue 83/255.
PwAlertViewConfig::PwAlertViewConfig()
    : m_backgroundColor(pw_colorWithHex(0xFFFFFFFF)), m_titleColor(pw_colorWithHex(0x333333FF)),
      m_detailColor(pw_colorWithHex(0x333333FF)), m_splitColor(pw_colorWithHex(0xCCCCCCFF)),
      m_itemNormalColor(pw_colorWithHex(0x333333FF)), m_itemHighlightColor(pw_colorWithHex(0xE76153FF)),
      m_itemPressedColor(pw_colorWithHex(0xEFEDE7FF)) {}

std::shared_ptr<PwAlertView> PwAlertView::initWithTitle(const std::string& title, const std::string& detail,
                                                        std::vector<std::shared_ptr<PwPopupItem>> items,
                                                        const std::string& inputPlaceholder,
                                                        PwPopupInputHandler inputHandler) {
    // build() asks for a shared pointer to the alert, which a constructor could not supply because
    // no shared_ptr owns the object yet. So the object is made first and built afterwards.
    auto alert = std::make_shared<PwAlertView>();
    alert->m_inputHandler = std::move(inputHandler);
    alert->m_actionItems = std::move(items);
    alert->build(title, detail, inputPlaceholder);
    return alert;
}

std::shared_ptr<PwAlertView> PwAlertView::initWithTitle(const std::string& title, const std::string& detail,
                                                        std::vector<std::shared_ptr<PwPopupItem>> items) {
    // The empty handler tests false in build(), so no text field is made and the placeholder is
    // not used.
    return initWithTitle(title, detail, std::move(items), {}, {});
}

std::shared_ptr<PwAlertView> PwAlertView::initWithConfirmTitle(const std::string& title, const std::string& detail) {
    // The item gets no handler, so actionButton() has nothing left to do after hide().
    auto ok = PwPopupItem::make();
    ok->setTitle(PwAlertViewConfig::globalConfig().defaultTextOK());
    ok->setHighlight(true);
    return initWithTitle(title, detail, { ok });
}

std::shared_ptr<PwAlertView> PwAlertView::initWithInputTitle(const std::string& title, const std::string& detail,
                                                             const std::string& placeholder,
                                                             PwPopupInputHandler handler) {
    const auto& config = PwAlertViewConfig::globalConfig();
    auto cancel = PwPopupItem::make();
    cancel->setTitle(config.defaultTextCancel());
    cancel->setHighlight(true);
    auto confirm = PwPopupItem::make();
    confirm->setTitle(config.defaultTextConfirm());
    confirm->setHighlight(true);
    // The order matters: Cancel gets tag 0 and Confirm tag 1, and actionButton() sends tags from 1
    // upwards to the input handler.
    return initWithTitle(title, detail, { cancel, confirm }, placeholder, std::move(handler));
}

PwAlertView::PwAlertView() = default;

PwAlertView::~PwAlertView() {
    // Ends the registration made at the end of build(), so the notification center does not keep
    // an entry for a destroyed alert.
    fnd::NotificationCenter::defaultCenter().removeObserver(m_textChangeToken);
}

void PwAlertView::build(const std::string& title, const std::string& detail, const std::string& placeholder) {
    const auto& config = PwAlertViewConfig::globalConfig();
    // One device pixel in points, used for hairline borders: a scale of 2 gives 0.5.
    const double pixel = 1.0 / ui::Screen::main().scale();
    const double margin = config.innerMargin();
    // With the default config this is 275 - 2 * 25 = 225 points.
    const double textWidth = config.width() - 2 * margin;
    auto self = std::static_pointer_cast<PwAlertView>(sharedView());
    setType(PwPopupTypeAlert);
    // actionButton() reads this flag back to decide whether an empty input blocks the confirm
    // button.
    setWithKeyboard(bool(m_inputHandler));

    layer().setCornerRadius(config.cornerRadius());
    setClipsToBounds(true);
    // Must come before the labels, the field and the buttons are made, since they take their own
    // background from backgroundColor().
    setBackgroundColor(config.backgroundColor());
    layer().setBorderWidth(pixel);
    layer().setBorderColor(config.splitColor());
    lay_makeConstraints(self, [&](LayConstraintMaker& make) { make.width().equalTo(config.width()); });
    setContentCompressionResistancePriority(1000, ui::LayoutAxis::Horizontal);
    setContentHuggingPriority(50, ui::LayoutAxis::Vertical);

    // The bottom edge of the last piece placed, starting at the alert's top. Each optional piece
    // hangs from it and moves it down, so a piece that is left out leaves no hole.
    std::shared_ptr<LayViewAttribute> anchor = lay_top(self);
    auto addLabel = [&](const std::string& text, ui::Font font, const ui::Color& color, double gap) {
        auto label = ui::Label::make();
        addSubview(label);
        lay_makeConstraints(label, [&](LayConstraintMaker& make) {
            make.top().equalTo(anchor).offset(gap);
            make.left().right().equalTo(self).insets({ 0, margin, 0, margin });
        });
        label->setTextColor(color);
        label->setTextAlignment(ui::TextAlignment::Center);
        label->setFont(font);
        // Zero means no limit on the number of lines.
        label->setNumberOfLines(0);
        // The width the label has between the margins, so that long text wraps.
        label->setPreferredMaxLayoutWidth(textWidth);
        label->setBackgroundColor(backgroundColor());
        label->setText(text);
        anchor = lay_bottom(label);
        return label;
    };
    if (!title.empty()) {
        m_titleLabel = addLabel(title, ui::Font::boldSystemFont(config.titleFontSize()), config.titleColor(), margin);
    }
    if (!detail.empty()) {
        m_detailLabel = addLabel(detail, ui::Font::systemFont(config.detailFontSize()), config.detailColor(), 5);
    }
    if (m_inputHandler) {
        m_inputView = ui::TextField::make();
        addSubview(m_inputView);
        lay_makeConstraints(m_inputView, [&](LayConstraintMaker& make) {
            make.top().equalTo(anchor).offset(10);
            make.left().right().equalTo(self).insets({ 0, margin, 0, margin });
            make.height().equalTo(40);
        });
        m_inputView->setBackgroundColor(backgroundColor());
        m_inputView->layer().setBorderWidth(pixel);
        m_inputView->layer().setBorderColor(config.splitColor());
        // An empty view, 5 points wide, that keeps the text away from the field's left border.
        m_inputView->setLeftView(ui::View::make({ 0, 0, 5, 5 }));
        m_inputView->setLeftViewMode(ui::TextFieldViewMode::Always);
        m_inputView->setClearButtonMode(ui::TextFieldViewMode::WhileEditing);
        m_inputView->setPlaceholder(placeholder);
        anchor = lay_bottom(m_inputView);
    }

    m_buttonView = ui::View::make();
    addSubview(m_buttonView);
    lay_makeConstraints(m_buttonView, [&](LayConstraintMaker& make) {
        make.top().equalTo(anchor).offset(margin);
        make.left().right().equalTo(self);
    });

    const size_t count = m_actionItems.size();
    // Also picks the axis along which the buttons are chained below: left to right for up to two,
    // top to bottom for more.
    const bool inRow = count <= 2;
    std::shared_ptr<ui::Button> first, last;
    std::weak_ptr<PwAlertView> weakSelf = self;
    for (size_t i = 0; i < count; ++i) {
        const auto& item = m_actionItems[i];
        // The action is stored in a button that the alert owns through m_buttonView; capturing a
        // strong pointer here would form a cycle and the alert would never be freed.
        auto button = pw_buttonWithTarget(weakSelf, [weakSelf](ui::Control& sender) {
            if (auto alert = weakSelf.lock()) {
                alert->actionButton(static_cast<ui::Button&>(sender));
            }
        });
        m_buttonView->addSubview(button);
        button->setTag(int64_t(i));
        lay_makeConstraints(button, [&](LayConstraintMaker& make) {
            if (inRow) {
                make.top().bottom().equalTo(m_buttonView);
                make.height().equalTo(config.buttonHeight());
                if (!last) {
                    // Starting one pixel outside the container pushes the outer border line past
                    // the alert's clipped edge, and the same offset on the next button makes
                    // neighbouring borders overlap into one line. At scale 2 and width 275, two
                    // buttons are 138.25 wide: the first runs from -0.5 to 137.75, the second from
                    // 137.25 to 275.5.
                    make.left().equalTo(lay_left(m_buttonView)).offset(-pixel);
                } else {
                    make.left().equalTo(lay_right(last)).offset(-pixel);
                    // Equal widths, together with the right edge pinned after the loop, fix how
                    // the row is divided.
                    make.width().equalTo(first);
                }
            } else {
                make.left().right().equalTo(m_buttonView);
                make.height().equalTo(config.buttonHeight());
                if (!last) {
                    make.top().equalTo(lay_top(m_buttonView)).offset(-pixel);
                } else {
                    make.top().equalTo(lay_bottom(last)).offset(-pixel);
                    make.width().equalTo(first);
                }
            }
        });
        // The view's background is optional, so an alert without one gets clear buttons. The
        // colours are set as images because a button can hold a different background image for
        // each state.
        button->setBackgroundImage(pw_imageWithColor(backgroundColor().value_or(ui::Color::clear())),
                                   ui::kControlStateNormal);
        button->setBackgroundImage(pw_imageWithColor(config.itemPressedColor()), ui::kControlStateHighlighted);
        button->setTitle(item->title(), ui::kControlStateNormal);
        button->setTitleColor(item->highlight() ? config.itemHighlightColor() : config.itemNormalColor(),
                              ui::kControlStateNormal);
        button->layer().setBorderWidth(pixel);
        button->layer().setBorderColor(config.splitColor());
        // The last button is bold, which includes a lone one.
        button->titleLabel().setFont(i + 1 == count ? ui::Font::boldSystemFont(config.buttonFontSize())
                                                    : ui::Font::systemFont(config.buttonFontSize()));
        if (!first) {
            first = button;
        }
        last = button;
    }
    // The far edge can only be pinned once the last button is known. In a column this gives the
    // container its height: three 50-point buttons at scale 2 end at 148.5, one pixel past the
    // container, which is therefore 148 high. Without items there is nothing to pin.
    if (last) {
        lay_updateConstraints(last, [&](LayConstraintMaker& make) {
            if (inRow) {
                make.right().equalTo(lay_right(m_buttonView)).offset(pixel);
            } else {
                make.bottom().equalTo(lay_bottom(m_buttonView)).offset(pixel);
            }
        });
    }
    // The alert has no height of its own; tying its bottom to the button container makes it as
    // tall as its content.
    lay_updateConstraints(self, [&](LayConstraintMaker& make) { make.bottom().equalTo(lay_bottom(m_buttonView)); });

    // The sender filter is null, so changes in other text fields arrive too; notifyTextChange()
    // compares the sender itself.
    m_textChangeToken = fnd::NotificationCenter::defaultCenter().addObserver(
        self, ui::kTextFieldTextDidChangeNotification, nullptr, [weakSelf](const fnd::Notification& n) {
            if (auto alert = weakSelf.lock()) {
                alert->notifyTextChange(n);
            }
        });
}

void PwAlertView::actionButton(ui::Button& button) {
    // Holds the alert until the method returns, since hide() or a handler may drop the last other
    // reference while members are still being read.
    auto keep = sharedView();
    const int64_t tag = button.tag();
    // The items can be replaced through setActionItems() after the buttons were made, so a tag may
    // lie beyond the present list.
    if (tag < 0 || size_t(tag) >= m_actionItems.size()) {
        return;
    }
    const auto item = m_actionItems[size_t(tag)];
    // Returning before hide() leaves the alert up when a disabled item is tapped.
    if (item->disabled()) {
        return;
    }
    // NOTE: confirming an empty input keeps the alert up and tells nobody: there is
    // nothing to confirm yet.
    if (withKeyboard() && tag == 1 && m_inputView && m_inputView->text().empty()) {
        return;
    }
    hide();
    // From the second button on, the input handler replaces the item's own handler; the first
    // button falls through to its item. The handler is copied so that it can replace
    // m_inputHandler while it runs.
    if (m_inputHandler && tag >= 1) {
        auto handler = m_inputHandler;
        // The field is absent when the handler was set only after build(); the handler then
        // receives an empty string.
        handler(m_inputView ? m_inputView->text() : std::string());
        return;
    }
    if (item->handler()) {
        auto handler = item->handler();
        handler(tag);
    }
}

void PwAlertView::notifyTextChange(const fnd::Notification& notification) {
    if (m_maxInputLength == 0 || !m_inputView || notification.sender != m_inputView.get()) {
        return;
    }
    // Marked text is still being composed by the input method, so the cut waits for a later change
    // without it. The text is rewritten only when too long: with a limit of 5, "abcdefg" becomes
    // "abcde", and a further notification finds nothing to cut.
    if (!m_inputView->hasMarkedText() && ui::utf16Length(m_inputView->text()) > m_maxInputLength) {
        m_inputView->setText(pw_truncateByCharLength(m_inputView->text(), size_t(m_maxInputLength)));
    }
}

// Does nothing in an alert without a text field, as does hideKeyboard().
void PwAlertView::showKeyboard() {
    if (m_inputView) {
        m_inputView->becomeFirstResponder();
    }
}

void PwAlertView::hideKeyboard() {
    if (m_inputView) {
        m_inputView->resignFirstResponder();
    }
}
