#pragma once

#include <functional>
#include <memory>

#include "platform/ui/Button.h"
#include "platform/ui/DatePicker.h"
#include "ui/hud/PwPopupView.h"

// A screen-wide popup of a date picker under a bar with "Cancel" at the left and
// "Confirm" at the right. It drops in to the centre of the host with a spring and leaves
// downwards. Cancel only hides it; Confirm hides it and hands the picked date to the
// confirm handler.
class PwDateView : public PwPopupView {
public:
    // The picker starts in its default mode at its default date.
    static std::shared_ptr<PwDateView> make();

    void actionHide();
    void actionConfirm();

    const std::shared_ptr<ui::DatePicker>& datePicker() const { return m_datePicker; }
    const std::shared_ptr<ui::Button>& btnCancel() const { return m_btnCancel; }
    const std::shared_ptr<ui::Button>& btnConfirm() const { return m_btnConfirm; }
    // Called with the picked date (seconds since 1970) after Confirm.
    const std::function<void(double date)>& confirmHandler() const { return m_confirmHandler; }
    void setConfirmHandler(std::function<void(double date)> handler) { m_confirmHandler = std::move(handler); }

    static constexpr double kHeight = 266;
    static constexpr double kBarHeight = 50;

    std::string typeName() const override { return "PwDateView"; }

private:
    void build();

    std::shared_ptr<ui::DatePicker> m_datePicker;
    std::shared_ptr<ui::Button> m_btnCancel;
    std::shared_ptr<ui::Button> m_btnConfirm;
    std::function<void(double date)> m_confirmHandler;
};
