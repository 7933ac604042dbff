#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Calendar.h"
#include "platform/ui/Button.h"
#include "platform/ui/Control.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"

class ColumnDatePicker;

// What the picker tells its owner; every call is optional. The second argument of the
// cancel and confirm calls is always null.
class ColumnDatePickerDelegate {
public:
    virtual ~ColumnDatePickerDelegate() = default;
    virtual void flatDatePicker_dateDidChange(ColumnDatePicker&, double date) { (void)date; }
    virtual void flatDatePicker_didCancel(ColumnDatePicker&, const std::shared_ptr<ui::View>& sender) { (void)sender; }
    // The date as "year-month-day" (the month and day in two digits).
    virtual void flatDatePicker_didValid_date(ColumnDatePicker&, const std::shared_ptr<ui::View>& sender,
                                              const std::string& date) {
        (void)sender, (void)date;
    }
};

// A date picker of three wrapping scroll columns (year, month, day) with a caption over
// each, two lines framing the selected row, and cancel and confirm buttons.
//
// Design notes:
//  1. A column of n values has n + 4 rows: positions 0 and 1 repeat the last two values,
//     2 ... n + 1 are the values, n + 2 and n + 3 repeat the first two. At rest, position
//     c sits between the lines when the content offset is c x the row height; value v
//     normally sits at position v + 2.
//  2. A column that comes to rest on a repeated row jumps, without animation, to the
//     same value's real row, so the column never runs out.
//  3. The month and year decide the number of day rows; a day beyond the new month's
//     last day moves to that last day.
//  4. The picker holds its delegate and its parent view weakly: the parent owns the
//     picker, and the owner (the delegate) usually owns the parent.
class ColumnDatePicker : public ui::Control, public ui::ScrollViewDelegate {
public:
    enum Mode : int64_t { ModeTime = 0, ModeMonthYear = 1, ModeDate = 2, ModeDateAndTime = 3 };

    static std::shared_ptr<ColumnDatePicker> initWithParentView(const std::shared_ptr<ui::View>& parentView);
    static std::shared_ptr<ColumnDatePicker> initWithFrame(ui::Rect frame);
    explicit ColumnDatePicker(ui::Rect frame);

    void show();
    void dismiss();
    bool isOpen() const { return m_isOpen; }

    void setDate(std::optional<double> date, bool animated);
    double getDate();

    int64_t datePickerMode() const { return m_datePickerMode; }
    void setDatePickerMode(int64_t mode);
    const std::optional<double>& minimumDate() const { return m_minimumDate; }
    void setMinimumDate(std::optional<double> date);
    const std::optional<double>& maximumDate() const { return m_maximumDate; }
    void setMaximumDate(std::optional<double> date);

    std::shared_ptr<ColumnDatePickerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<ColumnDatePickerDelegate> delegate) { m_delegate = std::move(delegate); }
    const fnd::Calendar& calendar() const { return m_calendar; }
    void setCalendar(const fnd::Calendar& calendar) { m_calendar = calendar; }
    const std::string& locale() const { return m_locale; }
    void setLocale(std::string locale) { m_locale = std::move(locale); }
    // The zone in which the columns' year, month and day are made into a date (getDate,
    // the date conversion, the day count of a month); none: the calendar's own. Every
    // build clears it.
    const std::optional<fnd::TimeZone>& timeZone() const { return m_timeZone; }
    void setTimeZone(std::optional<fnd::TimeZone> zone) { m_timeZone = std::move(zone); }

    // Value lists.
    std::vector<std::string> getYears() const;
    std::vector<std::string> getNumMonths() const;
    std::vector<std::string> getDaysInMonth(std::optional<double> date) const;
    std::vector<std::string> getMonths() const;
    std::vector<std::string> getHours() const;
    std::vector<std::string> getMinutes() const;
    std::vector<std::string> getSeconds() const;
    std::vector<double> getDates() const;
    int yearOfDate(double date) const;
    double convertToDateDay(int day, int month, int year, int hours, int minutes, int seconds) const;

    // The buttons' actions, and the same followed by dismiss.
    void buttonOkDidClicked();
    void buttonCancelDidClicked();
    void actionButtonValid();
    void actionButtonCancel();
    void removeSelectorDates() {}

    // Style, read when the columns are built. backgroundColor is only stored: the picker
    // shows no background of its own outside its columns.
    struct Style {
        ui::Color backgroundColor;
        ui::Color backgroundColorScrollView;
        ui::Color backgroundColorLines;
        ui::Color backgroundColorSelected;
        ui::Color fontColorLabel;
        ui::Color fontColorLabelSelected;
        ui::Font fontLabel;
        ui::Font fontLabelSelected;
        ui::Color backgroundColorTitle;
        ui::Color backgroundColorButtonValid;
        ui::Color backgroundColorButtonCancel;
        ui::Color fontColorTitle;
        ui::Font fontTitle;
    };
    Style& style() { return m_style; }

    // The parts, for the owner and tests.
    const std::shared_ptr<ui::ScrollView>& scollViewDays() const { return m_days.scroll; }
    const std::shared_ptr<ui::ScrollView>& scollViewMonths() const { return m_months.scroll; }
    const std::shared_ptr<ui::ScrollView>& scollViewYears() const { return m_years.scroll; }
    const std::vector<std::shared_ptr<ui::Label>>& labelsDays() const { return m_days.labels; }
    const std::vector<std::shared_ptr<ui::Label>>& labelsMonths() const { return m_months.labels; }
    const std::vector<std::shared_ptr<ui::Label>>& labelsYears() const { return m_years.labels; }
    const std::vector<std::string>& days() const { return m_days.values; }
    const std::vector<std::string>& months() const { return m_months.values; }
    const std::vector<std::string>& years() const { return m_years.values; }
    int64_t selectedDay() const { return m_selectedDay; }
    int64_t selectedMonth() const { return m_selectedMonth; }
    int64_t selectedYear() const { return m_selectedYear; }
    double rowHeight() const { return m_rowHeight; }
    const std::shared_ptr<ui::Button>& buttonValid() const { return m_buttonValid; }
    const std::shared_ptr<ui::Button>& buttonCancel() const { return m_buttonCancel; }
    // The centred position of a column (design note 1).
    int32_t getIndexForScrollViewPosition(const ui::ScrollView& scrollView) const;

    // Scroll view delegate.
    void scrollViewDidScroll(ui::ScrollView& scrollView) override;
    void scrollViewDidEndDragging(ui::ScrollView& scrollView, bool decelerate) override;
    void scrollViewDidEndDecelerating(ui::ScrollView& scrollView) override;

    static constexpr int kTagDays = 1;
    static constexpr int kTagMonths = 2;
    static constexpr int kTagYears = 3;

private:
    struct Column {
        std::shared_ptr<ui::ScrollView> scroll;
        std::shared_ptr<ui::View> lineTop;
        std::shared_ptr<ui::View> lineBottom;
        std::vector<std::string> values;
        std::vector<std::shared_ptr<ui::Label>> labels;
        int tag { 0 };
    };

    void setupControl();
    // The calendar in which year, month and day become a date: the set zone, else the
    // calendar's own.
    fnd::Calendar dateCalendar() const;
    void buildColumn(Column& column, ui::Rect frame);
    void buildRows(Column& column);
    void buildCaptionsAndButtons();
    Column* columnFor(const ui::ScrollView& scrollView);
    void setScrollView(Column& column, int32_t position, bool animated);
    void highlightLabelInArray(Column& column, int32_t position);
    void updateSelectedDateAtIndex(int32_t position, Column& column);
    void updateNumberOfDays();
    void endScrolling(ui::ScrollView& scrollView);
    void singleTapGestureCaptured(Column& column, ui::Point location);
    // The text of the centred row (styled as selected), empty outside the rows.
    std::string centredText(Column& column);
    int minimumYear() const;
    int maximumYear() const;
    void tellDateDidChange();
    ui::Rect columnFrame(int index) const;

    std::weak_ptr<ui::View> m_parentView;
    std::weak_ptr<ColumnDatePickerDelegate> m_delegate;
    Column m_years;
    Column m_months;
    Column m_days;
    std::vector<std::shared_ptr<ui::View>> m_chrome; // captions and buttons
    std::shared_ptr<ui::Button> m_buttonValid;
    std::shared_ptr<ui::Button> m_buttonCancel;
    Style m_style;
    fnd::Calendar m_calendar { fnd::Calendar::device() };
    std::string m_locale;
    std::optional<fnd::TimeZone> m_timeZone;
    std::optional<double> m_minimumDate;
    std::optional<double> m_maximumDate;
    int64_t m_datePickerMode { ModeDate };
    int64_t m_selectedDay { 0 };
    int64_t m_selectedMonth { 0 };
    int64_t m_selectedYear { 0 };
    double m_rowHeight { 0 };
    bool m_isOpen { false };
};
