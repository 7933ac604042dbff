/*
 * Parses a line-based script into steps and plays them against a Driver. Text goes line by line
 * through splitWords and makeStep, and parse pairs each "if" with its "end" by storing the index
 * to jump to, so a script with a faulty line is refused before any step runs. The run then settles
 * the driver before each step, carries it out, and stops at the first failure unless the step was
 * tried. Problems found by "check" are only counted until the end. Alerts and messages seen on the
 * way are remembered, so that a wait that runs out can name the newest.
 */
#include "platform/ui/DriverScript.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Driver.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iostream>

namespace ui {

namespace {

constexpr double kDefaultWaitSeconds = 10;

// The quoted flag outlives the splitting because a quoted word is taken as plain text: it is
// neither a keyword nor a number, which lets a script name a view whose text is "label" or "10".
struct Word {
    std::string text;
    bool quoted { false };
};

// Splits a line into words; false with the reason on an unclosed quote or bad escape.
bool splitWords(const std::string& line, std::vector<Word>& words, std::string& reason) {
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        // A # starts a comment only where a word would begin; in a#b or inside quotes it is an
        // ordinary character.
        if (c == '#') {
            break;
        }
        Word word;
        // Quotes count only at the start of a word. So "a"b makes two words, while name="x y"
        // makes the words name="x and y", quote marks included; to hold a space the whole word
        // must be quoted, as in "name=x y". Empty quotes give an empty word.
        if (c == '"') {
            word.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d == '\\') {
                    if (i >= line.size() || (line[i] != '"' && line[i] != '\\')) {
                        reason = "only \\\" and \\\\ may follow a backslash";
                        return false;
                    }
                    d = line[i++];
                }
                word.text += d;
            }
            if (!closed) {
                reason = "a quote is not closed";
                return false;
            }
        } else {
            // A bare word runs to the next blank and has no escapes, so a backslash in it is kept
            // as written.
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
                word.text += line[i++];
            }
        }
        words.push_back(std::move(word));
    }
    return true;
}

// Gives a value only when the whole bare word is a finite number: "10s" fails because two of its
// three characters are used, and inf and nan fail the finite test. Out-of-range text makes stod
// throw, which ends as no value too.
std::optional<double> number(const Word& word) {
    if (word.quoted || word.text.empty()) {
        return std::nullopt;
    }
    try {
        size_t used = 0;
        double value = std::stod(word.text, &used);
        if (used != word.text.size() || !std::isfinite(value)) {
            return std::nullopt;
        }
        return value;
    } catch (...) {
        return std::nullopt;
    }
}

bool isKeyword(const Word& word, const char* keyword) {
    return !word.quoted && word.text == keyword;
}

} // namespace

// One parsed step.
struct DriverScript::Step {
    // Each kind is set in makeStep and carried out in the switch of run, so a new one needs both;
    // If, IfTitle and End are also paired up in parse.
    enum class Kind {
        Tap,
        TapAt,
        Drag,
        Type,
        TypeFile,
        Paste,
        Delete,
        Return,
        Wait,
        WaitGone,
        Advance,
        Scroll,
        Screenshot,
        Dump,
        Push,
        Back,
        ShowLaunch,
        Check,
        Expect,
        ExpectTitle,
        If,
        IfTitle,
        End,
        Quit
    };
    // How a view is found: by label, by text, or either (label first).
    enum class By { Any, Label, Text };

    int line { 0 };
    std::string source; // the line as written, for messages
    Kind kind { Kind::Tap };
    By by { By::Any };
    std::string target;   // text or label; empty: no view named
    std::string argument; // file, class name, text to type
    double value { 0 };   // seconds, count, distance
    Point point;
    Point to;                                                // where a drag ends
    bool optional { false };                                 // "try": a failure is told and the run goes on
    std::vector<std::pair<std::string, std::string>> values; // a push's opening values
    size_t skipTo { 0 };                                     // an "if": the index of the step after its "end"
};

namespace {

using Step = DriverScript::Step;

// Reads "[label|text] TARGET" from words[at...]; returns how many words it took (0 when
// none is there, or it is empty: every view would answer an empty text).
size_t readTarget(const std::vector<Word>& words, size_t at, Step& step) {
    if (at >= words.size()) {
        return 0;
    }
    size_t taken = 1;
    step.by = Step::By::Any;
    // The words label and text act as prefixes only when another word follows, so "tap label"
    // looks for a view named label. In "wait text 5" the 5 becomes the text to find; to wait five
    // seconds for the word text, it has to be quoted.
    if (at + 1 < words.size() && (isKeyword(words[at], "label") || isKeyword(words[at], "text"))) {
        step.by = words[at].text == "label" ? Step::By::Label : Step::By::Text;
        taken = 2;
    }
    step.target = words[at + taken - 1].text;
    return step.target.empty() ? 0 : taken;
}

// Builds a step from its words; false with the reason.
bool makeStep(const std::vector<Word>& words, Step& step, std::string& reason) {
    const std::string& verb = words[0].text;
    const size_t n = words.size();
    // Returns false after setting the reason, so a branch can end in "condition || usage(...)".
    auto usage = [&](const char* form) {
        reason = std::string("expected ") + form;
        return false;
    };
    if (verb == "try" && !words[0].quoted) {
        // An "if" and its "end" steer the run and have to be paired, so they cannot be tried;
        // neither can another try.
        if (n < 2 || isKeyword(words[1], "try") || isKeyword(words[1], "if") || isKeyword(words[1], "end")) {
            return usage("try STEP");
        }
        step.optional = true;
        // The rest of the words are parsed as a step of their own into the same object, which
        // keeps the optional flag just set.
        return makeStep(std::vector<Word>(words.begin() + 1, words.end()), step, reason);
    }
    if (verb == "tap") {
        // Only the four-word form with a bare "at" means a point; "tap at" still taps the view
        // named at.
        if (n == 4 && isKeyword(words[1], "at")) {
            auto x = number(words[2]), y = number(words[3]);
            if (!x || !y) {
                return usage("tap at X Y");
            }
            step.kind = Step::Kind::TapAt;
            step.point = { *x, *y };
            return true;
        }
        step.kind = Step::Kind::Tap;
        const size_t taken = readTarget(words, 1, step);
        // The verb and the target must account for every word: "tap label Save" has n = 3 and
        // taken = 2. Text with spaces has to be quoted into one word.
        return (taken > 0 && taken + 1 == n) || usage("tap TEXT, tap label|text TEXT or tap at X Y");
    }
    if (verb == "drag") {
        std::optional<double> at[4];
        // Missing coordinates stay empty and are refused below together with a wrong word count.
        for (size_t i = 0; i < 4 && i + 1 < n; ++i) {
            at[i] = number(words[i + 1]);
        }
        if (n != 5 || !at[0] || !at[1] || !at[2] || !at[3]) {
            return usage("drag X1 Y1 X2 Y2");
        }
        step.kind = Step::Kind::Drag;
        step.point = { *at[0], *at[1] };
        step.to = { *at[2], *at[3] };
        return true;
    }
    // Three words with a bare "file" read the text from a file; "type file" alone has two words
    // and types the word itself.
    if (verb == "type" && n == 3 && isKeyword(words[1], "file")) {
        step.kind = Step::Kind::TypeFile;
        step.argument = words[2].text;
        return true;
    }
    if (verb == "type" || verb == "paste") {
        step.kind = verb == "type" ? Step::Kind::Type : Step::Kind::Paste;
        step.argument = n == 2 ? words[1].text : std::string();
        return n == 2 || usage(verb == "type" ? "type TEXT or type file PATH" : "paste TEXT");
    }
    if (verb == "delete") {
        step.kind = Step::Kind::Delete;
        step.value = 1;
        if (n == 2) {
            auto count = number(words[1]);
            // The count must be whole and at least 1, since run turns it into an int and a
            // fraction would be cut off unseen.
            if (!count || *count < 1 || *count != std::floor(*count)) {
                return usage("delete [N] with N a whole number from 1");
            }
            step.value = *count;
        }
        return n <= 2 || usage("delete [N]");
    }
    if (verb == "return" || verb == "quit") {
        step.kind = verb == "return" ? Step::Kind::Return : Step::Kind::Quit;
        return n == 1 || usage(verb == "return" ? "return alone" : "quit alone");
    }
    if (verb == "wait" || verb == "expect") {
        size_t at = 1;
        step.kind = verb == "wait" ? Step::Kind::Wait : Step::Kind::Expect;
        // "gone" is a keyword only when a target follows it, so "wait gone" waits for a view named
        // gone.
        if (verb == "wait" && n > 2 && isKeyword(words[1], "gone")) {
            step.kind = Step::Kind::WaitGone;
            at = 2;
        } else if (verb == "expect" && n == 3 && isKeyword(words[1], "title")) {
            step.kind = Step::Kind::ExpectTitle;
            step.target = words[2].text;
            return true;
        }
        size_t taken = readTarget(words, at, step);
        if (taken == 0) {
            return usage(verb == "wait" ? "wait [gone] [label|text] TEXT [SECONDS]" : "expect [label|text|title] TEXT");
        }
        at += taken;
        step.value = kDefaultWaitSeconds;
        // Seconds are read only when exactly one word is left. In "wait gone Loading 5" the target
        // starts at 2 and takes one word, so at is 3, word 3 gives the 5, and at ends equal to n =
        // 4.
        if (verb == "wait" && at + 1 == n) {
            auto seconds = number(words[at]);
            if (!seconds || *seconds < 0) {
                return usage("a number of seconds after the text to wait for");
            }
            step.value = *seconds;
            ++at;
        }
        return at == n ||
               usage(verb == "wait" ? "wait [gone] [label|text] TEXT [SECONDS]" : "expect [label|text] TEXT");
    }
    if (verb == "if") {
        // Like the title form of expect, this compares a screen title and names no view, so even
        // an empty quoted title is accepted.
        if (n == 3 && isKeyword(words[1], "title")) {
            step.kind = Step::Kind::IfTitle;
            step.target = words[2].text;
            return true;
        }
        step.kind = Step::Kind::If;
        return (n >= 2 && readTarget(words, 1, step) + 1 == n) || usage("if [label|text|title] TEXT");
    }
    if (verb == "end") {
        step.kind = Step::Kind::End;
        return n == 1 || usage("end alone");
    }
    if (verb == "advance") {
        auto seconds = n == 2 ? number(words[1]) : std::nullopt;
        step.kind = Step::Kind::Advance;
        // The 0 only fills the field when the number is missing or bad; the return below refuses
        // the step then.
        step.value = seconds.value_or(0);
        return (seconds && *seconds >= 0) || usage("advance SECONDS");
    }
    if (verb == "scroll") {
        // The distance is the last word, so it is read first and the target has to fill what lies
        // between: "scroll List 40" gives 1 + 2 = 3 words. A view really named label must be
        // quoted, since in "scroll label 40" the prefix would take the 40 as its name.
        auto distance = n >= 2 ? number(words[n - 1]) : std::nullopt;
        if (!distance || n > 4) {
            return usage("scroll [TEXT] DY");
        }
        step.kind = Step::Kind::Scroll;
        step.value = *distance;
        return n == 2 || readTarget(words, 1, step) + 2 == n || usage("scroll [label|text TEXT] DY");
    }
    if (verb == "screenshot") {
        if (n < 2) {
            return usage("screenshot FILE [TEXT]");
        }
        step.kind = Step::Kind::Screenshot;
        step.argument = words[1].text;
        // The two words before the target are the verb and the file, hence taken + 2.
        return n == 2 || readTarget(words, 2, step) + 2 == n || usage("screenshot FILE [label|text TEXT]");
    }
    if (verb == "dump") {
        step.kind = Step::Kind::Dump;
        // An empty file name makes run print the dump to its output instead of writing it.
        step.argument = n == 2 ? words[1].text : std::string();
        return n <= 2 || usage("dump [FILE]");
    }
    if (verb == "back") {
        step.kind = Step::Kind::Back;
        return n == 1 || usage("back alone");
    }
    if (verb == "show") {
        step.kind = Step::Kind::ShowLaunch;
        return (n == 2 && isKeyword(words[1], "launch")) || usage("show launch");
    }
    if (verb == "check") {
        step.kind = Step::Kind::Check;
        return n == 1 || usage("check alone");
    }
    if (verb == "push") {
        step.kind = Step::Kind::Push;
        step.argument = n >= 2 ? words[1].text : std::string();
        for (size_t i = 2; i < n; ++i) {
            const std::string& word = words[i].text;
            // The first = divides name from value, so url=a=b sets url to a=b and name= sets an
            // empty value. An = in first place leaves no name and is refused.
            const size_t equals = word.find('=');
            if (equals == std::string::npos || equals == 0) {
                return usage("push CLASS [NAME=VALUE ...]");
            }
            step.values.emplace_back(word.substr(0, equals), word.substr(equals + 1));
        }
        return n >= 2 || usage("push CLASS [NAME=VALUE ...]");
    }
    reason = "unknown step \"" + verb + "\"";
    return false;
}

Driver::NameMatch nameMatch(Step::By by) {
    switch (by) {
    case Step::By::Label:
        return Driver::NameMatch::Label;
    case Step::By::Text:
        return Driver::NameMatch::Text;
    case Step::By::Any:
        break;
    }
    return Driver::NameMatch::Any;
}

std::string describeTarget(const Step& step) {
    return Driver::describeName(step.target, nameMatch(step.by));
}

// A path with $NAME and ${NAME} taken from the environment; false with the reason when a
// variable is not set.
bool expandPath(const std::string& path, std::string& out, std::string& reason) {
    out.clear();
    for (size_t i = 0; i < path.size();) {
        if (path[i] != '$') {
            out += path[i++];
            continue;
        }
        size_t start = i + 1;
        const bool braced = start < path.size() && path[start] == '{';
        size_t end = braced ? path.find('}', start) : start;
        if (!braced) {
            // The cast is needed because isalnum is undefined for negative char values, which
            // bytes outside ASCII can have.
            while (end < path.size() && (std::isalnum(static_cast<unsigned char>(path[end])) || path[end] == '_')) {
                ++end;
            }
        }
        std::string name = braced ? path.substr(start + 1, end == std::string::npos ? 0 : end - start - 1)
                                  : path.substr(start, end - start);
        if (name.empty() || end == std::string::npos) {
            reason = "a $ in " + path + " names no variable";
            return false;
        }
        const char* value = std::getenv(name.c_str());
        if (!value) {
            reason = "$" + name + " is not set";
            return false;
        }
        out += value;
        i = braced ? end + 1 : end;
    }
    return true;
}

// The last line of a file that holds anything but blanks, without the blanks around it.
bool lastLineOf(const std::string& path, std::string& line, std::string& reason) {
    auto text = fnd::FileManager::readTextFile(path);
    if (!text) {
        reason = "cannot read " + path + ": " + text.error()->localizedDescription;
        return false;
    }
    size_t end = text->size();
    while (end > 0) {
        // Lines are cut from the end backwards. For "a\nbc\n" the first cut is the empty text
        // after the last newline; end then moves to 4, that newline's own index, and the next cut
        // runs from 2 to 4 and gives "bc".
        size_t start = text->rfind('\n', end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        line = text->substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.pop_back();
        }
        // A line of nothing but blanks has no such character, so the search goes on to the line
        // above it.
        if (size_t first = line.find_first_not_of(" \t"); first != std::string::npos) {
            line.erase(0, first);
            return true;
        }
        end = start == 0 ? 0 : start - 1;
    }
    reason = path + " holds no line to type";
    return false;
}

// An alert as a message quotes it: what it says (its title and message), else its buttons.
std::string describeAlert(const AlertInfo& alert) {
    std::string text = alert.title;
    if (!alert.message.empty()) {
        text += (text.empty() ? "" : ": ") + alert.message;
    }
    if (text.empty()) {
        for (const std::string& button : alert.buttons) {
            text += (text.empty() ? "" : " / ") + button;
        }
    }
    return (alert.kind == "sheet" ? "a sheet said \"" : "an alert said \"") + text + "\"";
}

// The frontmost view the step names: one shown (Driver::isVisible), or with
// Search::Anywhere one that is not hidden wherever it lies.
std::shared_ptr<View> find(const Driver& driver, const Step& step, Driver::Search search = Driver::Search::Shown) {
    auto all = driver.findAllNamed(step.target, nameMatch(step.by), search);
    return all.empty() ? nullptr : all.front();
}

// The frontmost shown scroll view, or the one holding `inside`.
ScrollView* scrollViewFor(const Driver& driver, const View* inside) {
    if (inside) {
        // The walk starts at the view itself, so naming a scroll view picks that one, and
        // otherwise the nearest around it. With none around it the result is null, not some other
        // scroll view on screen.
        for (const View* v = inside; v; v = v->superview()) {
            if (auto* scroll = dynamic_cast<const ScrollView*>(v)) {
                return const_cast<ScrollView*>(scroll);
            }
        }
        return nullptr;
    }
    auto all = driver.findAll([](const View& v) { return dynamic_cast<const ScrollView*>(&v) != nullptr; });
    // The search above accepts nothing but scroll views, which is what lets the static cast hold.
    return all.empty() ? nullptr : static_cast<ScrollView*>(all.front().get());
}

} // namespace

// These are defaulted here, where Step is complete: destroying or replacing the held steps needs
// its full definition, which the header cannot give.
DriverScript::DriverScript() = default;
DriverScript::~DriverScript() = default;
DriverScript::DriverScript(DriverScript&&) noexcept = default;
DriverScript& DriverScript::operator=(DriverScript&&) noexcept = default;

size_t DriverScript::stepCount() const {
    return m_steps.size();
}

// Returns no script at all on the first bad line, and writes the reason if error is not null.
// Empty text, or text of comments alone, gives a script of no steps.
std::optional<DriverScript> DriverScript::parse(const std::string& text, std::string* error) {
    DriverScript script;
    size_t start = 0;
    int line = 0;
    std::vector<size_t> openIfs; // indexes of the "if" steps whose "end" is still to come
    // Editors that save UTF-8 with a byte-order mark put one before the first step, where
    // it is invisible but would make that step's word unknown.
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
        start = 3;
    }
    // The last line sets start one past the size, which ends the loop. Text ending in a newline
    // has start equal to the size once more and yields one empty line, which is skipped.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string source = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() + 1 : end + 1;
        // Blank and comment lines are counted too, so that the numbers in messages match the lines
        // of the file.
        ++line;
        std::vector<Word> words;
        std::string reason;
        auto step = std::make_unique<Step>();
        // makeStep reads the first word without a test, so it is called only when there is one.
        if (!splitWords(source, words, reason) || (!words.empty() && !makeStep(words, *step, reason))) {
            if (error) {
                *error = "line " + std::to_string(line) + ": " + reason;
            }
            return std::nullopt;
        }
        if (words.empty()) {
            continue;
        }
        step->line = line;
        while (!source.empty() && (source.back() == '\r' || source.back() == ' ')) {
            source.pop_back();
        }
        // At least one word was found, so a character that is not a blank exists and the search
        // cannot come back empty.
        step->source = source.substr(source.find_first_not_of(" \t"));
        if (step->kind == Step::Kind::If || step->kind == Step::Kind::IfTitle) {
            // The step is not stored yet, so the current size is the index it is about to get.
            openIfs.push_back(script.m_steps.size());
        } else if (step->kind == Step::Kind::End) {
            if (openIfs.empty()) {
                if (error) {
                    *error = "line " + std::to_string(line) + ": an end with no if before it";
                }
                return std::nullopt;
            }
            // The size is the index this "end" will get, and one more is the step after it. With
            // the "end" at index 5, skipTo is 6. The last opened "if" is closed first, so nested
            // ones pair up from the inside out.
            script.m_steps[openIfs.back()]->skipTo = script.m_steps.size() + 1;
            openIfs.pop_back();
        }
        script.m_steps.push_back(std::move(step));
    }
    // With several left open, the innermost one is named, as it was opened last.
    if (!openIfs.empty()) {
        if (error) {
            *error = "line " + std::to_string(script.m_steps[openIfs.back()]->line) + ": an if with no end";
        }
        return std::nullopt;
    }
    return script;
}

std::optional<DriverScript> DriverScript::load(const std::string& path, std::string* error) {
    auto text = fnd::FileManager::readTextFile(path);
    if (!text) {
        if (error) {
            *error = text.error()->localizedDescription;
        }
        return std::nullopt;
    }
    auto script = parse(*text, error);
    // Only a parse error gets the path put before it; a read failure is passed on with the
    // description it came with.
    if (!script && error) {
        *error = path + ": " + *error;
    }
    return script;
}

// Returns true when every step that was not tried succeeded, no check found a problem and the
// application did not end by itself. The error is written only on false, and only when the pointer
// is not null. Hooks left empty are filled in on a local copy, so the caller's stay untouched.
bool DriverScript::run(Driver& driver, const Hooks& given, std::string* error) const {
    Hooks hooks = given;
    if (!hooks.advance) {
        hooks.advance = [&driver](double seconds) { driver.advance(seconds); };
    }
    if (!hooks.idle) {
        // Called between two looks of a wait, this has to let time pass. With a virtual clock the
        // main run loop gets a turn of 0.01 s and the driver is moved on by 0.05 s; otherwise the
        // driver advances by 0.02 s. A replacement hook that lets no driver time pass would keep
        // an unmet wait from reaching its deadline.
        hooks.idle = [&driver] {
            if (fnd::VirtualClock::isInstalled()) {
                fnd::RunLoop::main().runMode(fnd::kDefaultRunLoopMode, 0.01);
                driver.advance(0.05);
            } else {
                driver.advance(0.02);
            }
        };
    }
    std::ostream& out = hooks.out ? *hooks.out : std::cout;
    auto ended = [] { return Application::shared().isTerminated(); };
    auto endReason = [&] { return hooks.endReason ? hooks.endReason() : std::string("the application has ended"); };

    // The alerts and messages seen since the previous wait, the newest last, and the line
    // of the step the newest showed after: a wait that runs out names it, since it is most
    // often why (a refusal from the server that a later tap took away, a toast that said
    // what went wrong).
    std::vector<std::string> seen;
    int lastAlertLine = 0;
    auto noteAlert = [&](int line) {
        std::vector<std::string> shown;
        if (auto alert = driver.currentAlert()) {
            shown.push_back(describeAlert(*alert));
        }
        for (const std::string& message : driver.shownMessages()) {
            shown.push_back("a message said \"" + message + "\"");
        }
        // The one named is the newest: an alert or message already seen that stays on
        // the screen does not take its place again.
        for (std::string& text : shown) {
            if (std::find(seen.begin(), seen.end(), text) == seen.end()) {
                seen.push_back(std::move(text));
                lastAlertLine = line;
            }
        }
    };
    auto alertNote = [&] {
        return seen.empty() ? std::string() : "; at line " + std::to_string(lastAlertLine) + " " + seen.back();
    };

    // A wait's seconds are the driver's time, as advance's are: the virtual clock's when
    // one is installed, so that there a busy machine cannot end a wait before its time.
    auto driverTime = [] {
        return fnd::VirtualClock::isInstalled() ? fnd::VirtualClock::elapsed() : fnd::monotonicNow();
    };
    // False when the time runs out or the application ends meanwhile.
    auto waitUntil = [&](const std::function<bool()>& condition, double seconds, int line) {
        const double deadline = driverTime() + seconds;
        while (!condition()) {
            noteAlert(line);
            if (ended() || driverTime() >= deadline) {
                return false;
            }
            hooks.idle();
        }
        return true;
    };

    size_t checkProblems = 0;
    // Gives the run its final result: true when no check found a problem, otherwise false with the
    // total as the error. Both ways of finishing, quit and the last step, go through it.
    auto checksFailed = [&] {
        if (checkProblems > 0 && error) {
            *error = "the checks found " + std::to_string(checkProblems) + " problem" +
                     (checkProblems == 1 ? "" : "s") + " (told above)";
        }
        return checkProblems == 0;
    };
    for (size_t index = 0; index < m_steps.size(); ++index) {
        const Step& step = *m_steps[index];
        std::string reason;
        bool ok = true;
        // Stores the reason and returns false, so that a case can be written as "action ||
        // failWith(...)".
        auto failWith = [&](std::string why) {
            reason = std::move(why);
            return false;
        };
        auto driverFailed = [&] { return failWith(driver.lastError()); };
        // Without this look, a step would be played against an application that ended before the
        // run or its first step began.
        if (ended()) {
            if (error) {
                *error = "line " + std::to_string(step.line) + ": " + step.source + ": " + endReason();
            }
            return false;
        }
        driver.settle();
        switch (step.kind) {
        case Step::Kind::Tap: {
            std::string note;
            ok = driver.tapNamed(step.target, nameMatch(step.by), &note) || driverFailed();
            // The note is printed whether or not the tap worked, as it is separate from the
            // driver's error.
            if (!note.empty()) {
                out << "line " << step.line << ": " << step.source << ": " << note << std::endl;
            }
            break;
        }
        case Step::Kind::TapAt:
            ok = driver.tapAt(step.point) || driverFailed();
            break;
        case Step::Kind::Drag:
            ok = driver.drag(step.point, step.to) || driverFailed();
            break;
        case Step::Kind::Type:
            ok = driver.typeText(step.argument) || driverFailed();
            break;
        case Step::Kind::TypeFile: {
            std::string path, line;
            // The first two calls write the reason themselves, while a typing failure has to fetch
            // the driver's. The file is read when the step runs, not when the script is parsed, so
            // it may be written during the run.
            ok = (expandPath(step.argument, path, reason) && lastLineOf(path, line, reason) &&
                  (driver.typeText(line) || driverFailed()));
            break;
        }
        case Step::Kind::Paste:
            ok = driver.paste(step.argument) || driverFailed();
            break;
        case Step::Kind::Delete:
            ok = driver.deleteBackward(int(step.value)) || driverFailed();
            break;
        case Step::Kind::Return:
            ok = driver.pressReturn() || driverFailed();
            break;
        case Step::Kind::Wait:
            // The failure text is put together at once, while the alerts gathered since the
            // previous wait are still in seen.
            ok = waitUntil([&] { return find(driver, step) != nullptr; }, step.value, step.line) ||
                 failWith(describeTarget(step) + " did not show within " + fnd::stringFormat("%g", step.value) + " s" +
                          alertNote());
            break;
        case Step::Kind::WaitGone:
            ok = waitUntil([&] { return find(driver, step) == nullptr; }, step.value, step.line) ||
                 failWith(describeTarget(step) + " still shows after " + fnd::stringFormat("%g", step.value) + " s" +
                          alertNote());
            break;
        case Step::Kind::Advance:
            hooks.advance(step.value);
            break;
        case Step::Kind::Scroll: {
            // The scroll view holding the text, which may lie out of view: scrolling
            // brings it in.
            std::shared_ptr<View> inside;
            // The view is assigned inside the condition: with no target it stays null, and
            // scrollViewFor then takes the frontmost shown scroll view.
            if (!step.target.empty() && !(inside = find(driver, step, Driver::Search::Anywhere))) {
                ok = failWith("nothing on screen shows " + describeTarget(step));
                break;
            }
            ScrollView* scroll = scrollViewFor(driver, inside.get());
            ok = scroll ? (driver.scroll(*scroll, { 0, step.value }) || driverFailed())
                        : failWith("no scroll view to scroll");
            break;
        }
        case Step::Kind::Screenshot:
            if (step.target.empty()) {
                // The path is used as written; only "type file" puts environment variables into
                // it.
                ok = driver.screenshot(step.argument) || driverFailed();
            } else if (auto view = find(driver, step)) {
                ok = driver.screenshot(*view, step.argument) || driverFailed();
            } else {
                ok = failWith("nothing on screen shows " + describeTarget(step));
            }
            break;
        case Step::Kind::Dump:
            if (step.argument.empty()) {
                out << driver.dump() << std::flush;
            } else if (auto failure = fnd::FileManager::writeAtomically(step.argument, driver.dump())) {
                ok = failWith("cannot write " + step.argument + ": " + failure->localizedDescription);
            }
            break;
        case Step::Kind::Push:
            ok = driver.push(step.argument, step.values) || driverFailed();
            break;
        case Step::Kind::Back:
            ok = driver.back() || driverFailed();
            break;
        case Step::Kind::ShowLaunch:
            ok = driver.showLaunchScreen() || driverFailed();
            break;
        case Step::Kind::Check:
            // Every fault is told and the run goes on, so one run finds them all; the
            // run fails at its end.
            for (const std::string& problem : driver.layoutProblems()) {
                out << "line " << step.line << ": check: " << problem << "\n";
                ++checkProblems;
            }
            out << std::flush;
            break;
        case Step::Kind::Expect:
            // One look at the settled screen decides, with no waiting; a script that has to give
            // something time uses wait first.
            ok = find(driver, step) != nullptr || failWith("nothing on screen shows " + describeTarget(step));
            break;
        case Step::Kind::ExpectTitle:
            ok = driver.topControllerTitle() == step.target ||
                 failWith("the top screen is titled \"" + driver.topControllerTitle() + "\"");
            break;
        case Step::Kind::If:
            if (!find(driver, step)) {
                // The loop adds one before the next step, so the index is set one short: with the
                // "end" at 5 and skipTo 6, it becomes 5 and the run goes on at 6. An unmet
                // condition is not a failure, so ok stays true.
                index = step.skipTo - 1;
            }
            break;
        case Step::Kind::IfTitle:
            if (driver.topControllerTitle() != step.target) {
                index = step.skipTo - 1;
            }
            break;
        case Step::Kind::End:
            break;
        case Step::Kind::Quit:
            // Returning right here keeps the look at ended() below from reporting a wanted end as
            // a failure. Problems found by earlier checks still make the run fail.
            Application::shared().terminate();
            return checksFailed();
        }
        if (ended()) {
            // The application ended under the step (a signal, the window closed): the
            // run stops here whatever the step made of it, a tried one too.
            if (error) {
                *error = "line " + std::to_string(step.line) + ": " + step.source + ": " + endReason();
            }
            return false;
        }
        if (step.kind == Step::Kind::Wait || step.kind == Step::Kind::WaitGone) {
            // Each wait starts a new stretch of alerts. The clearing comes after the wait's own
            // message was built, and the call below notes again whatever is still on screen, now
            // under this wait's line.
            seen.clear();
        }
        // Done before the failure is handled, so an alert raised by a tried step that failed is
        // remembered as well.
        noteAlert(step.line);
        if (!ok) {
            const std::string what = "line " + std::to_string(step.line) + ": " + step.source + ": " + reason;
            if (step.optional) {
                out << what << " (going on)" << std::endl;
                // A tried step's failure is only printed; error is left alone and the result of
                // the run is not affected.
                continue;
            }
            if (error) {
                *error = what;
            }
            return false;
        }
    }
    // Reaching the end is not yet success: problems counted by the check steps fail the run here.
    return checksFailed();
}

} // namespace ui
