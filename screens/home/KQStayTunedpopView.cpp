/*
 * Shows a white panel, 300 points high, at the foot of the view: a title, a rule, a scrolling main
 * text, a second text and a button. TitleOftop stores the four texts and then has warmpromptView
 * build the panel from them, so each call replaces the previous panel. The main text fades at its
 * foot while more lies below. A tap on the button only posts a notification, and the view does not
 * remove itself.
 */
#include "screens/home/KQStayTunedpopView.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Button.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TextView.h"
#include "ui/layout/LayViewAdditions.h"
#include "ui/widgets/Palette.h"

namespace {

// White from clear at the top to the panel's white at the bottom.
class FadeView : public ui::View {
public:
    // The fade lies over the text, so it must let touches through for scrolling to work there.
    FadeView() { setUserInteractionEnabled(false); }
    void draw(ui::DrawingContext& context) override {
        const ui::Rect b = bounds();
        // Both stops are white and only the alpha changes, so the fade brings no grey tint.
        context.drawLinearGradient({ { 0, ui::Color::white(1, 0) }, { 1, ui::Color::whiteColor() } }, { 0, b.y() },
                                   { 0, b.maxY() });
    }
    std::string typeName() const override { return "FadeView"; }
};

// A scrolling text whose visible part fades out at its foot while more text lies below,
// so that a reader sees the text goes on (its last visible line may end a sentence).
class FadingTextView : public ui::TextView {
public:
    static constexpr double kFadeHeight = 28;

    FadingTextView() { addSubview(m_fade); }
    // The fade is placed from the current bounds, so it sits at the foot of the visible part and
    // not at the end of the content.
    void layoutSubviews() override {
        ui::TextView::layoutSubviews();
        const ui::Rect b = bounds();
        // A text view lower than 28 points gets a fade of its own height, so it never reaches
        // above the top.
        const double height = std::min(kFadeHeight, b.height());
        m_fade->setFrame({ b.x(), b.maxY() - height, b.width(), height });
        // Hidden within one point of the end, which absorbs rounding. With 300 points of content
        // in a 170 point view, it goes at offset 129. Text that fits hides it from the start.
        m_fade->setHidden(contentOffset().y + b.height() >= contentSize().height - 1);
    }

private:
    std::shared_ptr<FadeView> m_fade = std::make_shared<FadeView>();
};

} // namespace

// The view must be owned by a shared_ptr, because warmpromptView calls shared_from_this.
std::shared_ptr<KQStayTunedpopView> KQStayTunedpopView::make(ui::Rect frame) {
    return std::make_shared<KQStayTunedpopView>(frame);
}

void KQStayTunedpopView::TitleOftop(const std::string& title, const std::string& content, const std::string& contentTwo,
                                    const std::string& status) {
    m_titleOfTop = title;
    m_contentText = content;
    m_ContentTextTwo = contentTwo;
    m_StautsText = status;
    // Comes last, since it reads the four texts just stored.
    warmpromptView();
}

void KQStayTunedpopView::warmpromptView() {
    // The old panel takes its subviews with it; without this, a second call would stack a new
    // panel over the old one.
    if (m_panel) {
        m_panel->removeFromSuperview();
    }
    // Title and rule get fixed frames of the screen's width, while the panel follows this view's
    // edges, so they line up when the view spans the screen.
    const double W = ui::Screen::main().bounds().width();
    auto self = std::static_pointer_cast<KQStayTunedpopView>(shared_from_this());

    m_panel = ui::View::make();
    m_panel->setBackgroundColor(ui::Color::whiteColor());
    addSubview(m_panel);
    lay_makeConstraints(m_panel, [&](LayConstraintMaker& make) {
        make.left().right().bottom().equalTo(self);
        make.height().equalTo(300);
    });

    auto title = ui::Label::make({ 0, 0, W, 44 });
    title->setText(m_titleOfTop);
    title->setTextColor(colorFromHexString("#323232"));
    title->setFont(ui::Font::systemFont(18));
    title->setTextAlignment(ui::TextAlignment::Center);
    m_panel->addSubview(title);

    auto rule = ui::ImageView::make(ui::Rect { 0, 44, W, 1 });
    rule->setImage(ui::Image::named("line"));
    m_panel->addSubview(rule);

    m_button = ui::Button::make(ui::ButtonType::Custom);
    m_button->setBackgroundColor(colorFromHexString("#e3e3e3"));
    m_button->setTitle(m_StautsText, ui::kControlStateNormal);
    m_button->titleLabel().setFont(ui::Font::systemFont(20));
    m_button->setTitleColor(colorFromHexString("666666"), ui::kControlStateNormal);
    // The view holds the button and the button holds this handler, so a strong capture would form
    // a cycle and keep the view alive.
    std::weak_ptr<KQStayTunedpopView> weak = self;
    m_button->addTarget(weak, ui::kControlEventTouchUpInside, [weak](ui::Control&) {
        if (auto strong = weak.lock()) {
            strong->buttonClick();
        }
    });
    m_panel->addSubview(m_button);
    lay_makeConstraints(m_button, [&](LayConstraintMaker& make) {
        make.left().right().bottom().equalTo(m_panel);
        make.height().equalTo(50);
    });

    // The second text sits just above the button and the main text takes the height that
    // is left (170 points of its 200), so neither covers the button.
    m_secondLabel = ui::Label::make();
    m_secondLabel->setText(m_ContentTextTwo);
    m_secondLabel->setTextAlignment(ui::TextAlignment::Center);
    // Zero means no line limit. Only the bottom is pinned, so a longer text grows upwards and
    // takes height from the main text.
    m_secondLabel->setNumberOfLines(0);
    m_secondLabel->setFont(ui::Font::systemFont(13));
    m_secondLabel->setTextColor(colorFromHexString("#666666"));
    m_panel->addSubview(m_secondLabel);
    lay_makeConstraints(m_secondLabel, [&](LayConstraintMaker& make) {
        make.left().right().equalTo(m_panel);
        make.bottom().equalTo(lay_top(m_button)).offset(-4);
    });

    m_contentView = std::make_shared<FadingTextView>();
    m_contentView->setText(m_contentText);
    m_contentView->setEditable(false);
    m_contentView->setSelectable(false);
    m_contentView->setFont(ui::Font::systemFont(14));
    m_contentView->setTextColor(colorFromHexString("#666666"));
    m_panel->addSubview(m_contentView);
    // Both edges are pinned, so the height follows from the others: with a 16 point second label,
    // 300 - 50 - 4 - 16 - 15 - 45 = 170. The button and second label must already be in the panel,
    // as the chain hangs on them.
    lay_makeConstraints(m_contentView, [&](LayConstraintMaker& make) {
        make.top().equalTo(m_panel).offset(45);
        make.left().equalTo(m_panel).offset(15);
        make.right().equalTo(m_panel).offset(-15);
        make.bottom().equalTo(lay_top(m_secondLabel)).offset(-15);
    });
}

void KQStayTunedpopView::buttonClick() {
    // Hiding is left to whoever observes this name, so the string must match theirs exactly.
    fnd::NotificationCenter::defaultCenter().post("hideView");
}
