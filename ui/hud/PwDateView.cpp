/*
 * Lays out a date picker below a two-button bar and passes the picked date on when Confirm is
 * tapped. make() creates the view before running build(), which needs a shared pointer to it. Both
 * buttons reach their method through a weak pointer and both methods call hide(), but only
 * actionConfirm() goes on to a handler.
 */
#include "ui/hud/PwDateView.h"

#include "platform/ui/Screen.h"
#include "ui/hud/PwPopupCategory.h"
#include "ui/layout/LayViewAdditions.h"

std::shared_ptr<PwDateView> PwDateView::make() {
    auto view = std::make_shared<PwDateView>();
    view->build();
    return view;
}

void PwDateView::build() {
    auto self = std::static_pointer_cast<PwDateView>(sharedView());
    std::weak_ptr<PwDateView> weakSelf = self;
    setType(PwPopupTypeCustom);
    setBackgroundColor(ui::Color::whiteColor());
    lay_makeConstraints(self, [&](LayConstraintMaker& make) {
        // The width is read once, as a plain number, so the constraint does not follow a later
        // change of the screen's bounds.
        make.width().equalTo(ui::Screen::main().bounds().width());
        make.height().equalTo(kHeight);
    });

    auto makeButton = [&](const char* title, void (PwDateView::*action)()) {
        auto button = pw_buttonWithTarget(weakSelf, [weakSelf, action](ui::Control&) {
            if (auto popup = weakSelf.lock()) {
                ((*popup).*action)();
            }
        });
        addSubview(button);
        button->setTitle(std::string(title), ui::kControlStateNormal);
        button->setTitleColor(pw_colorWithHex(0xE76153FF), ui::kControlStateNormal);
        return button;
    };
    m_btnCancel = makeButton("Cancel", &PwDateView::actionHide);
    lay_makeConstraints(m_btnCancel, [&](LayConstraintMaker& make) {
        make.size().equalTo(ui::Size { 80, kBarHeight });
        make.left().top().equalTo(self);
    });
    m_btnConfirm = makeButton("Confirm", &PwDateView::actionConfirm);
    lay_makeConstraints(m_btnConfirm, [&](LayConstraintMaker& make) {
        make.size().equalTo(ui::Size { 80, kBarHeight });
        make.right().top().equalTo(self);
    });

    m_datePicker = ui::DatePicker::make();
    addSubview(m_datePicker);
    lay_makeConstraints(m_datePicker, [&](LayConstraintMaker& make) {
        // The top inset leaves room for the bar, so the picker is 266 - 50 = 216 points high.
        make.edges().equalTo(self).insets({ kBarHeight, 0, 0, 0 });
    });
}

void PwDateView::actionHide() {
    hide();
}

void PwDateView::actionConfirm() {
    // Keeps the popup alive past hide(), as m_confirmHandler is read afterwards.
    auto keep = sharedView();
    // NOTE: Confirm hands the picked date on; a popup that only hid itself would leave
    // every caller to read the picker back by hand.
    const double picked = m_datePicker->date();
    hide();
    if (m_confirmHandler) {
        // Runs a copy, so the handler may set a new confirm handler without destroying itself.
        auto handler = m_confirmHandler;
        handler(picked);
    }
}
