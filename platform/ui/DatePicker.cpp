/*
 * Keeps a date and a countdown length and lets the user change them one column at a time. fields()
 * maps the mode to an ordered list, and drawing, touch handling and spinning all number their
 * columns by it. A touch stores its column and start point in beginTracking; endTracking turns the
 * movement into a step count for spin, which changes one field and sends ValueChanged if the value
 * moved. The setters clamp as well but send no event. Dates are split and rebuilt through
 * m_calendar, so a new time zone changes what the columns show, not the stored seconds.
 */
#include "platform/ui/DatePicker.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/Font.h"
#include "platform/ui/Touch.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

// Maps value into low..high, both included. A C++ remainder keeps the sign of the dividend, so
// span is added before the second one: wrap(0, 1, 12) gives (-1 + 12) % 12 + 1 = 12. high must not
// be below low, or span could be zero.
int wrap(int value, int low, int high) {
    int span = high - low + 1;
    return ((value - low) % span + span) % span + low;
}

} // namespace

std::shared_ptr<DatePicker> DatePicker::make(Rect frame) {
    return std::make_shared<DatePicker>(frame);
}

DatePicker::DatePicker(Rect frame) : Control(frame), m_date(fnd::now()) {}

std::vector<DatePicker::Field> DatePicker::fields() const {
    switch (m_mode) {
    case DatePickerMode::Time:
        return { Field::Hour, Field::Minute };
    case DatePickerMode::Date:
        return { Field::Year, Field::Month, Field::Day };
    case DatePickerMode::DateAndTime:
        return { Field::Year, Field::Month, Field::Day, Field::Hour, Field::Minute };
    case DatePickerMode::CountDownTimer:
        return { Field::Hours, Field::Minutes };
    }
    // Reached only for a value outside the enum; the empty list then makes draw and spin return
    // early.
    return {};
}

size_t DatePicker::columnCount() const {
    return fields().size();
}

void DatePicker::setDatePickerMode(DatePickerMode mode) {
    m_mode = mode;
    setNeedsDisplay();
}

// The minimum is applied last and wins if the bounds cross: with minimum 200 and maximum 100, each
// date becomes 200.
double DatePicker::clamped(double date) const {
    if (m_maximum && date > *m_maximum) {
        date = *m_maximum;
    }
    if (m_minimum && date < *m_minimum) {
        date = *m_minimum;
    }
    return date;
}

void DatePicker::setDate(double date, bool) {
    m_date = clamped(date);
    setNeedsDisplay();
}

void DatePicker::setMinimumDate(std::optional<double> date) {
    m_minimum = date;
    // A date moved by a new bound stays moved; loosening the bound later does not restore it.
    m_date = clamped(m_date);
    setNeedsDisplay();
}

void DatePicker::setMaximumDate(std::optional<double> date) {
    m_maximum = date;
    m_date = clamped(m_date);
    setNeedsDisplay();
}

void DatePicker::setCountDownDuration(double seconds) {
    // Caps at 86340 seconds, or 23:59, so the hours stay within 0 to 23, and rounds down to whole
    // minutes: 3725 becomes 62 minutes, stored as 3720.
    double minutes = std::floor(std::clamp(seconds, 0.0, 86400.0 - 60) / 60);
    m_countDown = minutes * 60;
    setNeedsDisplay();
}

void DatePicker::setTimeZone(fnd::TimeZone zone) {
    m_calendar = fnd::Calendar(std::move(zone));
    setNeedsDisplay();
}

// Gives the label offset rows away without changing the selection. Each field wraps on its own: on
// 31 January, Day with offset 1 reads 01 while the month column stays at 01.
std::string DatePicker::valueText(Field field, int offset) const {
    fnd::DateComponents c = m_calendar.components(m_date);
    int hours = static_cast<int>(m_countDown / 3600);
    int minutes = static_cast<int>(std::fmod(m_countDown, 3600) / 60);
    switch (field) {
    case Field::Year:
        return std::to_string(c.year + offset);
    case Field::Month:
        return fnd::stringFormat("%02d", wrap(c.month + offset, 1, 12));
    case Field::Day:
        return fnd::stringFormat("%02d", wrap(c.day + offset, 1, fnd::Calendar::daysInMonth(c.year, c.month)));
    case Field::Hour:
        return fnd::stringFormat("%02d", wrap(c.hour + offset, 0, 23));
    case Field::Minute:
        return fnd::stringFormat("%02d", wrap(c.minute + offset, 0, 59));
    case Field::Hours:
        return std::to_string(wrap(hours + offset, 0, 23));
    case Field::Minutes:
        return fnd::stringFormat("%02d", wrap(minutes + offset, 0, 59));
    }
    return {};
}

std::vector<std::string> DatePicker::columnValues(size_t column, int rowsAround) const {
    std::vector<std::string> out;
    auto f = fields();
    if (column >= f.size()) {
        return out;
    }
    // Yields 2 * rowsAround + 1 labels with the selected one at index rowsAround, which draw
    // relies on. A negative rowsAround yields none.
    for (int offset = -rowsAround; offset <= rowsAround; ++offset) {
        out.push_back(valueText(f[column], offset));
    }
    return out;
}

void DatePicker::spin(size_t column, int steps) {
    auto f = fields();
    if (column >= f.size() || steps == 0) {
        return;
    }
    if (f[column] == Field::Hours || f[column] == Field::Minutes) {
        int hours = static_cast<int>(m_countDown / 3600);
        int minutes = static_cast<int>(std::fmod(m_countDown, 3600) / 60);
        if (f[column] == Field::Hours) {
            hours = wrap(hours + steps, 0, 23);
        } else {
            minutes = wrap(minutes + steps, 0, 59);
        }
        double before = m_countDown;
        // Nothing carries between the columns: one minute step on from 1:59 gives 1:00, not 2:00.
        m_countDown = hours * 3600.0 + minutes * 60.0;
        setNeedsDisplay();
        if (m_countDown != before) {
            sendActionsForControlEvents(kControlEventValueChanged);
        }
        return;
    }
    fnd::DateComponents c = m_calendar.components(m_date);
    switch (f[column]) {
    case Field::Year:
        // The year is the one field that does not wrap; only the minimum and maximum limit it.
        c.year += steps;
        break;
    case Field::Month:
        c.month = wrap(c.month + steps, 1, 12);
        break;
    case Field::Day:
        c.day = wrap(c.day + steps, 1, fnd::Calendar::daysInMonth(c.year, c.month));
        break;
    case Field::Hour:
        c.hour = wrap(c.hour + steps, 0, 23);
        break;
    case Field::Minute:
        c.minute = wrap(c.minute + steps, 0, 59);
        break;
    default:
        break;
    }
    // A day past the end of the new month settles on its last day.
    c.day = std::min(c.day, fnd::Calendar::daysInMonth(c.year, c.month));
    // The comparison below uses the clamped result, so spinning past a bound the date already sits
    // on sends no event.
    double before = m_date;
    m_date = clamped(m_calendar.date(c));
    setNeedsDisplay();
    if (m_date != before) {
        sendActionsForControlEvents(kControlEventValueChanged);
    }
}

bool DatePicker::beginTracking(const Touch& touch, const Event&) {
    Point p = touch.locationIn(this);
    size_t columns = std::max<size_t>(1, columnCount());
    double width = bounds().width() / static_cast<double>(columns);
    // With three columns over 300 points, x = 250 gives 2.5 and so column 2. The max stops a
    // negative position from being converted to an unsigned type, and the min keeps a touch at the
    // right edge in the last column.
    m_trackedColumn = width > 0 ? std::min(columns - 1, static_cast<size_t>(std::max(0.0, p.x / width))) : 0;
    m_trackStart = p;
    return true;
}

// Control::touchesEnded calls this before it sends the touch-up event, so actions see ValueChanged
// first. A cancelled touch does not come here and leaves the value alone.
void DatePicker::endTracking(const Touch& touch, const Event&) {
    Point p = touch.locationIn(this);
    double dy = p.y - m_trackStart.y;
    int steps = 0;
    // Movement of up to 10 points counts as a tap, judged by where the finger lifts. At height 216
    // the middle is 108: above 92 steps back one row, below 124 steps on one, and between them
    // nothing moves.
    if (std::fabs(dy) <= 10) {
        double mid = bounds().midY();
        if (p.y < mid - kRowHeight / 2) {
            steps = -1;
        } else if (p.y > mid + kRowHeight / 2) {
            steps = 1;
        }
    } else {
        // Dragging the wheel up brings the next values into the middle.
        steps = static_cast<int>(std::lround(-dy / kRowHeight));
    }
    // A drag of 70 points upwards arrives as lround(70 / 32) = 2 steps; one of 12 points rounds to
    // 0, which spin ignores.
    spin(m_trackedColumn, steps);
}

void DatePicker::draw(DrawingContext& context) {
    Rect b = bounds();
    size_t columns = columnCount();
    if (columns == 0) {
        return;
    }
    double width = b.width() / static_cast<double>(columns);
    double mid = b.midY();
    context.setStrokeColor(Color::white(0.8));
    context.setLineWidth(0.5);
    context.stroke(Path::line({ b.x(), mid - kRowHeight / 2 }, { b.maxX(), mid - kRowHeight / 2 }));
    context.stroke(Path::line({ b.x(), mid + kRowHeight / 2 }, { b.maxX(), mid + kRowHeight / 2 }));
    // Counts the full rows that fit above the middle one: height 216 gives (108 - 16) / 32 =
    // 2.875, so 2, and five rows are drawn. Below 32 points floor gives -1 and no labels are
    // drawn, where plain truncation could give 0 and one row.
    int around = static_cast<int>(std::floor((b.height() / 2 - kRowHeight / 2) / kRowHeight));
    for (size_t col = 0; col < columns; ++col) {
        auto values = columnValues(col, around);
        for (int i = 0; i < static_cast<int>(values.size()); ++i) {
            int offset = i - around;
            TextAttributes attributes;
            attributes.font = Font::systemFont(offset == 0 ? 21 : 18);
            attributes.foregroundColor = offset == 0 ? Color::black() : Color::gray();
            ParagraphStyle paragraph;
            paragraph.alignment = TextAlignment::Center;
            attributes.paragraphStyle = paragraph;
            Rect row { b.x() + width * static_cast<double>(col), mid - kRowHeight / 2 + offset * kRowHeight + 4, width,
                       kRowHeight };
            context.drawText(AttributedString(values[static_cast<size_t>(i)], attributes), row, 1, LineBreakMode::Clip,
                             TextAlignment::Center);
        }
    }
}

std::string DatePicker::visibleText() const {
    fnd::DateComponents c = m_calendar.components(m_date);
    std::string day = fnd::stringFormat("%04d-%02d-%02d", c.year, c.month, c.day);
    std::string time = fnd::stringFormat("%02d:%02d", c.hour, c.minute);
    switch (m_mode) {
    case DatePickerMode::Date:
        return day;
    case DatePickerMode::Time:
        return time;
    case DatePickerMode::DateAndTime:
        return day + " " + time;
    case DatePickerMode::CountDownTimer:
        // The hours are not padded but the minutes are: 3900 seconds reads 1:05.
        return fnd::stringFormat("%d:%02d", static_cast<int>(m_countDown / 3600),
                                 static_cast<int>(std::fmod(m_countDown, 3600) / 60));
    }
    return {};
}

} // namespace ui
