#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/DriverScript.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/ViewControllerRegistry.h"
#include "tests/ui_render/RenderFixture.h"

#include <sstream>

using namespace ui;

namespace rendertest {

namespace {

// A sign-in screen: a number field and a button that says "已登录" two seconds after a
// tap (as a server answer would).
class SignIn : public ViewController {
public:
    std::shared_ptr<TextField> field;
    std::shared_ptr<Label> status;
    std::shared_ptr<fnd::Timer> answer;

    void viewDidLoad() override {
        setTitle("登录");
        view()->setBackgroundColor(Color::whiteColor());
        field = TextField::make({ 20, 100, 335, 36 });
        field->setPlaceholder("手机号");
        view()->addSubview(field);
        auto button = Button::make(ButtonType::System, { 20, 150, 335, 44 });
        button->setTitle("下一步", kControlStateNormal);
        button->setAccessibilityLabel("next");
        std::weak_ptr<Label> weakStatus = status = Label::make({ 20, 210, 335, 24 });
        button->addTarget(kControlEventTouchUpInside, [this, weakStatus](Control&) {
            answer = fnd::Timer::make(2, false, [weakStatus](fnd::Timer&) {
                if (auto s = weakStatus.lock()) {
                    s->setText("已登录");
                }
            });
            answer->schedule(fnd::RunLoop::main());
        });
        view()->addSubview(button);
        view()->addSubview(status);
    }
};

class Details : public ViewController {
public:
    void viewDidLoad() override {
        setTitle("详情");
        view()->setBackgroundColor(Color::white(0.9));
    }
};

// A screen that shows what its opener gave it, and a button below the screen when asked.
class Package : public ViewController {
public:
    std::string code, volume;
    void setCode(std::string value) { code = std::move(value); }
    void setVolume(std::string value) { volume = std::move(value); }
    void viewDidLoad() override {
        setTitle(code + " " + volume + "M");
        auto buy = Button::make(ButtonType::Custom, { 20, code == "hidden" ? 700.0 : 200.0, 100, 40 });
        buy->setTitle("兑换", kControlStateNormal);
        view()->addSubview(buy);
    }
};

} // namespace

class DriverScriptTest : public RenderFixture {
protected:
    void SetUp() override {
        RenderFixture::SetUp();
        root->removeFromSuperview();
        screen = std::make_shared<SignIn>();
        window->setRootViewController(NavigationController::make(screen));
        ViewControllerRegistry::registerClass<Details>("Details");
        ViewControllerRegistry::registerClass<Package>(
            "Package", { { "flowId", &Package::setCode }, { "flowVolumn", &Package::setVolume } });
        driver.settle();
    }
    void TearDown() override {
        ViewControllerRegistry::unregisterClass("Details");
        ViewControllerRegistry::unregisterClass("Package");
        RenderFixture::TearDown();
    }

    bool run(const std::string& text, std::string* error) {
        auto script = DriverScript::parse(text, error);
        if (!script) {
            return false;
        }
        DriverScript::Hooks hooks;
        hooks.out = &out;
        return script->run(driver, hooks, error);
    }

    std::shared_ptr<SignIn> screen;
    std::ostringstream out;
};

TEST_F(DriverScriptTest, AScriptDrivesTheScreens) {
    fwtest::TempDir dir;
    std::string error;
    const std::string script = "# sign in, then look at the details\n"
                               "tap text 手机号\n"
                               "type \"138 0013 8000\"\n"
                               "delete 2\n"
                               "tap label next\n"
                               "wait 已登录 5\n"
                               "expect title 登录\n"
                               "screenshot \"" +
                               dir.file("signed in.png") +
                               "\"\n"
                               "screenshot " +
                               dir.file("status.png") +
                               " text 已登录\n"
                               "dump\n"
                               "push Details\n"
                               "expect title 详情\n"
                               "advance 1.5\n"
                               "dump " +
                               dir.file("tree.txt") + "\n";
    ASSERT_TRUE(run(script, &error)) << error;
    EXPECT_EQ(screen->field->text(), "138 0013 80");
    EXPECT_EQ(driver.topControllerTitle(), "详情");
    auto picture = Image::fromFile(dir.file("signed in.png"));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->bitmap()->width, 750);
    ASSERT_TRUE(Image::fromFile(dir.file("status.png")));
    EXPECT_NE(out.str().find("text=\"已登录\""), std::string::npos) << out.str();
    EXPECT_NE(fwtest::readFile(dir.file("tree.txt")).find("NavigationBar"), std::string::npos);
}

// A wait's seconds are the virtual clock's here, however long the machine takes to run
// them: the answer comes two seconds after the tap.
TEST_F(DriverScriptTest, AFailingStepStopsTheRunAndSaysWhere) {
    std::string error;
    EXPECT_FALSE(run("tap label next\n\nwait 已登录 1.5\n", &error));
    EXPECT_EQ(error, "line 3: wait 已登录 1.5: \"已登录\" did not show within 1.5 s");
    EXPECT_FALSE(run("wait 已登录 1\ntap 不存在\ntype never\n", &error));
    EXPECT_EQ(error, "line 2: tap 不存在: nothing on screen shows \"不存在\"");
    EXPECT_TRUE(screen->field->text().empty()) << "nothing after the failing step ran";

    EXPECT_FALSE(run("wait gone 已登录 0.2", &error));
    EXPECT_EQ(error, "line 1: wait gone 已登录 0.2: \"已登录\" still shows after 0.2 s");
    EXPECT_FALSE(run("push Nowhere", &error));
    EXPECT_EQ(error, "line 1: push Nowhere: no screen is registered as Nowhere");
    EXPECT_FALSE(run("type 123", &error));
    EXPECT_EQ(error, "line 1: type 123: no text input is first responder");
}

// "try" lets a script meant for several starting states go on past a step that does not
// apply; the failure is still told.
TEST_F(DriverScriptTest, ATriedStepThatFailsIsToldAndTheRunGoesOn) {
    std::string error;
    ASSERT_TRUE(run("try tap 立即体验\ntap text 手机号\ntype 138\n", &error)) << error;
    EXPECT_EQ(screen->field->text(), "138");
    EXPECT_EQ(out.str(), "line 1: try tap 立即体验: nothing on screen shows \"立即体验\" (going on)\n");
}

// A wait that runs out names the alert shown since the wait before it, though a tap has
// taken it away (a server's refusal, answered with its 确定): most often that is why.
TEST_F(DriverScriptTest, AWaitThatRunsOutNamesTheAlertOrMessageShownSinceTheWaitBefore) {
    std::string error;
    AlertView::make("提示信息", "该手机号已注册，请直接登录。", {}, "确定")->show();
    EXPECT_FALSE(run("advance 0.5\ntap text 确定\nwait text 已登录 0.2\n", &error));
    EXPECT_EQ(error, "line 3: wait text 已登录 0.2: text \"已登录\" did not show within 0.2 s; at line 1 an alert said "
                     "\"提示信息: 该手机号已注册，请直接登录。\"");

    AlertView::make("", "网络不给力", {}, "确定")->show();
    EXPECT_FALSE(run("advance 0.5\ntap text 确定\nwait gone text 确定 5\nwait text 已登录 0.2\n", &error));
    EXPECT_EQ(error, "line 4: wait text 已登录 0.2: text \"已登录\" did not show within 0.2 s")
        << "an alert from before the last wait is not named";

    // A message laid on the window above the screen (a toast), gone before the wait ends.
    auto toast = View::make({ 100, 300, 175, 30 });
    auto words = Label::make({ 10, 5, 155, 20 });
    words->setText("该礼包已被领取");
    toast->addSubview(words);
    fnd::DispatchQueue::main()->after(0.5, [&] { screen->view()->window()->insertSubview(toast, 9999); });
    fnd::DispatchQueue::main()->after(1, [&] { toast->removeFromSuperview(); });
    EXPECT_FALSE(run("advance 0.1\nwait text 已登录 2\n", &error));
    EXPECT_EQ(error, "line 2: wait text 已登录 2: text \"已登录\" did not show within 2 s; at line 2 a message said "
                     "\"该礼包已被领取\"");
}

// "if" lets one script meet several starting states (a first run's login, a later run's
// tabs) without a failure told for each step that does not apply; ifs nest.
TEST_F(DriverScriptTest, AnIfRunsItsStepsOnlyWhenItsViewShows) {
    std::string error;
    ASSERT_TRUE(run("if text 手机号\n"
                    "tap text 手机号\n"
                    "type 1\n"
                    "if 不存在\n"
                    "type 2\n"
                    "end\n"
                    "type 3\n"
                    "end\n"
                    "if label 不存在\n"
                    "type 4\n"
                    "if text 手机号\n"
                    "type 5\n"
                    "end\n"
                    "end\n"
                    "if title 登录\n"
                    "type 6\n"
                    "end\n"
                    "if title 详情\n"
                    "type 7\n"
                    "end\n"
                    "type 8\n",
                    &error))
        << error;
    EXPECT_EQ(screen->field->text(), "1368");
    EXPECT_EQ(out.str(), "") << "a condition that does not hold is no failure";
}

// A script sees what a person sees: a view off the screen, outside the part of a scroll
// view that shows, or wholly under an opaque view or the keyboard does not show for
// expect, if and wait; one partly in view does. A tap says why it cannot tap a view that
// does not show, and a scroll by text finds the scroll view that holds it.
TEST_F(DriverScriptTest, OnlyWhatAPersonCouldSeeShowsToAScript) {
    auto label = [this](Rect frame, const std::string& text) {
        auto made = Label::make(frame);
        made->setText(text);
        screen->view()->addSubview(made);
    };
    auto page = ScrollView::make({ 0, 240, 375, 120 });
    page->setContentSize({ 375, 1000 });
    int starts = 0;
    auto start = Button::make(ButtonType::Custom, { 20, 400, 100, 40 }); // on the screen, below the page's foot
    start->setTitle("立即体验", kControlStateNormal);
    start->addTarget(kControlEventTouchUpInside, [&](Control&) { ++starts; });
    page->addSubview(start);
    screen->view()->addSubview(page);
    label({ 20, 420, 100, 20 }, "已过期");
    label({ 20, 470, 100, 20 }, "红包雨");
    auto panel = View::make({ 0, 400, 375, 80 });
    panel->setBackgroundColor(Color::whiteColor());
    screen->view()->addSubview(panel);
    label({ 300, 600, 150, 20 }, "部分可见");
    label({ 400, 600, 100, 20 }, "屏幕外");
    label({ 20, 560, 100, 20 }, "键盘下");

    const struct {
        const char* text;
        bool shows;
    } cases[] = {
        { "立即体验", false },                     // in the page's content, but below what the page shows
        { "已过期", false },                       // under the panel
        { "红包雨", true },                        // half under the panel
        { "部分可见", true },                      // half off the screen's right edge
        { "屏幕外", false },   { "键盘下", true }, // until the keyboard comes up
    };
    std::string error;
    for (const auto& c : cases) {
        EXPECT_EQ(run("expect text " + std::string(c.text), &error), c.shows) << c.text;
        EXPECT_EQ(run("wait text " + std::string(c.text) + " 0.2", &error), c.shows) << c.text;
        EXPECT_EQ(run("wait gone text " + std::string(c.text) + " 0.2", &error), !c.shows) << c.text;
        // The steps of an if run when its view shows: here one that fails.
        EXPECT_EQ(run("if text " + std::string(c.text) + "\ntap 不存在\nend", &error), !c.shows) << c.text;
    }
    EXPECT_FALSE(run("expect text 立即体验", &error));
    EXPECT_EQ(error, "line 1: expect text 立即体验: nothing on screen shows text \"立即体验\"");
    EXPECT_FALSE(run("tap text 立即体验", &error));
    EXPECT_EQ(error, "line 1: tap text 立即体验: Button \"立即体验\" is off screen");
    ASSERT_TRUE(run("scroll text 立即体验 300\nexpect text 立即体验\ntap text 立即体验", &error)) << error;
    EXPECT_EQ(starts, 1);

    ASSERT_TRUE(run("tap text 手机号\nexpect text 下一步", &error)) << error;
    EXPECT_FALSE(run("expect text 键盘下", &error)) << "under the keyboard";
}

// A tap by text that several views answer: the one a finger reaches is taken and the
// pick is told; when several could be meant the step fails and lists them.
TEST_F(DriverScriptTest, TapsByTextTellAPickAndRefuseAGuess) {
    int taps = 0;
    auto login = Button::make(ButtonType::System, { 20, 300, 335, 44 });
    login->setTitle("登录", kControlStateNormal);
    login->addTarget(kControlEventTouchUpInside, [&](Control&) { ++taps; });
    screen->view()->addSubview(login);
    std::string error;
    ASSERT_TRUE(run("tap 登录", &error)) << error;
    EXPECT_EQ(taps, 1) << "the button, not the screen's title";
    EXPECT_EQ(out.str().rfind("line 1: tap 登录: 2 views show \"登录\"; tapped the only one a finger reaches itself: "
                              "Button (20, 300, 335, 44)",
                              0),
              0u)
        << out.str();

    auto second = Button::make(ButtonType::System, { 20, 400, 335, 44 });
    second->setTitle("登录", kControlStateNormal);
    screen->view()->addSubview(second);
    EXPECT_FALSE(run("tap text 登录", &error));
    EXPECT_NE(error.find("3 views show text \"登录\""), std::string::npos) << error;
    EXPECT_EQ(taps, 1);
}

// "type file" types what a file holds when the step runs (a code a server has just
// sent): its last line that is not blank, from a path with environment variables.
TEST_F(DriverScriptTest, TypeFileTypesTheLastLineTheFileHoldsWhenTheStepRuns) {
    fwtest::TempDir dir;
    setenv("FW_SCRIPT_TEST_DIR", dir.path().c_str(), 1);
    std::string error;
    auto script = DriverScript::parse("tap text 手机号\ntype file ${FW_SCRIPT_TEST_DIR}/codes\n", &error);
    ASSERT_TRUE(script) << error;
    fwtest::writeFile(dir.file("codes"), "111111\n  246810 \r\n\n");
    DriverScript::Hooks hooks;
    hooks.out = &out;
    ASSERT_TRUE(script->run(driver, hooks, &error)) << error;
    EXPECT_EQ(screen->field->text(), "246810");

    fwtest::writeFile(dir.file("empty"), "\n \n");
    const struct {
        std::string step;
        std::string error;
    } failures[] = {
        { "type file $FW_SCRIPT_TEST_DIR/empty", dir.file("empty") + " holds no line to type" },
        { "type file $FW_SCRIPT_TEST_UNSET/codes", "$FW_SCRIPT_TEST_UNSET is not set" },
        { "type file ${FW_SCRIPT_TEST_DIR/codes", "a $ in ${FW_SCRIPT_TEST_DIR/codes names no variable" },
        { "type file $FW_SCRIPT_TEST_DIR/none", "cannot read " + dir.file("none") },
    };
    for (const auto& f : failures) {
        EXPECT_FALSE(run(f.step, &error)) << f.step;
        EXPECT_EQ(error.rfind("line 1: " + f.step + ": " + f.error, 0), 0u) << error;
    }
    unsetenv("FW_SCRIPT_TEST_DIR");
}

// A pushed screen gets its opening values before it loads; a name it does not take stops
// the run before anything is pushed.
TEST_F(DriverScriptTest, PushSetsTheOpeningValuesOfTheScreen) {
    std::string error;
    ASSERT_TRUE(run("push Package flowId=1001 \"flowVolumn=50\"\nexpect title \"1001 50M\"\n", &error)) << error;
    EXPECT_FALSE(run("push Package flowId=1 colour=red\n", &error));
    EXPECT_EQ(error, "line 1: push Package flowId=1 colour=red: Package takes no opening value \"colour\" (it takes "
                     "flowId, flowVolumn)");
    EXPECT_EQ(driver.topControllerTitle(), "1001 50M") << "nothing more was pushed";
    EXPECT_FALSE(run("push Details flowId=1\n", &error));
    EXPECT_EQ(error, "line 1: push Details flowId=1: Details takes no opening value \"flowId\" (it takes none)");

    // The launch screen shows over the screens until back takes it away.
    auto launchShown = [] {
        auto windows = Window::allWindows();
        return std::any_of(windows.begin(), windows.end(), [](const auto& w) {
            return !w->isHidden() && w->windowLevel() == kWindowLevelStatusBar - 1;
        });
    };
    ASSERT_TRUE(run("show launch\n", &error)) << error;
    EXPECT_TRUE(launchShown());
    ASSERT_TRUE(run("back\nexpect title \"1001 50M\"\n", &error)) << error;
    EXPECT_FALSE(launchShown());
    // Back closes the pushed screen, as its back button would; the root stays.
    ASSERT_TRUE(run("back\nexpect title 登录\n", &error)) << error;
    EXPECT_FALSE(run("back\n", &error));
    EXPECT_EQ(error.rfind("line 1: back: the top screen (", 0), 0u) << error;
}

// A check tells each fault of the screen shown and the run goes on to its end, where it
// fails; a screen without faults passes.
TEST_F(DriverScriptTest, ACheckTellsTheFaultsAndTheRunFailsAtItsEnd) {
    std::string error;
    ASSERT_TRUE(run("push Package flowId=shown\ncheck\n", &error)) << error << out.str();
    EXPECT_EQ(out.str(), "");
    EXPECT_FALSE(run("push Package flowId=hidden\ncheck\nexpect title \"hidden M\"\ncheck\n", &error));
    EXPECT_EQ(error, "the checks found 2 problems (told above)");
    EXPECT_NE(
        out.str().find("line 2: check: Button \"兑换\" at (20, 700, 100, 40): out of reach: it is off the screen"),
        std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("line 4: check: "), std::string::npos) << "the run went on";
}

// A script that cannot be read to its end runs no step at all.
TEST_F(DriverScriptTest, ScriptsThatCannotBeReadAreRefusedWhole) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        { "tap label next\nfly away", "line 2: unknown step \"fly\"" },
        { "type \"open", "line 1: a quote is not closed" },
        { "type \"a\\qb\"", "line 1: only \\\" and \\\\ may follow a backslash" },
        { "tap at 10 ten", "line 1: expected tap at X Y" },
        { "tap", "line 1: expected tap TEXT, tap label|text TEXT or tap at X Y" },
        { "tap \"\"", "line 1: expected tap TEXT, tap label|text TEXT or tap at X Y" },
        { "tap label \"\"", "line 1: expected tap TEXT, tap label|text TEXT or tap at X Y" },
        { "wait \"\" 2", "line 1: expected wait [gone] [label|text] TEXT [SECONDS]" },
        { "drag 10 20 30", "line 1: expected drag X1 Y1 X2 Y2" },
        { "try", "line 1: expected try STEP" },
        { "try fly", "line 1: unknown step \"fly\"" },
        { "wait 已登录 soon", "line 1: expected a number of seconds after the text to wait for" },
        { "advance -1", "line 1: expected advance SECONDS" },
        { "delete 1.5", "line 1: expected delete [N] with N a whole number from 1" },
        { "screenshot", "line 1: expected screenshot FILE [TEXT]" },
        { "return now", "line 1: expected return alone" },
        { "type 13800 138000", "line 1: expected type TEXT or type file PATH" },
        { "push Details colour", "line 1: expected push CLASS [NAME=VALUE ...]" },
        { "push Details =red", "line 1: expected push CLASS [NAME=VALUE ...]" },
        { "check now", "line 1: expected check alone" },
        { "back twice", "line 1: expected back alone" },
        { "if", "line 1: expected if [label|text|title] TEXT" },
        { "if text 登录 now\nend", "line 1: expected if [label|text|title] TEXT" },
        { "end", "line 1: an end with no if before it" },
        { "if 登录\nend\nend", "line 3: an end with no if before it" },
        { "if 登录\nif 手机号\nend\ntap 登录", "line 1: an if with no end" },
        { "end now", "line 1: expected end alone" },
        { "try if 登录\nend", "line 1: expected try STEP" },
        { "show guide", "line 1: expected show launch" },
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(DriverScript::parse(c.text, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    // The tour that scripts/run.sh runs without a display, and the sign-up script, read
    // to their ends.
    std::string error;
    ASSERT_TRUE(DriverScript::load(FW_TOUR_SCRIPT, &error)) << error;
    ASSERT_TRUE(DriverScript::load(FW_SIGNUP_SCRIPT, &error)) << error;
    // A quoted keyword is a text like any other.
    auto quoted = DriverScript::parse("tap \"label\"\nwait \"gone\" 2\n# only a comment\n\n", &error);
    ASSERT_TRUE(quoted) << error;
    EXPECT_EQ(quoted->stepCount(), 2u);
    // A byte-order mark before the first step, as some editors save UTF-8, is not part of it.
    auto marked = DriverScript::parse("\xEF\xBB\xBF"
                                      "advance 1\ntap label next\n",
                                      &error);
    ASSERT_TRUE(marked) << error;
    EXPECT_EQ(marked->stepCount(), 2u);
}

} // namespace rendertest
