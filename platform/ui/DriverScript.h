#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"

namespace ui {

class Driver;
class View;

// Driver steps read from text, one per line, for scripted runs of the program
// (flowwallet --script FILE) and for tests. Words are separated by blanks; a word with
// blanks goes in double quotes (\" and \\ inside them); "#" starts a comment. A quoted
// word is never taken for one of the keywords below.
//
//   tap TEXT                    the view whose accessibility label, or else whose shown
//   tap label TEXT              text, is TEXT (or only by label, or only by text); it
//   tap text TEXT               must be the one such view a finger reaches, else the
//                               step fails and lists the matches (Driver::tapNamed)
//   tap at X Y                  a point of the screen, in points
//   drag X1 Y1 X2 Y2            a finger drawn from one point of the screen to another
//   type TEXT                   typed into the first responder
//   type file PATH              the file's last line that is not blank, typed ($NAME and
//                               ${NAME} in PATH come from the environment; read when the
//                               step runs, e.g. a code a server has just written)
//   delete [N]                  N backspaces (1)
//   return                      the return key
//   wait TEXT [SECONDS]         until such a view shows (10 s at most, else the step fails,
//                               naming the last alert shown since the wait before; the
//                               seconds are the application's clock's, as for advance)
//   wait label|text TEXT [SECONDS]
//   wait gone TEXT [SECONDS]    until no such view shows
//   advance SECONDS             lets time pass on the application's clock
//   scroll [TEXT] DY            drags the scroll view holding that view (else the
//                               frontmost one) so its content moves up by DY points
//   screenshot FILE [TEXT]      the screen, or the view with that label or text, as PNG
//   dump [FILE]                 the view tree as text, to the output or a file
//   push CLASS [NAME=VALUE ...] opens a registered screen (Driver::push), with the
//                               opening values an opener would set on it
//   back                        closes the top screen (Driver::back)
//   check                       tells what is wrong with the screen shown (text that
//                               does not fit, controls out of reach: Driver::
//                               layoutProblems); the run goes on and fails at its end
//   expect TEXT                 fails unless such a view shows
//   expect label|text TEXT
//   expect title TEXT           fails unless the top screen has that title
//   if TEXT                     runs the steps up to the matching "end" only when such a
//   if label|text|title TEXT    view shows now (or the top screen has that title); ifs
//   end                         may nest (for scripts that meet more than one first
//                               screen, such as a first run and a later one)
//   quit                        terminates the application; later steps do not run
//   try STEP                    runs the step; when it fails, says why on the output and
//                               goes on (for scripts that meet more than one first screen)
//
// Relative file names are taken from the current directory.
class DriverScript {
public:
    struct Step;

    // Parses a whole script; none with "line N: reason" in `error` on the first fault,
    // so that nothing runs from a script that cannot be read to its end.
    static std::optional<DriverScript> parse(const std::string& text, std::string* error);
    // A script file; the error names the file.
    static std::optional<DriverScript> load(const std::string& path, std::string* error);

    // How a run lets time pass; each has a default over the driver.
    struct Hooks {
        // `advance SECONDS` (default: Driver::advance).
        std::function<void(double)> advance;
        // One short round while a wait polls (default: the main loop runs for a moment
        // in real time, and a virtual clock moves on by 50 ms).
        std::function<void()> idle;
        // `dump` without a file goes here (default: standard output).
        std::ostream* out { nullptr };
        // Why the application ended, when it ends while the script runs (a signal, a
        // window closed): the step under way stops at once and fails with this reason
        // (default: "the application has ended").
        std::function<std::string()> endReason;
    };

    // Runs the steps in order and stops at the first that fails: false with "line N:
    // step: reason" in `error`.
    bool run(Driver& driver, const Hooks& hooks, std::string* error) const;

    size_t stepCount() const;
    ~DriverScript();
    DriverScript(DriverScript&&) noexcept;
    DriverScript& operator=(DriverScript&&) noexcept;

private:
    DriverScript();
    std::vector<std::unique_ptr<Step>> m_steps;
};

} // namespace ui
