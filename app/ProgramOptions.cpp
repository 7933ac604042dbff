/*
 * Turns the command line into a ProgramOptions value and builds the help text.
 * ProgramOptions::parse goes through the arguments once from left to right, hands the values of
 * --screen and --setting to the two parsers above it, and stops at the first mistake with a reason
 * for the user. The options are merely recorded; nothing is opened or started here. One table of
 * screens serves the parser, its error message and the help, so the three agree.
 */
#include "app/ProgramOptions.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <set>

namespace {

// The phone's screens: size in points and the scales each came in.
struct PhoneScreen {
    int width;
    int height;
    std::vector<int> scales; // the first is the one taken when none is given
};

// The table is built on the first call and shared from then on. Code that takes a default scale
// relies on no entry having an empty list of scales.
const std::vector<PhoneScreen>& phoneScreens() {
    static const std::vector<PhoneScreen> s_screens {
        { 320, 480, { 2, 1 } }, { 320, 568, { 2 } }, { 375, 667, { 2 } }, { 414, 736, { 3 } }
    };
    return s_screens;
}

// Lists each size once per scale, in table order: "320x480@2, 320x480@1, 320x568@2" and so on.
std::string screenList() {
    std::string out;
    for (const auto& s : phoneScreens()) {
        for (int scale : s.scales) {
            out += (out.empty() ? "" : ", ") + std::to_string(s.width) + "x" + std::to_string(s.height) + "@" +
                   std::to_string(scale);
        }
    }
    return out;
}

// "WxH" or "WxH@S" with whole numbers.
bool parseScreen(const std::string& text, ProgramOptions& options) {
    int w = 0, h = 0, scale = 0, used = 0;
    // %n stores how many characters were used and is not counted in sscanf's result. Comparing it
    // with the length refuses trailing text: "375x667@2x" uses 9 of its 10 characters and fails.
    // For "375x667" the first pattern yields 2 numbers, so the shorter pattern is tried next.
    bool withScale = std::sscanf(text.c_str(), "%dx%d@%d%n", &w, &h, &scale, &used) == 3 && size_t(used) == text.size();
    if (!withScale && !(std::sscanf(text.c_str(), "%dx%d%n", &w, &h, &used) == 2 && size_t(used) == text.size())) {
        return false;
    }
    // Only sizes in the table are accepted, which also rules out zero and negative numbers that %d
    // lets through.
    for (const auto& s : phoneScreens()) {
        if (s.width != w || s.height != h) {
            continue;
        }
        if (!withScale) {
            // "320x480" takes scale 2, the first listed, while "320x480@1" keeps its 1 and
            // "320x480@3" finds no match.
            scale = s.scales.front();
        }
        for (int allowed : s.scales) {
            if (allowed == scale) {
                // The options change only here, after size and scale have both matched.
                options.screenWidth = w, options.screenHeight = h, options.screenScale = scale;
                return true;
            }
        }
    }
    return false;
}

// "KEY=VALUE" with a key of letters, digits, "_", "." and "-".
bool parseSetting(const std::string& text, ProgramOptions& options) {
    // The first "=" divides key from value, so "a=b=c" gives key "a" and value "b=c". An empty
    // value, as in "a=", is allowed; an empty key is not.
    auto equals = text.find('=');
    if (equals == 0 || equals == std::string::npos) {
        return false;
    }
    std::string key = text.substr(0, equals);
    for (char c : key) {
        // isalnum is undefined for negative arguments other than EOF, which a plain char beyond
        // ASCII can be; hence the cast.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-') {
            return false;
        }
    }
    // Settings are appended in the order given, and a repeated key is kept as a further entry.
    options.settings.emplace_back(std::move(key), text.substr(equals + 1));
    return true;
}

} // namespace

// Gives the options, or nullopt at the first bad argument. The reason goes to *error, which may be
// null when the caller does not want it.
std::optional<ProgramOptions> ProgramOptions::parse(const std::vector<std::string>& arguments, std::string* error) {
    ProgramOptions options;
    std::set<std::string> seen;
    auto fail = [&](std::string reason) -> std::optional<ProgramOptions> {
        if (error) {
            *error = std::move(reason);
        }
        return std::nullopt;
    };
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> value;
        // Splits "--name=value" at the first "=", so "--setting=port=9199" leaves "port=9199" as
        // the value. Arguments without a leading "--" stay whole, so "-h=1" is reported as
        // unknown.
        if (auto equals = name.find('='); name.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.erase(equals);
        }
        const bool takesValue = name == "--script" || name == "--screen" || name == "--home" || name == "--setting";
        const bool flag = name == "--help" || name == "-h" || name == "--headless" || name == "--verbose" ||
                          name == "--check-options";
        if (!takesValue && !flag) {
            return fail(name.rfind("-", 0) == 0 ? "unknown option " + name : "unexpected argument \"" + name + "\"");
        }
        // "-h" is remembered as "--help", so giving both counts as a repeat. --setting never
        // enters the set, because it may be given many times.
        if (name != "--setting" && !seen.insert(name == "-h" ? "--help" : name).second) {
            return fail(name + " is given twice");
        }
        // The value is present even when empty, so "--verbose=" is refused like "--verbose=1".
        if (flag && value) {
            return fail(name + " takes no value");
        }
        if (takesValue && !value) {
            if (i + 1 >= arguments.size()) {
                return fail(name + " needs a value");
            }
            // The next argument is taken whatever it looks like: "--script --verbose" names a file
            // "--verbose". Advancing i keeps the loop from reading it again as an option.
            value = arguments[++i];
        }
        if (name == "--help" || name == "-h") {
            // Parsing goes on after --help, so a mistake later in the line is still reported.
            options.help = true;
        } else if (name == "--headless") {
            options.headless = true;
        } else if (name == "--verbose") {
            options.verbose = true;
        } else if (name == "--check-options") {
            options.checkOnly = true;
        } else if (name == "--setting") {
            if (!parseSetting(*value, options)) {
                return fail("--setting " + *value + " is not KEY=VALUE (a key of letters, digits, _ . -)");
            }
        } else if (value->empty()) {
            // Catches both "--home=" and a separate empty argument. --setting is handled before
            // this, as parseSetting does its own checks.
            return fail(name + " needs a value");
        } else if (name == "--script") {
            options.script = *value;
        } else if (name == "--home") {
            options.home = *value;
        } else if (!parseScreen(*value, options)) {
            // The last branch takes whatever is left to be --screen. A new option with a value
            // needs a branch of its own above this one.
            return fail("--screen " + *value + " is not one of the phone's screens (" + screenList() + ")");
        }
    }
    return options;
}

std::string ProgramOptions::usage() {
    // The list of screens comes from the table, but the default named below it is fixed text and
    // must be changed by hand along with the actual default.
    return "Usage: flowwallet [OPTIONS]\n"
           "Runs the flowwallet application in a phone-sized window: the mouse is the finger\n"
           "(press, drag, release), the wheel scrolls, and the keyboard types into the field\n"
           "being edited. Closing the window ends the program.\n"
           "\n"
           "Options:\n"
           "  --headless        run without a window (with --script: for screenshots and checks)\n"
           "  --script FILE     run the steps in FILE once the application has started\n"
           "  --screen WxH[@S]  the phone's screen in points at a scale: " +
           screenList() +
           "\n"
           "                    (default 375x667@2)\n"
           "  --home DIR        keep the application's files in DIR (sets FLOWWALLET_HOME; made\n"
           "                    when missing, refused when it is not a folder it can write in)\n"
           "  --setting KEY=VALUE\n"
           "                    store a text setting at launch, after a first run's reset of\n"
           "                    the server address (so --setting port=9199 holds even then);\n"
           "                    may be given more than once\n"
           "  --verbose         detail on the console too: each request's fields, reply\n"
           "                    bodies, layout conflicts (also FLOWWALLET_VERBOSE=1)\n"
           "  --check-options   check the options, the home folder and the script, then end\n"
           "                    without starting (status 0 when a run would start)\n"
           "  --help            show this help\n"
           "\n"
           "Script steps, one per line (\"#\" starts a comment, quote words with blanks):\n"
           "  tap TEXT | tap label TEXT | tap text TEXT | tap at X Y | drag X1 Y1 X2 Y2\n"
           "  type TEXT | type file PATH                 (PATH's last line; $NAME is expanded)\n"
           "  paste TEXT           delete [N]            return\n"
           "  wait [gone] [label|text] TEXT [SECONDS]    (10 s at most by default)\n"
           "  advance SECONDS      scroll [TEXT] DY\n"
           "  screenshot FILE [TEXT]                     (PNG of the screen, or of one view)\n"
           "  dump [FILE]          push CLASS [NAME=VALUE ...]  (open a screen by its class name)\n"
           "  back                 (close the top screen)\n"
           "  show launch          (the launch screen again, until back)\n"
           "  check                (let the screen settle, tell what a person would see wrong)\n"
           "  expect [label|text|title] TEXT             quit\n"
           "  try STEP             (a failure is told and the run goes on)\n"
           "  if [label|text|title] TEXT ... end         (the steps between run only when\n"
           "                       such a view shows, or the top screen has that title)\n"
           "TEXT finds a view by its accessibility label, else by the text it shows. A tap\n"
           "needs one such view that a finger there would reach; when several would, the\n"
           "step fails and lists them with their frames (then use tap at X Y).\n"
           "\n"
           "Headless, the run ends after the last step; in a window, the window stays open\n"
           "until it is closed.\n"
           "\n"
           "Exit status: 0 when the application ended normally and its script passed, 1 when\n"
           "a step failed or the program was interrupted (Ctrl-C or SIGTERM ends the step under\n"
           "way, or the launch, at once) or no window could be opened, 2 for bad options or an\n"
           "unreadable script.\n";
}
