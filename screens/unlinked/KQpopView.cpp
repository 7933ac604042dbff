/*
 * Shows four texts in a white panel at the bottom of a larger view. TitleOftop stores the texts
 * and calls warmpromptView, which builds the panel if needed, writes the texts and then fits the
 * height to them. An owner that lays something out above the panel must read panelHeight after
 * that call, as the value changes with the texts. The button merely posts a notification; moving
 * the view away is left to the observer.
 */
#include "screens/unlinked/KQpopView.h"

#include "screens/unlinked/UnlinkedCommon.h"
#include "screens/unlinked/UnlinkedViews.h"

#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/widgets/Palette.h"

#include <algorithm>

using namespace unlinked;

// Created as a shared object because warmpromptView later takes a shared pointer to the view, for
// the constraints and the button's callback.
std::shared_ptr<KQpopView> KQpopView::make(ui::Rect frame) {
    auto view = std::make_shared<KQpopView>();
    view->setFrame(frame);
    return view;
}

void KQpopView::TitleOftop(std::string title, std::string contentText, std::string contentTextTwo,
                           std::string statusText) {
    m_titleOfTop = std::move(title);
    m_contentText = std::move(contentText);
    m_ContentTextTwo = std::move(contentTextTwo);
    m_StautsText = std::move(statusText);
    warmpromptView();
}

void KQpopView::warmpromptView() {
    // Built once; later calls only change the texts, so the panel is never stacked twice.
    if (!m_panel) {
        double w = screenWidth();
        auto self = sharedView();
        m_panel = ui::View::make();
        m_panel->setBackgroundColor(ui::Color::whiteColor());
        addSubview(m_panel);
        lay_makeConstraints(m_panel, [&](LayConstraintMaker& make) {
            make.left().right().bottom().equalTo(self);
            // A starting value. The last line of this method updates this same constraint, so it
            // has to exist before.
            make.height().equalTo(200);
        });
        m_titleLabel = makeLabel({ 0, 0, w, 44 }, "", 18, colorFromHexString("#323232"), ui::TextAlignment::Center);
        m_panel->addSubview(m_titleLabel);
        auto line = ui::ImageView::make(ui::Rect { 0, 44, w, 1 });
        line->setImage(ui::Image::named("line"));
        line->setBackgroundColor(colorFromHexString("#e3e3e3"));
        m_panel->addSubview(line);
        m_textLabel = makeLabel({}, "", 14, colorFromHexString("#666666"));
        m_textLabel->setNumberOfLines(0);
        m_textLabel->setPreferredMaxLayoutWidth(w - 30); // wraps within the panel's margins
        m_panel->addSubview(m_textLabel);
        lay_makeConstraints(m_textLabel, [&](LayConstraintMaker& make) {
            // The title takes 44 points and the line one more, so the text begins 19 points under
            // the line. The 64 comes back in the height sum below and must change with it.
            make.top().equalTo(lay_top(m_panel)).offset(64);
            make.left().equalTo(lay_left(m_panel)).offset(15);
            make.right().equalTo(lay_right(m_panel)).offset(-15);
        });
        m_secondLabel = makeLabel({}, "", 13, colorFromHexString("#666666"), ui::TextAlignment::Center);
        m_secondLabel->setNumberOfLines(0);
        m_secondLabel->setPreferredMaxLayoutWidth(w);
        m_panel->addSubview(m_secondLabel);
        lay_makeConstraints(m_secondLabel, [&](LayConstraintMaker& make) {
            // Hangs from the first text, not from the panel, so it moves down when that text wraps
            // onto more lines.
            make.top().equalTo(lay_bottom(m_textLabel)).offset(15);
            make.left().right().equalTo(m_panel);
        });
        m_button = ui::Button::make(ui::ButtonType::Custom);
        m_button->setBackgroundColor(colorFromHexString("#e3e3e3"));
        m_button->titleLabel().setFont(ui::Font::systemFont(20));
        m_button->setTitleColor(colorFromHexString("666666"), ui::kControlStateNormal);
        onTap<KQpopView>(m_button, std::static_pointer_cast<KQpopView>(self),
                         [](KQpopView& pop, ui::Control&) { pop.buttonClick(); });
        m_panel->addSubview(m_button);
        lay_makeConstraints(m_button, [&](LayConstraintMaker& make) {
            // Fixed to the panel's foot: when the panel grows, the button stays in place and the
            // texts above gain the room.
            make.left().right().bottom().equalTo(m_panel);
            make.height().equalTo(50);
        });
    }
    // The texts are set before the measuring below, which depends on them.
    m_titleLabel->setText(m_titleOfTop);
    m_textLabel->setText(m_contentText);
    m_secondLabel->setText(m_ContentTextTwo);
    m_button->setTitle(m_StautsText, ui::kControlStateNormal);
    // The panel is 200 high, taller when its texts need it (the rule takes three lines on
    // the narrower phones), so the button never covers the second text.
    double w = screenWidth();
    // Adds up the column: 64 to the first text, its height, a gap of 15, the second text, 10 of
    // air and the 50-point button. Texts 17 and 16 high need 172, so the panel stays at 200; a
    // first text of 51 needs 206 and raises it. The widths must equal the preferred widths set
    // above, or the lines would be counted for another wrapping.
    double needed = 64 + m_textLabel->sizeThatFits({ w - 30, 1000 }).height + 15 +
                    m_secondLabel->sizeThatFits({ w, 1000 }).height + 10 + 50;
    m_panelHeight = std::max(200.0, needed);
    // Updates the height instead of adding a second one, which would contradict the first as soon
    // as the values differ.
    lay_updateConstraints(m_panel, [&](LayConstraintMaker& make) { make.height().equalTo(m_panelHeight); });
}

// KQflowExchangeNewController observes this name and slides the popup down; the view keeps no
// pointer to its owner.
void KQpopView::buttonClick() {
    postName("hideView");
}
