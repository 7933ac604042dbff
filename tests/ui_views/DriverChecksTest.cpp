#include "platform/ui/Button.h"
#include "platform/ui/Driver.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TapGestureRecognizer.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextLayout.h"
#include "platform/ui/TextView.h"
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
        { "a title wider than its button",
          [] {
              auto b = button({ 20, 100, 40, 30 }, "立即购买立即购买");
              return b;
          },
          "its text is cut short" },
        { "a tall text view that scrolls",
          [] {
              auto text = TextView::make({ 20, 100, 200, 60 });
              text->setText(kLong + kLong);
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
