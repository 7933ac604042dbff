/*
 * Reads and writes single parts of a view's geometry. A setter copies the current rectangle,
 * inset, offset or size, replaces one part and hands the whole value back to the view's own
 * setter, so the view sees an ordinary change. The getters ask the view each time and nothing is
 * cached here. Two parts changed by two calls are two separate changes, with a moment in between
 * where only the first has been made.
 */
#include "ui/refresh/RfExtensions.h"

#include "platform/ui/Label.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/ScrollView.h"

namespace {

// The change edits a local copy, which reaches the view only through setFrame(). With a frame of
// (0, 10, 320, 44), setRf_y(view, 500) stores (0, 500, 320, 44).
template <class Change>
void changeFrame(ui::View& view, Change change) {
    ui::Rect frame = view.frame();
    change(frame);
    view.setFrame(frame);
}

// Same scheme for the inset. Values are absolute, so a caller that wants to add to an edge reads
// it first, as the automatic footer does with its own height.
template <class Change>
void changeInset(ui::ScrollView& scrollView, Change change) {
    ui::EdgeInsets inset = scrollView.contentInset();
    change(inset);
    scrollView.setContentInset(inset);
}

} // namespace

double rf_x(const ui::View& view) {
    return view.frame().x();
}

void setRf_x(ui::View& view, double x) {
    changeFrame(view, [&](ui::Rect& f) { f.origin.x = x; });
}

double rf_y(const ui::View& view) {
    return view.frame().y();
}

void setRf_y(ui::View& view, double y) {
    changeFrame(view, [&](ui::Rect& f) { f.origin.y = y; });
}

double rf_w(const ui::View& view) {
    return view.frame().width();
}

void setRf_w(ui::View& view, double width) {
    changeFrame(view, [&](ui::Rect& f) { f.size.width = width; });
}

double rf_h(const ui::View& view) {
    return view.frame().height();
}

// The origin stays, so the view grows or shrinks at its bottom edge.
void setRf_h(ui::View& view, double height) {
    changeFrame(view, [&](ui::Rect& f) { f.size.height = height; });
}

ui::Size rf_size(const ui::View& view) {
    return view.frame().size;
}

void setRf_size(ui::View& view, ui::Size size) {
    changeFrame(view, [&](ui::Rect& f) { f.size = size; });
}

ui::Point rf_origin(const ui::View& view) {
    return view.frame().origin;
}

void setRf_origin(ui::View& view, ui::Point origin) {
    changeFrame(view, [&](ui::Rect& f) { f.origin = origin; });
}

// The inset in force now, including whatever a header or footer has added to it.
double rf_insetT(const ui::ScrollView& scrollView) {
    return scrollView.contentInset().top;
}

void setRf_insetT(ui::ScrollView& scrollView, double top) {
    changeInset(scrollView, [&](ui::EdgeInsets& i) { i.top = top; });
}

double rf_insetL(const ui::ScrollView& scrollView) {
    return scrollView.contentInset().left;
}

void setRf_insetL(ui::ScrollView& scrollView, double left) {
    changeInset(scrollView, [&](ui::EdgeInsets& i) { i.left = left; });
}

double rf_insetB(const ui::ScrollView& scrollView) {
    return scrollView.contentInset().bottom;
}

void setRf_insetB(ui::ScrollView& scrollView, double bottom) {
    changeInset(scrollView, [&](ui::EdgeInsets& i) { i.bottom = bottom; });
}

double rf_insetR(const ui::ScrollView& scrollView) {
    return scrollView.contentInset().right;
}

void setRf_insetR(ui::ScrollView& scrollView, double right) {
    changeInset(scrollView, [&](ui::EdgeInsets& i) { i.right = right; });
}

double rf_offsetX(const ui::ScrollView& scrollView) {
    return scrollView.contentOffset().x;
}

void setRf_offsetX(ui::ScrollView& scrollView, double x) {
    scrollView.setContentOffset({ x, scrollView.contentOffset().y });
}

double rf_offsetY(const ui::ScrollView& scrollView) {
    return scrollView.contentOffset().y;
}

// The value is not compared with the old one: storing the same offset still calls
// setContentOffset(), which the back footer relies on when it sets the offset to itself.
void setRf_offsetY(ui::ScrollView& scrollView, double y) {
    scrollView.setContentOffset({ scrollView.contentOffset().x, y });
}

double rf_contentW(const ui::ScrollView& scrollView) {
    return scrollView.contentSize().width;
}

void setRf_contentW(ui::ScrollView& scrollView, double width) {
    scrollView.setContentSize({ width, scrollView.contentSize().height });
}

double rf_contentH(const ui::ScrollView& scrollView) {
    return scrollView.contentSize().height;
}

void setRf_contentH(ui::ScrollView& scrollView, double height) {
    scrollView.setContentSize({ scrollView.contentSize().width, height });
}

// Makes a new label on each call; text and frame are left to the caller.
std::shared_ptr<ui::Label> rf_label() {
    auto label = ui::Label::make();
    label->setFont(ui::Font::boldSystemFont(14));
    label->setTextColor(ui::Color::rgb255(90, 90, 90));
    label->setTextAlignment(ui::TextAlignment::Center);
    label->setAutoresizingMask(ui::kAutoresizingFlexibleWidth);
    label->setBackgroundColor(ui::Color::clear());
    return label;
}

// Either sign is enough: a view that has given up autoresizing counts even before it has a
// constraint.
bool rf_hasConstraints(const ui::View& view) {
    return !view.translatesAutoresizingMaskIntoConstraints() || !ui::constraints(view).empty();
}
