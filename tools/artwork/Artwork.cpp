// Draws the application's pictures into the resources directory: every picture of the
// table below, at each scale it lists, as "<name>@<scale>x.png" (or "<name>.png" at
// scale 1). Shapes are drawn with Cairo in points and text with Pango in the project's
// own font set (resources/fonts/fonts.conf), so a picture comes out the same on every
// machine with the packages of scripts/install-deps.sh.
//
//     fw_artwork RESOURCES_DIR [NAME...]    draws every picture, or only those named
//
// To add a picture: write a draw function over a Canvas (points, origin top left) and add
// one row to kPictures with its name, size in points and scales.

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Rgb {
    double r, g, b, a { 1 };
};

Rgb hex(unsigned value, double alpha = 1) {
    return { ((value >> 16) & 0xff) / 255.0, ((value >> 8) & 0xff) / 255.0, (value & 0xff) / 255.0, alpha };
}

// The application's name as its own screens give it ("关于沐栖", "流量沐栖用户协议").
const char* const kAppName = "流量沐栖";

// The application's colours.
const Rgb kOrange = hex(0xff673f);
const Rgb kDark = hex(0x323232);
const Rgb kGrey = hex(0x666666);
const Rgb kTabSelected = hex(0x007aff); // the tab bar's default tint, which its titles use
const Rgb kTabNormal = hex(0x919191);   // the grey of unselected tab titles
const Rgb kWhite = hex(0xffffff);

PangoFontMap* s_fontMap = nullptr;

// A Cairo context in points.
class Canvas {
public:
    Canvas(cairo_t* cr, double width, double height) : m_cr(cr), m_width(width), m_height(height) {}

    double width() const { return m_width; }
    double height() const { return m_height; }
    cairo_t* cr() const { return m_cr; }

    void colour(const Rgb& c) { cairo_set_source_rgba(m_cr, c.r, c.g, c.b, c.a); }

    void fillRect(double x, double y, double w, double h, const Rgb& c) {
        colour(c);
        cairo_rectangle(m_cr, x, y, w, h);
        cairo_fill(m_cr);
    }

    void roundRectPath(double x, double y, double w, double h, double radius) {
        cairo_new_sub_path(m_cr);
        cairo_arc(m_cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
        cairo_arc(m_cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
        cairo_arc(m_cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
        cairo_arc(m_cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
        cairo_close_path(m_cr);
    }

    void fillRoundRect(double x, double y, double w, double h, double radius, const Rgb& c) {
        colour(c);
        roundRectPath(x, y, w, h, radius);
        cairo_fill(m_cr);
    }

    void strokeRoundRect(double x, double y, double w, double h, double radius, double line, const Rgb& c) {
        colour(c);
        roundRectPath(x, y, w, h, radius);
        stroke(line);
    }

    void fillCircle(double cx, double cy, double radius, const Rgb& c) {
        colour(c);
        cairo_new_sub_path(m_cr);
        cairo_arc(m_cr, cx, cy, radius, 0, 2 * M_PI);
        cairo_fill(m_cr);
    }

    void strokeCircle(double cx, double cy, double radius, double line, const Rgb& c) {
        colour(c);
        cairo_new_sub_path(m_cr);
        cairo_arc(m_cr, cx, cy, radius, 0, 2 * M_PI);
        stroke(line);
    }

    // An open or closed line through the points.
    void polyline(const std::vector<std::pair<double, double>>& points, double line, const Rgb& c,
                  bool closed = false) {
        colour(c);
        cairo_new_path(m_cr);
        for (size_t i = 0; i < points.size(); ++i) {
            if (i == 0) {
                cairo_move_to(m_cr, points[i].first, points[i].second);
            } else {
                cairo_line_to(m_cr, points[i].first, points[i].second);
            }
        }
        if (closed) {
            cairo_close_path(m_cr);
        }
        stroke(line);
    }

    void arc(double cx, double cy, double radius, double from, double to, double line, const Rgb& c) {
        colour(c);
        cairo_new_path(m_cr);
        cairo_arc(m_cr, cx, cy, radius, from, to);
        stroke(line);
    }

    // One line of text centred on (cx, cy).
    void text(const std::string& text, double cx, double cy, double size, const Rgb& c, bool bold = false) {
        PangoLayout* layout = pango_cairo_create_layout(m_cr);
        PangoFontDescription* font = pango_font_description_from_string("Liberation Sans,Noto Sans CJK SC");
        pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
        pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_text(layout, text.c_str(), -1);
        int w = 0;
        int h = 0;
        pango_layout_get_size(layout, &w, &h);
        colour(c);
        cairo_move_to(m_cr, cx - w / 2.0 / PANGO_SCALE, cy - h / 2.0 / PANGO_SCALE);
        pango_cairo_show_layout(m_cr, layout);
        pango_font_description_free(font);
        g_object_unref(layout);
    }

private:
    void stroke(double line) {
        cairo_set_line_width(m_cr, line);
        cairo_set_line_cap(m_cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(m_cr, CAIRO_LINE_JOIN_ROUND);
        cairo_stroke(m_cr);
    }

    cairo_t* m_cr;
    double m_width;
    double m_height;
};

// --- the exchange, recharge and package screens -------------------------------------------

const Rgb kSky = hex(0x5cbfe1);
const Rgb kLightGrey = hex(0xc8c8c8);

void tipIcon(Canvas& c) {
    c.strokeCircle(9, 9, 7.5, 1.4, kOrange);
    c.text("?", 9, 9, 11, kOrange, true);
}

// The header of the carrier-tabbed pages: sky blue with two soft circles.
void stockHeader(Canvas& c) {
    c.fillRect(0, 0, c.width(), c.height(), kSky);
    c.fillCircle(c.width() * 0.15, c.height() * 0.9, c.height() * 0.6, hex(0xffffff, 0.08));
    c.fillCircle(c.width() * 0.95, c.height() * 0.1, c.height() * 0.5, hex(0xffffff, 0.08));
}

// The remaining and used badges on the header: white rings.
void badge(Canvas& c) {
    double r = c.width() / 2;
    c.fillCircle(r, r, r - 1, hex(0xffffff, 0.15));
    c.strokeCircle(r, r, r - 2, 2, kWhite);
}

// A carrier tab's icon: a ring with the carrier's first character.
void carrierIcon(Canvas& c, const std::string& glyph, const Rgb& ink) {
    double r = c.width() / 2;
    c.strokeCircle(r, r, r - 1, 1.3, ink);
    c.text(glyph, r, r, r * 1.1, ink);
}

void flowIcon(Canvas& c) {
    c.strokeCircle(11, 11, 9, 1.6, kSky);
    c.polyline({ { 11, 5 }, { 11, 17 } }, 1.6, kSky);
    c.polyline({ { 7, 13 }, { 11, 17 }, { 15, 13 } }, 1.6, kSky);
}

void moneyIcon(Canvas& c, double side) {
    double r = side / 2;
    c.fillCircle(r, r, r - 1, kOrange);
    c.text("岚", r, r, r, kWhite, true);
}

void exchangeIcon(Canvas& c) {
    c.fillRoundRect(0, 0, 40, 40, 8, kSky);
    c.polyline({ { 10, 15 }, { 29, 15 } }, 2, kWhite);
    c.polyline({ { 25, 11 }, { 29, 15 }, { 25, 19 } }, 2, kWhite);
    c.polyline({ { 30, 25 }, { 11, 25 } }, 2, kWhite);
    c.polyline({ { 15, 21 }, { 11, 25 }, { 15, 29 } }, 2, kWhite);
}

void solidButton(Canvas& c, const Rgb& colour) {
    c.fillRoundRect(0, 0, c.width(), c.height(), 4, colour);
}

// --- tab icons (25 x 25 points) ---------------------------------------------------------

void homeIcon(Canvas& c, const Rgb& ink) {
    c.polyline({ { 3, 12.5 }, { 12.5, 4 }, { 22, 12.5 } }, 1.8, ink);
    c.polyline({ { 6, 10.5 }, { 6, 21.5 }, { 19, 21.5 }, { 19, 10.5 } }, 1.8, ink);
    c.polyline({ { 10.5, 21.5 }, { 10.5, 15.5 }, { 14.5, 15.5 }, { 14.5, 21.5 } }, 1.6, ink);
}

// Earn data: signal bars rising to an arrow.
void earnIcon(Canvas& c, const Rgb& ink) {
    c.polyline({ { 5, 21 }, { 5, 17 } }, 2.4, ink);
    c.polyline({ { 10, 21 }, { 10, 14 } }, 2.4, ink);
    c.polyline({ { 15, 21 }, { 15, 10.5 } }, 2.4, ink);
    c.polyline({ { 20, 21 }, { 20, 7.5 } }, 2.4, ink);
    c.polyline({ { 4, 11 }, { 13, 4.5 } }, 1.6, ink);
    c.polyline({ { 9.5, 4 }, { 13, 4.5 }, { 12.2, 8 } }, 1.6, ink);
}

// Coin shop: a coin with the currency's mark.
void coinIcon(Canvas& c, const Rgb& ink) {
    c.strokeCircle(12.5, 12.5, 9.2, 1.8, ink);
    c.polyline({ { 9, 7.5 }, { 12.5, 11.5 }, { 16, 7.5 } }, 1.6, ink);
    c.polyline({ { 12.5, 11.5 }, { 12.5, 18 } }, 1.6, ink);
    c.polyline({ { 9.3, 12.5 }, { 15.7, 12.5 } }, 1.4, ink);
    c.polyline({ { 9.3, 15.2 }, { 15.7, 15.2 } }, 1.4, ink);
}

void meIcon(Canvas& c, const Rgb& ink) {
    c.strokeCircle(12.5, 8.5, 4.5, 1.8, ink);
    c.arc(12.5, 23, 8.5, M_PI * 1.08, M_PI * 1.92, 1.8, ink);
}

// --- navigation and buttons -------------------------------------------------------------

// The back button's picture: a chevron and "返回", drawn to fill a 49.2 x 16.8 button.
void backButton(Canvas& c) {
    c.polyline({ { 8, 2.5 }, { 2.5, 8.5 }, { 8, 14.5 } }, 1.8, kDark);
    c.text("返回", 28, 8.5, 14, kDark);
}

// The combo box's arrow, 8 x 14 points: a chevron pointing down.
void comboArrow(Canvas& c, const Rgb& colour) {
    c.polyline({ { 1, 5 }, { 4, 9 }, { 7, 5 } }, 1.5, colour);
}

void advertSkipButton(Canvas& c) {
    c.fillCircle(25, 25, 24, hex(0x000000, 0.4));
    c.strokeCircle(25, 25, 23.5, 1, hex(0xffffff, 0.7));
}

// --- guide pages and the launch picture --------------------------------------------------

// A big round badge with a glyph, a title and a line of text, in the upper two thirds of
// the page: the start button and the page dots sit below.
void guidePage(Canvas& c, const Rgb& background, const Rgb& accent, const std::string& title,
               const std::string& subtitle, const std::function<void(Canvas&, double, double, double)>& glyph) {
    const double W = c.width();
    const double H = c.height();
    c.fillRect(0, 0, W, H, background);
    c.fillCircle(W * 0.12, H * 0.08, W * 0.22, hex(0xffffff, 0.45));
    c.fillCircle(W * 0.92, H * 0.55, W * 0.16, hex(0xffffff, 0.45));
    const double cx = W / 2;
    const double cy = H * 0.34;
    const double r = W * 0.22;
    c.fillCircle(cx, cy, r, accent);
    glyph(c, cx, cy, r);
    c.text(title, cx, H * 0.58, 30, kDark, true);
    c.text(subtitle, cx, H * 0.58 + 42, 16, kGrey);
}

void phoneGlyph(Canvas& c, double cx, double cy, double r) {
    c.strokeRoundRect(cx - r * 0.32, cy - r * 0.52, r * 0.64, r * 1.04, r * 0.1, r * 0.07, kWhite);
    c.fillCircle(cx, cy + r * 0.4, r * 0.05, kWhite);
    for (int i = 1; i <= 3; ++i) {
        c.arc(cx + r * 0.34, cy - r * 0.54, r * 0.11 * i, -M_PI * 0.5, 0, r * 0.06, kWhite);
    }
}

void giftGlyph(Canvas& c, double cx, double cy, double r) {
    const double line = r * 0.07;
    c.strokeRoundRect(cx - r * 0.5, cy - r * 0.12, r, r * 0.62, r * 0.05, line, kWhite);
    c.strokeRoundRect(cx - r * 0.58, cy - r * 0.36, r * 1.16, r * 0.24, r * 0.05, line, kWhite);
    c.polyline({ { cx, cy - r * 0.36 }, { cx, cy + r * 0.5 } }, line, kWhite);
    c.arc(cx - r * 0.16, cy - r * 0.46, r * 0.16, M_PI * 0.1, M_PI * 1.9, line, kWhite);
    c.arc(cx + r * 0.16, cy - r * 0.46, r * 0.16, -M_PI * 0.9, M_PI * 0.9, line, kWhite);
}

void coinGlyph(Canvas& c, double cx, double cy, double r) {
    c.strokeCircle(cx, cy, r * 0.55, r * 0.07, kWhite);
    c.text("岚", cx, cy, r * 0.6, kWhite, true);
}

void guide1(Canvas& c) {
    guidePage(c, hex(0xfff1ea), kOrange, kAppName, "流量随身存，随时充到手机", phoneGlyph);
}

void guide2(Canvas& c) {
    guidePage(c, hex(0xeaf3ff), hex(0x3a8ee6), "转赠与兑换", "把流量送给朋友，或兑成岚币", giftGlyph);
}

void guide3(Canvas& c) {
    guidePage(c, hex(0xfff6e0), hex(0xf5a623), "天天赚流量", "签到和活动，岚币换流量", coinGlyph);
}

void launchPicture(Canvas& c) {
    const double W = c.width();
    const double H = c.height();
    c.fillRect(0, 0, W, H, kWhite);
    c.fillRoundRect(W / 2 - 44, H * 0.36 - 44, 88, 88, 20, kOrange);
    c.text("流", W / 2, H * 0.36, 52, kWhite, true);
    c.text(kAppName, W / 2, H * 0.36 + 80, 24, kDark, true);
    c.text("流量随身存", W / 2, H - 48, 14, kGrey);
}

// --- the account screens ------------------------------------------------------------------

const Rgb kIconGrey = hex(0x9a9a9a);
const Rgb kPale = hex(0xf5f5fa);

// Text wrapped to a width, from its top left corner; returns its height.
double paragraph(Canvas& c, const std::string& text, double x, double y, double width, double size, const Rgb& ink,
                 bool bold = false, double spacing = 0) {
    PangoLayout* layout = pango_cairo_create_layout(c.cr());
    PangoFontDescription* font = pango_font_description_from_string("Liberation Sans,Noto Sans CJK SC");
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout, font);
    pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_spacing(layout, static_cast<int>(spacing * PANGO_SCALE));
    pango_layout_set_text(layout, text.c_str(), -1);
    int w = 0;
    int h = 0;
    pango_layout_get_size(layout, &w, &h);
    c.colour(ink);
    cairo_move_to(c.cr(), x, y);
    pango_cairo_show_layout(c.cr(), layout);
    pango_font_description_free(font);
    g_object_unref(layout);
    return h / static_cast<double>(PANGO_SCALE);
}

// The login screen's background: a warm wash at the top fading into the page colour, with
// two soft rings behind the logo. The white form panel and the dark links sit on the
// pale lower part.
void loginBackground(Canvas& c) {
    const double W = c.width();
    const double H = c.height();
    cairo_pattern_t* wash = cairo_pattern_create_linear(0, 0, 0, H * 0.42);
    cairo_pattern_add_color_stop_rgb(wash, 0, 1.0, 0.86, 0.80);
    cairo_pattern_add_color_stop_rgb(wash, 1, kPale.r, kPale.g, kPale.b);
    cairo_rectangle(c.cr(), 0, 0, W, H);
    cairo_set_source(c.cr(), wash);
    cairo_fill(c.cr());
    cairo_pattern_destroy(wash);
    c.fillCircle(W * 0.08, H * 0.06, W * 0.3, hex(0xffffff, 0.35));
    c.fillCircle(W * 0.96, H * 0.2, W * 0.22, hex(0xffffff, 0.3));
}

// The application's mark: an orange rounded square with "流" (login logo, About page).
void appMark(Canvas& c) {
    const double s = c.width();
    c.fillRoundRect(1, 1, s - 2, s - 2, s * 0.22, kOrange);
    c.fillCircle(s * 0.78, s * 0.22, s * 0.1, hex(0xffffff, 0.25));
    c.text("流", s / 2, s / 2, s * 0.56, kWhite, true);
}

// A padlock; `tick` adds a check mark (confirm password), `dot` a keyhole.
void padlock(Canvas& c, const Rgb& ink, bool tick) {
    const double w = c.width();
    const double h = c.height();
    const double line = w * 0.085;
    c.arc(w / 2, h * 0.4, w * 0.24, M_PI, 2 * M_PI, line, ink);
    c.polyline({ { w * 0.26, h * 0.4 }, { w * 0.26, h * 0.46 } }, line, ink);
    c.polyline({ { w * 0.74, h * 0.4 }, { w * 0.74, h * 0.46 } }, line, ink);
    c.strokeRoundRect(w * 0.14, h * 0.46, w * 0.72, h * 0.48, w * 0.08, line, ink);
    if (tick) {
        c.polyline({ { w * 0.36, h * 0.7 }, { w * 0.47, h * 0.8 }, { w * 0.65, h * 0.6 } }, line, ink);
    } else {
        c.fillCircle(w / 2, h * 0.66, w * 0.065, ink);
        c.polyline({ { w / 2, h * 0.68 }, { w / 2, h * 0.8 } }, line, ink);
    }
}

// The old password: a key.
void keyIcon(Canvas& c, const Rgb& ink) {
    const double w = c.width();
    const double h = c.height();
    const double line = w * 0.085;
    c.strokeCircle(w * 0.32, h * 0.36, w * 0.2, line, ink);
    c.polyline({ { w * 0.46, h * 0.5 }, { w * 0.86, h * 0.9 } }, line, ink);
    c.polyline({ { w * 0.66, h * 0.7 }, { w * 0.56, h * 0.8 } }, line, ink);
    c.polyline({ { w * 0.78, h * 0.82 }, { w * 0.68, h * 0.92 } }, line, ink);
}

// The mobile number: a handset.
void handsetIcon(Canvas& c, const Rgb& ink) {
    const double w = c.width();
    const double h = c.height();
    const double line = w * 0.08;
    c.strokeRoundRect(w * 0.26, h * 0.06, w * 0.48, h * 0.88, w * 0.09, line, ink);
    c.polyline({ { w * 0.42, h * 0.18 }, { w * 0.58, h * 0.18 } }, line, ink);
    c.fillCircle(w / 2, h * 0.8, w * 0.055, ink);
}

// The verification code: a shield with a check mark.
void shieldIcon(Canvas& c, const Rgb& ink) {
    const double w = c.width();
    const double h = c.height();
    const double line = w * 0.085;
    c.polyline({ { w * 0.5, h * 0.06 },
                 { w * 0.86, h * 0.2 },
                 { w * 0.82, h * 0.58 },
                 { w * 0.5, h * 0.94 },
                 { w * 0.18, h * 0.58 },
                 { w * 0.14, h * 0.2 } },
               line, ink, true);
    c.polyline({ { w * 0.34, h * 0.5 }, { w * 0.46, h * 0.62 }, { w * 0.67, h * 0.38 } }, line, ink);
}

// The remember-password box.
void checkBox(Canvas& c, bool ticked) {
    const double s = c.width();
    if (ticked) {
        c.fillRoundRect(1, 1, s - 2, s - 2, 2.5, kOrange);
        c.polyline({ { s * 0.26, s * 0.52 }, { s * 0.44, s * 0.7 }, { s * 0.76, s * 0.32 } }, 1.6, kWhite);
    } else {
        c.fillRoundRect(1, 1, s - 2, s - 2, 2.5, kWhite);
        c.strokeRoundRect(1, 1, s - 2, s - 2, 2.5, 1, hex(0xc8c8c8));
    }
}

// The me tab's menu icons (25 x 25): a coloured disc with a white sign.
void menuDisc(Canvas& c, const Rgb& colour) {
    c.fillCircle(12.5, 12.5, 12, colour);
}

void redEnvelopeIcon(Canvas& c) {
    menuDisc(c, hex(0xf2513c));
    c.fillRoundRect(7.5, 5.5, 10, 14, 1.5, kWhite);
    c.colour(hex(0xf2513c));
    cairo_new_path(c.cr());
    cairo_move_to(c.cr(), 7.5, 9);
    cairo_curve_to(c.cr(), 10, 12, 15, 12, 17.5, 9);
    cairo_line_to(c.cr(), 17.5, 7);
    cairo_line_to(c.cr(), 7.5, 7);
    cairo_close_path(c.cr());
    cairo_fill(c.cr());
    c.fillCircle(12.5, 11, 1.8, hex(0xffc940));
}

void recordsIcon(Canvas& c) {
    menuDisc(c, hex(0x3a9be6));
    c.strokeRoundRect(8, 6, 9, 13, 1.2, 1.4, kWhite);
    for (double y : { 9.5, 12.5, 15.5 }) {
        c.polyline({ { 10.3, y }, { 14.7, y } }, 1.2, kWhite);
    }
}

void questionIcon(Canvas& c) {
    menuDisc(c, hex(0x2fb67c));
    c.text("?", 12.5, 12.5, 16, kWhite, true);
}

void aboutIcon(Canvas& c) {
    menuDisc(c, hex(0xff8a3d));
    c.fillCircle(12.5, 7.8, 1.6, kWhite);
    c.polyline({ { 12.5, 11.2 }, { 12.5, 18 } }, 2.4, kWhite);
}

// The row arrow: a thin grey chevron pointing right.
void rowArrow(Canvas& c) {
    c.polyline({ { 2, 1.5 }, { 7.5, 7 }, { 2, 12.5 } }, 1.6, hex(0xc7c7cc));
}

// The avatar shown until the user has one: a head and shoulders on a soft disc.
void defaultAvatar(Canvas& c, const Rgb& disc, const Rgb& figure) {
    const double s = c.width();
    c.fillCircle(s / 2, s / 2, s / 2, disc);
    cairo_save(c.cr());
    cairo_arc(c.cr(), s / 2, s / 2, s / 2, 0, 2 * M_PI);
    cairo_clip(c.cr());
    c.fillCircle(s / 2, s * 0.4, s * 0.18, figure);
    c.fillCircle(s / 2, s * 1.02, s * 0.36, figure);
    cairo_restore(c.cr());
}

// The popup cards' close button: a dark disc with a white cross.
void closeButton(Canvas& c, bool pressed) {
    const double s = c.width();
    c.fillCircle(s / 2, s / 2, s / 2 - 1, pressed ? hex(0x505050) : hex(0x7a7a7a));
    c.strokeCircle(s / 2, s / 2, s / 2 - 1.5, 1.5, kWhite);
    c.polyline({ { s * 0.36, s * 0.36 }, { s * 0.64, s * 0.64 } }, 1.8, kWhite);
    c.polyline({ { s * 0.64, s * 0.36 }, { s * 0.36, s * 0.64 } }, 1.8, kWhite);
}

// A popup card, stretched from its centre: white, rounded, a hairline edge.
void popupCard(Canvas& c, const Rgb& edge) {
    const double s = c.width();
    c.fillRoundRect(0.5, 0.5, s - 1, c.height() - 1, 8, kWhite);
    c.strokeRoundRect(0.5, 0.5, s - 1, c.height() - 1, 8, 1, edge);
}

void maleSign(Canvas& c) {
    const Rgb ink = hex(0x3a9be6);
    c.strokeCircle(6.5, 9.5, 4.5, 1.5, ink);
    c.polyline({ { 9.8, 6.2 }, { 14, 2 } }, 1.5, ink);
    c.polyline({ { 10, 2 }, { 14, 2 }, { 14, 6 } }, 1.5, ink);
}

void femaleSign(Canvas& c) {
    const Rgb ink = hex(0xf06292);
    c.strokeCircle(8, 6, 4.5, 1.5, ink);
    c.polyline({ { 8, 10.5 }, { 8, 15.5 } }, 1.5, ink);
    c.polyline({ { 5.5, 13 }, { 10.5, 13 } }, 1.5, ink);
}

// The sex picker's radio button.
void radio(Canvas& c, bool chosen) {
    const double s = c.width();
    c.strokeCircle(s / 2, s / 2, s / 2 - 1, 1.2, chosen ? kOrange : hex(0xc8c8c8));
    if (chosen) {
        c.fillCircle(s / 2, s / 2, s / 2 - 4, kOrange);
    }
}

// The pull-down header's arrow, pointing down (it turns up when a release would refresh).
void refreshArrow(Canvas& c) {
    const double w = c.width();
    const double h = c.height();
    const Rgb ink = hex(0x8c8c8c);
    c.polyline({ { w / 2, 2 }, { w / 2, h - 3 } }, 2, ink);
    c.polyline({ { 2, h - 11 }, { w / 2, h - 3 }, { w - 2, h - 11 } }, 2, ink);
}

// The FAQ page: questions and answers in one picture drawn for a width of 320 points.
void questionsPage(Canvas& c) {
    static const std::pair<const char*, const char*> kAnswers[] = {
        { "流量沐栖是什么？",
          "流量沐栖是一个手机流量钱包：您可以把流量存进钱包，需要时再充到自己或朋友的手机上，也可以用岚币兑换流量。" },
        { "怎样注册和登录？",
          "在登录页点「免费注册」，填写手机号码和短信验证码，设置6～16位密码，注册成功后自动登录。" },
        { "忘记密码怎么办？",
          "在登录页点「忘记密码」，用注册的手机号码获取验证码并设置新密码；登录后也可在「个人设置」里修改。" },
        { "什么是岚币？", "岚币是流量沐栖内的虚拟货币，签到、活动和红包都能获得，可以兑换流量，只能在本软件内使用。" },
        { "已存流量怎样使用？", "在首页选择「直充流量」，选好号码和流量包即可充入手机；也可以「转赠流量」送给朋友。" },
        { "充值后多久到账？", "一般几分钟内到账，高峰期可能稍有延迟。每一笔充值的状态可在「我的 - 充值记录」里查看。" },
        { "流量有有效期吗？", "充入手机的流量按运营商的规定使用，有效期和适用范围以运营商为准。" },
        { "还有其他问题？", "请在「关于沐栖」页面拨打客服电话，服务时间为每天08:30～20:00。" },
    };
    const double W = c.width();
    c.fillRect(0, 0, W, c.height(), kWhite);
    const double margin = 16;
    double y = 16;
    int number = 1;
    for (const auto& [question, answer] : kAnswers) {
        c.fillRoundRect(margin, y + 2, 18, 18, 4, kOrange);
        c.text(std::to_string(number++), margin + 9, y + 11, 12, kWhite, true);
        y += paragraph(c, question, margin + 26, y, W - 2 * margin - 26, 15, kDark, true) + 6;
        y += paragraph(c, answer, margin, y, W - 2 * margin, 13, kGrey, false, 4) + 12;
        c.polyline({ { margin, y }, { W - margin, y } }, 0.5, hex(0xe3e3e3));
        y += 14;
    }
}

// --- the data wallet ----------------------------------------------------------------------

// A package card of the recharge and exchange list: white, rounded, a hairline border.
void exchangeCard(Canvas& c) {
    c.fillRoundRect(0.5, 0.5, c.width() - 1, c.height() - 1, 6, kWhite);
    c.strokeRoundRect(0.5, 0.5, c.width() - 1, c.height() - 1, 6, 0.5, hex(0xe3e3e3));
    c.polyline({ { 10, c.height() * 0.58 }, { c.width() - 10, c.height() * 0.58 } }, 0.5, hex(0xeeeeee));
}

// The gift list's card; the chosen one has an orange border and a tick in its corner.
void giftCard(Canvas& c, bool chosen) {
    const Rgb border = chosen ? hex(0xff5100) : hex(0xe3e3e3);
    c.fillRoundRect(0.5, 0.5, c.width() - 1, c.height() - 1, 6, kWhite);
    c.strokeRoundRect(0.75, 0.75, c.width() - 1.5, c.height() - 1.5, 6, chosen ? 1.5 : 0.5, border);
    if (chosen) {
        const double w = c.width();
        c.colour(hex(0xff5100));
        cairo_new_path(c.cr());
        cairo_move_to(c.cr(), w - 26, c.height());
        cairo_line_to(c.cr(), w - 6, c.height());
        cairo_arc_negative(c.cr(), w - 6, c.height() - 6, 6, M_PI / 2, 0);
        cairo_line_to(c.cr(), w, c.height() - 26);
        cairo_close_path(c.cr());
        cairo_fill(c.cr());
        c.polyline({ { w - 13, c.height() - 8 }, { w - 9, c.height() - 4.5 }, { w - 3.5, c.height() - 11 } }, 1.6,
                   kWhite);
    }
}

// An arrow from the package to its price.
void exchangeArrow(Canvas& c) {
    c.polyline({ { 0.8, 3.5 }, { 10, 3.5 } }, 1.2, hex(0xff5100));
    c.polyline({ { 7, 0.8 }, { 10, 3.5 }, { 7, 6.2 } }, 1.2, hex(0xff5100));
}

// The empty list: an empty tray and "暂无数据".
void emptyList(Canvas& c) {
    const double cx = c.width() / 2;
    c.fillRect(0, 0, c.width(), c.height(), hex(0xf5f5f5));
    c.polyline({ { cx - 34, 70 }, { cx - 22, 44 }, { cx + 22, 44 }, { cx + 34, 70 } }, 2, hex(0xc8c8c8));
    c.strokeRoundRect(cx - 34, 70, 68, 40, 4, 2, hex(0xc8c8c8));
    c.polyline({ { cx - 34, 84 }, { cx - 12, 84 }, { cx - 8, 92 }, { cx + 8, 92 }, { cx + 12, 84 }, { cx + 34, 84 } },
               2, hex(0xc8c8c8));
    c.text("暂无数据", cx, 135, 15, hex(0x999999));
}

// A carrier's badge: its colour and the first character of its name.
void carrierBadge(Canvas& c, const Rgb& colour, const std::string& mark) {
    c.fillCircle(9, 9, 8.5, colour);
    c.text(mark, 9, 9, 11, kWhite, true);
}

// The record button: a sheet with lines.
void detailIcon(Canvas& c) {
    c.strokeRoundRect(1.5, 1, 12, 16, 1.5, 1.4, kDark);
    for (double y : { 5.5, 9.0, 12.5 }) {
        c.polyline({ { 4.5, y }, { 10.5, y } }, 1.2, kDark);
    }
}

void phoneIcon(Canvas& c) {
    c.strokeRoundRect(1, 1, 10, 20, 2, 1.3, hex(0x999999));
    c.polyline({ { 4.5, 3.5 }, { 7.5, 3.5 } }, 1, hex(0x999999));
    c.fillCircle(6, 18, 1, hex(0x999999));
}

// The contacts button: a person with a plus.
void friendsIcon(Canvas& c) {
    c.strokeCircle(11, 9, 4.5, 1.6, hex(0xff5100));
    c.arc(11, 24, 8.5, M_PI * 1.1, M_PI * 1.9, 1.6, hex(0xff5100));
    c.polyline({ { 21, 6 }, { 21, 14 } }, 1.6, hex(0xff5100));
    c.polyline({ { 17, 10 }, { 25, 10 } }, 1.6, hex(0xff5100));
}

// The coin shop's tick on the chosen product: an orange corner with a white check.
void productTick(Canvas& c) {
    const double w = c.width();
    const double h = c.height();
    c.colour(hex(0xff5100));
    cairo_new_path(c.cr());
    cairo_move_to(c.cr(), w, 0);
    cairo_line_to(c.cr(), w, h);
    cairo_line_to(c.cr(), 0, h);
    cairo_close_path(c.cr());
    cairo_fill(c.cr());
    c.polyline({ { w - 10, h - 5 }, { w - 7, h - 2.5 }, { w - 2.5, h - 8 } }, 1.4, kWhite);
}

// --- the home tab, the check-in and the records -----------------------------------------

// The message centre's icon: an envelope.
void messageIcon(Canvas& c) {
    c.strokeRoundRect(1.5, 3.5, 15, 11, 1.5, 1.4, kDark);
    c.polyline({ { 2, 4.5 }, { 9, 10 }, { 16, 4.5 } }, 1.4, kDark);
}

// The check-in's bar icon: a calendar page with a tick.
void checkInIcon(Canvas& c) {
    c.strokeRoundRect(2, 4, 18, 16, 2.5, 1.5, kOrange);
    c.polyline({ { 2.5, 9 }, { 19.5, 9 } }, 1.5, kOrange);
    c.polyline({ { 7, 2 }, { 7, 6 } }, 1.5, kOrange);
    c.polyline({ { 15, 2 }, { 15, 6 } }, 1.5, kOrange);
    c.polyline({ { 7.5, 14 }, { 10, 16.5 }, { 14.5, 11.5 } }, 1.5, kOrange);
}

// A banner of the home's carousel: a gradient, two soft discs and its line.
void banner(Canvas& c, unsigned from, unsigned to, const std::string& title, const std::string& line) {
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, c.width(), c.height());
    const Rgb a = hex(from);
    const Rgb b = hex(to);
    cairo_pattern_add_color_stop_rgb(gradient, 0, a.r, a.g, a.b);
    cairo_pattern_add_color_stop_rgb(gradient, 1, b.r, b.g, b.b);
    cairo_set_source(c.cr(), gradient);
    cairo_rectangle(c.cr(), 0, 0, c.width(), c.height());
    cairo_fill(c.cr());
    cairo_pattern_destroy(gradient);
    c.fillCircle(c.width() * 0.85, c.height() * 0.25, c.height() * 0.45, hex(0xffffff, 0.12));
    c.fillCircle(c.width() * 0.1, c.height() * 0.95, c.height() * 0.35, hex(0xffffff, 0.1));
    c.text(title, c.width() / 2, c.height() * 0.4, c.height() * 0.17, kWhite, true);
    c.text(line, c.width() / 2, c.height() * 0.62, c.height() * 0.09, hex(0xffffff, 0.9));
}

// What a banner shows while its picture loads.
void bannerPlaceholder(Canvas& c) {
    c.fillRect(0, 0, c.width(), c.height(), hex(0xeeeeee));
    c.text(kAppName, c.width() / 2, c.height() / 2, c.height() * 0.14, hex(0xc8c8c8), true);
}

// An entry of the home's strip: a coloured disc with its glyph.
void entryIcon(Canvas& c, const Rgb& colour, void (*glyph)(Canvas&, double, double, double)) {
    c.fillCircle(22, 22, 22, colour);
    glyph(c, 22, 22, 22);
}

// An activity picture while it loads: a grey tile with a ring.
void activityPlaceholder(Canvas& c) {
    c.fillRoundRect(0, 0, c.width(), c.height(), 6, hex(0xeeeeee));
    c.arc(c.width() / 2, c.height() / 2, c.width() * 0.18, -M_PI / 2, M_PI, 3, hex(0xc8c8c8));
}

// The stamp over an activity that has run out.
void overdueStamp(Canvas& c) {
    const double cx = c.width() / 2;
    const double cy = c.height() / 2;
    cairo_save(c.cr());
    cairo_translate(c.cr(), cx, cy);
    cairo_rotate(c.cr(), -M_PI / 9);
    cairo_translate(c.cr(), -cx, -cy);
    c.strokeCircle(cx, cy, 34, 2, hex(0xb4b4b4, 0.9));
    c.strokeCircle(cx, cy, 29, 1, hex(0xb4b4b4, 0.9));
    c.text("已过期", cx, cy, 17, hex(0xb4b4b4, 0.9), true);
    cairo_restore(c.cr());
}

// The recommend badge at a running activity's corner: a ribbon with "荐".
void recommendBadge(Canvas& c) {
    c.colour(kOrange);
    cairo_new_path(c.cr());
    cairo_move_to(c.cr(), 0, 0);
    cairo_line_to(c.cr(), 21, 0);
    cairo_line_to(c.cr(), 21, 25);
    cairo_line_to(c.cr(), 10.5, 19);
    cairo_line_to(c.cr(), 0, 25);
    cairo_close_path(c.cr());
    cairo_fill(c.cr());
    c.text("荐", 10.5, 9.5, 12, kWhite, true);
}

void redDot(Canvas& c) {
    c.fillCircle(c.width() / 2, c.height() / 2, c.width() / 2, hex(0xf75555));
}

void hairline(Canvas& c) {
    c.fillRect(0, 0, c.width(), c.height(), hex(0xe3e3e3));
}

// The check-in's head: an orange band with coins and its call.
void checkInBanner(Canvas& c) {
    banner(c, 0xff8a3d, 0xff5a36, "每日签到领岚币", "连续签到7天多得0.5岚币");
    for (int i = 0; i < 3; ++i) {
        double x = c.width() * (0.1 + 0.05 * i);
        c.fillCircle(x, c.height() * 0.35 + i * 6, 11, hex(0xffd24d));
        c.text("岚", x, c.height() * 0.35 + i * 6, 11, hex(0xff8a3d), true);
    }
}

// The calendar's card: a header band (month at the left on light, the count on an orange
// pill at the right), the weekday row, faint lines between the week rows. Drawn square;
// the grid of days lies over it from a quarter of its side down.
void calendarCard(Canvas& c) {
    const double S = c.width();
    c.fillRoundRect(0, 0, S, S, 8, kWhite);
    c.strokeRoundRect(0.5, 0.5, S - 1, S - 1, 8, 1, hex(0xf0d8cc));
    c.colour(hex(0xfff1ea));
    cairo_new_path(c.cr());
    cairo_move_to(c.cr(), 0, 8);
    cairo_arc(c.cr(), 8, 8, 8, M_PI, 3 * M_PI / 2);
    cairo_line_to(c.cr(), S - 8, 0);
    cairo_arc(c.cr(), S - 8, 8, 8, 3 * M_PI / 2, 2 * M_PI);
    cairo_line_to(c.cr(), S, 52);
    cairo_line_to(c.cr(), 0, 52);
    cairo_close_path(c.cr());
    cairo_fill(c.cr());
    c.fillRoundRect(S - 152, 11, 144, 32, 16, kOrange);
    const double gridX = 10;
    const double gridY = (S - 20) / 4 + 8;
    const double pitch = (S - 20) / 7;
    const char* const days[] = { "日", "一", "二", "三", "四", "五", "六" };
    for (int i = 0; i < 7; ++i) {
        c.text(days[i], gridX + pitch * (i + 0.5), gridY - 18, 14, i == 0 || i == 6 ? kOrange : kGrey);
    }
    const double row = 0.75 * (S - 20) / 6;
    for (int i = 0; i <= 6; ++i) {
        c.fillRect(gridX, gridY + row * i - 0.25, S - 20, 0.5, hex(0xf0f0f0));
    }
}

// The mark of a day checked in: a soft orange disc with a tick.
void dayStamp(Canvas& c) {
    const double r = c.width() / 2;
    c.fillCircle(r, r, r - 1, hex(0xff673f, 0.14));
    c.strokeCircle(r, r, r - 1.5, 1.2, hex(0xff673f, 0.7));
    c.polyline({ { r * 1.25, r * 1.45 }, { r * 1.45, r * 1.7 }, { r * 1.85, r * 1.2 } }, 1.4, kOrange);
}

// The reward card: the orange head with a coin, white below for the count, an orange band
// at the foot for the reward (the screen writes both texts over it).
void rewardCard(Canvas& c) {
    const double W = c.width();
    c.fillRoundRect(0, 20, W, 207, 12, kWhite);
    c.colour(kOrange);
    cairo_new_path(c.cr());
    cairo_move_to(c.cr(), 0, 32);
    cairo_arc(c.cr(), 12, 32, 12, M_PI, 3 * M_PI / 2);
    cairo_line_to(c.cr(), W - 12, 20);
    cairo_arc(c.cr(), W - 12, 32, 12, 3 * M_PI / 2, 2 * M_PI);
    cairo_line_to(c.cr(), W, 120);
    cairo_line_to(c.cr(), 0, 120);
    cairo_close_path(c.cr());
    cairo_fill(c.cr());
    c.fillCircle(W / 2, 58, 36, hex(0xffd24d));
    c.strokeCircle(W / 2, 58, 30, 2, hex(0xffb020));
    c.text("岚", W / 2, 58, 30, kOrange, true);
    c.text("签到成功", W / 2, 107, 16, kWhite, true);
    // The reward's pill keeps 12 points of the card below it.
    c.fillRoundRect(58, 182, 141, 33, 16.5, kOrange);
}

// An empty record list: a sheet with lines and what is missing.
void emptyRecords(Canvas& c, const std::string& line) {
    const double cx = c.width() / 2;
    c.fillRect(0, 0, c.width(), c.height(), kWhite);
    c.strokeRoundRect(cx - 26, 24, 52, 66, 5, 2, hex(0xc8c8c8));
    for (double y : { 42.0, 54.0, 66.0 }) {
        c.polyline({ { cx - 14, y }, { cx + 14, y } }, 2, hex(0xdddddd));
    }
    c.fillCircle(cx + 24, 84, 12, hex(0xeeeeee));
    c.polyline({ { cx + 19, 84 }, { cx + 29, 84 } }, 2, hex(0xc8c8c8));
    c.text(line, cx, 122, 15, hex(0x999999));
}

// A statement row's corner mark: a coloured triangle with the record's kind.
void cornerMark(Canvas& c, const Rgb& colour, const std::string& glyph) {
    const double W = c.width();
    c.colour(colour);
    cairo_new_path(c.cr());
    cairo_move_to(c.cr(), 0, 0);
    cairo_line_to(c.cr(), W, 0);
    cairo_line_to(c.cr(), W, W);
    cairo_close_path(c.cr());
    cairo_fill(c.cr());
    cairo_save(c.cr());
    cairo_translate(c.cr(), W * 0.68, W * 0.32);
    cairo_rotate(c.cr(), M_PI / 4);
    c.text(glyph, 0, 0, 11, kWhite, true);
    cairo_restore(c.cr());
}

// --- red envelopes, activities and messages -----------------------------------------------

const Rgb kEnvelopeRed = hex(0xf2473a);
const Rgb kEnvelopeGold = hex(0xffc94d);
const Rgb kStampGrey = hex(0xb2b2b2);

// An envelope card: white with a red band at the left; the open one has an orange edge,
// the used one is grey.
void envelopeCard(Canvas& c, const Rgb& band, const Rgb& fill, const Rgb& edge, double edgeWidth) {
    c.fillRoundRect(0.5, 0.5, c.width() - 1, c.height() - 1, 6, fill);
    c.colour(band);
    cairo_save(c.cr());
    c.roundRectPath(0.5, 0.5, c.width() - 1, c.height() - 1, 6);
    cairo_clip(c.cr());
    cairo_rectangle(c.cr(), 0, 0, 5, c.height());
    cairo_fill(c.cr());
    cairo_restore(c.cr());
    c.strokeRoundRect(0.5 + edgeWidth / 2, 0.5 + edgeWidth / 2, c.width() - 1 - edgeWidth, c.height() - 1 - edgeWidth,
                      6, edgeWidth, edge);
}

// The red bag: an envelope with a gold seal.
void envelopeIcon(Canvas& c, const Rgb& body, const Rgb& seal) {
    c.fillRoundRect(0.5, 0.5, c.width() - 1, c.height() - 1, 2.5, body);
    c.arc(c.width() / 2, 2, c.width() * 0.55, M_PI * 0.2, M_PI * 0.8, 1, hex(0x000000, 0.15));
    c.fillCircle(c.width() / 2, c.height() * 0.45, 3, seal);
}

// A round stamp with a word, tilted.
void stamp(Canvas& c, const std::string& word, const Rgb& ink) {
    const double cx = c.width() / 2;
    const double cy = c.height() / 2;
    const double r = std::min(c.width(), c.height()) / 2 - 6;
    cairo_save(c.cr());
    cairo_translate(c.cr(), cx, cy);
    cairo_rotate(c.cr(), -M_PI / 9);
    cairo_translate(c.cr(), -cx, -cy);
    c.strokeCircle(cx, cy, r, 2, ink);
    c.strokeCircle(cx, cy, r - 4, 0.8, ink);
    c.text(word, cx, cy, r * 0.55, ink, true);
    cairo_restore(c.cr());
}

// An empty list: a faint picture above its words.
void emptyPicture(Canvas& c, const std::string& words, void (*picture)(Canvas&, double, double)) {
    const double cx = c.width() / 2;
    picture(c, cx, c.height() * 0.4);
    c.text(words, cx, c.height() * 0.78, 15, hex(0x999999));
}

void emptyEnvelope(Canvas& c, double cx, double cy) {
    c.strokeRoundRect(cx - 26, cy - 34, 52, 68, 6, 2, kLightGrey);
    c.arc(cx, cy - 40, 32, M_PI * 0.22, M_PI * 0.78, 2, kLightGrey);
    c.strokeCircle(cx, cy - 6, 8, 2, kLightGrey);
}

void emptyFlag(Canvas& c, double cx, double cy) {
    c.polyline({ { cx - 22, cy + 34 }, { cx - 22, cy - 34 } }, 2.5, kLightGrey);
    c.polyline({ { cx - 22, cy - 34 }, { cx + 26, cy - 22 }, { cx - 22, cy - 8 } }, 2, kLightGrey, true);
}

void emptyBubble(Canvas& c, double cx, double cy) {
    c.strokeRoundRect(cx - 34, cy - 26, 68, 46, 10, 2, kLightGrey);
    c.polyline({ { cx - 12, cy + 20 }, { cx - 20, cy + 32 }, { cx + 2, cy + 20 } }, 2, kLightGrey);
    for (double dx : { -14.0, 0.0, 14.0 }) {
        c.fillCircle(cx + dx, cy - 3, 3, kLightGrey);
    }
}

// --- the gift and red-envelope screens ---------------------------------------------------

// The hint mark before "支持不同运营商号转赠": an amber ring with "!".
void hintIcon(Canvas& c) {
    c.strokeCircle(7, 7, 6, 1.2, hex(0xfab339));
    c.text("!", 7, 7, 10, hex(0xfab339), true);
}

// The contacts picture of the number rows: an address book with a person.
void contactsIcon(Canvas& c) {
    const double s = c.width() / 30;
    const Rgb blue = hex(0x30acf4);
    c.strokeRoundRect(6 * s, 3 * s, 19 * s, 24 * s, 2.5 * s, 1.6 * s, blue);
    c.polyline({ { 4 * s, 9 * s }, { 8 * s, 9 * s } }, 1.6 * s, blue);
    c.polyline({ { 4 * s, 15 * s }, { 8 * s, 15 * s } }, 1.6 * s, blue);
    c.polyline({ { 4 * s, 21 * s }, { 8 * s, 21 * s } }, 1.6 * s, blue);
    c.strokeCircle(15.5 * s, 12 * s, 3.2 * s, 1.5 * s, blue);
    c.arc(15.5 * s, 23 * s, 6 * s, M_PI * 1.12, M_PI * 1.88, 1.5 * s, blue);
}

// The check mark beside the gift form's number field.
void correctIcon(Canvas& c) {
    c.fillCircle(7, 7, 7, hex(0x4cd964));
    c.polyline({ { 3.8, 7.2 }, { 6.2, 9.6 }, { 10.4, 4.8 } }, 1.4, kWhite);
}

// A red-envelope row's card: white on the left for the sentence and the date, red on the
// right for the volume and the carrier.
void envelopeRowCard(Canvas& c) {
    const double w = c.width();
    const double h = c.height();
    c.fillRect(0, 0, w, h, kWhite);
    c.fillRect(w - 86, 0, 86, h, hex(0xf25a4a));
    c.colour(hex(0xf25a4a));
    cairo_new_path(c.cr());
    cairo_move_to(c.cr(), w - 86, 0);
    cairo_curve_to(c.cr(), w - 100, h * 0.3, w - 100, h * 0.7, w - 86, h);
    cairo_close_path(c.cr());
    cairo_fill(c.cr());
}

// A carrier's mark on the red part of a row: a white ring with the carrier's character.
void carrierMark(Canvas& c, const std::string& glyph) {
    double r = c.width() / 2;
    c.strokeCircle(r, r, r - 0.8, 1, kWhite);
    c.text(glyph, r, r, r * 1.1, kWhite);
}

// --- the region, question, activity and me pages -------------------------------------------

// The current location's pin.
void locationPin(Canvas& c) {
    const double cx = c.width() / 2;
    c.colour(kOrange);
    cairo_new_path(c.cr());
    cairo_arc(c.cr(), cx, 7.5, 6.5, M_PI * 0.8, M_PI * 2.2);
    cairo_line_to(c.cr(), cx, c.height() - 0.5);
    cairo_close_path(c.cr());
    cairo_fill(c.cr());
    c.fillCircle(cx, 7.5, 2.6, kWhite);
}

// A question group's heading picture: a coloured disc with a white sign.
void questionGroupIcon(Canvas& c, const Rgb& colour, const std::string& sign) {
    c.fillCircle(15, 15, 14.5, colour);
    c.text(sign, 15, 15, 15, kWhite, true);
}

// The dark strip under a banner's title.
void activityTitleStrip(Canvas& c) {
    cairo_pattern_t* fade = cairo_pattern_create_linear(0, 0, 0, c.height());
    cairo_pattern_add_color_stop_rgba(fade, 0, 0, 0, 0, 0.1);
    cairo_pattern_add_color_stop_rgba(fade, 1, 0, 0, 0, 0.55);
    cairo_set_source(c.cr(), fade);
    cairo_rectangle(c.cr(), 0, 0, c.width(), c.height());
    cairo_fill(c.cr());
    cairo_pattern_destroy(fade);
}

// --- the table ----------------------------------------------------------------------------

struct Picture {
    std::string name;
    double width;  // points
    double height; // points
    std::vector<int> scales;
    std::function<void(Canvas&)> draw;
};

const std::vector<Picture>& pictures() {
    static const std::vector<Picture> table = {
        { "home_press", 25, 25, { 2, 3 }, [](Canvas& c) { homeIcon(c, kTabNormal); } },
        { "home_normal", 25, 25, { 2, 3 }, [](Canvas& c) { homeIcon(c, kTabSelected); } },
        { "z_press", 25, 25, { 2, 3 }, [](Canvas& c) { earnIcon(c, kTabNormal); } },
        { "z_normal", 25, 25, { 2, 3 }, [](Canvas& c) { earnIcon(c, kTabSelected); } },
        { "lBin_press", 25, 25, { 2, 3 }, [](Canvas& c) { coinIcon(c, kTabNormal); } },
        { "lBin_normal", 25, 25, { 2, 3 }, [](Canvas& c) { coinIcon(c, kTabSelected); } },
        { "wo_press", 25, 25, { 2, 3 }, [](Canvas& c) { meIcon(c, kTabNormal); } },
        { "wo_normal", 25, 25, { 2, 3 }, [](Canvas& c) { meIcon(c, kTabSelected); } },
        { "fanhui", 49.2, 16.8, { 2, 3 }, backButton },
        { "advertise_btn", 50, 50, { 2, 3 }, advertSkipButton },
        { "down_normal", 8, 14, { 2, 3 }, [](Canvas& c) { comboArrow(c, kGrey); } },
        { "down_press", 8, 14, { 2, 3 }, [](Canvas& c) { comboArrow(c, kOrange); } },
        // Pages of the 320- and 375-point-wide phones (all at 2x), and of the 414 x 736 one.
        { "guide_01", 375, 667, { 2 }, guide1 },
        { "guide_02", 375, 667, { 2 }, guide2 },
        { "guide_03", 375, 667, { 2 }, guide3 },
        { "guide6p_01", 414, 736, { 3 }, guide1 },
        { "guide6p_02", 414, 736, { 3 }, guide2 },
        { "guide6p_03", 414, 736, { 3 }, guide3 },
        { "LaunchImage", 375, 667, { 2, 3 }, launchPicture },
        // The account screens: login and its forms, the me tab, settings and its pickers,
        // About and the FAQ.
        { "login_bg(640)", 375, 667, { 2, 3 }, loginBackground },
        { "login_logo", 86, 86, { 2, 3 }, appMark },
        { "womwn_zorvel", 74, 74, { 2, 3 }, appMark },
        { "phone", 20, 20, { 2, 3 }, [](Canvas& c) { handsetIcon(c, kIconGrey); } },
        { "yanzhengma-", 18, 18, { 2, 3 }, [](Canvas& c) { shieldIcon(c, kIconGrey); } },
        { "xinmima", 18, 18, { 2, 3 }, [](Canvas& c) { padlock(c, kIconGrey, false); } },
        { "querenmima", 18, 18, { 2, 3 }, [](Canvas& c) { padlock(c, kIconGrey, true); } },
        { "yuanmima", 19, 20, { 2, 3 }, [](Canvas& c) { keyIcon(c, kIconGrey); } },
        { "box_se", 16, 16, { 2, 3 }, [](Canvas& c) { checkBox(c, true); } },
        { "box_unse", 16, 16, { 2, 3 }, [](Canvas& c) { checkBox(c, false); } },
        { "shouye_hongbao01", 25, 25, { 2, 3 }, redEnvelopeIcon },
        { "my_detail_icon", 25, 25, { 2, 3 }, recordsIcon },
        { "changjianwenti", 25, 25, { 2, 3 }, questionIcon },
        { "guanyuzorvel", 25, 25, { 2, 3 }, aboutIcon },
        { "my_right_arrow_gray_icon", 9, 14, { 2, 3 }, rowArrow },
        { "personal_head_icon", 55, 55, { 2, 3 }, [](Canvas& c) { defaultAvatar(c, hex(0xe9ecf2), hex(0xbfc6d1)); } },
        { "hongbao_portrait_normal",
          40,
          40,
          { 2, 3 },
          [](Canvas& c) { defaultAvatar(c, hex(0xffe3d9), hex(0xffa98f)); } },
        { "close_normal", 30, 30, { 2, 3 }, [](Canvas& c) { closeButton(c, false); } },
        { "close_press", 30, 30, { 2, 3 }, [](Canvas& c) { closeButton(c, true); } },
        { "kuang01", 20, 20, { 2, 3 }, [](Canvas& c) { popupCard(c, hex(0xdddddd)); } },
        { "popup_myset_back", 20, 20, { 2, 3 }, [](Canvas& c) { popupCard(c, hex(0xececec)); } },
        { "man", 16, 16, { 2, 3 }, maleSign },
        { "girl", 16, 16, { 2, 3 }, femaleSign },
        { "Single-box_01", 15, 15, { 2, 3 }, [](Canvas& c) { radio(c, true); } },
        { "Single-box_02", 15, 15, { 2, 3 }, [](Canvas& c) { radio(c, false); } },
        { "questions_ios", 320, 879, { 2, 3 }, questionsPage },
        { "RfRefresh.bundle/arrow", 15, 40, { 2, 3 }, refreshArrow },
        // The exchange, recharge and package screens.
        { "change_tips_icon", 18, 18, { 2, 3 }, tipIcon },
        { "duihuan", 375, 188, { 2, 3 }, stockHeader },
        { "shouye_liuliangkucun_shengyul", 90, 90, { 2, 3 }, badge },
        { "shouye_liuliangkucun_yiyong", 70, 70, { 2, 3 }, badge },
        { "liuliang_yidong", 20, 20, { 2, 3 }, [](Canvas& c) { carrierIcon(c, "移", kGrey); } },
        { "lanbi_liantong", 20, 20, { 2, 3 }, [](Canvas& c) { carrierIcon(c, "联", kGrey); } },
        { "liuliang_dianxin", 20, 20, { 2, 3 }, [](Canvas& c) { carrierIcon(c, "电", kGrey); } },
        { "lanbi_yidong", 20, 20, { 2, 3 }, [](Canvas& c) { carrierIcon(c, "移", kSky); } },
        { "lanbi_liantong1", 20, 20, { 2, 3 }, [](Canvas& c) { carrierIcon(c, "联", kSky); } },
        { "lanbi_dianxin", 20, 20, { 2, 3 }, [](Canvas& c) { carrierIcon(c, "电", kSky); } },
        { "icon_flow", 22, 22, { 2, 3 }, flowIcon },
        { "icon_money", 22, 22, { 2, 3 }, [](Canvas& c) { moneyIcon(c, 22); } },
        { "lanbiyue", 25, 25, { 2, 3 }, [](Canvas& c) { moneyIcon(c, 25); } },
        { "icon_exchange", 40, 40, { 2, 3 }, exchangeIcon },
        { "exchange_btn_nomal", 20, 20, { 2, 3 }, [](Canvas& c) { solidButton(c, kOrange); } },
        { "exchange_btn_press", 20, 20, { 2, 3 }, [](Canvas& c) { solidButton(c, hex(0xf75429)); } },
        { "exchange_btn_unavailable", 20, 20, { 2, 3 }, [](Canvas& c) { solidButton(c, kLightGrey); } },
        // The data wallet.
        { "exchange_bg", 351, 75, { 2, 3 }, exchangeCard },
        { "exchange_arrow", 11, 7, { 2, 3 }, exchangeArrow },
        { "wushuju", 375, 180, { 2, 3 }, emptyList },
        { "give_bg_n", 351, 75, { 2, 3 }, [](Canvas& c) { giftCard(c, false); } },
        { "give_bg_s", 351, 75, { 2, 3 }, [](Canvas& c) { giftCard(c, true); } },
        { "give_yidong", 18, 18, { 2, 3 }, [](Canvas& c) { carrierBadge(c, hex(0x0085d0), "移"); } },
        { "give_dianxin", 18, 18, { 2, 3 }, [](Canvas& c) { carrierBadge(c, hex(0x1a5fb4), "电"); } },
        { "give_liantong", 18, 18, { 2, 3 }, [](Canvas& c) { carrierBadge(c, hex(0xe60012), "联"); } },
        { "give_detail_icon", 15, 18, { 2, 3 }, detailIcon },
        { "give_phone_icon", 12, 22, { 2, 3 }, phoneIcon },
        { "give_friends", 26, 26, { 2, 3 }, friendsIcon },
        { "change_liuliang_selected", 21, 21, { 2, 3 }, productTick },
        // The home tab: bar icons, default banners (320-point phones, and "_big" for the
        // taller ones), the entry strip, the activity rows.
        { "home_message_icon", 18, 18, { 2, 3 }, messageIcon },
        { "home_nav_qiandao", 22, 22, { 2, 3 }, checkInIcon },
        { "red", 9, 9, { 2, 3 }, redDot },
        { "banner01", 320, 150, { 2 }, [](Canvas& c) { banner(c, 0xff8a3d, 0xff5a36, kAppName, "随时随地用流量"); } },
        { "banner02", 320, 150, { 2 }, [](Canvas& c) { banner(c, 0x4ca4fe, 0x5ac8fa, "岚币兑流量", "超值优惠"); } },
        { "banner03", 320, 150, { 2 }, [](Canvas& c) { banner(c, 0x4cd964, 0x34aa8c, "好友互赠", "流量不浪费"); } },
        { "banner01_big",
          375,
          180,
          { 2, 3 },
          [](Canvas& c) { banner(c, 0xff8a3d, 0xff5a36, kAppName, "随时随地用流量"); } },
        { "banner02_big",
          375,
          180,
          { 2, 3 },
          [](Canvas& c) { banner(c, 0x4ca4fe, 0x5ac8fa, "岚币兑流量", "超值优惠"); } },
        { "banner03_big",
          375,
          180,
          { 2, 3 },
          [](Canvas& c) { banner(c, 0x4cd964, 0x34aa8c, "好友互赠", "流量不浪费"); } },
        { "activity_loading_bg", 375, 180, { 2, 3 }, bannerPlaceholder },
        { "shouye_cong", 44, 44, { 2, 3 }, [](Canvas& c) { entryIcon(c, kOrange, phoneGlyph); } },
        { "shouye_zeng", 44, 44, { 2, 3 }, [](Canvas& c) { entryIcon(c, hex(0x3a8ee6), giftGlyph); } },
        { "shouye_dui", 44, 44, { 2, 3 }, [](Canvas& c) { entryIcon(c, hex(0xf5a623), coinGlyph); } },
        { "load1", 70, 70, { 2, 3 }, activityPlaceholder },
        { "earn_overdue", 90, 80, { 2, 3 }, overdueStamp },
        { "home_Recommend", 21, 25, { 2, 3 }, recommendBadge },
        { "line", 375, 1, { 2, 3 }, hairline },
        // The check-in.
        { "registration_banner", 375, 130, { 2, 3 }, checkInBanner },
        { "qiandao_bg", 351, 351, { 2, 3 }, calendarCard },
        { "Registration_alredy", 36, 36, { 2, 3 }, dayStamp },
        { "Registration_suc", 257, 227, { 2, 3 }, rewardCard },
        // The record screens: empty lists and the statement rows' corner marks.
        { "record_wujilu", 320, 166, { 2, 3 }, [](Canvas& c) { emptyRecords(c, "暂无明细记录"); } },
        { "chongzhi", 320, 186, { 2, 3 }, [](Canvas& c) { emptyRecords(c, "暂无充值记录"); } },
        { "zengsongXM", 320, 186, { 2, 3 }, [](Canvas& c) { emptyRecords(c, "暂无转赠记录"); } },
        { "detail_get_icon", 38, 38, { 2, 3 }, [](Canvas& c) { cornerMark(c, hex(0xff5100), "领"); } },
        { "detail_recharge_icon", 38, 38, { 2, 3 }, [](Canvas& c) { cornerMark(c, hex(0x4cd964), "充"); } },
        { "detail_give_icon", 38, 38, { 2, 3 }, [](Canvas& c) { cornerMark(c, hex(0x4ca4fe), "赠"); } },
        { "detail_buy_icon", 38, 38, { 2, 3 }, [](Canvas& c) { cornerMark(c, hex(0xf5a623), "购"); } },
        { "detail_change_icon", 38, 38, { 2, 3 }, [](Canvas& c) { cornerMark(c, hex(0xaf52de), "兑"); } },
        // Red envelopes, activities and messages.
        { "hongbao_bg_n",
          351,
          85,
          { 2, 3 },
          [](Canvas& c) { envelopeCard(c, kEnvelopeRed, kWhite, hex(0xf6d2c8), 0.8); } },
        { "hongbao_bg_s",
          351,
          113,
          { 2, 3 },
          [](Canvas& c) { envelopeCard(c, kEnvelopeRed, kWhite, hex(0xff7433), 1.5); } },
        { "hongbao_bg_d",
          351,
          85,
          { 2, 3 },
          [](Canvas& c) { envelopeCard(c, hex(0xc8c8c8), hex(0xf0f0f0), hex(0xdddddd), 0.8); } },
        { "hongbao_icon", 16, 19, { 2, 3 }, [](Canvas& c) { envelopeIcon(c, kEnvelopeRed, kEnvelopeGold); } },
        { "hongbao_gray_icon", 16, 19, { 2, 3 }, [](Canvas& c) { envelopeIcon(c, hex(0xb2b2b2), hex(0xe3e3e3)); } },
        { "hongbao_used", 91, 83, { 2, 3 }, [](Canvas& c) { stamp(c, "已使用", kStampGrey); } },
        { "hongbao_yidong_gray", 18, 18, { 2, 3 }, [](Canvas& c) { carrierBadge(c, kStampGrey, "移"); } },
        { "hongbao_dianxin_gray", 18, 18, { 2, 3 }, [](Canvas& c) { carrierBadge(c, kStampGrey, "电"); } },
        { "hongbao_liantong_gray", 18, 18, { 2, 3 }, [](Canvas& c) { carrierBadge(c, kStampGrey, "联"); } },
        { "zanwuhongbao", 320, 186, { 2, 3 }, [](Canvas& c) { emptyPicture(c, "暂无红包", emptyEnvelope); } },
        { "wuzengsong", 320, 186, { 2, 3 }, [](Canvas& c) { emptyPicture(c, "暂无赠送记录", emptyEnvelope); } },
        { "no-active_bg", 320, 186, { 2, 3 }, [](Canvas& c) { emptyPicture(c, "暂无活动", emptyFlag); } },
        { "wuxiaoxi", 320, 166, { 2, 3 }, [](Canvas& c) { emptyPicture(c, "暂无消息", emptyBubble); } },
        // The gift and red-envelope screens.
        { "icon01", 14, 14, { 2, 3 }, hintIcon },
        { "icon02", 30, 30, { 2, 3 }, contactsIcon },
        { "correct", 14, 14, { 2, 3 }, correctIcon },
        { "give_btn_nomal", 20, 20, { 2, 3 }, [](Canvas& c) { solidButton(c, kOrange); } },
        { "give_btn_press", 20, 20, { 2, 3 }, [](Canvas& c) { solidButton(c, hex(0xf75429)); } },
        { "give_btn_unavailable", 20, 20, { 2, 3 }, [](Canvas& c) { solidButton(c, kLightGrey); } },
        { "hongbao01", 345, 60, { 2, 3 }, envelopeRowCard },
        { "yidong", 15, 15, { 2, 3 }, [](Canvas& c) { carrierMark(c, "移"); } },
        { "dianxin", 15, 15, { 2, 3 }, [](Canvas& c) { carrierMark(c, "电"); } },
        { "liantong", 15, 15, { 2, 3 }, [](Canvas& c) { carrierMark(c, "联"); } },
        // The region, question, activity and me pages.
        { "laction", 16, 21, { 2, 3 }, locationPin },
        { "icon_commonquestion_login", 30, 30, { 2, 3 }, [](Canvas& c) { questionGroupIcon(c, hex(0x3a8ee6), "登"); } },
        { "icon_commonquestion_exchange", 30, 30, { 2, 3 }, [](Canvas& c) { questionGroupIcon(c, kOrange, "兑"); } },
        { "icon_commonquestion_flowgift",
          30,
          30,
          { 2, 3 },
          [](Canvas& c) { questionGroupIcon(c, hex(0x2fb36f), "赠"); } },
        { "activity_tit_bg", 375, 30, { 2, 3 }, activityTitleStrip },
        { "shouye_hongbao-", 25, 25, { 2, 3 }, redEnvelopeIcon },
    };
    return table;
}

bool useProjectFonts(const std::string& resources) {
    // Fontconfig takes a relative name as one of its own configuration files, not as a
    // path from here: without the absolute path it would fall back to faces that lack
    // the Chinese characters.
    std::string path = std::filesystem::absolute(resources + "/fonts/fonts.conf").string();
    FcConfig* config = FcConfigCreate();
    bool usable = FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(path.c_str()), FcFalse) &&
                  FcConfigBuildFonts(config);
    if (!usable) {
        std::fprintf(stderr, "fw_artwork: cannot load the font set %s\n", path.c_str());
        FcConfigDestroy(config);
        return false;
    }
    s_fontMap = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(s_fontMap), config);
    FcConfigDestroy(config);
    pango_cairo_font_map_set_default(PANGO_CAIRO_FONT_MAP(s_fontMap));
    return true;
}

bool render(const Picture& picture, int scale, const std::string& directory) {
    const int pixelWidth = static_cast<int>(std::ceil(picture.width * scale));
    const int pixelHeight = static_cast<int>(std::ceil(picture.height * scale));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    Canvas canvas(cr, picture.width, picture.height);
    picture.draw(canvas);
    cairo_destroy(cr);
    std::string file = directory + "/" + picture.name + (scale == 1 ? "" : "@" + std::to_string(scale) + "x") + ".png";
    // Pictures of a bundle ("RfRefresh.bundle/arrow") go into its folder.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
    cairo_status_t status = cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "fw_artwork: cannot write %s: %s\n", file.c_str(), cairo_status_to_string(status));
        return false;
    }
    std::printf("%s\n", file.c_str());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fw_artwork RESOURCES_DIR [NAME...]\n");
        return 2;
    }
    const std::string directory = argv[1];
    std::vector<std::string> only(argv + 2, argv + argc);
    if (!useProjectFonts(directory)) {
        return 1;
    }
    int failures = 0;
    size_t drawn = 0;
    for (const Picture& picture : pictures()) {
        if (!only.empty() && std::find(only.begin(), only.end(), picture.name) == only.end()) {
            continue;
        }
        ++drawn;
        for (int scale : picture.scales) {
            failures += render(picture, scale, directory) ? 0 : 1;
        }
    }
    if (drawn == 0) {
        std::fprintf(stderr, "fw_artwork: no picture of that name\n");
        return 2;
    }
    return failures == 0 ? 0 : 1;
}
