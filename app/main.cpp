// flowwallet: starts the platform's application with the application delegate, in a
// desktop window or headless, and runs a script of driver steps when given one.
//
// The process ends with _Exit once the application has terminated: every store the
// application writes is synchronised as it goes (a file write under way on another
// thread is finished first), and the network and database threads must not meet static
// destructors on their way down.

#include "app/ProgramOptions.h"
#include "app/Screens.h"

#include "core/AppDelegate.h"
#include "net/authdialog/HcAuthenticationDialog.h"
#include "screens/Screens.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Driver.h"
#include "platform/ui/DriverScript.h"
#include "platform/ui/Screen.h"
#include "platform/ui/WindowHost.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr double kFrameSeconds = 1.0 / 60;

[[noreturn]] void finish(int status) {
    fnd::FileManager::finishWritesForExit();
    std::fflush(nullptr);
    std::_Exit(status);
}

// The signal that ended the run, 0 while none has.
std::atomic<int> s_endingSignal { 0 };
// Until the launch has returned: it holds the main thread (the launch picture's two
// seconds among it), so no task posted to the main loop would run before its end.
std::atomic<bool> s_launching { true };

std::string interruption(int signal) {
    const char* name = sigabbrev_np(signal);
    return "interrupted by " + (name ? "SIG" + std::string(name) : "signal " + std::to_string(signal));
}

// Interrupts and hang-ups end the application on the main loop, like closing the window;
// a script's step under way stops at once. Until the launch has returned (the checks of the
// options, the home and the script among it) the process ends at once instead. Blocked
// first thing, before any other thread starts, so that every thread inherits the mask and
// only the watcher takes them: one that comes at any moment of the run is said and ends it
// with status 1.
void watchSignals() {
    static sigset_t s_signals;
    sigemptyset(&s_signals);
    sigaddset(&s_signals, SIGINT);
    sigaddset(&s_signals, SIGTERM);
    sigaddset(&s_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &s_signals, nullptr);
    std::thread([] {
        for (;;) {
            int signal = 0;
            if (sigwait(&s_signals, &signal) == 0) {
                int none = 0;
                s_endingSignal.compare_exchange_strong(none, signal);
                if (s_launching.load()) {
                    std::fprintf(stderr, "flowwallet: %s\n", interruption(s_endingSignal.load()).c_str());
                    finish(1);
                }
                fnd::RunLoop::main().post([] { ui::Application::shared().terminate(); });
            }
        }
    }).detach();
}

// Why the home folder cannot hold the program's files, "" when it can: it is made when
// missing, and a file is made in it and taken away again, which tells what a look at its
// permissions does not (a folder under /proc, a read-only mount, root's rights).
std::string homeProblem(const std::string& home) {
    struct stat info {};
    if (::stat(home.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
        return "not a folder";
    }
    if (auto failure = fnd::FileManager::createDirectory(home)) {
        return "cannot make this folder (" + std::string(std::strerror(int(failure->code))) + ")";
    }
    std::string probe = home + "/.flowwallet-XXXXXX";
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0) {
        return "cannot write in this folder (" + std::string(std::strerror(errno)) + ")";
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return "";
}

// Holds the home for the whole run, "" once held, else the one line that refuses the run.
// A second program on the same home would write the same settings, secrets and analytics
// journal and send one run's events twice. The lock is an fcntl lock on a file in the
// home: the kernel lets it go however the process ends (a kill -9 leaves no stale lock),
// a child the program forks does not inherit it, and the holder's pid is read from the
// lock itself, so there is no moment in which it is held but names no one. Nothing else
// opens the file, whose closing would let the lock go; the descriptor stays open until
// the process ends.
// The lock file is opened as what it is: a symbolic link in its place is not followed (it
// would make the program create or lock a file outside its home), nor is a FIFO waited on.
// Hold::OnlyAsk (--check-options) only asks whether another holds it, so that two checks at
// one moment do not refuse each other.
enum class Hold { ForTheRun, OnlyAsk };
std::string holdHome(const std::string& home, Hold hold) {
    const std::string path = home + "/flowwallet.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ELOOP) {
        return "cannot open " + path + " (a symbolic link, not the home's own lock file: remove it)";
    }
    if (fd < 0) {
        return "cannot open " + path + " (" + std::strerror(errno) + ")";
    }
    if (struct stat info {}; ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return "cannot open " + path + " (not a regular file: remove it)";
    }
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // A holder that ends between the attempt and the question who holds it leaves the
    // lock free: the attempt is made again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (hold == Hold::ForTheRun && ::fcntl(fd, F_SETLK, &whole) == 0) {
            return "";
        }
        if (hold == Hold::ForTheRun && errno != EACCES && errno != EAGAIN) {
            const std::string reason = std::strerror(errno);
            ::close(fd);
            return "cannot lock " + path + " (" + reason + ")";
        }
        struct flock holder = whole;
        if (::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK) {
            ::close(fd);
            const std::string pid = std::to_string(holder.l_pid);
            return home + " is in use by another flowwallet (pid " + pid +
                   "); a home takes one program at a time: end that one (kill " + pid +
                   "), or give another home (--home DIR or FLOWWALLET_HOME)";
        }
        if (hold == Hold::OnlyAsk) {
            ::close(fd);
            return "";
        }
    }
    ::close(fd);
    return home + " is in use by another flowwallet; a home takes one program at a time";
}

} // namespace

int main(int argc, char** argv) {
    watchSignals();
    // What the program makes is its user's alone, as an application's files are on the
    // phone: the list cache with senders' names and numbers, pictures, and what the
    // libraries it bundles write where they follow the umask (SQLite's files, downloads).
    ::umask(077);
    std::string error;
    auto options = ProgramOptions::parse(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!options) {
        std::fprintf(stderr, "flowwallet: %s\nTry 'flowwallet --help'.\n", error.c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(ProgramOptions::usage().c_str(), stdout);
        return 0;
    }
    // Detail lines (request fields, reply bodies, layout conflicts) only when asked for:
    // the console otherwise shows what a user needs to know.
    const char* verbose = std::getenv("FLOWWALLET_VERBOSE");
    fnd::setDebugLogging(options->verbose || (verbose && *verbose && std::string(verbose) != "0"));
    // A home that cannot hold the program's files is refused before anything starts, in
    // one line naming where it came from.
    const char* homeVariable = std::getenv("FLOWWALLET_HOME");
    const std::string homeSource = !options->home.empty()          ? "--home " + options->home
                                   : homeVariable && *homeVariable ? "FLOWWALLET_HOME=" + std::string(homeVariable)
                                                                   : "the home folder " + fnd::Paths::homePath();
    std::error_code ignored;
    const std::string home = std::filesystem::absolute(fnd::Paths::homePath(options->home), ignored).string();
    if (std::string problem = homeProblem(home); !problem.empty()) {
        std::fprintf(stderr, "flowwallet: %s: %s\n", homeSource.c_str(), problem.c_str());
        return 2;
    }
    setenv("FLOWWALLET_HOME", home.c_str(), 1);
    std::optional<ui::DriverScript> script;
    if (!options->script.empty()) {
        script = ui::DriverScript::load(options->script, &error);
        if (!script) {
            std::fprintf(stderr, "flowwallet: %s\n", error.c_str());
            return 2;
        }
    }
    // --check-options asks whether another program holds the home too: run.sh checks before
    // it starts anything that a program started by hand does not.
    if (std::string refusal = holdHome(home, options->checkOnly ? Hold::OnlyAsk : Hold::ForTheRun); !refusal.empty()) {
        std::fprintf(stderr, "flowwallet: %s\n", refusal.c_str());
        return 1;
    }
    if (options->checkOnly) {
        return 0;
    }
    ui::Screen::main().configure({ options->screenWidth, options->screenHeight }, options->screenScale);
    registerScreens();
    installScreens();
    // A proxy that asks for credentials gets the HTTP client's login sheet.
    HcAuthenticationDialog::install();

    ui::Application& application = ui::Application::shared();
    std::unique_ptr<ui::WindowHost> host;
    if (!options->headless) {
        host = ui::WindowHost::open(&error);
        if (!host) {
            std::fprintf(stderr, "flowwallet: %s; --headless runs without a window\n", error.c_str());
            return 1;
        }
    }
    AppDelegate::shared()->setLaunchSettings(options->settings);
    application.setDelegate(AppDelegate::shared());
    if (host) {
        // The launch picture is on the display before the launch holds the main thread.
        application.setLaunchPresenter([&host] { host->showFrame(); });
    }
    application.launch();
    s_launching = false;
    application.setLaunchPresenter({});

    if (script) {
        ui::Driver driver;
        ui::DriverScript::Hooks hooks;
        hooks.endReason = [] {
            const int signal = s_endingSignal.load();
            return signal ? interruption(signal) : std::string("the application has ended");
        };
        if (host) {
            // With a window, time is real and the window keeps drawing while steps wait.
            hooks.idle = [&] { host->pump(kFrameSeconds); };
            hooks.advance = [&](double seconds) {
                double end = fnd::monotonicNow() + seconds;
                while (fnd::monotonicNow() < end && host->pump(std::min(kFrameSeconds, end - fnd::monotonicNow()))) {
                }
            };
        }
        if (!script->run(driver, hooks, &error)) {
            std::fprintf(stderr, "flowwallet: %s: %s\n", options->script.c_str(), error.c_str());
            application.terminate();
            finish(1);
        }
        if (host && !application.isTerminated()) {
            // A headless run ends here; a window is the user's to go on with.
            std::fprintf(stderr, "flowwallet: %s has run to its end; the window stays open until it is closed\n",
                         options->script.c_str());
        }
    }
    if (host) {
        host->run();
    } else if (!application.isTerminated() && !script) {
        application.run(AppDelegate::shared());
    }
    application.terminate();
    if (const int signal = s_endingSignal.load()) {
        // Stopped from outside rather than run to its end: said, and told in the status.
        std::fprintf(stderr, "flowwallet: %s\n", interruption(signal).c_str());
        finish(1);
    }
    finish(0);
}
