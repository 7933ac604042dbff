/*
 * Builds an action sheet from an optional title, one button per item and a cancel button, and
 * reacts to its taps. The parts are chained top to bottom by constraints, and the last link ties
 * the sheet's bottom to the cancel button, so the content sets the height. Each item button
 * carries its index as a tag, which actionButton uses to find the item again. Colours, sizes and
 * the cancel text come from the shared config.
 */
#include "ui/hud/PwSheetView.h"

#include "platform/ui/Screen.h"
#include "ui/hud/PwPopupCategory.h"
#include "ui/layout/LayViewAdditions.h"

// One mutable instance, read while a sheet is being built, so a change reaches only sheets made
// afterwards.
PwSheetViewConfig& PwSheetViewConfig::globalConfig() {
    static PwSheetViewConfig config;
    return config;
}

PwSheetViewConfig::PwSheetViewConfig()
    : m_backgroundColor(pw_colorWithHex(0xFFFFFFFF)), m_titleColor(pw_colorWithHex(0x666666FF)),
      m_splitColor(pw_colorWithHex(0xCCCCCCFF)), m_itemNormalColor(pw_colorWithHex(0x333333FF)),
      m_itemDisableColor(pw_colorWithHex(0xCCCCCCFF)), m_itemHighlightColor(pw_colorWithHex(0xE76153FF)),
      m_itemPressedColor(pw_colorWithHex(0xEFEDE7FF)) {}

// build calls sharedView, which needs a shared_ptr owner, so it runs after make_shared and not in
// a constructor. The items are stored first because build makes the buttons from them.
std::shared_ptr<PwSheetView> PwSheetView::initWithTitle(const std::string& title,
                                                        std::vector<std::shared_ptr<PwPopupItem>> items) {
    auto sheet = std::make_shared<PwSheetView>();
    sheet->m_actionItems = std::move(items);
    sheet->build(title);
    return sheet;
}

void PwSheetView::build(const std::string& title) {
    const auto& config = PwSheetViewConfig::globalConfig();
    // One device pixel in points, for example 0.5 at scale 2.
    const double pixel = 1.0 / ui::Screen::main().scale();
    const double screenWidth = ui::Screen::main().bounds().width();
    auto self = std::static_pointer_cast<PwSheetView>(sharedView());
    std::weak_ptr<PwSheetView> weakSelf = self;
    setType(PwPopupTypeSheet);
    // The split colour shows through the 8 point gap left above the cancel button.
    setBackgroundColor(config.splitColor());
    lay_makeConstraints(self, [&](LayConstraintMaker& make) { make.width().equalTo(screenWidth); });
    setContentCompressionResistancePriority(1000, ui::LayoutAxis::Horizontal);
    setContentHuggingPriority(50, ui::LayoutAxis::Vertical);

    // The edge the buttons hang from: the sheet's top, or the title view's bottom when there is a
    // title. An empty title makes no title views at all.
    std::shared_ptr<LayViewAttribute> anchor = lay_top(self);
    if (!title.empty()) {
        const double margin = config.innerMargin();
        m_titleView = ui::View::make();
        addSubview(m_titleView);
        lay_makeConstraints(m_titleView, [&](LayConstraintMaker& make) { make.left().right().top().equalTo(self); });
        m_titleView->setBackgroundColor(config.backgroundColor());
        m_titleLabel = ui::Label::make();
        m_titleView->addSubview(m_titleLabel);
        lay_makeConstraints(m_titleLabel, [&](LayConstraintMaker& make) {
            make.edges().equalTo(m_titleView).insets({ margin, margin, margin, margin });
        });
        m_titleLabel->setTextColor(config.titleColor());
        m_titleLabel->setFont(ui::Font::systemFont(config.titleFontSize()));
        m_titleLabel->setTextAlignment(ui::TextAlignment::Center);
        // 0 lifts the line limit, so the title view grows with its text.
        m_titleLabel->setNumberOfLines(0);
        // The width the label has between the margins, so that long text wraps.
        m_titleLabel->setPreferredMaxLayoutWidth(screenWidth - 2 * margin);
        m_titleLabel->setText(title);
        anchor = lay_bottom(m_titleView);
    }

    m_buttonView = ui::View::make();
    addSubview(m_buttonView);
    lay_makeConstraints(m_buttonView, [&](LayConstraintMaker& make) {
        make.left().right().equalTo(self);
        make.top().equalTo(anchor);
    });

    std::shared_ptr<ui::Button> first, last;
    for (size_t i = 0; i < m_actionItems.size(); ++i) {
        const auto& item = m_actionItems[i];
        // The sheet owns the button and the button owns this handler, so a strong capture would
        // keep the sheet alive for good.
        auto button = pw_buttonWithTarget(weakSelf, [weakSelf](ui::Control& sender) {
            if (auto sheet = weakSelf.lock()) {
                sheet->actionButton(static_cast<ui::Button&>(sender));
            }
        });
        m_buttonView->addSubview(button);
        button->setTag(int64_t(i));
        lay_makeConstraints(button, [&](LayConstraintMaker& make) {
            // One pixel wider than the button view on each side, which puts the side borders
            // outside it and leaves only the lines between rows.
            make.left().right().equalTo(m_buttonView).insets({ 0, -pixel, 0, -pixel });
            make.height().equalTo(config.buttonHeight());
            if (!last) {
                make.top().equalTo(lay_top(m_buttonView)).offset(-pixel);
            } else {
                // Overlaps the row above by one pixel, so that two borders draw as a single line.
                // At scale 2 with a height of 50 the tops are at -0.5, 49 and 98.5.
                make.top().equalTo(lay_bottom(last)).offset(-pixel);
                make.height().equalTo(first);
            }
        });
        button->setBackgroundImage(pw_imageWithColor(config.backgroundColor()), ui::kControlStateNormal);
        button->setBackgroundImage(pw_imageWithColor(config.backgroundColor()), ui::kControlStateDisabled);
        button->setBackgroundImage(pw_imageWithColor(config.itemPressedColor()), ui::kControlStateHighlighted);
        button->setTitle(item->title(), ui::kControlStateNormal);
        // Highlight is tested first, so an item that is both highlighted and disabled gets the
        // highlight colour, though its button stays disabled.
        button->setTitleColor(item->highlight()  ? config.itemHighlightColor()
                              : item->disabled() ? config.itemDisableColor()
                                                 : config.itemNormalColor(),
                              ui::kControlStateNormal);
        button->titleLabel().setFont(ui::Font::systemFont(config.buttonFontSize()));
        button->layer().setBorderWidth(pixel);
        button->layer().setBorderColor(config.splitColor());
        button->setEnabled(!item->disabled());
        if (!first) {
            first = button;
        }
        last = button;
    }
    // Closes the chain inside the button view and so gives it its height: with two rows of 50 at
    // scale 2 the last one ends at 99 and the view at 98.5. last is null when there are no items.
    if (last) {
        lay_updateConstraints(
            last, [&](LayConstraintMaker& make) { make.bottom().equalTo(lay_bottom(m_buttonView)).offset(pixel); });
    }

    m_cancelButton = pw_buttonWithTarget(weakSelf, [weakSelf](ui::Control&) {
        if (auto sheet = weakSelf.lock()) {
            sheet->actionCancel();
        }
    });
    addSubview(m_cancelButton);
    lay_makeConstraints(m_cancelButton, [&](LayConstraintMaker& make) {
        make.left().right().equalTo(m_buttonView);
        make.height().equalTo(config.buttonHeight());
        make.top().equalTo(lay_bottom(m_buttonView)).offset(8);
    });
    m_cancelButton->titleLabel().setFont(ui::Font::systemFont(config.buttonFontSize()));
    m_cancelButton->setBackgroundImage(pw_imageWithColor(config.backgroundColor()), ui::kControlStateNormal);
    m_cancelButton->setBackgroundImage(pw_imageWithColor(config.itemPressedColor()), ui::kControlStateHighlighted);
    m_cancelButton->setTitle(config.defaultTextCancel(), ui::kControlStateNormal);
    m_cancelButton->setTitleColor(config.itemNormalColor(), ui::kControlStateNormal);

    // Added to the width constraint made at the start; without this link nothing would tie the
    // sheet's height to its content.
    lay_updateConstraints(self, [&](LayConstraintMaker& make) { make.bottom().equalTo(lay_bottom(m_cancelButton)); });
}

// keep holds the sheet through hide and the handler, either of which may drop its last owner.
void PwSheetView::actionButton(ui::Button& button) {
    auto keep = sharedView();
    const int64_t tag = button.tag();
    // The negative test comes first, because the cast to size_t would turn -1 into a huge index.
    if (tag < 0 || size_t(tag) >= m_actionItems.size()) {
        return;
    }
    const auto item = m_actionItems[size_t(tag)];
    // Hiding starts before the handler runs, so a handler that shows another popup does so with
    // this sheet already on its way out. The item and its handler are copied to locals, so they
    // outlast changes to the sheet.
    hide();
    if (item->handler()) {
        auto handler = item->handler();
        handler(tag);
    }
}

// No item handler is called on cancel; a caller can learn of it through the hide completion block.
void PwSheetView::actionCancel() {
    hide();
}
