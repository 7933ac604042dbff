/*
 * Shows a year, a month and a day column that scroll in a loop, and reports the date whose rows
 * stand in the middle. setupControl makes the value lists and views, then moves the columns to the
 * current date. Drags, taps and setDate all change a content offset; the scroll callbacks turn
 * that offset back into a row, store its value, wrap near the ends and rebuild the day rows when
 * the month's length changes. The date handed out is read from the centred labels, not from the
 * stored selection. setupControl has to run before the columns are used, as it creates their
 * scroll views.
 */
#include "ui/widgets/ColumnDatePicker.h"

#include <cmath>
#include <cstdio>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/ViewAnimation.h"
#include "ui/widgets/Palette.h"

namespace {

constexpr double kColumnX = 26;
constexpr double kColumnY = 50;
constexpr double kColumnWidth = 43;
constexpr double kColumnGap = 39;
constexpr double kButtonHeight = 43;
constexpr double kCaptionY = 10;
constexpr double kCaptionHeight = 40;
constexpr double kLineHeight = 1.5;
constexpr double kAnimationSeconds = 0.4;

// Pads with a zero to at least two digits, so 3 becomes "03"; 16 bytes hold the longest int with
// its sign.
std::string twoDigits(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// Reads base ten, so "08" gives 8. Empty text gives 0, which callers meet when a column has no
// centred row.
int toInt(const std::string& text) {
    return text.empty() ? 0 : std::atoi(text.c_str());
}

// The value shown at a row position of a column of n values (design note 1).
size_t valueIndex(int64_t position, size_t n) {
    // C++ keeps the sign of the left operand in %, hence the added count: for 12 values, position
    // 0 gives -2, then 10, the eleventh value. The count must not be 0, so callers test for an
    // empty column first.
    int64_t count = static_cast<int64_t>(n);
    return static_cast<size_t>((((position - 2) % count) + count) % count);
}

} // namespace

// Setup is called here and not in the constructor because buildColumn needs sharedView(), and no
// shared_ptr owns the picker while it is being constructed. With a null parentView the picker is
// still built, but show and dismiss return at once.
std::shared_ptr<ColumnDatePicker> ColumnDatePicker::initWithParentView(const std::shared_ptr<ui::View>& parentView) {
    auto picker = std::make_shared<ColumnDatePicker>(ui::Rect { 0, 0, 260, 190 });
    picker->m_parentView = parentView;
    picker->setupControl();
    picker->m_style.backgroundColor = ui::Color::whiteColor();
    if (parentView) {
        parentView->addSubview(picker);
    }
    picker->setupControl();
    return picker;
}

// m_parentView stays empty on this path, so show and dismiss do nothing until it is set.
std::shared_ptr<ColumnDatePicker> ColumnDatePicker::initWithFrame(ui::Rect frame) {
    auto picker = std::make_shared<ColumnDatePicker>(frame);
    picker->setupControl();
    return picker;
}

// Sets the styles and tags that the build steps copy into the views, so both must be in place
// before setupControl runs. A style changed after that reaches existing views only where
// highlighting restyles a row, or at the next rebuild.
ColumnDatePicker::ColumnDatePicker(ui::Rect frame) : Control(frame) {
    m_style.backgroundColor = ui::Color::whiteColor();
    m_style.backgroundColorScrollView = ui::Color::whiteColor();
    m_style.backgroundColorLines = colorFromHexString("#58c6ff");
    m_style.backgroundColorSelected = ui::Color::clear();
    m_style.fontColorLabel = colorFromHexString("#777777");
    m_style.fontColorLabelSelected = ui::Color::black();
    m_style.fontLabel = ui::Font::systemFont(14.5);
    m_style.fontLabelSelected = ui::Font::systemFont(14.5);
    m_style.backgroundColorTitle = colorWithR(34, 34, 34, 1);
    m_style.backgroundColorButtonValid = colorWithR(51, 181, 229, 1);
    m_style.backgroundColorButtonCancel = colorWithR(58, 58, 58, 1);
    m_style.fontColorTitle = ui::Color::whiteColor();
    m_style.fontTitle = ui::Font::named("HelveticaNeue-Light", 18);
    m_years.tag = kTagYears;
    m_months.tag = kTagMonths;
    m_days.tag = kTagDays;
}

// ---------------------------------------------------------------------------------------
// Building

ui::Rect ColumnDatePicker::columnFrame(int index) const {
    // With the 190-high frame from initWithParentView this gives 97, so a column runs from y 50 to
    // 147 and the 43-high buttons below it end exactly at 190. The columns start at x 26, 108 and
    // 190.
    double height = frame().size.height - kCaptionHeight - kButtonHeight - 10;
    return { kColumnX + index * (kColumnWidth + kColumnGap), kColumnY, kColumnWidth, height };
}

// Rebuilds everything and can run repeatedly, as the old views are removed first. It also hides
// the picker, drops m_timeZone and returns the selection to the current date, so a caller who
// changes the mode or a limit must set the date and time zone afterwards.
void ColumnDatePicker::setupControl() {
    setHidden(true);
    for (Column* column : { &m_years, &m_months, &m_days }) {
        for (ui::View* view : std::initializer_list<ui::View*> { column->scroll.get(), column->lineTop.get(),
                                                                 column->lineBottom.get() }) {
            // On the first run the column views are still null.
            if (view) {
                view->removeFromSuperview();
            }
        }
        column->labels.clear();
    }
    // The calendar comes before the value lists because getYears and getDaysInMonth take date
    // parts from it.
    m_calendar = fnd::Calendar::device();
    m_locale = "current";
    m_timeZone.reset();
    m_years.values = getYears();
    m_months.values = getNumMonths();
    m_days.values = getDaysInMonth(std::nullopt);
    buildColumn(m_years, columnFrame(0));
    buildColumn(m_months, columnFrame(1));
    buildColumn(m_days, columnFrame(2));
    buildCaptionsAndButtons();
    // Comes last because it moves all the columns and reads their labels.
    setDate(fnd::now(), false);
}

// Creates one column's scroll view, its two marker lines, its rows and its tap handler. The lines
// are added to the picker and not to the scroll view, so they stay still while the rows move.
void ColumnDatePicker::buildColumn(Column& column, ui::Rect frame) {
    column.scroll = ui::ScrollView::make(frame);
    column.scroll->setTag(column.tag);
    column.scroll->setDelegate(std::shared_ptr<ui::ScrollViewDelegate>(sharedView(), this));
    column.scroll->setBackgroundColor(m_style.backgroundColorScrollView);
    column.scroll->setShowsVerticalScrollIndicator(false);
    column.scroll->setShowsHorizontalScrollIndicator(false);
    addSubview(column.scroll);
    // Three whole rows fit in the column. A height of 97 gives rows of 32, and the lines at 82.5
    // and 114.5 enclose the middle row. The columns share this field, which holds because
    // columnFrame gives them the same height.
    m_rowHeight = std::trunc(frame.size.height / 3);
    const double half = std::trunc(m_rowHeight / 2);
    const double middle = frame.origin.y + frame.size.height / 2;
    column.lineTop = ui::View::make({ frame.origin.x, middle - half, frame.size.width, kLineHeight });
    column.lineBottom = ui::View::make({ frame.origin.x, middle + half, frame.size.width, kLineHeight });
    for (auto* line : { &column.lineTop, &column.lineBottom }) {
        (*line)->setBackgroundColor(m_style.backgroundColorLines);
        addSubview(*line);
    }
    buildRows(column);
    // The handler holds the picker weakly, so the gesture does not keep it alive, and it finds the
    // column by tag only once the lock has succeeded.
    std::weak_ptr<ColumnDatePicker> weak = std::static_pointer_cast<ColumnDatePicker>(sharedView());
    auto tap = ui::TapGestureRecognizer::make([weak, tag = column.tag](ui::GestureRecognizer& recognizer) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        Column& target = tag == kTagYears ? self->m_years : tag == kTagMonths ? self->m_months : self->m_days;
        // The point is taken in the picker's coordinates because the marker lines it is compared
        // with are placed there.
        self->singleTapGestureCaptured(target, recognizer.locationIn(self.get()));
    });
    tap->setNumberOfTapsRequired(1);
    tap->setNumberOfTouchesRequired(1);
    column.scroll->addGestureRecognizer(tap);
}

// Lays out n + 4 rows: the last two values, the whole list, then the first two again. Twelve
// months give 11, 12, 01 to 12, 01, 02, so neighbours are visible at both ends. Value i (from 0)
// therefore sits at row i + 2.
void ColumnDatePicker::buildRows(Column& column) {
    for (auto& label : column.labels) {
        label->removeFromSuperview();
    }
    column.labels.clear();
    const double h = m_rowHeight;
    const ui::Size size = column.scroll->frame().size;
    // Pushes row 0 down to the middle of the view, so a content offset of h times p centres row p.
    const double offset = (size.height - h) / 2;
    const size_t n = column.values.size();
    if (n == 0) {
        column.scroll->setContentSize({ size.width, 2 * offset });
        return;
    }
    for (size_t p = 0; p < n + 4; ++p) {
        auto label = ui::Label::make({ 0, offset + h * static_cast<double>(p), size.width, h });
        label->setText(column.values[valueIndex(static_cast<int64_t>(p), n)]);
        label->setTextAlignment(ui::TextAlignment::Center);
        label->setFont(m_style.fontLabel);
        label->setTextColor(m_style.fontColorLabel);
        label->setBackgroundColor(ui::Color::clear());
        column.scroll->addSubview(label);
        column.labels.push_back(label);
    }
    column.scroll->setContentSize({ size.width, static_cast<double>(n + 4) * h });
}

// Keeps captions and buttons in m_chrome so that the next rebuild can remove them; the column
// views are removed by setupControl.
void ColumnDatePicker::buildCaptionsAndButtons() {
    for (auto& view : m_chrome) {
        view->removeFromSuperview();
    }
    m_chrome.clear();
    const char* captions[3] = { "年", "月", "日" };
    for (int i = 0; i < 3; ++i) {
        ui::Rect column = columnFrame(i);
        auto caption = ui::Label::make({ column.origin.x, kCaptionY, column.size.width, kCaptionHeight });
        caption->setText(captions[i]);
        caption->setTextAlignment(ui::TextAlignment::Center);
        caption->setFont(ui::Font::systemFont(14.5));
        addSubview(caption);
        m_chrome.push_back(caption);
    }
    const double width = frame().size.width;
    const double y = columnFrame(0).maxY();
    std::weak_ptr<ColumnDatePicker> weak = std::static_pointer_cast<ColumnDatePicker>(sharedView());
    // Each button fills half the width and calls its action through a weak reference. The actions
    // wired here only tell the delegate; dismiss is called by actionButtonValid and
    // actionButtonCancel.
    auto makeButton = [&](const char* title, double x, void (ColumnDatePicker::*action)()) {
        auto button = ui::Button::make(ui::ButtonType::Custom, { x, y, width / 2, kButtonHeight });
        button->setTitle(std::string(title), ui::kControlStateNormal);
        button->setTitleColor(colorFromHexString("#333333"), ui::kControlStateNormal);
        button->titleLabel().setFont(ui::Font::systemFont(14.5));
        button->addTarget(weak, ui::kControlEventTouchUpInside, [weak, action](ui::Control&) {
            if (auto self = weak.lock()) {
                ((*self).*action)();
            }
        });
        addSubview(button);
        m_chrome.push_back(button);
        return button;
    };
    m_buttonCancel = makeButton("取消", 0, &ColumnDatePicker::buttonCancelDidClicked);
    m_buttonValid = makeButton("确定", width / 2, &ColumnDatePicker::buttonOkDidClicked);
}

// ---------------------------------------------------------------------------------------
// Value lists

int ColumnDatePicker::minimumYear() const {
    return m_minimumDate ? yearOfDate(*m_minimumDate) : 1900;
}

// Without a maximum date the list ends at the current year.
int ColumnDatePicker::maximumYear() const {
    return yearOfDate(m_maximumDate.value_or(fnd::now()));
}

int ColumnDatePicker::yearOfDate(double date) const {
    return m_calendar.components(date).year;
}

// Both limits are included. A maximum year below the minimum gives an empty list, and the column
// is then built without rows.
std::vector<std::string> ColumnDatePicker::getYears() const {
    std::vector<std::string> years;
    for (int year = minimumYear(); year <= maximumYear(); ++year) {
        years.push_back(std::to_string(year));
    }
    return years;
}

std::vector<std::string> ColumnDatePicker::getNumMonths() const {
    std::vector<std::string> months;
    for (int month = 1; month <= 12; ++month) {
        months.push_back(twoDigits(month));
    }
    return months;
}

// Without a date it uses the current month. Row d + 1 holds day d, whatever the month's length.
std::vector<std::string> ColumnDatePicker::getDaysInMonth(std::optional<double> date) const {
    fnd::DateComponents parts = m_calendar.components(date.value_or(fnd::now()));
    std::vector<std::string> days;
    for (int day = 1; day <= fnd::Calendar::daysInMonth(parts.year, parts.month); ++day) {
        days.push_back(twoDigits(day));
    }
    return days;
}

std::vector<std::string> ColumnDatePicker::getMonths() const {
    fnd::DateFormatter formatter("MMMM", m_calendar.timeZone());
    std::vector<std::string> names;
    for (int month = 1; month <= 12; ++month) {
        // Noon on the first lies well inside each month, and the formatter uses the calendar's own
        // time zone, so the name matches the month.
        names.push_back(formatter.string(m_calendar.date({ 2000, month, 1, 12, 0, 0, 0, 1 })));
    }
    return names;
}

namespace {
// Counts from zero: 24 gives "00" to "23".
std::vector<std::string> counting(int count) {
    std::vector<std::string> values;
    for (int i = 0; i < count; ++i) {
        values.push_back(i < 10 ? "0" + std::to_string(i) : std::to_string(i));
    }
    return values;
}
} // namespace

std::vector<std::string> ColumnDatePicker::getHours() const {
    return counting(24);
}
std::vector<std::string> ColumnDatePicker::getMinutes() const {
    return counting(60);
}
std::vector<std::string> ColumnDatePicker::getSeconds() const {
    return counting(60);
}

// A time zone set on the picker takes precedence over the device calendar, but setupControl clears
// it again.
fnd::Calendar ColumnDatePicker::dateCalendar() const {
    return m_timeZone ? fnd::Calendar(*m_timeZone) : m_calendar;
}

// Steps by a fixed 86400 seconds from midnight on 1 January of the minimum year and stops before
// the present moment; m_maximumDate plays no part.
std::vector<double> ColumnDatePicker::getDates() const {
    std::vector<double> dates;
    const double end = fnd::now();
    for (double date = dateCalendar().date({ minimumYear(), 1, 1, 0, 0, 0, 0, 1 }); date < end; date += 86400) {
        dates.push_back(date);
    }
    return dates;
}

// The mode decides which arguments count. ModeTime ignores day, month and year and uses today's;
// ModeDateAndTime drops the seconds; other modes give midnight of the day.
double ColumnDatePicker::convertToDateDay(int day, int month, int year, int hours, int minutes, int seconds) const {
    if (m_datePickerMode == ModeTime) {
        fnd::DateComponents today = m_calendar.components(fnd::now());
        return dateCalendar().date({ today.year, today.month, today.day, hours, minutes, seconds, 0, 1 });
    }
    if (m_datePickerMode == ModeDateAndTime) {
        return dateCalendar().date({ year, month, day, hours, minutes, 0, 0, 1 });
    }
    return dateCalendar().date({ year, month, day, 0, 0, 0, 0, 1 });
}

// ---------------------------------------------------------------------------------------
// Positions and selection

int32_t ColumnDatePicker::getIndexForScrollViewPosition(const ui::ScrollView& scrollView) const {
    // With a height of 97 and rows of 32 this is 32.5. A content offset of 96 gives 128.5 / 32,
    // about 4.02, which rounds to 4 and yields row 3. Pulling the content far past the top gives a
    // negative row, so callers that index labels check the range.
    const double offset = (scrollView.frame().size.height - m_rowHeight) / 2;
    float quotient = static_cast<float>((scrollView.contentOffset().y + offset) / m_rowHeight);
    return static_cast<int32_t>(std::round(quotient)) - 1;
}

ColumnDatePicker::Column* ColumnDatePicker::columnFor(const ui::ScrollView& scrollView) {
    for (Column* column : { &m_years, &m_months, &m_days }) {
        if (column->scroll.get() == &scrollView) {
            return column;
        }
    }
    return nullptr;
}

// getDate reads the labels at the moment of the call, so the delegate can hear a mixed date while
// setDate is still moving one column after another.
void ColumnDatePicker::tellDateDidChange() {
    if (auto delegate = m_delegate.lock()) {
        delegate->flatDatePicker_dateDidChange(*this, getDate());
    }
}

// Centres the given row and reports the date, even if it is unchanged. Changing the offset also
// brings scrollViewDidScroll into play, which stores the value and may move the column again.
void ColumnDatePicker::setScrollView(Column& column, int32_t position, bool animated) {
    ui::Point target { 0, m_rowHeight * position };
    if (animated) {
        ui::ViewAnimation::beginAnimations("ScrollViewAnimation");
        ui::ViewAnimation::setAnimationDuration(kAnimationSeconds);
        ui::ViewAnimation::setAnimationCurve(ui::AnimationCurve::EaseInOut);
        column.scroll->setContentOffset(target);
        ui::ViewAnimation::commitAnimations();
    } else {
        column.scroll->setContentOffset(target);
    }
    tellDateDidChange();
}

// Restyles three rows only: the neighbours become plain and row c selected.
void ColumnDatePicker::highlightLabelInArray(Column& column, int32_t c) {
    const int64_t count = static_cast<int64_t>(column.labels.size());
    auto style = [&](int64_t position, bool selected) {
        if (position < 0 || position >= count) {
            return;
        }
        ui::Label& label = *column.labels[static_cast<size_t>(position)];
        label.setTextColor(selected ? m_style.fontColorLabelSelected : m_style.fontColorLabel);
        label.setBackgroundColor(selected ? m_style.backgroundColorSelected : ui::Color::clear());
        label.setFont(selected ? m_style.fontLabelSelected : m_style.fontLabel);
    };
    // Row -1 is let through because its neighbour, row 0, must still lose its highlight; positions
    // outside the labels are skipped by the lambda.
    if (c < -1) {
        return;
    }
    style(c - 1, false);
    style(c + 1, false);
    style(c, true);
}

// Stores the value at row c, wraps the column near its ends and, for year or month, fits the day
// rows to the new month.
void ColumnDatePicker::updateSelectedDateAtIndex(int32_t c, Column& column) {
    const size_t n = column.values.size();
    if (n == 0) {
        return;
    }
    const int value = toInt(column.values[valueIndex(c, n)]);
    if (&column == &m_days) {
        m_selectedDay = value;
    } else if (&column == &m_months) {
        m_selectedMonth = value;
    } else {
        m_selectedYear = value;
    }
    // A jump to the row the column already shows would only report the same date again
    // (and, for a column of one value, call back here without end).
    if (std::abs(c - 2) >= static_cast<int64_t>(n)) {
        if (c != 1) {
            setScrollView(column, 1, false);
        }
    } else if (c == 0) {
        // Rows 0 and n show the same value, so the jump keeps the selection: with 12 months both
        // show 11. It leaves room to go on scrolling upwards.
        setScrollView(column, static_cast<int32_t>(n), false);
    }
    // The day column is left out because updateNumberOfDays may move it, which leads back here.
    if (&column != &m_days) {
        updateNumberOfDays();
    }
}

// Takes month and year from the centred rows and rebuilds the day column only if the number of
// days differs.
void ColumnDatePicker::updateNumberOfDays() {
    if (m_months.values.empty() || m_years.values.empty()) {
        return;
    }
    const int month = toInt(centredText(m_months));
    const int year = toInt(centredText(m_years));
    // A column with no centred row gives empty text and so month 0; the day rows then stay as they
    // are.
    if (month < 1 || month > 12) {
        return;
    }
    const int count = fnd::Calendar::daysInMonth(year, month);
    if (static_cast<size_t>(count) == m_days.values.size()) {
        return;
    }
    m_days.values.clear();
    for (int day = 1; day <= count; ++day) {
        m_days.values.push_back(twoDigits(day));
    }
    buildRows(m_days);
    // Row count + 1 is the last day. Going from 31 March to April gives count 30, and row 31 shows
    // 30. A smaller day needs no move, since its row number is the same in any month.
    if (m_selectedDay > count) {
        setScrollView(m_days, count + 1, false);
    }
    highlightLabelInArray(m_days, getIndexForScrollViewPosition(*m_days.scroll));
}

void ColumnDatePicker::scrollViewDidScroll(ui::ScrollView& scrollView) {
    Column* column = columnFor(scrollView);
    // A column less than 3 high gives rows of height 0, and the position would be divided by zero.
    if (!column || m_rowHeight <= 0) {
        return;
    }
    int32_t c = getIndexForScrollViewPosition(scrollView);
    updateSelectedDateAtIndex(c, *column);
    // The row is worked out again because the update above may have wrapped the column.
    highlightLabelInArray(*column, getIndexForScrollViewPosition(scrollView));
}

// Snaps a column that has come to rest onto a whole row, with the same end tests as
// updateSelectedDateAtIndex. Since c was read before that call, a column it has just wrapped from
// row 0 is sent to the same row n again.
void ColumnDatePicker::endScrolling(ui::ScrollView& scrollView) {
    Column* column = columnFor(scrollView);
    if (!column || m_rowHeight <= 0) {
        return;
    }
    int32_t c = getIndexForScrollViewPosition(scrollView);
    updateSelectedDateAtIndex(c, *column);
    const int64_t n = static_cast<int64_t>(column->values.size());
    if (std::abs(c - 2) >= n) {
        scrollView.setContentOffset({ 0, m_rowHeight });
    } else if (c == 0) {
        scrollView.setContentOffset({ 0, m_rowHeight * static_cast<double>(n) });
    } else {
        setScrollView(*column, c, true);
    }
    tellDateDidChange();
}

void ColumnDatePicker::scrollViewDidEndDragging(ui::ScrollView& scrollView, bool) {
    endScrolling(scrollView);
}

void ColumnDatePicker::scrollViewDidEndDecelerating(ui::ScrollView& scrollView) {
    endScrolling(scrollView);
}

// A tap above the top line goes back one row, one below the bottom line goes forward one, and one
// between them does nothing. At the ends it wraps: for months, a tap above row 2 (01) goes to row
// 13 (12), and a tap below row 13 returns to row 2. The year column goes to row 1 instead, which
// also shows the last value.
void ColumnDatePicker::singleTapGestureCaptured(Column& column, ui::Point location) {
    const int32_t c = getIndexForScrollViewPosition(*column.scroll);
    const int32_t n = static_cast<int32_t>(column.values.size());
    if (location.y < column.lineTop->frame().minY()) {
        if (c == 2) {
            if (&column == &m_years) {
                setScrollView(column, 1, true);
            } else {
                setScrollView(column, n + 1, false);
            }
        } else {
            setScrollView(column, c - 1, !(&column == &m_years && c == n + 1));
        }
    } else if (location.y > column.lineBottom->frame().maxY()) {
        if (c == n + 1) {
            setScrollView(column, 2, false);
        } else {
            setScrollView(column, c + 1, true);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Dates

void ColumnDatePicker::setDate(std::optional<double> date, bool animated) {
    if (!date) {
        return;
    }
    fnd::DateComponents parts = m_calendar.components(*date);
    m_selectedYear = parts.year;
    m_selectedMonth = parts.month;
    m_selectedDay = parts.day;
    if (m_datePickerMode == ModeMonthYear || m_datePickerMode == ModeDate) {
        // Year and month first: they decide the day rows, and a day column moved before
        // them would be cut to the shown month's length (29 February of a leap year set
        // while a common year shows would land on the 28th).
        setScrollView(m_years, parts.year - minimumYear() + 2, animated);
        setScrollView(m_months, parts.month + 1, animated);
        if (m_datePickerMode != ModeMonthYear) {
            // Set again because moving the year and month can shorten the day column and overwrite
            // the field through the scroll callbacks.
            m_selectedDay = parts.day;
            setScrollView(m_days, parts.day + 1, animated);
        }
    }
    tellDateDidChange();
}

// Returns the middle row's text and, as a side effect, highlights that row, so merely reading the
// date restyles labels. Before the scroll view exists, or with no row in the middle, the result is
// empty.
std::string ColumnDatePicker::centredText(Column& column) {
    if (!column.scroll) {
        return {};
    }
    const int32_t c = getIndexForScrollViewPosition(*column.scroll);
    if (c < 0 || static_cast<size_t>(c) >= column.labels.size()) {
        return {};
    }
    highlightLabelInArray(column, c);
    return column.labels[static_cast<size_t>(c)]->text();
}

// Gives midnight of the date in the three centred rows, in any mode.
double ColumnDatePicker::getDate() {
    const int year = toInt(centredText(m_years));
    const int month = toInt(centredText(m_months));
    const int day = toInt(centredText(m_days));
    return dateCalendar().date({ year, month, day, 0, 0, 0, 0, 1 });
}

void ColumnDatePicker::setDatePickerMode(int64_t mode) {
    m_datePickerMode = mode;
    setupControl();
}

void ColumnDatePicker::setMinimumDate(std::optional<double> date) {
    m_minimumDate = date;
    setupControl();
}

void ColumnDatePicker::setMaximumDate(std::optional<double> date) {
    m_maximumDate = date;
    setupControl();
}

// ---------------------------------------------------------------------------------------
// Showing and the buttons

void ColumnDatePicker::show() {
    if (m_parentView.expired()) {
        return;
    }
    setHidden(false);
    m_isOpen = true;
    // Relies on the numeric order of the mode values; the day column is passed over in
    // ModeMonthYear.
    if (m_datePickerMode >= ModeMonthYear && m_datePickerMode <= ModeDateAndTime) {
        if (m_datePickerMode != ModeMonthYear) {
            highlightLabelInArray(m_days, getIndexForScrollViewPosition(*m_days.scroll));
        }
        highlightLabelInArray(m_months, getIndexForScrollViewPosition(*m_months.scroll));
        highlightLabelInArray(m_years, getIndexForScrollViewPosition(*m_years.scroll));
    }
}

void ColumnDatePicker::dismiss() {
    auto parent = m_parentView.lock();
    if (!parent) {
        return;
    }
    std::weak_ptr<ColumnDatePicker> weak = std::static_pointer_cast<ColumnDatePicker>(sharedView());
    ui::ViewAnimation::beginAnimations("ColumnDatePickerShow");
    ui::ViewAnimation::setAnimationDuration(kAnimationSeconds);
    ui::ViewAnimation::setAnimationCurve(ui::AnimationCurve::EaseInOut);
    // m_isOpen stays true until the animation has stopped. The weak capture keeps the callback
    // from prolonging the picker's life.
    ui::ViewAnimation::setAnimationDidStop([weak](const std::string&, const std::any&, bool) {
        if (auto self = weak.lock()) {
            self->m_isOpen = false;
        }
    });
    ui::Rect moved = frame();
    // The parent's height as y puts the picker just below the parent's bottom edge. The frame is
    // set between begin and commit so that the move is animated.
    moved.origin.y = parent->frame().size.height;
    setFrame(moved);
    ui::ViewAnimation::commitAnimations();
}

void ColumnDatePicker::buttonOkDidClicked() {
    auto delegate = m_delegate.lock();
    if (!delegate) {
        return;
    }
    // Joins the labels as they are shown, for example "2024-03-09"; a column without a centred row
    // leaves its part empty.
    const std::string text = centredText(m_years) + "-" + centredText(m_months) + "-" + centredText(m_days);
    delegate->flatDatePicker_didValid_date(*this, nullptr, text);
}

void ColumnDatePicker::buttonCancelDidClicked() {
    if (auto delegate = m_delegate.lock()) {
        delegate->flatDatePicker_didCancel(*this, nullptr);
    }
}

// Starts the slide before telling the delegate, so m_isOpen can still be true during the
// delegate's call. Without a parent view dismiss does nothing, but the delegate is told all the
// same.
void ColumnDatePicker::actionButtonValid() {
    dismiss();
    buttonOkDidClicked();
}

void ColumnDatePicker::actionButtonCancel() {
    dismiss();
    buttonCancelDidClicked();
}
