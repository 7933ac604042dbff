#pragma once

#include <memory>

#include "platform/ui/Geometry.h"

namespace ui {
class Label;
class ScrollView;
class View;
} // namespace ui

// One part of a view's frame, or of a scroll view's inset, offset or content size; each
// setter leaves the other parts as they were.
double rf_x(const ui::View& view);
void setRf_x(ui::View& view, double x);
double rf_y(const ui::View& view);
void setRf_y(ui::View& view, double y);
double rf_w(const ui::View& view);
void setRf_w(ui::View& view, double width);
double rf_h(const ui::View& view);
void setRf_h(ui::View& view, double height);
ui::Size rf_size(const ui::View& view);
void setRf_size(ui::View& view, ui::Size size);
ui::Point rf_origin(const ui::View& view);
void setRf_origin(ui::View& view, ui::Point origin);

double rf_insetT(const ui::ScrollView& scrollView);
void setRf_insetT(ui::ScrollView& scrollView, double top);
double rf_insetL(const ui::ScrollView& scrollView);
void setRf_insetL(ui::ScrollView& scrollView, double left);
double rf_insetB(const ui::ScrollView& scrollView);
void setRf_insetB(ui::ScrollView& scrollView, double bottom);
double rf_insetR(const ui::ScrollView& scrollView);
void setRf_insetR(ui::ScrollView& scrollView, double right);
double rf_offsetX(const ui::ScrollView& scrollView);
void setRf_offsetX(ui::ScrollView& scrollView, double x);
double rf_offsetY(const ui::ScrollView& scrollView);
void setRf_offsetY(ui::ScrollView& scrollView, double y);
double rf_contentW(const ui::ScrollView& scrollView);
void setRf_contentW(ui::ScrollView& scrollView, double width);
double rf_contentH(const ui::ScrollView& scrollView);
void setRf_contentH(ui::ScrollView& scrollView, double height);

// A label of the refresh family's look: bold 14-point system font, dark grey, centred,
// flexible width, clear background. Every title and time label comes from here.
std::shared_ptr<ui::Label> rf_label();

// Whether layout constraints place the view (then the family leaves it where they put it).
bool rf_hasConstraints(const ui::View& view);
