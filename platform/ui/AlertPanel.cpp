/*
 * Builds a panel's labels and buttons, works out their frames and keeps the stack of shown panels
 * in one shared window. setContent() rebuilds the buttons from the owner's specs and asks for
 * layout. arrange() holds all the geometry and serves both measuring and placing, so the height
 * that showPanel() asks for agrees with the frames set later by layoutSubviews(). A tap passes
 * through pressButton() to the subclass's buttonPressed(), which decides whether to call
 * hidePanel().
 */
#include "platform/ui/AlertPanel.h"

#include "platform/ui/Label.h"
#include "platform/ui/Window.h"

#include <algorithm>

namespace ui {

namespace {

constexpr double kAlertWidth = 270;
constexpr double kAlertPadding = 16;
constexpr double kAlertButtonHeight = 44;
constexpr double kSheetMargin = 8;
constexpr double kSheetButtonHeight = 57;
constexpr double kSeparator = 0.5;

// State shared by all panels. The window and dim view are created by the first panel shown and
// released with the last one hidden. The strong references in panels keep a shown panel alive even
// if its creator lets go of it.
struct AlertStack {
    std::shared_ptr<Window> window;
    std::shared_ptr<View> dim;
    std::vector<std::shared_ptr<AlertPanel>> panels; // bottom to top
    // Weak, so that an alert does not keep a window alive that the application has dropped
    // meanwhile.
    std::weak_ptr<Window> previousKey;
};

AlertStack& alertStack() {
    // Never destroyed: a window still shown at exit must not outlive the window registry.
    static auto* s_stack = new AlertStack();
    return *s_stack;
}

// A colour set in the spec wins over the role, so a destructive button with its own colour is not
// red.
Color roleColor(const AlertButtonSpec& spec, const Color& tint) {
    if (spec.titleColor) {
        return *spec.titleColor;
    }
    return spec.role == AlertButtonRole::Destructive ? Color::rgb(1, 0.23, 0.19) : tint;
}

} // namespace

AlertPanel::AlertPanel(AlertPanelStyle style) : m_style(style) {
    m_titleLabel = Label::make();
    m_titleLabel->setNumberOfLines(0);
    m_titleLabel->setTextAlignment(TextAlignment::Center);
    m_messageLabel = Label::make();
    m_messageLabel->setNumberOfLines(0);
    m_messageLabel->setTextAlignment(TextAlignment::Center);
    if (style == AlertPanelStyle::Alert) {
        m_titleLabel->setFont(Font::boldSystemFont(17));
        m_messageLabel->setFont(Font::systemFont(13));
        setBackgroundColor(Color::white(0.97));
        layer().setCornerRadius(12);
        setClipsToBounds(true);
    } else {
        m_titleLabel->setFont(Font::boldSystemFont(13));
        m_titleLabel->setTextColor(Color::white(0.56));
        m_messageLabel->setFont(Font::systemFont(13));
        m_messageLabel->setTextColor(Color::white(0.56));
    }
}

// The arguments are taken by value because callers hand the panel's own state back in:
// AlertView::setTitle() passes alertMessage() and buttonSpecs(), which refer to the members
// assigned here. Old buttons are dropped and new ones made on each call, so a pointer from
// buttonAt() must not be kept across it.
void AlertPanel::setContent(std::string title, std::string message, std::vector<AlertButtonSpec> buttons) {
    m_title = std::move(title);
    m_message = std::move(message);
    m_specs = std::move(buttons);
    m_titleLabel->setText(m_title);
    m_messageLabel->setText(m_message);
    for (auto& b : m_buttons) {
        b->removeFromSuperview();
    }
    for (auto& s : m_separators) {
        s->removeFromSuperview();
    }
    m_buttons.clear();
    m_separators.clear();
    if (!m_title.empty()) {
        addSubview(m_titleLabel);
    } else {
        m_titleLabel->removeFromSuperview();
    }
    if (!m_message.empty()) {
        addSubview(m_messageLabel);
    } else {
        m_messageLabel->removeFromSuperview();
    }
    // The panel owns the buttons and they own these closures, so a strong capture would be a
    // cycle. The pointer is empty while the object is still being constructed, so content has to
    // be set after a shared_ptr owns the panel.
    std::weak_ptr<Responder> weak = weak_from_this();
    for (size_t i = 0; i < m_specs.size(); ++i) {
        const auto& spec = m_specs[i];
        auto button = Button::make(ButtonType::System);
        button->setTitle(spec.title, kControlStateNormal);
        button->setTitleColor(roleColor(spec, tintColor()), kControlStateNormal);
        button->setTitleColor(Color::white(0.6), kControlStateDisabled);
        const double size = m_style == AlertPanelStyle::Sheet ? 20 : 17;
        button->titleLabel().setFont(spec.role == AlertButtonRole::Cancel ? Font::boldSystemFont(size)
                                                                          : Font::systemFont(size));
        button->setEnabled(spec.enabled);
        if (m_style == AlertPanelStyle::Sheet && spec.role == AlertButtonRole::Cancel) {
            // Set apart below the others, on a rounded ground of its own.
            button->setBackgroundColor(Color::white(0.97));
            button->layer().setCornerRadius(12);
        }
        // The captured i is the owner's index, not the place on screen, so reordering for display
        // does not change what a tap reports.
        button->addTarget(kControlEventTouchUpInside, [weak, i](Control&) {
            if (auto panel = std::static_pointer_cast<AlertPanel>(weak.lock())) {
                panel->pressButton(i);
            }
        });
        m_buttons.push_back(button);
    }
    if (m_style == AlertPanelStyle::Sheet) {
        if (!m_sheetGroup) {
            m_sheetGroup = View::make();
            m_sheetGroup->setBackgroundColor(Color::white(0.97));
            m_sheetGroup->layer().setCornerRadius(12);
        }
        // Index 0 puts the ground behind the labels added above and the buttons added below.
        insertSubview(m_sheetGroup, 0);
    }
    // Separators are made in display order while m_buttons stays in the owner's order. arrange()
    // relies on this: m_separators[n] goes with m_buttons[order[n]].
    for (size_t index : displayOrder()) {
        addSubview(m_buttons[index]);
        auto separator = View::make();
        separator->setBackgroundColor(Color::rgb(0, 0, 0, 0.2));
        addSubview(separator);
        m_separators.push_back(separator);
    }
    setNeedsLayout();
}

std::vector<std::string> AlertPanel::buttonTitles() const {
    std::vector<std::string> titles;
    for (const auto& spec : m_specs) {
        titles.push_back(spec.title);
    }
    return titles;
}

Button* AlertPanel::buttonAt(size_t index) const {
    return index < m_buttons.size() ? m_buttons[index].get() : nullptr;
}

bool AlertPanel::pressButton(size_t index) {
    if (index >= m_buttons.size() || !m_buttons[index]->isEnabled() || !m_showing) {
        return false;
    }
    // The owner may hide the panel in buttonPressed(), which takes it out of the stack; this
    // reference keeps it alive until the call returns.
    auto self = sharedView();
    buttonPressed(index);
    return true;
}

bool AlertPanel::sideBySide() const {
    return m_style == AlertPanelStyle::Alert && m_specs.size() == 2;
}

// Returns the owner's indexes in the order they appear. The first cancel button is taken out and
// put in front when side by side, else at the end. For example, cancel, A, B gives 1, 2, 0; an
// alert with A, cancel gives 1, 0, while a sheet with the same two gives 0, 1.
std::vector<size_t> AlertPanel::displayOrder() const {
    std::vector<size_t> order;
    std::optional<size_t> cancel;
    for (size_t i = 0; i < m_specs.size(); ++i) {
        if (m_specs[i].role == AlertButtonRole::Cancel && !cancel) {
            cancel = i;
        } else {
            order.push_back(i);
        }
    }
    if (cancel) {
        if (sideBySide()) {
            order.insert(order.begin(), *cancel);
        } else {
            order.push_back(*cancel);
        }
    }
    return order;
}

double AlertPanel::preferredHeight(double width) const {
    return arrange(width, false);
}

void AlertPanel::layoutSubviews() {
    View::layoutSubviews();
    arrange(bounds().width(), true);
}

// Walks down the panel with y as the running bottom edge; with apply false no frame is touched.
// For example, an alert 270 wide with a title 20 high, no message and two buttons measures 20 + 20
// + 20 for the text and 44 for the row, 104 in all, with text 270 - 32 = 238 wide.
double AlertPanel::arrange(double width, bool apply) const {
    auto place = [apply](View& view, const Rect& frame) {
        if (apply) {
            view.setFrame(frame);
        }
    };
    const double textWidth = width - 2 * kAlertPadding;
    const double textMargin = m_style == AlertPanelStyle::Alert ? 20 : 14;
    double y = 0;
    if (!m_title.empty() || !m_message.empty()) {
        y += textMargin;
        if (!m_title.empty()) {
            double h = m_titleLabel->sizeThatFits({ textWidth, 0 }).height;
            place(*m_titleLabel, { kAlertPadding, y, textWidth, h });
            y += h;
        }
        if (!m_title.empty() && !m_message.empty()) {
            y += 4;
        }
        if (!m_message.empty()) {
            double h = m_messageLabel->sizeThatFits({ textWidth, 0 }).height;
            place(*m_messageLabel, { kAlertPadding, y, textWidth, h });
            y += h;
        }
        y += textMargin;
    }
    auto order = displayOrder();
    if (sideBySide()) {
        const double half = width / 2;
        for (size_t n = 0; n < order.size(); ++n) {
            place(*m_buttons[order[n]], { half * static_cast<double>(n), y, half, kAlertButtonHeight });
            // The first separator is the horizontal line above the row, the second the vertical
            // line between the two halves.
            place(*m_separators[n],
                  n == 0 ? Rect { 0, y, width, kSeparator } : Rect { half, y, kSeparator, kAlertButtonHeight });
        }
        return y + kAlertButtonHeight;
    }
    const double height = m_style == AlertPanelStyle::Alert ? kAlertButtonHeight : kSheetButtonHeight;
    for (size_t n = 0; n < order.size(); ++n) {
        // The ground ends where the cancel button's gap starts. With two other buttons and no text
        // it is 114 high, cancel starts at 114 + 8 = 122 and the sheet is 179 high. The gap does
        // the separating, so this separator gets an empty frame.
        if (m_style == AlertPanelStyle::Sheet && m_specs[order[n]].role == AlertButtonRole::Cancel) {
            if (m_sheetGroup) {
                place(*m_sheetGroup, { 0, 0, width, y });
            }
            y += kSheetMargin;
            place(*m_separators[n], {});
        } else {
            place(*m_separators[n], { 0, y, width, kSeparator });
        }
        place(*m_buttons[order[n]], { 0, y, width, height });
        y += height;
    }
    // Without a cancel button at the end the loop has not sized the ground, so it covers the full
    // height here. Alerts have no ground and skip this.
    if (m_sheetGroup && (order.empty() || m_specs[order.back()].role != AlertButtonRole::Cancel)) {
        place(*m_sheetGroup, { 0, 0, width, y });
    }
    return y;
}

void AlertPanel::showPanel() {
    auto& stack = alertStack();
    auto self = std::static_pointer_cast<AlertPanel>(sharedView());
    if (!stack.window) {
        stack.window = Window::make();
        stack.window->setWindowLevel(kWindowLevelAlert);
        stack.dim = View::make(stack.window->bounds());
        stack.dim->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
        stack.dim->setBackgroundColor(Color::rgb(0, 0, 0, 0.4));
        stack.window->addSubview(stack.dim);
    }
    // Showing a panel that is already up moves it to the top instead of listing it twice.
    stack.panels.erase(std::remove(stack.panels.begin(), stack.panels.end(), self), stack.panels.end());
    if (!stack.panels.empty()) {
        stack.panels.back()->setHidden(true);
    }
    stack.panels.push_back(self);
    const Rect area = stack.window->bounds();
    // An alert is centred: 104 high in a 375 by 667 window, it sits at x 52.5, y 281.5. A sheet
    // spans the width less 8 on each side and rests 8 above the bottom edge.
    if (m_style == AlertPanelStyle::Alert) {
        double h = preferredHeight(kAlertWidth);
        setFrame({ (area.width() - kAlertWidth) / 2, (area.height() - h) / 2, kAlertWidth, h });
    } else {
        double w = area.width() - 2 * kSheetMargin;
        double h = preferredHeight(w);
        setFrame({ kSheetMargin, area.height() - h - kSheetMargin, w, h });
    }
    // The panel may have been hidden earlier when another one was shown over it.
    setHidden(false);
    stack.window->addSubview(self);
    m_showing = true;
    // Must run before the alert window becomes key. When a second panel is stacked the alert
    // window is key already, so the test leaves the application's window remembered.
    if (auto key = Window::keyWindow(); key && key != stack.window) {
        stack.previousKey = key;
    }
    stack.window->makeKeyAndVisible();
}

void AlertPanel::hidePanel() {
    auto& stack = alertStack();
    // Keeps the panel alive while the stack and the superview give up their references.
    auto self = std::static_pointer_cast<AlertPanel>(sharedView());
    if (!m_showing) {
        return;
    }
    m_showing = false;
    stack.panels.erase(std::remove(stack.panels.begin(), stack.panels.end(), self), stack.panels.end());
    removeFromSuperview();
    if (!stack.panels.empty()) {
        stack.panels.back()->setHidden(false);
        return;
    }
    // Moving the window out empties the stack's pointer first, so the next showPanel() builds a
    // new one, while this local keeps the old window alive until it has been hidden.
    auto window = std::move(stack.window);
    stack.dim.reset();
    if (window) {
        window->setHidden(true);
    }
    // A window that was hidden meanwhile is not made key again.
    if (auto previous = stack.previousKey.lock(); previous && !previous->isHidden()) {
        previous->makeKeyWindow();
    }
    stack.previousKey.reset();
}

std::shared_ptr<AlertPanel> AlertPanel::topPanel() {
    auto& stack = alertStack();
    return stack.panels.empty() ? nullptr : stack.panels.back();
}

std::vector<std::shared_ptr<AlertPanel>> AlertPanel::shownPanels() {
    return alertStack().panels;
}

} // namespace ui
