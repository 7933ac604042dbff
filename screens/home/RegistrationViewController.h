#pragma once

#include "core/KQBaseViewController.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TimeZone.h"
#include "platform/ui/Geometry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class KQStayTunedpopView;

namespace ui {
class GestureRecognizer;
class ImageView;
class Label;
class ScrollView;
} // namespace ui

// The daily check-in ("签到"): this month's calendar with the days checked in, a button
// that checks in once a day for 岚币, the reward in an overlay, and the rules in a panel
// from below.
//
// Design notes:
//  1. The month is fixed when the screen loads (days, the column of the 1st, today), in
//     the device's time zone and calendar; a screen kept open past midnight still marks
//     the old day.
//  2. The button is open ("签到") until a history answer holds today or a check-in is
//     answered; then done ("今日已签，明日继续") for the life of the screen.
//  3. A tap sends at most one request per 2 s (isFirstRegistion re-arms 2 s after each
//     tap), and none once today is done.
class RegistrationViewController : public KQBaseViewController {
public:
    // The month of a moment in a zone: its length, the first day, and the column of the
    // first day (Sunday 0 .. Saturday 6).
    struct Month {
        int year { 1970 };
        int month { 1 };
        int today { 1 };
        int days { 31 };
        int firstColumn { 0 };
        double firstDate { 0 }; // the 1st, at the same time of day as the moment
    };
    static Month monthOf(double now, const fnd::TimeZone& zone);
    // Row and column of a day in the grid (rows of seven from Sunday).
    static std::pair<int, int> cellOf(int day, int firstColumn);
    // The day of the month of a "signTime" ("2024-12-30+08:00:01"), when it reads as a
    // moment of that month; nothing otherwise.
    static std::optional<int> dayOfSignTime(const std::string& signTime, const Month& month, const fnd::TimeZone& zone);

    RegistrationViewController() = default;
    ~RegistrationViewController() override;

    void viewDidLoad() override;

    void initScrollView();
    void addHeadImag();
    void addCalendar();
    std::shared_ptr<ui::View> addCalendarDetails(double x, double y, double width, double height);
    void addBtn();

    int64_t getDaysMonth() const { return m_month.days; }
    double getBeginDate();
    std::string getWeek(double date) const;
    void getRegistrationHistory();

    void registrationHistorySuccess(const fnd::Notification& notification);
    void registrationSuccess(const fnd::Notification& notification);
    void hideview();

    void registrationAction();
    void ruleAction();
    void viewAction();
    void viewTapone();

    const std::shared_ptr<KQStayTunedpopView>& popView();
    bool hasPopView() const { return m_popView != nullptr; }

    int64_t currentDay() const { return m_month.today; }
    int64_t currentMonth() const { return m_month.month; }
    int64_t currentYear() const { return m_month.year; }
    int64_t registrationCount() const { return m_registrationCount; }
    bool isIndex() const { return m_isIndex; }
    bool isFirstRegistion() const { return m_isFirstRegistion; }
    const std::vector<std::shared_ptr<ui::Label>>& labelArray() const { return m_labelArray; }
    const std::vector<std::shared_ptr<ui::ImageView>>& imgViewArray() const { return m_imgViewArray; }
    const std::shared_ptr<ui::Label>& showDateLabel() const { return m_showDateLabel; }
    const std::shared_ptr<ui::Label>& showRegistrationLabel() const { return m_showRegistrationLabel; }
    const std::shared_ptr<ui::Label>& registrationLabel() const { return m_registrationLabel; }
    const std::shared_ptr<ui::Label>& ruleLabel() const { return m_ruleLabel; }
    const std::shared_ptr<ui::View>& registrationSucView() const { return m_registrationSucView; }
    const std::shared_ptr<ui::ScrollView>& baseScorllView() const { return m_baseScorllView; }
    const std::shared_ptr<ui::View>& bgView() const { return m_bgView; }

    // The six lines of the rules.
    static std::string rulesText();

private:
    void markDone();
    void addTap(const std::shared_ptr<ui::View>& view, void (RegistrationViewController::*action)());
    void movePopup(ui::Rect frame);

    Month m_month;
    int64_t m_registrationCount { 0 };
    bool m_isIndex { false };
    bool m_isFirstRegistion { true };
    std::shared_ptr<ui::ImageView> m_imgView;
    std::shared_ptr<ui::ScrollView> m_baseScorllView;
    std::shared_ptr<ui::ImageView> m_calendarBackground;
    std::shared_ptr<ui::Label> m_showDateLabel;
    std::shared_ptr<ui::Label> m_showRegistrationLabel;
    std::shared_ptr<ui::Label> m_registrationLabel;
    std::shared_ptr<ui::Label> m_ruleLabel;
    std::shared_ptr<ui::View> m_registrationSucView;
    std::shared_ptr<ui::View> m_bgView;
    std::shared_ptr<KQStayTunedpopView> m_popView;
    std::vector<std::shared_ptr<ui::Label>> m_labelArray;
    std::vector<std::shared_ptr<ui::ImageView>> m_imgViewArray;
};
