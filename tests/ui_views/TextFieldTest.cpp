/*
 * Checks text editing from tap to end: first responder changes, the keyboard's coming and going,
 * typing, composing, clearing and what the field draws. The driver acts as the user, and its input
 * reaches the field that is editing. The fixture records each effect in its own place: delegate
 * questions in a log, notifications in `posted`, keyboard frames in `frames`, control events in
 * two counters. Tests clear these between steps, so an expected list covers the last step alone,
 * and its order is part of what is checked.
 */
#include "platform/ui/TextField.h"

#include "platform/ui/Keyboard.h"
#include "platform/ui/Label.h"
#include "tests/ui_views/UiFixture.h"

using namespace ui;

namespace {

// Logs each question or message the field sends and answers from settable flags, so a test can
// refuse one step and see which steps still follow.
class FieldDelegate : public TextFieldDelegate {
public:
    std::vector<std::string> log;
    // Permission is the default; a test switches off just the answer it is about.
    bool allowBegin = true, allowEnd = true, allowReturn = true, allowClear = true;
    // While this is unset, each change is allowed.
    std::function<bool(AttributedString::Range, const std::string&)> allowChange;
    // Runs inside the did-begin callback, so a test can alter the view tree while editing is still
    // starting.
    std::function<void(TextField&)> onBegin;

    bool textFieldShouldBeginEditing(TextField&) override {
        log.push_back("shouldBegin");
        return allowBegin;
    }
    void textFieldDidBeginEditing(TextField& f) override {
        log.push_back("didBegin");
        if (onBegin) {
            onBegin(f);
        }
    }
    bool textFieldShouldEndEditing(TextField&) override {
        log.push_back("shouldEnd");
        return allowEnd;
    }
    void textFieldDidEndEditing(TextField&) override { log.push_back("didEnd"); }
    bool textFieldShouldChangeCharacters(TextField&, AttributedString::Range r, const std::string& s) override {
        // Logged as location, length and the quoted replacement: "change 3,2 """ is a deletion of
        // two units at 3.
        log.push_back("change " + std::to_string(r.location) + "," + std::to_string(r.length) + " \"" + s + "\"");
        return allowChange ? allowChange(r, s) : true;
    }
    bool textFieldShouldClear(TextField&) override {
        log.push_back("shouldClear");
        return allowClear;
    }
    bool textFieldShouldReturn(TextField&) override {
        log.push_back("shouldReturn");
        return allowReturn;
    }
};

class TextFieldTest : public uitest::UiFixture {
protected:
    void SetUp() override {
        // The base fixture goes first, because the field is added to its root view.
        UiFixture::SetUp();
        field = TextField::make({ 20, 100, 200, 30 });
        field->setAccessibilityLabel("field");
        delegate = std::make_shared<FieldDelegate>();
        field->setDelegate(delegate);
        root->addSubview(field);
        auto& center = fnd::NotificationCenter::defaultCenter();
        for (const char* name :
             { kKeyboardWillShowNotification, kKeyboardDidShowNotification, kKeyboardWillHideNotification,
               kKeyboardDidHideNotification, kTextFieldDidBeginEditingNotification, kTextFieldDidEndEditingNotification,
               kTextFieldTextDidChangeNotification }) {
            // Each observer captures its own copy of the name, so it can record which notification
            // it heard.
            std::string n = name;
            // The null object means any sender: notifications from a second field are recorded as
            // well, which the test of moving between fields relies on.
            tokens.push_back(center.addObserver(n, nullptr, [this, n](const fnd::Notification& note) {
                posted.push_back(n);
                // Only notifications that carry an end frame add to `frames`, so text field
                // notifications do not. The begin frame is read without a check and must come with
                // the end frame.
                if (auto end = note.info<Rect>(kKeyboardFrameEndKey)) {
                    frames.push_back({ *note.info<Rect>(kKeyboardFrameBeginKey), *end });
                }
            }));
        }
        // Begin and end share one counter, so a complete edit adds two.
        field->addTarget(kControlEventEditingDidBegin | kControlEventEditingDidEnd,
                         [this](Control&) { ++editingEvents; });
        field->addTarget(kControlEventEditingChanged, [this](Control&) { ++changedEvents; });
    }
    void TearDown() override {
        // The observers capture this fixture and the centre is shared, so they have to go before
        // the fixture does. Removing them ahead of the base teardown also keeps its effects out of
        // the records.
        for (auto t : tokens) {
            fnd::NotificationCenter::defaultCenter().removeObserver(t);
        }
        UiFixture::TearDown();
    }

    std::shared_ptr<TextField> field;
    std::shared_ptr<FieldDelegate> delegate;
    std::vector<fnd::NotificationCenter::Token> tokens;
    std::vector<std::string> posted;
    // Begin and end frame of each keyboard notification, in the order posted.
    std::vector<std::pair<Rect, Rect>> frames;
    int editingEvents = 0;
    int changedEvents = 0;
};

} // namespace

TEST_F(TextFieldTest, TapBeginsEditingAndTheKeyboardComesUp) {
    ASSERT_TRUE(driver.tap(*field));
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_TRUE(field->isEditing());
    EXPECT_EQ(delegate->log, (std::vector<std::string> { "shouldBegin", "didBegin" }));
    // The field announces that editing began before the keyboard announces itself.
    EXPECT_EQ(posted, (std::vector<std::string> { kTextFieldDidBeginEditingNotification, kKeyboardWillShowNotification,
                                                  kKeyboardDidShowNotification }));
    // One frame pair each for will-show and did-show.
    ASSERT_EQ(frames.size(), 2u);
    // On a screen of 375 x 667 the keyboard's top is at 667 - 216 = 451.
    EXPECT_EQ(frames[0].second, Rect(0, 667 - 216, 375, 216)) << "the end frame is 216 points high, at the bottom";
    EXPECT_EQ(frames[0].first, Rect(0, 667, 375, 216)) << "it comes up from below the screen";
    EXPECT_TRUE(Keyboard::shared().isVisible());
    EXPECT_EQ(Keyboard::shared().visibleHeight(), 216);

    posted.clear();
    frames.clear();
    field->resignFirstResponder();
    EXPECT_FALSE(field->isEditing());
    // Ending runs the other way round from the start: the keyboard is gone before the field posts
    // its did-end.
    EXPECT_EQ(posted, (std::vector<std::string> { kKeyboardWillHideNotification, kKeyboardDidHideNotification,
                                                  kTextFieldDidEndEditingNotification }));
    EXPECT_EQ(frames[0].second, Rect(0, 667, 375, 216));
    EXPECT_FALSE(Keyboard::shared().isVisible());
    EXPECT_EQ(editingEvents, 2) << "did-begin and did-end";
}

TEST_F(TextFieldTest, TypingGoesThroughTheDelegate) {
    driver.tap(*field);
    // Drops the records of the tap, so what follows is typing only.
    delegate->log.clear();
    posted.clear();
    ASSERT_TRUE(driver.typeText("a中"));
    EXPECT_EQ(field->text(), "a中");
    // Each character is asked about separately, with an empty range at the caret: 0 for the first,
    // 1 for the second.
    EXPECT_EQ(delegate->log, (std::vector<std::string> { "change 0,0 \"a\"", "change 1,0 \"中\"" }));
    EXPECT_EQ(changedEvents, 2);
    EXPECT_EQ(posted,
              (std::vector<std::string> { kTextFieldTextDidChangeNotification, kTextFieldTextDidChangeNotification }));
    EXPECT_EQ(field->selectedRange(), AttributedString::Range({ 2, 0 }));

    // A delegate that takes digits only.
    delegate->allowChange = [](AttributedString::Range, const std::string& s) {
        // An empty replacement is a deletion and has to pass, or a digits-only field could not be
        // corrected.
        return s.empty() || (s[0] >= '0' && s[0] <= '9');
    };
    // The "x" is refused without a change event, so only the "7" raises the count from 2 to 3.
    driver.typeText("x7");
    EXPECT_EQ(field->text(), "a中7");
    EXPECT_EQ(changedEvents, 3);

    // Deleting asks for the range of the character before the caret, in UTF-16 units.
    delegate->log.clear();
    driver.typeText("\U0001F600"); // refused: not a digit
    delegate->allowChange = nullptr;
    driver.typeText("\U0001F600");
    EXPECT_EQ(field->selectedRange().location, 5u) << "the emoji is two UTF-16 units";
    driver.deleteBackward();
    // The text "a中7" takes three units, so the emoji lies at 3 with length 2, and one delete
    // removes both halves.
    EXPECT_EQ(delegate->log.back(), "change 3,2 \"\"");
    EXPECT_EQ(field->text(), "a中7");

    // The caret may be placed; typing goes there.
    field->setSelectedRange({ 1, 0 });
    driver.typeText("b");
    EXPECT_EQ(field->text(), "ab中7");
    // The range covers "ab", so typing "c" replaces both characters.
    field->setSelectedRange({ 0, 2 });
    driver.typeText("c");
    EXPECT_EQ(field->text(), "c中7") << "a selection is replaced";
    field->setSelectedRange({ 0, 0 });
    // With an empty range at 0 there is nothing to delete, and the text stays as it is.
    driver.deleteBackward();
    EXPECT_EQ(field->text(), "c中7") << "nothing before the caret";

    // Text set in code sends nothing.
    int before = changedEvents;
    // A delegate or target may set the text itself, and silence here keeps such a call from
    // triggering another change event.
    field->setText("set");
    EXPECT_EQ(changedEvents, before);
}

TEST_F(TextFieldTest, MarkedTextWhileComposing) {
    driver.tap(*field);
    driver.typeText("ab");
    delegate->log.clear();
    // The composed text goes in at the caret, after "ab", and is marked as the range from 2 with
    // length 2.
    driver.compose("zh");
    EXPECT_EQ(field->text(), "abzh");
    ASSERT_TRUE(field->markedTextRange());
    EXPECT_EQ(*field->markedTextRange(), AttributedString::Range({ 2, 2 }));
    // A new composition replaces the marked text instead of being added to it.
    driver.compose("zhong");
    EXPECT_EQ(field->text(), "abzhong");
    driver.deleteBackward();
    EXPECT_EQ(field->text(), "abzhon") << "deleting works inside the composition";
    EXPECT_TRUE(field->hasMarkedText());
    // Two typed letters, two compositions and one delete each raise a change event.
    EXPECT_EQ(changedEvents, 5);
    EXPECT_TRUE(delegate->log.empty()) << "composing is not asked about";

    // Typing the chosen character replaces the composition.
    driver.typeText("中");
    EXPECT_EQ(field->text(), "ab中");
    EXPECT_FALSE(field->hasMarkedText());
    // The delegate is asked once, when the composition is replaced: "zhon" is four units starting
    // at 2.
    EXPECT_EQ(delegate->log, (std::vector<std::string> { "change 2,4 \"中\"" }));

    driver.compose("x");
    // Committing keeps the composed text and removes only its mark.
    driver.commitComposition();
    EXPECT_EQ(field->text(), "ab中x");
    EXPECT_FALSE(field->hasMarkedText());
    driver.compose("y");
    driver.compose("");
    EXPECT_EQ(field->text(), "ab中x") << "an empty composition removes the composed text";
}

TEST_F(TextFieldTest, ReturnAndEndOnExit) {
    driver.tap(*field);
    driver.pressReturn();
    EXPECT_TRUE(field->isFirstResponder()) << "without an end-on-exit action return only asks";
    EXPECT_EQ(delegate->log.back(), "shouldReturn");

    int exits = 0;
    field->addTarget(kControlEventEditingDidEndOnExit, [&](Control&) { ++exits; });
    // A refusal in textFieldShouldReturn stops the end-on-exit action as well, so the count stays
    // at 0.
    delegate->allowReturn = false;
    driver.pressReturn();
    EXPECT_EQ(exits, 0);
    delegate->allowReturn = true;
    // With the action registered and return allowed, the action is sent and the field gives up the
    // keyboard.
    driver.pressReturn();
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_FALSE(Keyboard::shared().isVisible());
}

TEST_F(TextFieldTest, MovingBetweenFieldsKeepsTheKeyboardUp) {
    // This field has no delegate, so the log holds only what the first field was asked.
    auto other = TextField::make({ 20, 200, 200, 30 });
    root->addSubview(other);
    driver.tap(*field);
    posted.clear();
    delegate->log.clear();
    driver.tap(*other);
    EXPECT_TRUE(other->isFirstResponder());
    EXPECT_EQ(delegate->log, (std::vector<std::string> { "shouldEnd", "didEnd" }));
    // The old field finishes before the new one begins, and neither hide notification appears in
    // between.
    EXPECT_EQ(posted,
              (std::vector<std::string> { kTextFieldDidEndEditingNotification, kTextFieldDidBeginEditingNotification,
                                          kKeyboardWillShowNotification, kKeyboardDidShowNotification }))
        << "no hide between two fields; the keyboard announces itself for the new one";
    EXPECT_EQ(frames.back().first, frames.back().second) << "it was already up";

    // A field that refuses to end keeps the keyboard.
    driver.tap(*field);
    // Set after editing has moved back to the first field; the refusal is what keeps the second
    // from taking over.
    delegate->allowEnd = false;
    posted.clear();
    driver.tap(*other);
    EXPECT_TRUE(field->isFirstResponder());
    // A refused change must leave no trace: no did-end, and no did-begin for the other field.
    EXPECT_TRUE(posted.empty());
    // Without force, endEditing respects the refusal and returns false; with force it ends editing
    // regardless.
    EXPECT_FALSE(root->endEditing(false));
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_TRUE(root->endEditing(true)) << "force wins";
    EXPECT_FALSE(field->isEditing());
    EXPECT_FALSE(Keyboard::shared().isVisible());
    EXPECT_EQ(posted.back(), kTextFieldDidEndEditingNotification);
}

TEST_F(TextFieldTest, RefusalsAndDisabledFields) {
    // A refusal at this point must stop the keyboard from appearing as well as the field from
    // becoming first responder.
    delegate->allowBegin = false;
    driver.tap(*field);
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_FALSE(Keyboard::shared().isVisible());

    delegate->allowBegin = true;
    // The delegate allows editing again here, so the disabled state alone keeps the tap from
    // starting it.
    field->setEnabled(false);
    driver.tap(*field);
    EXPECT_FALSE(field->isFirstResponder());

    field->setEnabled(true);
    auto detached = TextField::make();
    EXPECT_FALSE(detached->becomeFirstResponder()) << "only a field in a window can edit";
}

TEST_F(TextFieldTest, LeavingTheWindowEndsEditing) {
    driver.tap(*field);
    driver.typeText("1");
    // Removal has to end editing and hide the keyboard by itself; nobody resigns the field here.
    field->removeFromSuperview();
    EXPECT_FALSE(field->isEditing());
    EXPECT_FALSE(Keyboard::shared().isVisible());
    EXPECT_EQ(delegate->log.back(), "didEnd");
    // With no field editing, typing has no receiver and reports false.
    EXPECT_FALSE(driver.typeText("2"));

    // Removed while its did-begin runs: nothing is left half done.
    root->addSubview(field);
    // The callback takes the field out of its window in the middle of becoming first responder.
    // The field must not carry on as if it were still there: afterwards it is not editing, the
    // keyboard is down and holds no active input.
    delegate->onBegin = [](TextField& f) { f.removeFromSuperview(); };
    driver.tap(*field);
    EXPECT_FALSE(field->isEditing());
    EXPECT_FALSE(Keyboard::shared().isVisible());
    EXPECT_EQ(Keyboard::shared().activeInput(), nullptr);
}

TEST_F(TextFieldTest, ClearButtonWhileEditing) {
    field->setClearButtonMode(TextFieldViewMode::WhileEditing);
    field->setText("abc");
    // The button may not exist yet or may exist outside the field; both count as not shown.
    EXPECT_FALSE(field->clearButton() && field->clearButton()->superview()) << "not while idle";
    driver.tap(*field);
    ASSERT_TRUE(field->clearButton());
    ASSERT_EQ(field->clearButton()->superview(), field.get());
    // The button is placed by layout, so its frame is read only after settling.
    driver.settle();
    EXPECT_LT(field->textRect().maxX(), field->clearButton()->frame().x());

    // A refused clear leaves the text alone, although the button was tapped.
    delegate->allowClear = false;
    auto button = driver.findByLabel("Clear text");
    ASSERT_TRUE(button);
    driver.tap(*button);
    EXPECT_EQ(field->text(), "abc");
    delegate->allowClear = true;
    int before = changedEvents;
    driver.tap(*button);
    EXPECT_EQ(field->text(), "");
    // A clear by the user counts as one change event, unlike text set in code.
    EXPECT_EQ(changedEvents, before + 1);
    EXPECT_TRUE(field->isFirstResponder()) << "clearing keeps editing";
    EXPECT_EQ(field->clearButton()->superview(), nullptr) << "nothing to clear any more";
}

TEST_F(TextFieldTest, SecureEntryNeverShowsTheText) {
    field->setSecureTextEntry(true);
    driver.tap(*field);
    driver.typeText("secret");
    EXPECT_EQ(field->text(), "secret");
    // One bullet stands for each of the six characters, while text() still returns what was typed.
    EXPECT_EQ(field->visibleText(), "••••••");
    // The view dump and the drawing are searched too, since either could give the text away even
    // when visibleText is masked.
    EXPECT_EQ(driver.dump().find("secret"), std::string::npos);
    EXPECT_EQ(field->drawingDescription().find("secret"), std::string::npos);
}

TEST_F(TextFieldTest, DrawsPlaceholderTextCaretAndLeftView) {
    field->setPlaceholder("请输IP地址");
    field->setBorderStyle(TextBorderStyle::RoundedRect);
    EXPECT_EQ(field->visibleText(), "请输IP地址");
    // An empty field is found by its placeholder, as that is the text it shows.
    EXPECT_EQ(driver.findByText("请输IP地址"), field);
    std::string text = field->drawingDescription();
    EXPECT_NE(text.find("text \"请输IP地址\""), std::string::npos) << text;

    TextAttributes red;
    red.foregroundColor = Color::redColor();
    // The attributed placeholder takes the place of the plain one set above.
    field->setAttributedPlaceholder(AttributedString("必填", red));
    text = field->drawingDescription();
    EXPECT_NE(text.find("text \"必填\""), std::string::npos) << text;

    auto icon = View::make({ 0, 0, 24, 24 });
    field->setLeftView(icon);
    field->setLeftViewMode(TextFieldViewMode::Always);
    driver.settle();
    EXPECT_EQ(icon->superview(), field.get());
    // The icon keeps its size and is centred in the 30-point field: (30 - 24) / 2 = 3.
    EXPECT_EQ(icon->frame(), Rect(0, 3, 24, 24));
    // The text area starts after the icon, so text is not drawn over it.
    EXPECT_GE(field->textRect().x(), 24);

    driver.tap(*field);
    driver.typeText("12");
    text = field->drawingDescription();
    EXPECT_NE(text.find("text \"12\""), std::string::npos) << text;
    EXPECT_EQ(text.find("必填"), std::string::npos) << "no placeholder over text";
    // The caret: a 2-point bar after the text.
    EXPECT_NE(text.find("fill M "), std::string::npos);

    // A bare field gives the base width; the left view has to add at least its own 24 points.
    Size empty = TextField::make()->intrinsicContentSize();
    EXPECT_GE(field->intrinsicContentSize().width, empty.width + 24);
    EXPECT_GE(field->intrinsicContentSize().height, std::ceil(field->font().lineHeight()));
}

// A field lays its line out in the middle of its height as a label does, whatever faces
// the text takes (a CJK glyph after digits makes the line taller), and a field that
// shrinks its font draws a long placeholder whole rather than cut.
TEST_F(TextFieldTest, TextSitsInTheMiddleAndShrinksToFitWhenAsked) {
    auto shown = TextField::make({ 20, 100, 288, 27 });
    root->addSubview(shown);
    for (const char* text : { "500M", "15.3个", "请输入原密码" }) {
        shown->setText(text);
        // Returns the text, font, area and layout the field would draw, so the numbers can be
        // checked directly.
        const TextField::DrawnText drawn = shown->drawnText();
        ASSERT_EQ(drawn.layout.lines.size(), 1u) << text;
        EXPECT_NEAR(drawn.area.midY(), 27 / 2.0, 0.5) << text;
        EXPECT_GE(drawn.area.height(), drawn.layout.size.height) << text;
        // Its ink (0.8 of the size above the baseline, 0.2 below) keeps 2 points of the
        // field's top and bottom.
        const double baseline = drawn.area.y() + drawn.layout.lines.front().baseline;
        // The field is 27 high, so ink kept 2 points from each edge lies between 2 and 25.
        EXPECT_GE(baseline - 0.8 * drawn.font.pointSize, 2) << text;
        EXPECT_LE(baseline + 0.2 * drawn.font.pointSize, 25) << text;
    }

    // The placeholder is drawn only while the text is empty.
    shown->setText("");
    shown->setFrame({ 127, 181, 168, 19 });
    shown->setFont(Font::systemFont(15));
    // Ten full-width characters at 15 points fill about 150 of the 168 points before the three
    // digits are counted, so the line is slightly too long and a small reduction is enough to fit
    // it.
    shown->setPlaceholder("只有您知道的6～16位密码");
    TextField::DrawnText drawn = shown->drawnText();
    EXPECT_TRUE(drawn.placeholder);
    EXPECT_TRUE(drawn.layout.lines.front().truncated) << "a field that keeps its font cuts the placeholder";
    shown->setAdjustsFontSizeToFitWidth(true);
    // The earlier result is a copy and does not follow the field, so it is fetched again after the
    // setting changes.
    drawn = shown->drawnText();
    EXPECT_FALSE(drawn.layout.lines.front().truncated);
    EXPECT_EQ(drawn.layout.lines.front().text, "只有您知道的6～16位密码");
    EXPECT_LT(drawn.font.pointSize, 15);
    // With no minimum size set, the font still does not go below half of its own size, here 7.5.
    EXPECT_GE(drawn.font.pointSize, 15 / 2.0);
    // At 14.5 the line is still too long, so shrinking stops there and the rest is cut.
    shown->setMinimumFontSize(14.5);
    EXPECT_TRUE(shown->drawnText().layout.lines.front().truncated) << "not below the minimum size";

    // A placeholder with a font of its own shrinks with the field's.
    shown->setMinimumFontSize(0);
    TextAttributes own;
    // Its 16 points are more than the field's 15, so a result under 15 shows that the
    // placeholder's own font was scaled, not just replaced by the field's.
    own.font = Font::systemFont(16);
    shown->setAttributedPlaceholder(AttributedString("只有您知道的6～16位密码", own));
    drawn = shown->drawnText();
    EXPECT_FALSE(drawn.layout.lines.front().truncated);
    EXPECT_LT(drawn.text.attributesAt(0).font->pointSize, 15);
}
