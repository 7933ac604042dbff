#include "platform/foundation/RunLoop.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Button.h"
#include "platform/ui/DrawingContext.h"
#include "platform/ui/Driver.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/TextView.h"
#include "platform/ui/ViewAnimation.h"
#include "tests/ui_views/UiFixture.h"

using namespace ui;

namespace {

// A view built on the screen and the problem the checks must tell of it ("" for none).
struct Case {
    const char* name;
    std::function<std::shared_ptr<View>()> build;
    const char* problem;
};

class DriverChecksTest : public uitest::UiFixture {
protected:
    // Each case's view alone on the screen, checked; a scroll view the check scrolled is
    // back where it was.
    void expectProblems(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            auto view = c.build();
            root->addSubview(view);
            std::string problems;
            for (const auto& p : driver.layoutProblems()) {
                problems += p + "\n";
            }
            if (*c.problem) {
                EXPECT_NE(problems.find(c.problem), std::string::npos) << c.name << ":\n" << problems;
            } else {
                EXPECT_EQ(problems, "") << c.name;
            }
            if (auto* scroll = dynamic_cast<ScrollView*>(view.get())) {
                EXPECT_EQ(scroll->contentOffset(), Point {}) << c.name << ": scrolled back";
            }
            view->removeFromSuperview();
        }
    }
};

const std::string kLong = "流量沐栖是一款帮助用户管理流量的APP软件，为用户提供流量的获取、存储、转赠、兑换（M）等功能，"
                          "同时还可以通过流量玩转各类抽奖、赚取积分等活动。";

std::shared_ptr<Label> label(Rect frame, const std::string& text, int lines = 1) {
    auto made = Label::make(frame);
    made->setFont(Font::systemFont(16));
    made->setNumberOfLines(lines);
    made->setText(text);
    return made;
}

std::shared_ptr<Button> button(Rect frame, const std::string& title) {
    auto made = Button::make(ButtonType::Custom, frame);
    made->setTitle(title, kControlStateNormal);
    return made;
}

std::shared_ptr<TextField> field(Rect frame, const std::string& placeholder, bool shrinks = false) {
    auto made = TextField::make(frame);
    made->setFont(Font::systemFont(15));
    made->setPlaceholder(placeholder);
    made->setAdjustsFontSizeToFitWidth(shrinks);
    return made;
}

// A view of one colour (a card, a bar, a line).
std::shared_ptr<View> filled(Rect frame, Color color = Color::whiteColor()) {
    auto made = View::make(frame);
    made->setBackgroundColor(color);
    return made;
}

// A picture of a white card with an orange pill whose bottom lies `below` points above the
// card's bottom edge, at scale 1, and a label on the pill.
std::shared_ptr<ImageView> pillOnACard(double below) {
    constexpr int kWidth = 200, kHeight = 120, kPillHeight = 33;
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->width = kWidth;
    bitmap->height = kHeight;
    bitmap->alphaInfo = AlphaInfo::Last;
    bitmap->pixels.assign(size_t(kWidth) * kHeight * 4, 255);
    const int pillBottom = kHeight - int(below);
    for (int y = pillBottom - kPillHeight; y < pillBottom; ++y) {
        for (int x = 30; x < 170; ++x) {
            uint8_t* px = &bitmap->pixels[(size_t(y) * kWidth + size_t(x)) * 4];
            px[0] = 255, px[1] = 103, px[2] = 63;
        }
    }
    auto picture = ImageView::make(Image::withBitmap(bitmap, 1));
    picture->setFrame({ 80, 200, kWidth, kHeight });
    auto text = label({ 35, double(pillBottom - kPillHeight), 130, kPillHeight }, "获得0.1岚币");
    text->setTextAlignment(TextAlignment::Center);
    picture->addSubview(text);
    return picture;
}

// A fade drawn over the foot of a scrolling text.
class Fade : public View {
public:
    using View::View;
    void draw(DrawingContext& context) override {
        context.drawLinearGradient({ { 0, Color::white(1, 0) }, { 1, Color::whiteColor() } }, { 0, 0 },
                                   { 0, bounds().height() });
    }
};

// A picture of w x h points (scale 1), each point of the colour `at` gives it.
std::shared_ptr<ImageView> picture(Rect frame, const std::function<Color(int x, int y)>& at) {
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->width = int(frame.width());
    bitmap->height = int(frame.height());
    bitmap->alphaInfo = AlphaInfo::Last;
    for (int y = 0; y < bitmap->height; ++y) {
        for (int x = 0; x < bitmap->width; ++x) {
            const Color c = at(x, y);
            for (double v : { c.red, c.green, c.blue, c.alpha }) {
                bitmap->pixels.push_back(uint8_t(std::lround(v * 255)));
            }
        }
    }
    auto view = ImageView::make(frame);
    view->setImage(Image::withBitmap(bitmap, 1));
    return view;
}

// Views added to one box in order: later ones are drawn over earlier ones.
std::shared_ptr<View> stacked(std::initializer_list<std::shared_ptr<View>> views) {
    auto box = View::make({ 0, 0, 375, 667 });
    for (const auto& view : views) {
        box->addSubview(view);
    }
    return box;
}

// All problems as one text, for messages and searches.
std::string joined(const std::vector<std::string>& problems) {
    std::string out;
    for (const auto& p : problems) {
        out += p + "\n";
    }
    return out;
}

} // namespace

// Text that does not fit its view is told; text that fits, or that a scroll view only
// scrolls away, is not.
TEST_F(DriverChecksTest, TextThatDoesNotFitItsViewIsTold) {
    const double measured = std::ceil(boundingRect(kLong, Font::systemFont(16), { 327, 1e7 }, { true }).height());
    expectProblems({
        { "fits",
          [] {
              return label({ 20, 100, 200, 30 }, "确定");
          },
          "" },
        { "sized by measuring",
          [&] {
              return label({ 24, 100, 327, measured }, kLong, 0);
          },
          "" },
        { "too long for one line",
          [] {
              return label({ 20, 100, 120, 30 }, kLong);
          },
          "its text is cut short" },
        { "lines left out",
          [&] {
              return label({ 24, 100, 327, measured - 20 }, kLong, 0);
          },
          "its text is cut short" },
        { "cut by a clipping view",
          [] {
              auto box = View::make({ 20, 100, 200, 12 });
              box->setClipsToBounds(true);
              box->addSubview(label({ 0, 0, 200, 30 }, "确定"));
              return box;
          },
          "its text is cut by the View" },
        { "off the screen's edge",
          [] {
              return label({ 340, 100, 100, 30 }, "确定确定");
          },
          "runs off the screen" },
        { "scrolled half out of a scroll view",
          [] {
              auto scroll = ScrollView::make({ 0, 100, 375, 200 });
              scroll->setContentSize({ 375, 600 });
              scroll->addSubview(label({ 20, 190, 200, 30 }, "确定"));
              return scroll;
          },
          "" },
        { "past the end of what a scroll view scrolls to (no content size)",
          [] {
              auto scroll = ScrollView::make({ 0, 100, 375, 200 });
              scroll->addSubview(label({ 20, 190, 200, 30 }, "确定"));
              return scroll;
          },
          "Label \"确定\" at (20, 290, 200, 30): its text runs 14.8 pt past what the ScrollView at (0, 100, 375, 200) "
          "around it can scroll to (its content 0 x 0): no swipe shows it whole" },
        { "past the end of a scroll view's content",
          [] {
              auto scroll = ScrollView::make({ 0, 100, 375, 200 });
              scroll->setContentSize({ 375, 205 });
              scroll->addSubview(label({ 20, 190, 200, 30 }, "确定"));
              return scroll;
          },
          "its text runs 9.8 pt past what the ScrollView" },
        { "wholly below the end of a scroll view's content, off the screen",
          [] {
              auto scroll = ScrollView::make({ 0, 100, 375, 567 });
              scroll->setContentSize({ 375, 600 });
              scroll->addSubview(label({ 20, 620, 200, 30 }, "确定"));
              return scroll;
          },
          "Label \"确定\" at (20, 720, 200, 30): its text lies wholly past what the ScrollView at (0, 100, 375, 567) "
          "around it can scroll to (its content 375 x 600): no swipe shows it\n" },
        { "a footer hanging from the end of a scroll view's content, that a pull shows",
          [] {
              auto scroll = ScrollView::make({ 0, 100, 375, 567 });
              scroll->setContentSize({ 375, 600 });
              auto footer = View::make({ 0, 600, 375, 44 });
              footer->addSubview(label({ 0, 0, 375, 44 }, "上拉可以加载更多"));
              scroll->addSubview(footer);
              return scroll;
          },
          "" },
        { "in reach through the inset below a scroll view's content",
          [] {
              auto scroll = ScrollView::make({ 0, 100, 375, 200 });
              scroll->setContentSize({ 375, 205 });
              scroll->setContentInset({ 0, 0, 20, 0 });
              scroll->addSubview(label({ 20, 190, 200, 30 }, "确定"));
              return scroll;
          },
          "" },
        { "a title wider than its button",
          [] {
              auto b = button({ 20, 100, 40, 30 }, "立即购买立即购买");
              return b;
          },
          "its text is cut short" },
        { "a tall text view that scrolls (to its end: nothing more to show)",
          [] {
              auto text = TextView::make({ 20, 100, 200, 60 });
              text->setText(kLong + kLong);
              text->setContentOffset({ 0, 1e6 });
              return text;
          },
          "" },
        { "a tall text view that cannot scroll",
          [] {
              auto text = TextView::make({ 20, 100, 200, 60 });
              text->setText(kLong + kLong);
              text->setScrollEnabled(false);
              return text;
          },
          "taller than the view" },
    });
}

// A control a finger cannot reach is told: off the screen, under another view or under
// the keyboard; one that scrolling brings into view, or that a dimmed overlay covers for
// now, is not.
TEST_F(DriverChecksTest, ControlsOutOfReachAreTold) {
    expectProblems({
        { "on the screen",
          [] {
              return button({ 20, 600, 100, 40 }, "购买");
          },
          "" },
        { "below the screen",
          [] {
              return button({ 20, 670, 100, 40 }, "购买");
          },
          "out of reach: it is off the screen" },
        { "below the screen in a scroll view that reaches it",
          [] {
              auto scroll = ScrollView::make({ 0, 0, 375, 667 });
              scroll->setContentSize({ 375, 800 });
              scroll->addSubview(button({ 20, 700, 100, 40 }, "购买"));
              return scroll;
          },
          "" },
        { "below a scroll view's content",
          [] {
              auto scroll = ScrollView::make({ 0, 0, 375, 667 });
              scroll->setContentSize({ 375, 667 });
              scroll->addSubview(button({ 20, 700, 100, 40 }, "购买"));
              return scroll;
          },
          "out of reach" },
        { "under a bar",
          [] {
              auto box = View::make({ 0, 0, 375, 667 });
              box->addSubview(button({ 20, 600, 100, 40 }, "购买"));
              auto bar = View::make({ 0, 590, 375, 77 });
              box->addSubview(bar);
              return box;
          },
          "out of reach: it is under View" },
        { "a panel slid below the screen",
          [] {
              auto panel = View::make({ 0, 700, 375, 200 });
              panel->addSubview(button({ 20, 20, 100, 40 }, "确定"));
              return panel;
          },
          "" },
        { "a pull-down control above a scroll view's content",
          [] {
              auto scroll = ScrollView::make({ 0, 0, 375, 667 });
              scroll->setContentSize({ 375, 800 });
              scroll->addSubview(button({ 0, -60, 375, 60 }, "下拉可以刷新"));
              return scroll;
          },
          "" },
        { "a press area that shows nothing, under a bar",
          [] {
              auto box = View::make({ 0, 0, 375, 667 });
              box->addSubview(Button::make(ButtonType::Custom, { 20, 600, 100, 40 }));
              box->addSubview(View::make({ 0, 590, 375, 77 }));
              return box;
          },
          "" },
        { "a link below the screen",
          [] {
              auto link = label({ 20, 670, 100, 30 }, "用户协议");
              link->setUserInteractionEnabled(true);
              link->addGestureRecognizer(TapGestureRecognizer::make());
              return link;
          },
          "Label \"用户协议\" at (20, 670, 100, 30): out of reach: it is off the screen" },
        { "under a dimmed overlay",
          [] {
              auto box = View::make({ 0, 0, 375, 667 });
              box->addSubview(button({ 20, 600, 100, 40 }, "购买"));
              box->addSubview(View::make({ 0, 0, 375, 667 }));
              return box;
          },
          "" },
    });

    // The keyboard covers the bottom of the screen while a field is edited.
    auto field = TextField::make({ 20, 100, 200, 30 });
    root->addSubview(field);
    root->addSubview(button({ 20, 600, 100, 40 }, "购买"));
    ASSERT_TRUE(driver.tap(*field));
    const std::string problems = joined(driver.layoutProblems());
    EXPECT_NE(problems.find("Button \"购买\" at (20, 600, 100, 40): out of reach: it is under the keyboard"),
              std::string::npos)
        << problems;
    EXPECT_TRUE(field->isFirstResponder());

    // A screen that puts the keyboard away on a tap beside the field keeps its button
    // in reach; the field gets the keyboard back after the check.
    auto beside = TapGestureRecognizer::make([this](GestureRecognizer&) { root->endEditing(true); });
    root->addGestureRecognizer(beside);
    EXPECT_EQ(joined(driver.layoutProblems()), "");
    EXPECT_TRUE(field->isFirstResponder());
    root->removeGestureRecognizer(beside.get());
    field->resignFirstResponder();
    EXPECT_EQ(joined(driver.layoutProblems()), "");
}

// What a field draws is checked like a label's text: a placeholder wider than the field
// is cut short unless the field shrinks its font to fit.
TEST_F(DriverChecksTest, AFieldsCutPlaceholderIsTold) {
    expectProblems({
        { "fits",
          [] {
              return field({ 127, 181, 168, 19 }, "请输入原密码");
          },
          "" },
        { "wider than the field",
          [] {
              return field({ 127, 181, 168, 19 }, "只有您知道的6～16位密码");
          },
          "TextField \"只有您知道的6～16位密码\" at (127, 181, 168, 19): its placeholder is cut short" },
        { "shrinks to fit",
          [] {
              return field({ 127, 181, 168, 19 }, "只有您知道的6～16位密码", true);
          },
          "" },
        { "typed text",
          [] {
              auto typed = field({ 127, 181, 60, 19 }, "");
              typed->setText("13800138000138");
              return typed;
          },
          "its text is cut short" },
    });
}

// Text sitting on a drawn line (a border, a hairline of its card), across its card's edge,
// on a pill that sits on its picture's edge, or near the screen's sides is told; text clear
// of them, or hidden behind a bar, is not.
TEST_F(DriverChecksTest, TextOnAnEdgeOrNearTheScreensSideIsTold) {
    // A bordered row 27 high with a field of the default font: digits and a CJK glyph
    // centred in it, or dropped to the row's bottom border.
    auto row = [](double fieldTop) {
        auto made = View::make({ 14, 300, 347, 27 });
        made->layer().setBorderWidth(0.5);
        made->layer().setBorderColor(Color::gray());
        auto shown = TextField::make({ 59, fieldTop, 288, 27 });
        shown->setText("15.3个");
        shown->setEnabled(false);
        made->addSubview(shown);
        return made;
    };
    expectProblems({
        { "a field's text in the middle of its bordered row", [&] { return row(0); }, "" },
        { "a field's text dropped 2.5 points, onto the row's border", [&] { return row(2.5); },
          "TextField \"15.3个\" at (73, 302.5, 288, 27): its text sits on the bottom border of the View at (14, 300, "
          "347, 27)" },
        { "a hairline of its card through the text",
          [] {
              auto card = filled({ 0, 200, 375, 90 });
              card->addSubview(label({ 90, 20, 200, 30 }, "每天签到领取0.1岚币"));
              card->addSubview(filled({ 15, 34, 360, 0.5 }, Color::lightGray()));
              return card;
          },
          "its text sits on the line of the View at (15, 234, 360, 0.5)" },
        { "a hairline of its card below the text",
          [] {
              auto card = filled({ 0, 200, 375, 90 });
              card->addSubview(label({ 90, 20, 200, 30 }, "每天签到领取0.1岚币"));
              card->addSubview(filled({ 15, 89.5, 360, 0.5 }, Color::lightGray()));
              return card;
          },
          "" },
        { "text running out of its coloured card",
          [] {
              auto card = filled({ 20, 200, 120, 40 }, Color::rgb(1, 0.4, 0.25));
              card->addSubview(label({ 10, 5, 200, 30 }, "当月已签到2次当月"));
              return card;
          },
          "its text runs across the edge of the View at (20, 200, 120, 40) it lies on" },
        { "a bar's title over a line of the page that the bar's background hides",
          [] {
              auto box = View::make({ 0, 0, 375, 667 });
              auto page = ScrollView::make({ 0, 0, 375, 667 });
              page->setContentSize({ 375, 2000 });
              page->addSubview(filled({ 187, 48, 1, 30 }, Color::lightGray()));
              box->addSubview(page);
              auto bar = View::make({ 0, 20, 375, 44 });
              bar->addSubview(filled({ 0, 0, 375, 44 }));
              auto title = label({ 137, 8, 100, 28 }, "量币兑换");
              title->setTextAlignment(TextAlignment::Center);
              bar->addSubview(title);
              box->addSubview(bar);
              return box;
          },
          "" },
        { "text scrolled behind a bar, over a line",
          [] {
              auto box = View::make({ 0, 0, 375, 667 });
              auto page = ScrollView::make({ 0, 0, 375, 667 });
              page->setContentSize({ 375, 2000 });
              auto card = filled({ 0, 100, 375, 90 });
              card->addSubview(label({ 90, 20, 200, 30 }, "购买100M联通流量"));
              card->addSubview(filled({ 15, 34, 360, 0.5 }, Color::lightGray()));
              page->addSubview(card);
              page->setContentOffset({ 0, 50 });
              box->addSubview(page);
              box->addSubview(filled({ 0, 0, 375, 120 }));
              return box;
          },
          "" },
        { "a pill on its picture's card, 4 points above the card's edge", [] { return pillOnACard(4); },
          "Label \"获得0.1岚币\" at (115, 283, 130, 33): the plate its text sits on ends 4 pt from the bottom edge of "
          "the picture's card" },
        { "a pill 12 points above the card's edge", [] { return pillOnACard(12); }, "" },
        { "4 points from the screen's right edge",
          [] {
              auto text = label({ 90, 300, 285, 30 }, "每天签到领取0.1岚币，连续签到奖励更");
              text->setTextAlignment(TextAlignment::Right);
              text->setFrame({ 90, 300, 281, 30 });
              return text;
          },
          "its text runs to 4 pt of the screen's right edge (keep 8)" },
        { "12 points from the sides",
          [] {
              return label({ 12, 300, 351, 30 }, "每天签到领取0.1岚币");
          },
          "" },
    });
}

// A scrolling text whose text runs on below what shows must show that there is more, and
// a finger must reach it.
TEST_F(DriverChecksTest, ScrollingTextThatHidesItsRestIsTold) {
    auto rules = [](bool fade) {
        auto text = TextView::make({ 15, 400, 345, 170 });
        text->setEditable(false);
        text->setFont(Font::systemFont(14));
        text->setText(kLong + "\n" + kLong + "\n" + kLong);
        if (fade) {
            auto foot = std::make_shared<Fade>(Rect { 0, 142, 345, 28 });
            foot->setUserInteractionEnabled(false);
            text->addSubview(foot);
        }
        return text;
    };
    expectProblems({
        { "no cue", [&] { return rules(false); }, "its text runs on below what shows (which ends \"" },
        { "a fade at the foot", [&] { return rules(true); }, "" },
        { "scrolled to its end",
          [&] {
              auto text = rules(false);
              text->setContentOffset({ 0, 1e6 });
              return text;
          },
          "" },
        { "short enough",
          [] {
              auto text = TextView::make({ 15, 400, 345, 170 });
              text->setText("免费领取岚币");
              return text;
          },
          "" },
        { "under a panel",
          [&] {
              auto box = View::make({ 0, 0, 375, 667 });
              box->addSubview(rules(true));
              box->addSubview(View::make({ 0, 380, 375, 287 }));
              return box;
          },
          "its text runs on below what shows, and no finger can scroll it: it is under View" },
    });
}

// A back button that a fixed space moves away from where the bar puts left items is not
// where the other screens have theirs.
TEST_F(DriverChecksTest, ABackButtonMovedFromItsPlaceIsTold) {
    auto barWith = [](double space) {
        auto bar = NavigationBar::make({ 0, 20, 375, 44 });
        auto back = Button::make(ButtonType::Custom, { 0, 0, 49.2, 16.8 });
        back->setAccessibilityLabel("返回");
        back->setBackgroundColor(Color::gray());
        auto item = std::make_shared<NavigationItem>();
        item->setTitle("关于沐栖");
        if (space != 0) {
            item->setLeftBarButtonItems(
                { BarButtonItem::makeFixedSpace(space), BarButtonItem::makeWithCustomView(back) });
        } else {
            item->setLeftBarButtonItem(BarButtonItem::makeWithCustomView(back));
        }
        bar->setItems({ item });
        return bar;
    };
    expectProblems({
        { "where the bar puts it", [&] { return barWith(0); }, "" },
        { "pulled towards the edge", [&] { return barWith(-10); },
          "Button [返回] at (6, 33.6, 49.2, 16.8): the back button sits 10 pt left of where the other screens have "
          "theirs" },
    });
}

// Text that a view drawn later paints over is told, and so is text on a mark of a picture
// beneath it; a popup's overlay, a bar that scrolled text can come out from under, and a
// ring drawn around a text are not.
TEST_F(DriverChecksTest, TextDrawnOverOrOnAMarkIsTold) {
    const Color orange = Color::rgb255(255, 102, 58);
    // Opaque on its left half, clear on its right (a stamp's ring and its empty middle).
    auto halfStamp = [&](Rect frame) {
        return picture(frame, [&](int x, int) { return x < frame.width() / 2 ? orange : Color::clear(); });
    };
    // White with an orange tick in the bottom-right corner (a chosen card).
    auto card = [&](Rect frame) {
        return picture(frame, [&](int x, int y) {
            return x + y > frame.width() + frame.height() - 30 ? orange : Color::whiteColor();
        });
    };
    // An orange ring 3 points wide around a clear middle.
    auto ring = [&](Rect frame) {
        return picture(frame, [&](int x, int y) {
            const double r = std::hypot(x + 0.5 - frame.width() / 2, y + 0.5 - frame.height() / 2);
            return r <= frame.width() / 2 && r >= frame.width() / 2 - 3 ? orange : Color::clear();
        });
    };
    auto scrolledTo = [](double offset, std::shared_ptr<View> content) {
        auto scroll = ScrollView::make({ 0, 0, 375, 667 });
        scroll->setContentSize({ 375, 2000 });
        scroll->addSubview(content);
        scroll->setContentOffset({ 0, offset });
        return scroll;
    };
    expectProblems({
        { "an opaque view drawn over it",
          [&] {
              return stacked(
                  { label({ 20, 100, 200, 30 }, "确定确定确定"), filled({ 60, 110, 40, 15 }, Color::whiteColor()) });
          },
          "its text is under View at (60, 110, 40, 15), drawn over it" },
        // A grid whose foot reaches a point into the panel below chops the characters'
        // tops, above where the text's ink is reckoned to start (108.8 here).
        { "a panel drawn over the tops of its characters",
          [&] {
              return stacked({ label({ 20, 100, 200, 30 }, "价格:"), filled({ 0, 0, 375, 108 }) });
          },
          "the tops of its characters are cut off by View at (0, 0, 375, 108), drawn over them" },
        { "a panel that ends above its characters",
          [&] {
              return stacked({ label({ 20, 100, 200, 30 }, "价格:"), filled({ 0, 0, 375, 106.5 }) });
          },
          "" },
        { "the same view drawn under it",
          [&] {
              return stacked(
                  { filled({ 60, 110, 40, 15 }, Color::whiteColor()), label({ 20, 100, 200, 30 }, "确定确定确定") });
          },
          "" },
        { "a stamp drawn over it",
          [&] {
              return stacked({ label({ 20, 100, 200, 30 }, "确定确定确定"), halfStamp({ 80, 95, 60, 40 }) });
          },
          "its text is under ImageView" },
        { "the clear half of a stamp over it",
          [&] {
              return stacked({ label({ 20, 100, 200, 30 }, "确定确定确定"), halfStamp({ -10, 95, 60, 40 }) });
          },
          "" },
        { "a half-transparent message box over it",
          [&] {
              return stacked({ label({ 20, 100, 200, 30 }, "确定确定确定"),
                               filled({ 40, 105, 100, 25 }, Color::black().withAlpha(0.5)) });
          },
          "its text is under View" },
        { "the text of another label over it",
          [&] {
              return stacked({ label({ 20, 100, 200, 30 }, "确定确定确定"), label({ 60, 102, 200, 30 }, "取消") });
          },
          "its text is under Label \"取消\"" },
        { "a dimmed overlay over the window",
          [&] {
              return stacked({ label({ 20, 100, 200, 30 }, "确定确定确定"),
                               filled({ 0, 0, 375, 667 }, Color::black().withAlpha(0.4)) });
          },
          "" },
        { "behind a menu that drops over it, with the rest dimmed",
          [&] {
              return stacked({ label({ 20, 100, 200, 30 }, "确定确定确定"),
                               filled({ 0, 64, 375, 176 }, Color::whiteColor()),
                               filled({ 0, 240, 375, 427 }, Color::black().withAlpha(0.4)) });
          },
          "" },
        { "scrolled under a bar it can come out from under",
          [&] {
              return stacked({ scrolledTo(100, label({ 20, 130, 200, 30 }, "确定确定确定")),
                               filled({ 0, 0, 375, 64 }, Color::whiteColor()) });
          },
          "" },
        { "under a bar where its scroll view is at its top",
          [&] {
              return stacked({ scrolledTo(0, label({ 20, 30, 200, 30 }, "确定确定确定")),
                               filled({ 0, 0, 375, 64 }, Color::whiteColor()) });
          },
          "its text is under View at (0, 0, 375, 64)" },
        { "on the tick of a card",
          [&] {
              return stacked({ card({ 20, 90, 200, 50 }), label({ 110, 105, 110, 30 }, "来自邀请好友", 1) });
          },
          "its text lies on a mark of the picture of ImageView at (20, 90, 200, 50)" },
        { "on the strokes of a stamp drawn under it",
          [&] {
              return stacked({ halfStamp({ 80, 95, 60, 40 }), label({ 20, 100, 200, 30 }, "确定确定确定") });
          },
          "its text lies on a mark of the picture of ImageView at (80, 95, 60, 40)" },
        { "on the plain part of the card",
          [&] {
              return stacked({ card({ 20, 90, 200, 50 }), label({ 30, 95, 110, 30 }, "来自邀请好友", 1) });
          },
          "" },
        { "on the card's tick, hidden by a panel painted between",
          [&] {
              return stacked({ card({ 20, 90, 200, 50 }), filled({ 0, 80, 375, 80 }, Color::whiteColor()),
                               label({ 110, 105, 110, 30 }, "来自邀请好友", 1) });
          },
          "" },
        { "a ring drawn around a day's number",
          [&] {
              auto day = label({ 100, 100, 36, 36 }, "12");
              day->setTextAlignment(TextAlignment::Center);
              return stacked({ day, ring({ 100, 100, 36, 36 }) });
          },
          "" },
    });

    // A message box fades from the moment it shows (its alpha is 0 at once, and drawn
    // less each frame): while it can be seen, it covers.
    auto toast = filled({ 40, 105, 100, 25 }, Color::black().withAlpha(0.5));
    root->addSubview(label({ 20, 100, 200, 30 }, "确定确定确定"));
    root->addSubview(toast);
    ViewAnimation::animate(3.0, [toast] { toast->setAlpha(0); });
    driver.advance(0.5);
    EXPECT_NE(joined(driver.layoutProblems()).find("its text is under View"), std::string::npos) << "while it shows";
    driver.advance(3);
    EXPECT_EQ(joined(driver.layoutProblems()), "") << "once it has faded";
}

// Text, controls and pictures under the status bar's text, signal or battery are told,
// unless a band painted over them there hides them; a picture plain behind the whole of
// the status bar's text, or the colour of what it is painted on, is fine.
TEST_F(DriverChecksTest, TextAndControlsUnderTheStatusBarAreTold) {
    ASSERT_EQ(Application::shared().statusBarFrame(), (Rect { 0, 0, 375, 20 }));
    expectProblems({
        { "a title under the time",
          [] {
              auto title = label({ 140, 0, 95, 20 }, "剩余岚币");
              title->setTextAlignment(TextAlignment::Center);
              return title;
          },
          "Label \"剩余岚币\" at (140, 0, 95, 20): under the status bar's time" },
        { "a back button under the signal",
          [] {
              return button({ 5, 2, 49, 17 }, "返回");
          },
          "Button \"返回\" at (5, 2, 49, 17): under the status bar's signal" },
        { "scrolled under a band behind the status bar",
          [] {
              auto scroll = ScrollView::make({ 0, 0, 375, 667 });
              scroll->setContentSize({ 375, 2000 });
              auto title = label({ 140, 30, 95, 20 }, "剩余岚币");
              title->setTextAlignment(TextAlignment::Center);
              scroll->addSubview(title);
              scroll->addSubview(button({ 5, 32, 49, 17 }, "返回"));
              scroll->setContentOffset({ 0, 30 });
              return stacked({ scroll, filled({ 0, 0, 375, 20 }, Color::whiteColor()) });
          },
          "" },
        { "below the status bar",
          [] {
              return label({ 140, 24, 95, 20 }, "剩余岚币");
          },
          "" },
        { "a logo under the time",
          [] {
              // An orange square with a white stroke, pushed up under the status bar.
              return picture({ 145, -30, 86, 86 }, [](int x, int y) {
                  return x > 30 && x < 56 && y > 20 && y < 60 ? Color::whiteColor() : Color::rgb255(255, 103, 63);
              });
          },
          "ImageView at (145, -30, 86, 86): its picture is under the status bar's time" },
        { "a coloured picture whose edge lies under the signal",
          [] {
              return picture({ 20, 0, 200, 60 }, [](int, int) { return Color::rgb255(92, 191, 225); });
          },
          "ImageView at (20, 0, 200, 60): its picture is under the status bar's signal" },
        { "a bar's picture plain behind all of the status bar",
          [] {
              return picture({ 0, 0, 375, 64 }, [](int, int) { return Color::rgb255(92, 191, 225); });
          },
          "" },
        { "a white picture ending under the signal, on white",
          [] {
              return stacked({ filled({ 0, 0, 375, 667 }),
                               picture({ 20, 0, 200, 60 }, [](int, int) { return Color::whiteColor(); }) });
          },
          "" },
    });
}

namespace {

// A spinner in a box over the screen, as a loading HUD shows one.
std::shared_ptr<View> hud() {
    auto box = View::make({ 0, 0, 375, 667 });
    auto spinner = ActivityIndicatorView::make();
    spinner->setCenter({ 187.5, 333.5 });
    spinner->startAnimating();
    box->addSubview(spinner);
    return box;
}

} // namespace

// The checks judge a screen once its loading HUD has gone and its views have stopped
// moving, on the virtual clock; what never settles is told by name. A toast fading out
// does not hold the screen: it is judged while it is seen.
TEST_F(DriverChecksTest, AScreenIsJudgedOnceItHasSettled) {
    auto buy = button({ 20, 300, 100, 40 }, "购买");
    root->addSubview(buy);
    auto loading = hud();
    root->addSubview(loading);
    auto done = fnd::Timer::make(2, false, [&](fnd::Timer&) { loading->removeFromSuperview(); });
    done->schedule(fnd::RunLoop::main());
    double before = fnd::VirtualClock::elapsed();
    EXPECT_EQ(joined(driver.layoutProblems()), "") << "the button is judged once the HUD has gone";
    EXPECT_GE(fnd::VirtualClock::elapsed() - before, 2);

    // A button sliding into place is judged where it comes to rest.
    buy->setFrame({ 20, 700, 100, 40 });
    ViewAnimation::animate(0.5, [&] { buy->setFrame({ 20, 300, 100, 40 }); });
    EXPECT_EQ(joined(driver.layoutProblems()), "");

    // A message fading out over 3 s is judged at once, as it is seen.
    auto toast = View::make({ 100, 300, 80, 30 });
    toast->addSubview(label({ 0, 0, 80, 30 }, "岚币兑换流量成功"));
    root->addSubview(toast);
    ViewAnimation::animate(3, [&] { toast->setAlpha(0); });
    before = fnd::VirtualClock::elapsed();
    EXPECT_NE(
        joined(driver.layoutProblems()).find("Label \"岚币兑换流量成功\" at (100, 300, 80, 30): its text is cut short"),
        std::string::npos);
    EXPECT_LT(fnd::VirtualClock::elapsed() - before, 1);
    toast->removeFromSuperview();

    // A HUD that comes up while the screen is judged (here when the check scrolls to a
    // button) holds the judgement until it has gone.
    struct LateAnswer : ScrollViewDelegate {
        std::shared_ptr<View> screen;
        std::shared_ptr<fnd::Timer> gone;
        void scrollViewDidScroll(ScrollView&) override {
            if (gone) {
                return;
            }
            auto loading = hud();
            screen->addSubview(loading);
            gone = fnd::Timer::make(1, false, [loading](fnd::Timer&) { loading->removeFromSuperview(); });
            gone->schedule(fnd::RunLoop::main());
        }
    };
    auto late = std::make_shared<LateAnswer>();
    late->screen = root;
    auto scroll = ScrollView::make({ 0, 0, 375, 667 });
    scroll->setContentSize({ 375, 900 });
    scroll->addSubview(button({ 20, 800, 100, 40 }, "立即充值"));
    scroll->setDelegate(late);
    root->addSubview(scroll);
    EXPECT_EQ(joined(driver.layoutProblems()), "");
    EXPECT_TRUE(late->gone) << "the HUD came up during the check";
    scroll->removeFromSuperview();

    // A HUD that never goes is told when the wait runs out.
    root->addSubview(hud());
    EXPECT_EQ(driver.settleScreen(1), "ActivityIndicatorView at (177.5, 323.5, 20, 20) spins");
}

namespace {

// Sections of rows "s.r", each under an opaque header 10 high.
class Sections : public TableViewDataSource, public TableViewDelegate {
public:
    int64_t numberOfSectionsInTableView(TableView&) override { return 6; }
    int64_t numberOfRowsInSection(TableView&, int64_t) override { return 2; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, const IndexPath& path) override {
        auto cell = TableViewCell::make(TableViewCellStyle::Default, "row");
        cell->textLabel().setText(std::to_string(path.section) + "." + std::to_string(path.row));
        return cell;
    }
    std::optional<double> heightForRowAtIndexPath(TableView&, const IndexPath&) override { return 75; }
    std::optional<double> heightForHeaderInSection(TableView&, int64_t) override { return 10; }
    std::shared_ptr<View> viewForHeaderInSection(TableView&, int64_t) override {
        return filled({ 0, 0, 375, 10 }, Color::white(0.96));
    }
};

// A form that moves up while one of its fields is edited, as the login screen's does: up
// by 100 when editing begins, down when it ends, in animations that start from the
// form's model position or from where it is seen.
class RisingForm : public TextFieldDelegate {
public:
    std::shared_ptr<View> form = View::make({ 0, 0, 375, 667 });
    std::shared_ptr<TextField> upper = TextField::make({ 20, 380, 200, 30 });
    std::shared_ptr<TextField> lower = TextField::make({ 20, 440, 200, 30 }); // 19 pt under the keyboard at rest
    bool fromWhereSeen { false };

    void textFieldDidBeginEditing(TextField&) override { move(-100); }
    void textFieldDidEndEditing(TextField&) override { move(0); }

private:
    void move(double y) {
        ViewAnimation::beginAnimations("form");
        ViewAnimation::setAnimationDuration(0.3);
        ViewAnimation::setAnimationBeginsFromCurrentState(fromWhereSeen);
        form->setFrame({ 0, y, 375, 667 });
        ViewAnimation::commitAnimations();
    }
};

} // namespace

// A row partly under its section's pinned header is told while the list rests where the
// screen put it; once a finger has moved the list, rows pass under headers as they do.
TEST_F(DriverChecksTest, RowsUnderAPinnedHeaderAreToldWhereTheListRestsByItself) {
    auto sections = std::make_shared<Sections>();
    auto table = TableView::make({ 0, 64, 375, 603 });
    table->setDataSource(sections);
    table->setDelegate(sections);
    root->addSubview(table);
    driver.settle();
    EXPECT_EQ(joined(driver.layoutProblems()), "") << "at its top";

    table->setContentOffset({ 0, 10 }); // the first row to the top, its header over it
    const std::string problems = joined(driver.layoutProblems());
    EXPECT_NE(problems.find("TableViewCell \"0.0\" at (0, 64, 375, 75): its top 10 pt lie under the pinned header of "
                            "its section, where the list rests by itself"),
              std::string::npos)
        << problems;

    ASSERT_TRUE(driver.scroll(*table, { 0, 100 }));
    EXPECT_EQ(table->contentOffset().y, 110);
    EXPECT_EQ(joined(driver.layoutProblems()), "") << "where a finger left it";
}

namespace {

// A list that takes every drag on it, even one that can only pull it past its end.
class GreedyList : public ScrollView {
public:
    using ScrollView::ScrollView;
    bool gestureRecognizerShouldBegin(GestureRecognizer& recognizer) override {
        return &recognizer == panGestureRecognizer().get() || ScrollView::gestureRecognizerShouldBegin(recognizer);
    }
};

} // namespace

// A control that code can scroll into view but a finger's swipe on the screen does not is
// told; a swipe that moves a list inside the page first is a person's way there too.
TEST_F(DriverChecksTest, ControlsOnlyCodeScrollsIntoViewAreTold) {
    // A page with a button below the screen and, over the page's lower half, a view.
    auto page = [](std::shared_ptr<View> lower) {
        auto scroll = ScrollView::make({ 0, 0, 375, 667 });
        scroll->setContentSize({ 375, 1000 });
        scroll->addSubview(button({ 100, 900, 100, 40 }, "立即购买"));
        if (lower) {
            scroll->addSubview(lower);
        }
        return scroll;
    };
    auto list = [](double contentHeight, bool greedy = false) {
        auto inner =
            greedy ? std::make_shared<GreedyList>(Rect { 0, 300, 375, 367 }) : ScrollView::make({ 0, 300, 375, 367 });
        inner->setContentSize({ 375, contentHeight });
        inner->setAlwaysBounceVertical(true); // as a list with a pull-down header does
        inner->addSubview(label({ 20, 10, 100, 30 }, "50M"));
        return inner;
    };
    expectProblems({
        { "a plain page", [&] { return page(nullptr); }, "" },
        { "a list over the lower half that takes every drag", [&] { return page(list(200, true)); },
          "Button \"立即购买\" at (100, 900, 100, 40): out of reach: a swipe up from (63, 375) on " },
        { "a list that fits, over the lower half", [&] { return page(list(200)); }, "" },
        { "a long list over the lower half, that a swipe scrolls first", [&] { return page(list(2000)); }, "" },
    });
}

// The field being typed into must not lie under the keyboard: at rest, nor at any frame
// of a focus move from one field to another, though the form is back in place by the
// time the check runs.
TEST_F(DriverChecksTest, AFieldBeingTypedIntoNeverGoesUnderTheKeyboard) {
    for (bool fromWhereSeen : { false, true }) {
        auto form = std::make_shared<RisingForm>();
        form->fromWhereSeen = fromWhereSeen;
        for (const auto& field : { form->upper, form->lower }) {
            field->setDelegate(std::weak_ptr<TextFieldDelegate>(form));
            form->form->addSubview(field);
        }
        root->addSubview(form->form);
        // The first field rises clear of the keyboard with the form.
        ASSERT_TRUE(driver.tap(*form->upper));
        driver.advance(1);
        ASSERT_TRUE(driver.tap(*form->lower));
        EXPECT_EQ(form->form->frame().y(), -100) << "the model is where it should be";
        driver.advance(1);
        const std::string problems = joined(driver.layoutProblems());
        if (fromWhereSeen) {
            EXPECT_EQ(problems, "");
        } else {
            EXPECT_NE(problems.find("TextField at (20, 340, 200, 30): the field being typed into went 19 pt under the "
                                    "keyboard 0.00 s after the focus moved to it, though it was clear of the keyboard "
                                    "before"),
                      std::string::npos)
                << problems;
        }
        root->endEditing(true);
        driver.advance(1);
        form->form->removeFromSuperview();
    }

    // A field edited where the keyboard covers it.
    auto field = TextField::make({ 20, 500, 200, 30 });
    root->addSubview(field);
    ASSERT_TRUE(driver.tap(*field));
    // A field tapped where the keyboard comes up over it is not a focus move that
    // dropped it: only where it lies at rest is told.
    const std::string problems = joined(driver.layoutProblems());
    EXPECT_NE(
        problems.find("TextField at (20, 500, 200, 30): the field being typed into lies 30 pt under the keyboard"),
        std::string::npos)
        << problems;
    EXPECT_EQ(problems.find("went"), std::string::npos) << problems;
}

// A picture that its content mode draws larger than its view must not run off the
// screen (a launch picture filled into a screen of other proportions); a view moved
// partly off the screen, or one that clips what it fills, is fine.
TEST_F(DriverChecksTest, APictureFilledPastItsViewMustNotRunOffTheScreen) {
    auto picture = [](Rect frame, ContentMode mode, bool clips) {
        auto view = ImageView::make(frame);
        view->setImage(Image::withColor(Color::whiteColor(), { 375, 900 }));
        view->setContentMode(mode);
        view->setClipsToBounds(clips);
        return view;
    };
    expectProblems({
        { "filled past the screen",
          [&] {
              return picture({ 0, 0, 375, 667 }, ContentMode::ScaleAspectFill, false);
          },
          "ImageView at (0, 0, 375, 667): its picture, drawn larger than the view, runs 116.5 pt off the screen at "
          "the top and bottom" },
        { "fitted",
          [&] {
              return picture({ 0, 0, 375, 667 }, ContentMode::ScaleAspectFit, false);
          },
          "" },
        { "filled and clipped",
          [&] {
              return picture({ 0, 0, 375, 667 }, ContentMode::ScaleAspectFill, true);
          },
          "" },
        { "moved partly off the screen",
          [&] {
              return picture({ 0, -100, 375, 667 }, ContentMode::ScaleToFill, false);
          },
          "" },
    });
}

// Alerts: one message in two alerts at once is told; so is a view over an alert's
// button, seen at any step, though it has gone by the time the check runs.
TEST_F(DriverChecksTest, AnAlertIsShownOnceAndNothingCoversItsButtons) {
    AlertView::make("网络提醒", "您好像没有网络哦，请检查网络设置。", {}, "确定")->show();
    AlertView::make("提示", "您好像没有网络哦，请检查网络设置。", {}, "确定")->show();
    AlertView::make("提示信息", "服务器忙", {}, "确定")->show();
    std::string problems = joined(driver.layoutProblems());
    EXPECT_NE(problems.find("the alert \"提示\" (\"您好像没有网络哦，请检查网络设置。\") waits behind another with the "
                            "same message, \"网络提醒\""),
              std::string::npos)
        << problems;
    EXPECT_EQ(problems.find("服务器忙"), std::string::npos) << problems;
    while (driver.currentAlert()) {
        driver.pressAlertButton(0);
    }

    auto alert = AlertView::make("提示", "您好像没有网络哦，请检查网络设置。", {}, "确定");
    alert->show();
    auto over = View::make({ 0, 0, 375, 667 });
    alert->window()->addSubview(over);
    driver.settle();
    over->removeFromSuperview();
    problems = joined(driver.layoutProblems());
    EXPECT_NE(problems.find("of the alert \"提示\": it is covered by View (0, 0, 375, 667) in Window"),
              std::string::npos)
        << problems;
    EXPECT_EQ(joined(driver.layoutProblems()), "") << "told once";
    driver.pressAlertButton(0);
}

// The alert window lies above the keyboard, as on the phone: a sheet's buttons drawn over
// the keyboard's part of the screen are what a finger there reaches, for the check and for
// a tap.
TEST_F(DriverChecksTest, AnAlertsButtonsOverTheKeyboardAreInReach) {
    auto edited = TextField::make({ 20, 100, 200, 30 });
    root->addSubview(edited);
    ASSERT_TRUE(driver.tap(*edited));
    auto sheet = ActionSheet::make("更改头像", {}, "取消", std::nullopt, { "拍照", "从相册选择" });
    sheet->showInView(*root);
    driver.settle();
    const Button* cancel = sheet->buttonAt(size_t(sheet->cancelButtonIndex()));
    ASSERT_TRUE(cancel && Keyboard::shared().isVisible());
    ASSERT_TRUE(Keyboard::shared().frame().contains(cancel->convertRect(cancel->bounds(), nullptr).center()));

    EXPECT_EQ(joined(driver.layoutProblems()), "");
    EXPECT_TRUE(driver.pressAlertButton("取消")) << driver.lastError();
    EXPECT_FALSE(sheet->isVisible());
}

namespace {

// Rows "0" to "9" 75 high, and what the list's end does a moment after a finger's pull
// past it: nothing, loads five more rows, or puts the list back short of its end (as a
// load-more footer may when its loading ends).
class PulledList : public TableViewDataSource, public TableViewDelegate {
public:
    enum class AfterPull { Nothing, LoadsMore, FallsShort };
    AfterPull after { AfterPull::Nothing };
    int64_t rows { 10 };
    std::shared_ptr<fnd::Timer> loading;

    int64_t numberOfRowsInSection(TableView&, int64_t) override { return rows; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, const IndexPath& path) override {
        auto cell = TableViewCell::make(TableViewCellStyle::Default, "row");
        cell->textLabel().setText(std::to_string(path.row));
        return cell;
    }
    std::optional<double> heightForRowAtIndexPath(TableView&, const IndexPath&) override { return 75; }
    void scrollViewDidEndDragging(ScrollView& scroll, bool) override {
        auto* table = static_cast<TableView*>(&scroll);
        loading = fnd::Timer::make(1, false, [this, table](fnd::Timer&) {
            if (after == AfterPull::LoadsMore) {
                rows += 5;
                table->reloadData();
            } else if (after == AfterPull::FallsShort) {
                table->setContentOffset({ 0, table->maximumContentOffset().y - 50 });
            }
        });
        loading->schedule(fnd::RunLoop::main());
    }
};

} // namespace

// A row a list cannot bring whole out from under a bar across its top or foot is told:
// scrolled to its top or end as far as its content and insets let it, or where a finger's
// pull to its end leaves it resting. A list that loads more rows after the pull shows the
// row that was last then, and passes.
TEST_F(DriverChecksTest, ARowThatAListCannotBringWholeFromUnderABarIsTold) {
    auto rows = std::make_shared<PulledList>();
    auto list = [&](EdgeInsets inset) {
        auto table = TableView::make({ 0, 0, 375, 667 });
        table->setDataSource(rows);
        table->setDelegate(rows);
        table->setContentInset(inset);
        return table;
    };
    const auto navigationBar = [] { return filled({ 0, 0, 375, 64 }); };
    const auto tabBar = [] { return filled({ 0, 618, 375, 49 }); };
    expectProblems({
        { "the last row under a tab bar, no inset",
          [&] {
              return stacked({ list({}), tabBar() });
          },
          ": the last row of its list: 49 pt of it stay under the View at (0, 618, 375, 49) even with the list at "
          "its end" },
        { "an inset as tall as the tab bar",
          [&] {
              return stacked({ list({ 0, 0, 49, 0 }), tabBar() });
          },
          "" },
        { "the first row under a navigation bar, no inset",
          [&] {
              return stacked({ list({}), navigationBar() });
          },
          "TableViewCell \"0\" at (0, 0, 375, 75): the first row of its list: 64 pt of it stay under the View at (0, "
          "0, 375, 64) even with the list at its top" },
        { "an inset as tall as the navigation bar",
          [&] {
              return stacked({ list({ 64, 0, 0, 0 }), navigationBar() });
          },
          "" },
    });

    for (auto after :
         { PulledList::AfterPull::Nothing, PulledList::AfterPull::LoadsMore, PulledList::AfterPull::FallsShort }) {
        rows->after = after;
        rows->rows = 10;
        auto table = list({ 0, 0, 49, 0 });
        root->addSubview(stacked({ table, tabBar() }));
        ASSERT_TRUE(driver.scroll(*table, { 0, 2000 }));
        driver.advance(2);
        EXPECT_EQ(table->contentOffset().y, after == PulledList::AfterPull::FallsShort ? 82 : 132);
        const std::string problems = joined(driver.layoutProblems());
        if (after == PulledList::AfterPull::FallsShort) {
            EXPECT_EQ(problems,
                      "TableViewCell \"9\" at (0, 593, 375, 75): the last row of its list: a finger's pull to "
                      "its end leaves 50 pt of it under the View at (0, 618, 375, 49)\n");
        } else {
            EXPECT_EQ(problems, "") << int(after);
        }
        root->subviews().back()->removeFromSuperview();
    }
}

// A picture that no scroll brings whole out from under a bar across the top or foot of the
// screen is told: on a page that does not scroll, or at the top of a scroll view's content
// with the scroll view at its top (as far as its insets let it go). A picture clear of the
// bars there, one across the bar's whole width (the ground the bar lies on) and a clear
// margin under the bar are fine.
TEST_F(DriverChecksTest, APictureThatNothingBringsWholeFromUnderABarIsTold) {
    const auto navigationBar = [] { return filled({ 0, 0, 375, 64 }); };
    const auto tabBar = [] { return filled({ 0, 618, 375, 49 }); };
    // An orange square, with its top `clear` points transparent.
    const auto avatar = [](Rect frame, int clear = 0) {
        return picture(frame, [clear](int, int y) { return y < clear ? Color::clear() : Color::rgb255(255, 103, 63); });
    };
    const auto page = [&](EdgeInsets inset) {
        auto scroll = ScrollView::make({ 0, 0, 375, 667 });
        scroll->setContentSize({ 375, 1000 });
        scroll->setContentInset(inset);
        scroll->addSubview(avatar({ 150, 30, 76, 76 }));
        scroll->setContentOffset({ 0, 100 });
        return scroll;
    };
    expectProblems({
        { "under a navigation bar on a page that does not scroll",
          [&] {
              return stacked({ avatar({ 150, 30, 76, 76 }), navigationBar() });
          },
          "ImageView at (150, 30, 76, 76): its picture: 34 pt of it stay under the View at (0, 0, 375, 64), where "
          "nothing scrolls it out" },
        { "below the navigation bar",
          [&] {
              return stacked({ avatar({ 150, 74, 76, 76 }), navigationBar() });
          },
          "" },
        { "under a tab bar on a page that does not scroll",
          [&] {
              return stacked({ avatar({ 150, 560, 76, 76 }), tabBar() });
          },
          "ImageView at (150, 560, 76, 76): its picture: 18 pt of it stay under the View at (0, 618, 375, 49), "
          "where nothing scrolls it out" },
        { "at the top of a page's content, no inset",
          [&] {
              return stacked({ page({}), navigationBar() });
          },
          "ImageView at (150, -70, 76, 76): its picture: 34 pt of it stay under the View at (0, 0, 375, 64) even "
          "with the ScrollView at (0, 0, 375, 667) at its top" },
        { "at the top of a page's content, an inset as tall as the navigation bar",
          [&] {
              return stacked({ page({ 64, 0, 0, 0 }), navigationBar() });
          },
          "" },
        { "a backdrop across the bar's whole width",
          [&] {
              return stacked({ avatar({ 0, 30, 375, 150 }), navigationBar() });
          },
          "" },
        { "a clear margin under the bar",
          [&] {
              return stacked({ avatar({ 150, 30, 76, 76 }, 36), navigationBar() });
          },
          "" },
    });

    // While a field is typed into, what the form lifted under the bar comes back when the
    // keyboard goes.
    auto form = stacked({ avatar({ 150, 30, 76, 76 }), navigationBar() });
    auto typed = field({ 20, 300, 200, 30 }, "QQ");
    form->addSubview(typed);
    root->addSubview(form);
    ASSERT_TRUE(driver.tap(*typed));
    EXPECT_EQ(joined(driver.layoutProblems()), "");
    typed->resignFirstResponder();
    EXPECT_NE(joined(driver.layoutProblems()).find("where nothing scrolls it out"), std::string::npos);
}

// A picture an image view stretches out of its proportions is told (a circle drawn as an
// ellipse); one stretched a little, fitted, made to stretch (cap insets), alike along an
// axis (a fill, stripes), a plate whose plain middle takes the stretch, and a small icon
// are fine.
TEST_F(DriverChecksTest, APictureStretchedOutOfItsProportionsIsTold) {
    // A w x h picture drawn in `frame` as its content mode has it.
    const auto drawn = [](Size size, Rect frame, const std::function<Color(int x, int y)>& at,
                          ContentMode mode = ContentMode::ScaleToFill) {
        auto view = picture({ 0, 0, size.width, size.height }, at);
        view->setFrame(frame);
        view->setContentMode(mode);
        return view;
    };
    const auto disc = [](Size size) {
        return [size](int x, int y) {
            const double r = std::min(size.width, size.height) / 2;
            return std::hypot(x + 0.5 - size.width / 2, y + 0.5 - size.height / 2) < r ? Color::rgb255(255, 103, 63)
                                                                                       : Color::whiteColor();
        };
    };
    // A white card with a grey border 2 points wide.
    const auto card = [](int x, int y) {
        return x < 2 || y < 2 || x >= 198 || y >= 58 ? Color::rgb255(214, 215, 220) : Color::whiteColor();
    };
    expectProblems({
        { "a circle squeezed into a shorter view",
          [&] {
              return drawn({ 200, 200 }, { 20, 100, 200, 160 }, disc({ 200, 200 }));
          },
          "ImageView at (20, 100, 200, 160): its picture of 200 x 200 is drawn 200 x 160, 25% too wide for its "
          "height: out of its proportions" },
        { "a circle squeezed into a narrower view",
          [&] {
              return drawn({ 200, 200 }, { 20, 100, 160, 200 }, disc({ 200, 200 }));
          },
          "ImageView at (20, 100, 160, 200): its picture of 200 x 200 is drawn 160 x 200, 25% too narrow for its "
          "height: out of its proportions" },
        { "a circle redrawn into a shorter view",
          [&] {
              return drawn({ 200, 200 }, { 20, 100, 200, 160 }, disc({ 200, 200 }), ContentMode::Redraw);
          },
          "ImageView at (20, 100, 200, 160): its picture of 200 x 200 is drawn 200 x 160, 25% too wide for its "
          "height: out of its proportions" },
        { "a circle stretched a little",
          [&] {
              return drawn({ 200, 200 }, { 20, 100, 200, 180 }, disc({ 200, 200 }));
          },
          "" },
        { "a circle fitted",
          [&] {
              return drawn({ 200, 200 }, { 20, 100, 200, 160 }, disc({ 200, 200 }), ContentMode::ScaleAspectFit);
          },
          "" },
        { "made to stretch",
          [&] {
              auto view = drawn({ 200, 200 }, { 20, 100, 200, 160 }, disc({ 200, 200 }));
              view->setImage(view->image()->resizable({ 80, 80, 80, 80 }));
              return view;
          },
          "" },
        { "stripes alike down their height",
          [&] {
              return drawn({ 100, 10 }, { 20, 100, 300, 10 },
                           [](int x, int) { return x / 10 % 2 ? Color::rgb255(255, 103, 63) : Color::whiteColor(); });
          },
          "" },
        { "a card's plate",
          [&] {
              return drawn({ 200, 60 }, { 20, 100, 150, 60 }, card);
          },
          "" },
        { "a small icon",
          [&] {
              return drawn({ 12, 12 }, { 20, 100, 12, 15 }, disc({ 12, 12 }));
          },
          "" },
    });
}
