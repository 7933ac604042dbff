#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Calendar.h"
#include "platform/ui/Control.h"

namespace ui {

// Picker modes (the platform's numbering).
enum class DatePickerMode { Time = 0, Date = 1, DateAndTime = 2, CountDownTimer = 3 };

// A date picker of spinning columns: year, month and day in Date mode; hour and minute
// in Time mode; all five in DateAndTime mode; hours and minutes of a duration in
// CountDownTimer mode. Dragging a column by whole rows (32 points) or tapping above or
// below the middle row moves its value (months, days, hours and minutes wrap round
// within their range); the date stays within the minimum and maximum, and each change
// the user makes sends ValueChanged.
class DatePicker : public Control {
public:
    static std::shared_ptr<DatePicker> make(Rect frame = { 0, 0, 320, 216 });
    explicit DatePicker(Rect frame = { 0, 0, 320, 216 });

    DatePickerMode datePickerMode() const { return m_mode; }
    void setDatePickerMode(DatePickerMode mode);
    // Seconds since 1970 (as fnd::now()).
    double date() const { return m_date; }
    void setDate(double date, bool animated = false);
    std::optional<double> minimumDate() const { return m_minimum; }
    void setMinimumDate(std::optional<double> date);
    std::optional<double> maximumDate() const { return m_maximum; }
    void setMaximumDate(std::optional<double> date);
    // Seconds, for CountDownTimer mode (whole minutes, under a day).
    double countDownDuration() const { return m_countDown; }
    void setCountDownDuration(double seconds);
    const fnd::TimeZone& timeZone() const { return m_calendar.timeZone(); }
    void setTimeZone(fnd::TimeZone zone);

    static constexpr double kRowHeight = 32;

    // The labels of a column's rows, the selected one in the middle (for drawing and
    // tests), and the number of columns of the mode.
    std::vector<std::string> columnValues(size_t column, int rowsAround) const;
    size_t columnCount() const;

    bool beginTracking(const Touch& touch, const Event& event) override;
    void endTracking(const Touch& touch, const Event& event) override;
    void draw(DrawingContext& context) override;
    // The selection as text: "yyyy-MM-dd", "HH:mm", "yyyy-MM-dd HH:mm" or "H:mm".
    std::string visibleText() const override;

private:
    enum class Field { Year, Month, Day, Hour, Minute, Hours, Minutes };
    std::vector<Field> fields() const;
    std::string valueText(Field field, int offset) const;
    void spin(size_t column, int steps);
    double clamped(double date) const;

    DatePickerMode m_mode { DatePickerMode::DateAndTime };
    double m_date { 0 };
    std::optional<double> m_minimum;
    std::optional<double> m_maximum;
    double m_countDown { 0 };
    fnd::Calendar m_calendar { fnd::Calendar::device() };
    size_t m_trackedColumn { 0 };
    Point m_trackStart;
};

} // namespace ui
