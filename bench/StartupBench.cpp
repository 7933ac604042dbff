// What a user waits for, on a 375 x 667 phone at 2x, headless with the renderer on (each
// frame is painted to pixels as a screenshot is):
//  - start: from the exec of the program to its first screen painted, the launch splash
//    (AppDelegate::kSplashSeconds, a sleep by design) given apart;
//  - a tab switch: a tap on a tab's button to the new tab painted (median and slowest);
//  - memory: the resident set after visiting every tab back and forth 50 and 100 times,
//    its peak, and the heap in use (what malloc has handed out and not had back, which
//    shows a leak of small objects long before the resident set does). Neither may grow
//    with the number of visits.
// The program runs the application as flowwallet does (same screens, same delegate) against
// the stand-in application server with demo data, in a home of its own. It logs in with the
// demo account first, as a user on a later run would be, so that every tab shows its
// content rather than the login screen.
//
// A report of its own rather than a Google Benchmark program: a start happens once per
// process, and the memory figures are of one long run.
//
//     build/bench/fw_startup_bench [--round-trips N]
//
// N is the number of round trips of the memory figures (default 100; the figures are
// printed after N/2 and after N).
//
// How the start is timed: the program starts the server and prepares the home, takes the
// time and forks; the child execs this program again with that time, so the figure holds
// the exec, the loading of the libraries, the static set-up and the launch, as a user's
// start does. The child's log goes to /dev/null (to standard error with FW_STARTUP_LOG set).

#include "app/Screens.h"
#include "core/AppDelegate.h"
#include "core/KQDataStorage.h"
#include "net/authdialog/HcAuthenticationDialog.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Driver.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/UpdatePass.h"
#include "platform/ui/View.h"
#include "screens/Screens.h"
#include "tools/appserver/AppServer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The tabs by their buttons' labels, in the order a round trip visits them: out along the
// bar and back to the first.
const std::vector<std::string> kTabs = { "赚流量", "兑流量", "我的", "首页" };

// Logs in with the demo account of the server, as a user of a later run has: the home tab
// asks for a login (a button, then the login screen, whose fields may be filled from the
// last run). Done once the tab bar shows with no login screen over it.
bool logIn(ui::Driver& driver) {
    const double end = fnd::monotonicNow() + 30;
    bool seenLoginScreen = false;
    while (fnd::monotonicNow() < end) {
        const bool loginScreen = driver.findByText("免费注册") != nullptr;
        seenLoginScreen = seenLoginScreen || loginScreen;
        if (seenLoginScreen && !loginScreen && driver.findByLabel(kTabs.front())) {
            driver.advance(1); // the login screen's dismissal runs to its end
            return true;
        }
        if (loginScreen) {
            if (auto phone = driver.findByText("请输入手机号码")) {
                driver.tap(*phone) && driver.typeText("13800138000");
            }
            if (auto password = driver.findByText("只有您知道的6～16位密码")) {
                driver.tap(*password) && driver.typeText("demo1234");
            }
        }
        if (auto button = driver.findByText("登录")) {
            driver.tap(*button);
        }
        fnd::RunLoop::main().runMode(fnd::kDefaultRunLoopMode, 0.2);
        driver.settle();
    }
    return false;
}

double now() {
    return fnd::monotonicNow();
}

// "VmRSS" or "VmHWM" of this process in MiB.
double statusMiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::strtod(line.c_str() + std::strlen(field) + 1, nullptr) / 1024.0;
        }
    }
    return 0;
}

// Brings layout up to date and paints the screen, as a frame does.
bool paintFrame(ui::Driver& driver) {
    driver.settle();
    ui::UpdatePass::run();
    return ui::renderScreen() != nullptr;
}

int runChild(double startedAt, int roundTrips) {
    ui::Screen::main().configure({ 375, 667 }, 2);
    registerScreens();
    installScreens();
    HcAuthenticationDialog::install();
    ui::Application& application = ui::Application::shared();
    application.setDelegate(AppDelegate::shared());
    application.launch();
    ui::Driver driver;
    if (!paintFrame(driver)) {
        std::printf("error: the first screen did not paint\n");
        return 1;
    }
    const double firstFrame = now() - startedAt;

    if (!logIn(driver)) {
        std::printf("error: the login did not go through\n%s\n", driver.dump().c_str());
        return 1;
    }

    std::vector<double> switches;
    auto visit = [&](const std::string& tab) {
        auto button = driver.findByLabel(tab);
        const double begin = now();
        if (!button || !driver.tap(*button) || !paintFrame(driver)) {
            std::printf("error: the tab %s did not open: %s\n%s\n", tab.c_str(), driver.lastError().c_str(),
                        driver.dump().c_str());
            return false;
        }
        switches.push_back(now() - begin);
        return true;
    };
    struct Memory {
        int roundTrips;
        double rss;
        double peak;
        double heap; // bytes malloc has handed out and not had back, in MiB
    };
    std::vector<Memory> memory;
    for (int trip = 1; trip <= roundTrips; ++trip) {
        for (const auto& tab : kTabs) {
            if (!visit(tab)) {
                return 1;
            }
        }
        // Replies to the tabs' queries arrive on the main loop in the meantime.
        fnd::RunLoop::main().runMode(fnd::kDefaultRunLoopMode, 0.01);
        if (trip == roundTrips / 2 || trip == roundTrips) {
            memory.push_back({ trip, statusMiB("VmRSS:"), statusMiB("VmHWM:"),
                               static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0) });
        }
    }

    std::sort(switches.begin(), switches.end());
    const double splash = AppDelegate::kSplashSeconds;
    std::printf("start to first screen painted: %.0f ms (%.0f ms of it the %.0f s launch splash; %.0f ms without)\n",
                firstFrame * 1e3, splash * 1e3, splash, (firstFrame - splash) * 1e3);
    std::printf("tab switch, tap to the tab painted: median %.1f ms, slowest %.1f ms (%zu switches)\n",
                switches[switches.size() / 2] * 1e3, switches.back() * 1e3, switches.size());
    for (const Memory& m : memory) {
        std::printf("after %d round trips over the %zu tabs: resident %.1f MiB, peak %.1f MiB, heap in use %.2f MiB\n",
                    m.roundTrips, kTabs.size(), m.rss, m.peak, m.heap);
    }
    if (memory.size() == 2) {
        std::printf("growth from %d to %d round trips: resident %+.2f MiB, heap in use %+.3f MiB\n",
                    memory[0].roundTrips, memory[1].roundTrips, memory[1].rss - memory[0].rss,
                    memory[1].heap - memory[0].heap);
    }
    std::fflush(stdout);
    return 0;
}

int runParent(const char* self, int roundTrips) {
    auto home = std::filesystem::temp_directory_path() / ("fwbench-startup-" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    setenv("FLOWWALLET_HOME", home.c_str(), 1);
    setenv("FLOWWALLET_SECRET_STORE", "file", 1);

    appsrv::AppServerConfig config;
    config.seedDemo = true;
    appsrv::AppServer server(config);
    auto port = server.start(0);
    if (!port) {
        std::printf("error: the stand-in server did not start\n");
        return 1;
    }
    // A later run of this version (no guide) that knows its server.
    KQDataStorage::saveIpPortInfo({ { "ip", "127.0.0.1" }, { "port", std::to_string(*port) } });
    auto& defaults = fnd::UserDefaults::standard();
    defaults.setString(AppDelegate::kLastRunVersionKey, fnd::Bundle::main().shortVersion().value_or(""));
    defaults.synchronize();

    const std::string started = std::to_string(now());
    const std::string trips = std::to_string(roundTrips);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        if (!getenv("FW_STARTUP_LOG")) {
            int devNull = open("/dev/null", O_WRONLY);
            dup2(devNull, STDERR_FILENO);
        }
        execl(self, self, "--child", started.c_str(), trips.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::filesystem::remove_all(home);
    std::fflush(stdout);
    std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1); // the server's threads live to the end
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
        const int status = runChild(std::strtod(argv[2], nullptr), std::atoi(argv[3]));
        std::fflush(nullptr);
        std::_Exit(status); // the network and database threads must not meet static destructors
    }
    int roundTrips = 100;
    if (argc == 3 && std::strcmp(argv[1], "--round-trips") == 0) {
        roundTrips = std::max(2, std::atoi(argv[2]));
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--round-trips N]\n", argv[0]);
        return 2;
    }
    return runParent("/proc/self/exe", roundTrips);
}
