/*
 * Shows the top item of a navigation stack as a title, bar buttons and a back button. setItems()
 * stores the stack and rebuild() turns the top item into sized views; layoutSubviews() then places
 * both sides first and fits the title into what remains. A change in a watched item comes back
 * through its observer to rebuild(). The item lists and the view lists built from them are matched
 * by index, so they must stay in step.
 */
#include "platform/ui/NavigationBar.h"

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Path.h"

#include <algorithm>

namespace ui {

namespace {

constexpr double kEdgeInset = 16;
constexpr double kBackInset = 8;
constexpr double kItemGap = 8;
constexpr double kChevronWidth = 18;
constexpr double kHairline = 0.5;

// The back button: a chevron, then the title, which moves by the process-wide back title
// adjustment (a large vertical one takes it out of sight).
class NavigationBackButton : public Button {
public:
    NavigationBackButton() : Button(ButtonType::System) {}

    void layoutSubviews() override {
        // The base class places the label first; only then can its frame be shifted. The label
        // keeps its size and its vertical position, apart from the adjustment.
        Button::layoutSubviews();
        Label& label = titleLabel();
        Rect f = label.frame();
        Point adjust = BarButtonItem::backButtonTitlePositionAdjustment();
        label.setFrame({ kChevronWidth + adjust.x, f.y() + adjust.y, f.width(), f.height() });
    }

    Size intrinsicContentSize() const override {
        Size s = Button::intrinsicContentSize();
        // Reserves the chevron's width beside the title, the same amount by which layoutSubviews()
        // moves the label.
        return { s.width + kChevronWidth, std::max(s.height, 30.0) };
    }
    Size sizeThatFits(Size) const override { return intrinsicContentSize(); }

    void draw(DrawingContext& context) override {
        Button::draw(context);
        double midY = bounds().midY();
        Path chevron;
        chevron.moveTo({ 10, midY - 8 });
        chevron.lineTo({ 2, midY });
        chevron.lineTo({ 10, midY + 8 });
        context.setStrokeColor(isHighlighted() ? tintColor().withAlpha(0.3) : tintColor());
        context.setLineWidth(2.5);
        context.stroke(chevron);
    }
};

std::shared_ptr<const Image> defaultShadowImage() {
    static std::shared_ptr<const Image> s_image = Image::withColor(Color::rgb(0, 0, 0, 0.3));
    return s_image;
}

// Places the views of one side, from `start` moving by `direction` (+1 to the right, -1
// to the left); returns where the next view would go.
double placeSide(const std::vector<std::shared_ptr<BarButtonItem>>& items,
                 const std::vector<std::shared_ptr<View>>& views, double start, int direction, double barHeight) {
    // From 16 moving right, views 40 and 30 wide land at 16 and 64, and 94 is returned. From 304
    // moving left they land at 264 and 226, and 226 is returned. No gap follows the last view, so
    // the caller adds its own.
    double x = start;
    bool first = true;
    for (size_t i = 0; i < items.size() && i < views.size(); ++i) {
        const auto& item = items[i];
        if (item->systemItem() == BarButtonSystemItem::FixedSpace) {
            // A fixed space adds exactly its width and no gap of its own; the gap before the next
            // view depends only on whether a view has been placed already.
            x += direction * item->width();
            continue;
        }
        const auto& view = views[i];
        // Other spaces have a null view and take up no room.
        if (!view) {
            continue;
        }
        if (!first) {
            x += direction * kItemGap;
        }
        first = false;
        Size size = view->frame().size;
        double left = direction > 0 ? x : x - size.width;
        view->setFrame({ left, (barHeight - size.height) / 2, size.width, size.height });
        x += direction * size.width;
    }
    return x;
}

} // namespace

std::shared_ptr<NavigationBar> NavigationBar::make(Rect frame) {
    return std::make_shared<NavigationBar>(frame);
}

NavigationBar::NavigationBar(Rect frame) : View(frame) {
    m_background = ImageView::make(Rect {});
    m_shadow = ImageView::make(Rect {});
    m_shadow->setImage(defaultShadowImage());
    // The shadow is a child of the background, so its frame is given in the background's
    // coordinates. The title label joins the bar only in rebuild().
    m_background->addSubview(m_shadow);
    addSubview(m_background);
    m_titleLabel = Label::make();
    m_titleLabel->setTextAlignment(TextAlignment::Center);
    setTitleTextAttributes({});
    updateBackground();
    placeBackground();
}

NavigationBar::~NavigationBar() {
    // Items are shared and may outlive the bar, so their observers are cleared here.
    observe(false);
}

void NavigationBar::observe(bool on) {
    std::weak_ptr<Responder> weak;
    if (on) {
        weak = weak_from_this();
    }
    for (size_t i = 0; i < m_items.size(); ++i) {
        // Only the top item and the one below it show; the others need no watching.
        bool watched = on && i + 2 >= m_items.size();
        if (watched) {
            m_items[i]->setChangeObserver([weak] {
                if (auto bar = std::static_pointer_cast<NavigationBar>(weak.lock())) {
                    bar->rebuild();
                }
            });
        } else {
            m_items[i]->setChangeObserver({});
        }
    }
}

void NavigationBar::setItems(std::vector<std::shared_ptr<NavigationItem>> items) {
    // Nulls go first, because observe() and rebuild() use the items without checking them.
    items.erase(std::remove(items.begin(), items.end(), nullptr), items.end());
    // Must run before the list is replaced; otherwise items that leave the bar would keep an
    // observer that rebuilds it.
    observe(false);
    m_items = std::move(items);
    observe(true);
    rebuild();
}

void NavigationBar::setBarTintColor(std::optional<Color> color) {
    m_barTint = std::move(color);
    updateBackground();
}

void NavigationBar::setTitleTextAttributes(TextAttributes attributes) {
    m_titleAttributes = std::move(attributes);
    m_titleLabel->setFont(m_titleAttributes.font.value_or(Font::boldSystemFont(17)));
    m_titleLabel->setTextColor(m_titleAttributes.foregroundColor.value_or(Color::black()));
    // A new font can change the title's measured size, so the title has to be placed again.
    setNeedsLayout();
}

void NavigationBar::setBackgroundImage(std::shared_ptr<const Image> image) {
    m_backgroundImage = std::move(image);
    updateBackground();
}

void NavigationBar::setShadowImage(std::shared_ptr<const Image> image) {
    m_shadowImage = std::move(image);
    m_shadow->setImage(m_shadowImage ? m_shadowImage : defaultShadowImage());
}

void NavigationBar::updateBackground() {
    m_background->setImage(m_backgroundImage);
    // A background image takes precedence over the bar tint, which is kept and comes back once the
    // image is removed.
    if (m_backgroundImage) {
        m_background->setBackgroundColor(std::nullopt);
    } else {
        m_background->setBackgroundColor(m_barTint.value_or(Color::white(0.97)));
    }
}

std::string NavigationBar::titleText() const {
    if (m_titleView) {
        return {};
    }
    // The label is kept between rebuilds along with its old text, so having a superview is the
    // sign that it is really showing a title.
    return m_titleLabel->superview() ? m_titleLabel->text() : std::string {};
}

View* NavigationBar::titleDisplayView() const {
    if (m_titleView) {
        return m_titleView.get();
    }
    return m_titleLabel->superview() ? m_titleLabel.get() : nullptr;
}

void NavigationBar::removeContent() {
    auto remove = [this](const std::shared_ptr<View>& view) {
        // A custom view belongs to its item and may have been put elsewhere since. Checking the
        // superview avoids pulling it out of its new place.
        if (view && view->superview() == this) {
            view->removeFromSuperview();
        }
    };
    remove(m_titleLabel);
    remove(m_titleView);
    remove(m_backButton);
    for (const auto& v : m_leftViews) {
        remove(v);
    }
    for (const auto& v : m_rightViews) {
        remove(v);
    }
    m_titleView.reset();
    m_backButton.reset();
    m_leftViews.clear();
    m_rightViews.clear();
}

std::shared_ptr<View> NavigationBar::viewForItem(const std::shared_ptr<BarButtonItem>& item) {
    if (item->isSpace()) {
        // rebuild() stores this null too, so that each view keeps the index of its item for
        // placeSide().
        return nullptr;
    }
    if (item->customView()) {
        // A custom view is used as it is: placeSide() takes the size from its current frame, so
        // its owner has to size it.
        return item->customView();
    }
    auto button = Button::make(ButtonType::System);
    if (item->image()) {
        button->setImage(item->image(), kControlStateNormal);
    }
    std::string title = item->displayTitle();
    if (!title.empty()) {
        button->setTitle(title, kControlStateNormal);
        button->titleLabel().setFont(item->style() == BarButtonItemStyle::Done ? Font::boldSystemFont(17)
                                                                               : Font::systemFont(17));
    }
    if (item->tintColor()) {
        button->setTintColor(item->tintColor());
    }
    button->setEnabled(item->isEnabled());
    // The button's action refers to the item weakly, so a button does not keep its item alive.
    std::weak_ptr<BarButtonItem> weakItem = item;
    button->addTarget(kControlEventTouchUpInside, [weakItem](Control&) {
        if (auto it = weakItem.lock()) {
            it->sendAction();
        }
    });
    Size size = button->intrinsicContentSize();
    // A positive item width replaces the measured one; 0 keeps the measured width. The origin set
    // below is provisional, since placeSide() decides the position.
    if (item->width() > 0) {
        size.width = item->width();
    }
    button->setFrame({ 0, 0, size.width, std::max(size.height, 30.0) });
    return button;
}

void NavigationBar::rebuild() {
    auto self = sharedView();
    // The old content goes before the check for a top item, so a bar left without items shows no
    // leftover views.
    removeContent();
    NavigationItem* top = topItem();
    if (!top) {
        return;
    }
    for (const auto& item : top->leftBarButtonItems()) {
        m_leftViews.push_back(viewForItem(item));
    }
    for (const auto& item : top->rightBarButtonItems()) {
        m_rightViews.push_back(viewForItem(item));
    }
    // The back button needs an item below the top one and gives way to any left items, even ones
    // that are only spaces.
    if (NavigationItem* back = backItem(); back && top->leftBarButtonItems().empty() && !top->hidesBackButton()) {
        // The text comes from the item being returned to: with "Inbox" below "Message", the button
        // reads "Inbox" unless the lower item has its own back button item.
        std::string title = back->backBarButtonItem() ? back->backBarButtonItem()->displayTitle() : back->title();
        if (title.empty()) {
            title = "返回";
        }
        m_backButton = std::make_shared<NavigationBackButton>();
        m_backButton->setTitle(title, kControlStateNormal);
        m_backButton->setAccessibilityLabel("返回");
        std::weak_ptr<Responder> weak = weak_from_this();
        m_backButton->addTarget(kControlEventTouchUpInside, [weak](Control&) {
            auto bar = std::static_pointer_cast<NavigationBar>(weak.lock());
            if (bar && bar->m_backAction) {
                // Calls a copy, so the running action stays valid even if it replaces the bar's
                // back action.
                auto action = bar->m_backAction;
                action();
            }
        });
        // layoutSubviews() reads the button's size from its frame, so the button must be sized
        // here.
        m_backButton->sizeToFit();
        addSubview(m_backButton);
    }
    for (const auto& v : m_leftViews) {
        if (v) {
            // removeContent() detaches views from this bar only; a custom view may still have
            // another superview at this point.
            v->removeFromSuperview();
            addSubview(v);
        }
    }
    for (const auto& v : m_rightViews) {
        if (v) {
            v->removeFromSuperview();
            addSubview(v);
        }
    }
    if (top->titleView()) {
        m_titleView = top->titleView();
        m_titleView->removeFromSuperview();
        addSubview(m_titleView);
    } else {
        m_titleLabel->setText(top->title());
        addSubview(m_titleLabel);
    }
    setNeedsLayout();
}

void NavigationBar::setFrame(const Rect& frame) {
    View::setFrame(frame);
    // The background depends on the bar's y position as well as its size, so it is placed at once
    // when the frame changes.
    placeBackground();
}

void NavigationBar::placeBackground() {
    const Rect b = bounds();
    // Extends the background up to the top of the superview. A bar 44 high at y 20 gets a
    // background at -20 that is 64 high; the shadow at 64 inside it then lies at 44, the bar's
    // bottom edge. A negative y adds nothing.
    const double above = std::max(0.0, frame().y());
    m_background->setFrame({ 0, -above, b.width(), b.height() + above });
    m_shadow->setFrame({ 0, b.height() + above, b.width(), kHairline });
}

void NavigationBar::layoutSubviews() {
    View::layoutSubviews();
    placeBackground();
    const Rect b = bounds();

    NavigationItem* top = topItem();
    double leftEnd = kEdgeInset;
    double rightStart = b.width() - kEdgeInset;
    if (top) {
        if (m_backButton) {
            Size s = m_backButton->frame().size;
            m_backButton->setFrame({ kBackInset, (b.height() - s.height) / 2, s.width, s.height });
            leftEnd = kBackInset + s.width;
        } else {
            leftEnd = placeSide(top->leftBarButtonItems(), m_leftViews, kEdgeInset, +1, b.height());
        }
        // Right items run inward from the edge, so the first one in the list is the rightmost.
        rightStart = placeSide(top->rightBarButtonItems(), m_rightViews, b.width() - kEdgeInset, -1, b.height());
    }
    View* middle = titleDisplayView();
    if (!middle) {
        return;
    }
    Size size = middle == m_titleLabel.get() ? m_titleLabel->sizeThatFits({}) : middle->frame().size;
    // In a bar 320 wide, a back button 80 wide ends at 88 and an empty right side starts at 304,
    // leaving 304 - 88 - 16 = 200 for the title.
    double room = std::max(0.0, rightStart - leftEnd - 2 * kItemGap);
    size.width = std::min(size.width, room);
    double x = (b.width() - size.width) / 2;
    // Centres the title in the whole bar, then shifts it only as far as the sides demand. In that
    // example a title 180 wide would start at 70 and is moved to 96. The inner max keeps the upper
    // bound from falling below the lower one when there is no room, as std::clamp requires.
    x = std::clamp(x, leftEnd + kItemGap, std::max(leftEnd + kItemGap, rightStart - kItemGap - size.width));
    middle->setFrame({ x, (b.height() - size.height) / 2, size.width, size.height });
}

void NavigationBar::tintColorDidChange() {
    View::tintColorDidChange();
    if (m_backButton) {
        // The chevron is stroked in the tint colour by draw(), so a new tint shows only after a
        // redraw.
        m_backButton->setNeedsDisplay();
    }
}

} // namespace ui
