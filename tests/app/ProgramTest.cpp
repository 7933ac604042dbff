#include "platform/crypto/Crypto.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/FileManager.h"
#include "platform/ui/Image.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/HangCatcher.h"
#include "tests/support/RawClient.h"
#include "tests/support/TestSupport.h"
#include "tools/appclient/SealedClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

const std::string kProgram = FW_PROGRAM;
const std::string kAppServer = FW_APPSERVER;

// Runs the program with the arguments (shell words) and the output of both streams.
fwtest::CommandResult program(const std::string& arguments) {
    return fwtest::runCommand(kProgram + " " + arguments + " 2>&1 </dev/null");
}

// Runs the shell commands all at once and gives how each ended and what it said (both
// streams), in the same order. Starting the program takes seconds on a busy machine: one
// after another, a table of such runs took minutes there.
std::vector<fwtest::CommandResult> runAll(std::vector<std::string> commands) {
    for (std::string& command : commands) {
        command += " 2>&1 </dev/null";
    }
    return fwtest::runCommandsAtOnce(commands);
}

// A script of these steps, one a line.
std::string lines(std::initializer_list<std::string> steps) {
    std::string text;
    for (const auto& step : steps) {
        text += step + "\n";
    }
    return text;
}

// The files and folders under `root` (itself included, links left out) that others than
// their owner may read, write or enter.
std::vector<std::string> openToOthers(const std::string& root) {
    namespace fs = std::filesystem;
    std::vector<std::string> open;
    auto look = [&](const fs::directory_entry& entry) {
        if (!entry.is_symlink() &&
            (entry.status().permissions() & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none) {
            open.push_back(entry.path().string());
        }
    };
    look(fs::directory_entry(root));
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        look(entry);
    }
    return open;
}

// What has changed under `root`: how many entries it holds, their sizes and the latest
// time one was written.
std::tuple<size_t, uintmax_t, std::filesystem::file_time_type> footprint(const std::string& root) {
    namespace fs = std::filesystem;
    std::tuple<size_t, uintmax_t, fs::file_time_type> seen {};
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        std::error_code ignored;
        ++std::get<0>(seen);
        if (it->is_regular_file(ignored)) {
            std::get<1>(seen) += it->file_size(ignored);
        }
        std::get<2>(seen) = std::max(std::get<2>(seen), it->last_write_time(ignored));
    }
    return seen;
}

// Calls visit(pid, fields) for each process, with the fields of its /proc/PID/stat that
// follow the command ("STATE PPID PGRP ...": the command may hold anything).
void forEachProcess(const std::function<void(pid_t, std::istringstream&)>& visit) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = fwtest::readFile(entry.path().string() + "/stat");
        std::istringstream fields(stat.substr(std::min(stat.size(), stat.rfind(')') + 1)));
        visit(std::stoi(name), fields);
    }
}

// The process groups of the runs under way (of scripts/run.sh, or of the program alone),
// which waitWhileTheRunMoves looks at.
std::mutex runGroupsLock;
std::set<pid_t> runGroups;

// A run's process group, counted among runGroups while this lives.
class CountedGroup {
public:
    explicit CountedGroup(pid_t group) : m_group(group) {
        const std::lock_guard<std::mutex> hold(runGroupsLock);
        runGroups.insert(m_group);
    }
    ~CountedGroup() {
        const std::lock_guard<std::mutex> hold(runGroupsLock);
        runGroups.erase(m_group);
    }
    CountedGroup(const CountedGroup&) = delete;
    CountedGroup& operator=(const CountedGroup&) = delete;

private:
    pid_t m_group;
};

// The processor time (in clock ticks) that each process of those runs has taken.
std::map<pid_t, unsigned long long> timeTakenByRuns() {
    const std::lock_guard<std::mutex> hold(runGroupsLock);
    std::map<pid_t, unsigned long long> ticks;
    forEachProcess([&](pid_t pid, std::istringstream& fields) {
        std::string state, skipped;
        pid_t parent = 0, group = 0;
        unsigned long long user = 0, system = 0;
        // STATE PPID PGRP, then SESSION to CMAJFLT, then UTIME STIME.
        if (fields >> state >> parent >> group && runGroups.count(group) &&
            fields >> skipped >> skipped >> skipped >> skipped >> skipped >> skipped >> skipped >> skipped >> user >>
                system) {
            ticks[pid] = user + system;
        }
    });
    return ticks;
}

// Whether a process of those runs has run since `before` was taken. Any processor time
// counts: a run that works on a busy machine may be given little of it, and a threshold
// would fail it for the machine's speed.
bool workedSince(const std::map<pid_t, unsigned long long>& before) {
    for (const auto& [pid, ticks] : timeTakenByRuns()) {
        const auto earlier = before.find(pid);
        if (earlier == before.end() || earlier->second < ticks) {
            return true;
        }
    }
    return false;
}

// Waits until done() holds for a run whose files (its output, the servers' logs and data,
// the program's files) lie under `root`. Building, starting four servers and the program,
// or a scripted run of the program, can take minutes on a busy machine, so the watchdog
// does not count the run's time: it runs out when nothing under `root` has changed and no
// process of the runs under way has run (workedSince) for kWatchdogSeconds, which only a
// run that hangs does. (Under the address sanitizer on a busy machine, appserver took
// minutes to hash the demo accounts' passwords, writing nothing meanwhile.) An idle process
// of a run takes some processor time too (a server's threads that wake now and then, run.sh
// looking at the program it waits for), so a hung run whose servers idle keeps this wait
// going: processor time therefore does not move the test on, only a change of the files
// does, and the stuck catcher ends such a test (kStuckSeconds).
bool waitWhileTheRunMoves(const std::string& root, const std::function<bool()>& done) {
    auto last = footprint(root);
    auto worked = timeTakenByRuns();
    double deadline = fnd::monotonicNow() + fwtest::kWatchdogSeconds;
    while (!done()) {
        if (auto now = footprint(root); now != last) {
            last = now;
            deadline = fnd::monotonicNow() + fwtest::kWatchdogSeconds;
            fwtest::movedOn();
        } else if (fnd::monotonicNow() > deadline) {
            if (workedSince(worked)) {
                worked = timeTakenByRuns();
                deadline = fnd::monotonicNow() + fwtest::kWatchdogSeconds;
            } else {
                return false;
            }
        }
        usleep(20000);
    }
    return true;
}

// Spawn attributes that make the child lead a process group of its own, whose processes
// waitWhileTheRunMoves can then count (CountedGroup).
std::unique_ptr<posix_spawnattr_t, void (*)(posix_spawnattr_t*)> inItsOwnGroup() {
    std::unique_ptr<posix_spawnattr_t, void (*)(posix_spawnattr_t*)> attributes(new posix_spawnattr_t,
                                                                                [](posix_spawnattr_t* a) {
                                                                                    posix_spawnattr_destroy(a);
                                                                                    delete a;
                                                                                });
    posix_spawnattr_init(attributes.get());
    posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(attributes.get(), 0);
    return attributes;
}

// scripts/run.sh started in the background as a newcomer runs it: no display, free
// ports, the home in FLOWWALLET_HOME, the output in a file; `environment` (shell words
// VAR=VALUE) adds to its environment. It leads a process group of its own, so that
// whatever of it outlives a failed check is found and killed, and has the signals as a
// terminal gives them, whatever this test got.
class BackgroundRun {
public:
    BackgroundRun(const std::string& home, const std::string& arguments, std::string output,
                  const std::string& environment = "")
        : m_output(std::move(output)) {
        std::vector<std::string> words { "/bin/sh", "-c",
                                         "exec env -u DISPLAY -u WAYLAND_DISPLAY " + environment + " FLOWWALLET_HOME=" +
                                             home + " FLOWWALLET_PORT=0 FW_BUILD_DIR=" + FW_BUILD_ROOT + " bash " +
                                             FW_RUN_SCRIPT + " " + arguments + " >" + m_output + " 2>&1 </dev/null" };
        std::vector<char*> argv;
        for (auto& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGHUP);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
        posix_spawnattr_setpgroup(&attributes, 0);
        EXPECT_EQ(posix_spawn(&m_pid, argv[0], nullptr, &attributes, argv.data(), environ), 0);
        posix_spawnattr_destroy(&attributes);
        m_counted = std::make_unique<CountedGroup>(m_pid);
    }
    ~BackgroundRun() {
        m_counted.reset();
        if (m_pid > 0) {
            kill(-m_pid, SIGKILL);
            if (!ended()) {
                waitpid(m_pid, nullptr, 0);
            }
        }
    }
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    pid_t pid() const { return m_pid; }
    // How run.sh ended (a wait status); none while it runs.
    std::optional<int> ended() {
        int status = 0;
        if (!m_status && m_pid > 0 && waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = status;
        }
        return m_status;
    }
    // Whether a process of the run (run.sh, a server, the program) is left.
    bool anyLeft() const { return m_pid > 0 && kill(-m_pid, 0) == 0; }
    std::string output() const { return fwtest::readFile(m_output); }

private:
    std::string m_output;
    pid_t m_pid { -1 };
    std::optional<int> m_status;
    std::unique_ptr<CountedGroup> m_counted;
};

// Whether every thread of process `pid`, which runs `command`, has ended. What /proc shows
// of a process says it has ended (Z) once its first thread has, while the others may still
// be ending, holding its files and its locks. A process that runs another command has taken
// over the pid of one that has ended.
bool everyThreadEnded(pid_t pid, const std::string& command) {
    if (fwtest::readFile("/proc/" + std::to_string(pid) + "/comm") != command + "\n") {
        return true;
    }
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        const std::string stat = fwtest::readFile(task.path().string() + "/stat");
        const size_t state = stat.rfind(") ");
        if (state != std::string::npos && stat.compare(state, 3, ") Z") != 0 && stat.compare(state, 3, ") X") != 0) {
            return false;
        }
    }
    return true;
}

// The processes of a process group that have not ended (zombies left out), each with the
// program it runs.
std::map<pid_t, std::string> liveProcessesOf(pid_t group) {
    std::map<pid_t, std::string> found;
    forEachProcess([&](pid_t pid, std::istringstream& fields) {
        std::string state;
        pid_t parent = 0, processGroup = 0;
        if (fields >> state >> parent >> processGroup && processGroup == group && state != "Z") {
            std::error_code error;
            found[pid] = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
        }
    });
    return found;
}

// A program that outlives a failed check is killed (pid -1: it has been waited for).
struct Reap {
    pid_t pid;
    ~Reap() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// The stand-in application server with its demo data on a free port, its console in a
// log; stopped when it goes.
class DemoAppServer {
public:
    explicit DemoAppServer(std::string logFile) : m_log(std::move(logFile)) {
        std::string server = kAppServer, port = "--port", zero = "0", seed = "--seed-demo",
                    cost = "--password-iterations", thousand = "1000";
        std::vector<char*> argv { server.data(), port.data(),     zero.data(), seed.data(),
                                  cost.data(),   thousand.data(), nullptr };
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        if (posix_spawn(&m_pid, server.c_str(), &files, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&files);
        const std::string listening = "listening on 127.0.0.1:";
        fwtest::waitUntil(
            [&] {
                const std::string text = log();
                const size_t at = text.find(listening);
                const size_t end = at == std::string::npos ? at : text.find('\n', at);
                if (end != std::string::npos) {
                    m_port = text.substr(at + listening.size(), end - at - listening.size());
                }
                return !m_port.empty();
            },
            { m_pid, "the application server" });
    }
    ~DemoAppServer() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    DemoAppServer(const DemoAppServer&) = delete;
    DemoAppServer& operator=(const DemoAppServer&) = delete;

    // Empty when it did not start listening.
    const std::string& port() const { return m_port; }
    std::string log() const { return fwtest::readFile(m_log); }
    // How many lines of its console hold this text, once it has written the line of every
    // request answered so far. It writes its lines on a thread of its own, after the answers
    // may have left: a program that has ended on an answer can be ahead of the line. The
    // lines leave in turn, so the line of a call made now comes after all of them.
    size_t lines(const std::string& text) const {
        const std::string marker = "appserver: 999999 ";
        const size_t before = count(log(), marker);
        fwtest::RawClient call(std::stoi(m_port));
        call.send(fwtest::httpRequest("POST", "/rezuvuDovirozuv/APP/999999"));
        EXPECT_NE(call.readResponse().status, 0) << "the server did not answer";
        EXPECT_TRUE(fwtest::waitUntil([&] { return count(log(), marker) > before; })) << log();
        return count(log(), text);
    }

private:
    static size_t count(const std::string& all, const std::string& text) {
        size_t count = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) {
            ++count;
        }
        return count;
    }

    std::string m_log;
    pid_t m_pid { -1 };
    std::string m_port;
};

// A home that has run this version before, pointed at the server on a working network,
// made as the program makes its own: the owner's alone.
void prepareHome(const std::string& home, const std::string& port) {
    ASSERT_FALSE(fnd::FileManager::createDirectory(home + "/Library/Preferences"));
    const std::pair<std::string, std::string> files[] = {
        { "Library/Preferences/defaults.json",
          R"({"last_run_version_of_application": "1.0.0", "ip": "127.0.0.1", "port": ")" + port +
              R"(", "isRemActPwd": "1", "anLogHost": "127.0.0.1:1", "anLogHostFallback": "127.0.0.1:1"})" },
        { "Library/Preferences/network-reachability-flags", "0x2\n" },
        { "device.json", R"({"networkProbeHost": "127.0.0.1"})" },
    };
    for (const auto& [path, text] : files) {
        ASSERT_FALSE(fnd::FileManager::writeAtomically(home + "/" + path, text)) << path;
    }
}

// The login form filled in with the demo account and sent; the fields are emptied first,
// as after a logout they show the number and password last used.
const std::string kDemoLogin = "tap label 手机号码\ndelete 20\ntype 13800138000\n"
                               "tap label 密码\ndelete 20\ntype demo1234\ntap text 登录\n";

} // namespace

TEST(ProgramTest, HelpListsTheOptions) {
    auto help = program("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* option :
         { "--headless", "--script FILE", "--screen WxH", "--home DIR", "--setting KEY=VALUE", "--verbose",
           "--check-options", "--help", "push CLASS", "screenshot FILE", "type file PATH" }) {
        EXPECT_NE(help.output.find(option), std::string::npos) << option;
    }
}

TEST(ProgramTest, BadOptionsAreRefusedWithTheirReason) {
    const struct {
        const char* arguments;
        const char* message;
        bool usage = true; // "Try 'flowwallet --help'." follows; else the message is the one line said
    } cases[] = {
        { "--fly", "unknown option --fly" },
        { "now", "unexpected argument \"now\"" },
        { "--screen", "--screen needs a value" },
        { "--screen 400x800", "--screen 400x800 is not one of the phone's screens (320x480@2, 320x480@1, 320x568@2, "
                              "375x667@2, 414x736@3)" },
        { "--screen=414x736@2", "--screen 414x736@2 is not one of the phone's screens" },
        { "--home=", "--home needs a value" },
        { "--headless --headless", "--headless is given twice" },
        { "--headless=yes", "--headless takes no value" },
        { "--verbose=yes", "--verbose takes no value" },
        { "--setting port", "--setting port is not KEY=VALUE" },
        { "--setting =9199", "--setting =9199 is not KEY=VALUE" },
        { "--setting \"a b=c\"", "--setting a b=c is not KEY=VALUE" },
        // A home that cannot hold the application's files, refused before anything starts.
        { "--home /proc/self/status", "--home /proc/self/status: not a folder", false },
        { "--home /proc/x", "--home /proc/x: cannot make this folder (No such file or directory)", false },
        { "--home /proc/self --headless --script /dev/null", "--home /proc/self: cannot write in this folder", false },
        { "--home=/proc/self/status/x --check-options",
          "--home /proc/self/status/x: cannot make this folder (Not a directory)", false },
    };
    std::vector<std::string> commands;
    for (const auto& c : cases) {
        commands.push_back(kProgram + " " + c.arguments);
    }
    const auto results = runAll(commands);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const auto& result = results[i];
        EXPECT_EQ(result.status, 2) << c.arguments;
        EXPECT_NE(result.output.find(std::string("flowwallet: ") + c.message), std::string::npos)
            << c.arguments << ": " << result.output;
        if (c.usage) {
            EXPECT_NE(result.output.find("Try 'flowwallet --help'."), std::string::npos) << c.arguments;
        } else {
            EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
        }
    }
    auto fromTheEnvironment =
        fwtest::runCommand("FLOWWALLET_HOME=/proc/x " + kProgram + " --headless --script /dev/null 2>&1 </dev/null");
    EXPECT_EQ(fromTheEnvironment.status, 2);
    EXPECT_EQ(fromTheEnvironment.output,
              "flowwallet: FLOWWALLET_HOME=/proc/x: cannot make this folder (No such file or directory)\n");
    fwtest::TempDir dir;
    fwtest::writeFile(dir.file("bad.txt"), "advance 1\njump\n");
    auto unreadable = program("--headless --script " + dir.file("bad.txt"));
    EXPECT_EQ(unreadable.status, 2);
    EXPECT_NE(unreadable.output.find("bad.txt: line 2: unknown step \"jump\""), std::string::npos) << unreadable.output;
}

// A headless run of a script on another phone: its picture has that phone's pixels, and
// a failing step ends the run with status 1 and says where. Under the usual umask, what
// the program keeps in its home is its user's alone, and so becomes what an earlier
// version left open to others there (the list cache of senders' names and numbers, the
// folders). So is what the tour's work makes (a login, the list cache written, pictures
// downloaded), and whatever a library it bundles makes where it follows the umask: the
// program runs under one that lets no one else in.
TEST(ProgramTest, HeadlessScriptsRunOnThePhoneAsked) {
    fwtest::TempDir dir;
    const std::string home = dir.file("home");
    fwtest::writeFile(dir.file("look.txt"), "advance 0.1\nscreenshot " + dir.file("screen.png") + "\ndump\n");
    auto run = fwtest::runCommand("umask 022 && " + kProgram + " --headless --screen 320x568 --home " + home +
                                  " --script " + dir.file("look.txt") + " 2>&1 </dev/null");
    EXPECT_EQ(run.status, 0) << run.output;
    auto screen = ui::Image::fromFile(dir.file("screen.png"));
    ASSERT_TRUE(screen) << run.output;
    EXPECT_EQ(screen->bitmap()->width, 640);
    EXPECT_EQ(screen->bitmap()->height, 1136);
    EXPECT_TRUE(std::filesystem::exists(home + "/Documents/zuzur.db"));
    EXPECT_EQ(openToOthers(home), std::vector<std::string> {});

    const std::pair<const char*, mode_t> earlier[] = { { "Documents", 0755 },
                                                       { "Documents/zuzur.db", 0644 },
                                                       { "Library", 0755 } };
    for (const auto& [path, mode] : earlier) {
        ASSERT_EQ(chmod((home + "/" + path).c_str(), mode), 0) << path;
    }
    fwtest::writeFile(dir.file("fail.txt"), "advance 0.1\nexpect text 不存在的文字\nscreenshot never.png\n");
    auto failed = program("--headless --home " + home + " --script " + dir.file("fail.txt"));
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.output.find("line 2: expect text 不存在的文字: nothing on screen shows text \"不存在的文字\""),
              std::string::npos)
        << failed.output;
    EXPECT_EQ(openToOthers(home), std::vector<std::string> {});

    DemoAppServer server(dir.file("appserver.log"));
    ASSERT_FALSE(server.port().empty()) << server.log();
    const std::string work = dir.file("work");
    ASSERT_NO_FATAL_FAILURE(prepareHome(work, server.port()));
    const std::string minute = " " + std::to_string(int(fwtest::kWatchdogSeconds));
    // The run waits at its end, where the test looks at it, until it is told to stop.
    fwtest::writeFile(dir.file("work.txt"), lines({ "advance 2.5", "wait text 登录" + minute }) + kDemoLogin +
                                                lines({ "wait label 我的" + minute, "advance 3",
                                                        "dump " + dir.file("worked"), "advance 1e12" }));
    std::string shell = "/bin/sh", option = "-c",
                command = "umask 022 && exec env FLOWWALLET_SECRET_STORE=file " + kProgram + " --headless --home " +
                          work + " --script " + dir.file("work.txt") + " >" + dir.file("work-output") +
                          " 2>&1 </dev/null";
    std::vector<char*> argv { shell.data(), option.data(), command.data(), nullptr };
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, shell.c_str(), nullptr, inItsOwnGroup().get(), argv.data(), environ), 0);
    Reap reap { pid };
    CountedGroup counted(pid);
    // The run logs in over the network and fetches pictures: it is waited for while it moves.
    const std::string pictures = work + "/Library/Caches/default/com.flowwallet.PicWebImageCache.default";
    bool ended = false;
    ASSERT_TRUE(waitWhileTheRunMoves(dir.path(),
                                     [&] {
                                         ended = waitpid(pid, nullptr, WNOHANG) == pid;
                                         return ended || (std::filesystem::exists(dir.file("worked")) &&
                                                          std::filesystem::exists(pictures) &&
                                                          !std::filesystem::is_empty(pictures));
                                     }))
        << "the run stopped moving: " << fwtest::readFile(dir.file("work-output"));
    if (ended) {
        reap.pid = -1;
    }
    ASSERT_FALSE(ended) << "the program ended first: " << fwtest::readFile(dir.file("work-output"));
    const std::string status = fwtest::readFile("/proc/" + std::to_string(pid) + "/status");
    const size_t umaskAt = status.find("Umask:");
    ASSERT_NE(umaskAt, std::string::npos) << status;
    const size_t umaskEnd = status.find('\n', umaskAt);
    EXPECT_EQ(status.substr(umaskAt, umaskEnd - umaskAt), "Umask:\t0077") << "the program's own";
    kill(pid, SIGTERM);
    int stopped = 0;
    ASSERT_TRUE(fwtest::waitUntil([&] { return waitpid(pid, &stopped, WNOHANG) == pid; })) << "it did not end";
    reap.pid = -1;
    EXPECT_TRUE(WIFEXITED(stopped) && WEXITSTATUS(stopped) == 1) << fwtest::readFile(dir.file("work-output"));
    EXPECT_GE(server.lines("-> picture"), 1u) << server.log();
    EXPECT_TRUE(std::filesystem::exists(work + "/Documents/zuzur.db"));
    EXPECT_EQ(openToOthers(work), std::vector<std::string> {});
}

// A file of the home that is no regular file holds no start: a FIFO (whose open waited
// for a writer for ever, with no word) in the place of the phone's settings, the defaults
// store, the push settings, the advert or the list cache's journal, a link to /dev/zero
// (the settings and push files were read until memory ran out), a link that leads round in
// a loop (taken for a missing file without a word) or a folder as the advert (which ended
// every start with an exception) is told in one line naming the file, and the run goes on
// with the defaults. Each run has a watchdog of its own.
TEST(ProgramTest, AHomeFileThatIsNoRegularFileIsToldAndTheRunGoesOn) {
    fwtest::TempDir dir;
    fwtest::writeFile(dir.file("start.txt"), "advance 3\n");
    const struct {
        const char* file;
        const char* stands; // fifo, zero, loop or folder
        const char* says;
    } cases[] = {
        { "device.json", "fifo", "a FIFO, not a regular file" },
        { "Library/Preferences/defaults.json", "fifo", "a FIFO, not a regular file" },
        { "push.json", "fifo", "a FIFO, not a regular file" },
        { "Documents/Advertisement.png", "fifo", "a FIFO, not a regular file" },
        { "Documents/Advertisement.png", "folder", "Is a directory" },
        { "Documents/zuzur.db-journal", "fifo", "a FIFO, not a regular file" },
        // The other files' readers take the same road as for a FIFO, and without it one of
        // them would take the machine's memory before the watchdog ends it.
        { "device.json", "zero", "a character device, not a regular file" },
        { "device.json", "loop", "Too many levels of symbolic links" },
    };
    std::vector<std::string> commands;
    std::vector<std::string> paths;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::string home = dir.file("home-" + std::to_string(i));
        ASSERT_FALSE(fnd::FileManager::createDirectory(home + "/Library/Preferences"));
        ASSERT_FALSE(fnd::FileManager::createDirectory(home + "/Documents"));
        const std::string path = home + "/" + c.file;
        const std::string stands = c.stands;
        if (path.find("/Documents/") != std::string::npos) {
            // A later launch (the advert is shown only then), over a list cache that holds
            // something (a journal is looked for only beside such a one).
            fwtest::writeFile(home + "/Library/Preferences/defaults.json",
                              R"({"last_run_version_of_application": "1.0.0"})");
            fwtest::writeFile(home + "/Documents/zuzur.db", std::string(4096, 'x'));
        }
        if (stands == "fifo") {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        } else if (stands == "folder") {
            std::filesystem::create_directory(path);
        } else {
            std::filesystem::create_symlink(stands == "zero" ? "/dev/zero" : path, path);
        }
        paths.push_back(path);
        commands.push_back("timeout -s KILL " + std::to_string(int(2 * fwtest::kWatchdogSeconds)) + " " + kProgram +
                           " --headless --setting port=9 --home " + home + " --script " + dir.file("start.txt"));
    }
    const auto results = runAll(commands);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(std::string(cases[i].file) + " " + cases[i].stands);
        const auto& [status, output] = results[i];
        EXPECT_EQ(status, 0) << output;
        size_t told = 0;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);) {
            told += line.find(paths[i]) != std::string::npos && line.find(cases[i].says) != std::string::npos;
        }
        EXPECT_EQ(told, 1u) << output;
    }
}

// The console carries detail (each step of the start, request fields, reply bodies) only
// when asked for; a plain run keeps to what a user needs to know.
TEST(ProgramTest, TheConsoleShowsDetailOnlyWhenAskedFor) {
    fwtest::TempDir dir;
    fwtest::writeFile(dir.file("start.txt"), "advance 0.1\n");
    const std::string arguments = "--headless --setting port=9 --script " + dir.file("start.txt") + " --home ";
    auto quiet = program(arguments + dir.file("quiet"));
    EXPECT_EQ(quiet.status, 0) << quiet.output;
    for (const char* detail : { "init homedata table success!", "param", "DeviceToken" }) {
        EXPECT_EQ(quiet.output.find(detail), std::string::npos) << detail << " in " << quiet.output;
    }
    auto verbose = fwtest::runCommand("FLOWWALLET_VERBOSE=1 " + kProgram + " " + arguments + dir.file("verbose") +
                                      " 2>&1 </dev/null");
    EXPECT_EQ(verbose.status, 0) << verbose.output;
    EXPECT_NE(verbose.output.find("init homedata table success!"), std::string::npos) << verbose.output;
}

// A headless run without a script goes on until it is told to stop; a script's step
// under way (a long advance or wait) ends at once on an interrupt or a terminate; and a
// signal that comes while the launch holds the program (its launch picture's seconds)
// ends it there, the launch not going on. Each run says it was interrupted and ends with
// status 1.
TEST(ProgramTest, AHeadlessRunEndsPromptlyOnASignal) {
    const struct {
        const char* script; // none: the run goes on until it is stopped
        int signal;
        const char* says;
        bool atLaunch = false; // the signal is waiting from the program's start
    } cases[] = {
        { nullptr, SIGTERM, "flowwallet: interrupted by SIGTERM" },
        { "advance 1e12", SIGINT, "line 2: advance 1e12: interrupted by SIGINT" },
        { "wait text 不存在的文字 1e9", SIGTERM, "line 2: wait text 不存在的文字 1e9: interrupted by SIGTERM" },
        { nullptr, SIGHUP, "flowwallet: interrupted by SIGHUP", true },
        { "advance 1", SIGTERM, "flowwallet: interrupted by SIGTERM", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script ? c.script : "no script");
        fwtest::TempDir dir;
        std::vector<std::string> arguments { kProgram, "--headless", "--home=" + dir.file("home"), "--setting",
                                             "port=9" };
        if (c.script) {
            // The first step tells the test that the script has begun.
            fwtest::writeFile(dir.file("long.txt"), "dump " + dir.file("begun") + "\n" + c.script + "\n");
            arguments.insert(arguments.end(), { "--script", dir.file("long.txt") });
        }
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, dir.file("output").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        // At the launch: started with the signal blocked, it is sent at once and waits for
        // the program to take it, which it does before the launch can have ended.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t blocked;
        sigemptyset(&blocked);
        if (c.atLaunch) {
            sigaddset(&blocked, c.signal);
        }
        posix_spawnattr_setsigmask(&attributes, &blocked);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &files, &attributes, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
        Reap reap { pid };
        // The signal is sent once the program has taken it over (it is blocked in the
        // program's threads and waited for by its watcher); before, it would just kill it.
        auto blocks = [pid, signal = c.signal] {
            std::string status = fwtest::readFile("/proc/" + std::to_string(pid) + "/status");
            auto at = status.find("SigBlk:");
            return at != std::string::npos &&
                   (std::stoull(status.substr(at + 7), nullptr, 16) & (1ull << (signal - 1))) != 0;
        };
        if (!c.atLaunch) {
            ASSERT_TRUE(
                fwtest::waitUntil([&] { return blocks() && (!c.script || std::filesystem::exists(dir.file("begun"))); },
                                  { pid, "the program" }))
                << "the program never took the signal over or began its script: "
                << fwtest::readFile(dir.file("output"));
        }
        kill(pid, c.signal);
        int status = 0;
        ASSERT_TRUE(fwtest::waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }))
            << "the program did not end on the signal";
        reap.pid = -1;
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string output = fwtest::readFile(dir.file("output"));
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        if (c.atLaunch) {
            // A launch that went on would have recorded this first run of the version.
            EXPECT_EQ(fwtest::readFile(dir.file("home/Library/Preferences/defaults.json"))
                          .find("last_run_version_of_application"),
                      std::string::npos);
            EXPECT_FALSE(std::filesystem::exists(dir.file("begun"))) << "the script began";
        }
    }
}

// The program takes its signals over first thing: a SIGTERM that comes while it reads its
// script (here from a FIFO that the test opens and never writes to) is said and ends it with
// status 1. Before, the signals were taken over only once the home was held, and such a
// signal killed it with no word.
TEST(ProgramTest, ASignalBeforeTheLaunchIsSaidToo) {
    fwtest::TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("script").c_str(), 0600), 0);
    std::string shell = "/bin/sh", option = "-c",
                command = "exec " + kProgram + " --headless --setting port=9 --home " + dir.file("home") +
                          " --script " + dir.file("script") + " >" + dir.file("output") + " 2>&1 </dev/null";
    std::vector<char*> argv { shell.data(), option.data(), command.data(), nullptr };
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, shell.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    Reap reap { pid };
    // Opened for writing once the program opens it to read (until then, without a reader,
    // the open is refused rather than waited for).
    int opened = -1;
    ASSERT_TRUE(fwtest::waitUntil(
        [&] { return (opened = open(dir.file("script").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; },
        { pid, "the program" }))
        << fwtest::readFile(dir.file("output"));
    fnd::FileDescriptor writer(opened);
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_TRUE(fwtest::waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; })) << "it did not end";
    reap.pid = -1;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(fwtest::readFile(dir.file("output")), "flowwallet: interrupted by SIGTERM\n");
}

// A home takes one program at a time: a second started on it while the first runs its
// script is refused in one line naming the home and the first one's pid, and the first
// runs on until it is told to stop. Before, both ran, each writing the home's settings,
// secrets and analytics journal, and one run's events went out twice.
TEST(ProgramTest, AHomeTakesOneProgramAtATime) {
    fwtest::TempDir dir;
    const std::string home = dir.file("home");
    fwtest::writeFile(dir.file("long.txt"), "dump " + dir.file("begun") + "\nadvance 1e12\n");
    std::string shell = "/bin/sh", option = "-c",
                command = "exec " + kProgram + " --headless --setting port=9 --home " + home + " --script " +
                          dir.file("long.txt") + " >" + dir.file("first-output") + " 2>&1 </dev/null";
    std::vector<char*> argv { shell.data(), option.data(), command.data(), nullptr };
    pid_t first = -1;
    ASSERT_EQ(posix_spawn(&first, shell.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    Reap reap { first };
    ASSERT_TRUE(
        fwtest::waitUntil([&] { return std::filesystem::exists(dir.file("begun")); }, { first, "the first one" }))
        << fwtest::readFile(dir.file("first-output"));

    fwtest::writeFile(dir.file("short.txt"), "dump " + dir.file("second-begun") + "\n");
    auto second = program("--headless --setting port=9 --home " + home + " --script " + dir.file("short.txt"));
    EXPECT_EQ(second.status, 1) << second.output;
    EXPECT_EQ(second.output.rfind(
                  "flowwallet: " + home + " is in use by another flowwallet (pid " + std::to_string(first) + ")", 0),
              0u)
        << second.output;
    EXPECT_EQ(std::count(second.output.begin(), second.output.end(), '\n'), 1) << second.output;
    EXPECT_FALSE(std::filesystem::exists(dir.file("second-begun")));
    // --check-options refuses it too, and so scripts/run.sh does before it starts anything.
    // Before, run.sh started its four servers and made a run folder first.
    auto check = program("--check-options --home " + home);
    EXPECT_EQ(check.status, 1) << check.output;
    EXPECT_EQ(check.output, second.output);
    auto run = fwtest::runCommand("env -u DISPLAY -u WAYLAND_DISPLAY FLOWWALLET_HOME=" + home +
                                  " FLOWWALLET_PORT=0 FW_BUILD_DIR=" + FW_BUILD_ROOT + " bash " + FW_RUN_SCRIPT +
                                  " --script " + dir.file("short.txt") + " 2>&1 </dev/null");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(second.output), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("run: "), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(home + "/screenshots"));
    EXPECT_FALSE(std::filesystem::exists(home + "/appserver.log"));

    EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "the first one ended";
    kill(first, SIGTERM);
    int status = 0;
    ASSERT_TRUE(fwtest::waitUntil([&] { return waitpid(first, &status, WNOHANG) == first; })) << "it did not end";
    reap.pid = -1;
    const std::string output = fwtest::readFile(dir.file("first-output"));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;
    EXPECT_NE(output.find("line 2: advance 1e12: interrupted by SIGTERM"), std::string::npos) << output;
    // Once it has ended, the home is free again.
    auto after = program("--headless --setting port=9 --home " + home + " --script " + dir.file("short.txt"));
    EXPECT_EQ(after.status, 0) << after.output;

    // A symbolic link in the lock file's place is refused in one line, and nothing is made
    // where it leads. Before, the program made and locked that file outside its home.
    std::filesystem::remove(home + "/flowwallet.lock");
    std::filesystem::create_symlink(dir.file("outside"), home + "/flowwallet.lock");
    auto linked = program("--headless --setting port=9 --home " + home + " --script " + dir.file("short.txt"));
    EXPECT_EQ(linked.status, 1) << linked.output;
    EXPECT_EQ(linked.output, "flowwallet: cannot open " + home +
                                 "/flowwallet.lock (a symbolic link, not the home's own lock file: remove it)\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("outside")));
}

// A SIGTERM, SIGINT or SIGHUP sent to scripts/run.sh alone (kill, a supervisor) while the
// program runs its script reaches the program, which ends the step under way and says it
// was interrupted by that signal, and nothing of the run is left behind. Before, run.sh
// stopped the servers and left the program running against nothing; later it passed every
// one on as a SIGTERM, and the program said so.
TEST(ProgramTest, RunShPassesASignalOnToTheProgram) {
    fwtest::TempDir dir;
    const struct {
        int signal;
        const char* said;
    } cases[] = { { SIGTERM, "SIGTERM" }, { SIGINT, "SIGINT" }, { SIGHUP, "SIGHUP" } };
    std::vector<std::unique_ptr<BackgroundRun>> runs;
    for (const auto& c : cases) {
        const std::string name = c.said;
        fwtest::writeFile(dir.file(name + ".txt"), "dump " + dir.file(name + "-begun") + "\nadvance 1e12\n");
        runs.push_back(std::make_unique<BackgroundRun>(dir.file(name + "-home"), "--script " + dir.file(name + ".txt"),
                                                       dir.file(name + "-output")));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].said);
        auto& run = *runs[i];
        const std::string begun = dir.file(std::string(cases[i].said) + "-begun");
        ASSERT_TRUE(waitWhileTheRunMoves(dir.path(), [&] { return std::filesystem::exists(begun) || run.ended(); }))
            << "the run stopped moving before the script began: " << run.output();
        ASSERT_FALSE(run.ended()) << "run.sh ended before the script began: " << run.output();
        kill(run.pid(), cases[i].signal);
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].said);
        auto& run = *runs[i];
        ASSERT_TRUE(waitWhileTheRunMoves(dir.path(), [&] { return run.ended() && !run.anyLeft(); }))
            << (run.ended() ? "a process of the run outlived it" : "run.sh did not end: ") << run.output();
        const std::string output = run.output();
        ASSERT_TRUE(WIFEXITED(*run.ended())) << "ended by signal " << WTERMSIG(*run.ended()) << ": " << output;
        EXPECT_EQ(WEXITSTATUS(*run.ended()), 1);
        EXPECT_NE(output.find("line 2: advance 1e12: interrupted by " + std::string(cases[i].said)), std::string::npos)
            << output;
        EXPECT_EQ(output.find("interrupted by SIG", output.find("interrupted by SIG") + 1), std::string::npos)
            << "told twice: " << output;
    }
}

namespace {

// What a stand-in tool run by scripts/run.sh does before it signals run.sh: waits until
// run.sh is blocked (state S), in its wait for the tool or in its read of the tool's
// output, the moment each case means. bash (5.2) sets its handler for SIGINT as it begins
// to wait for a command, before it notes the handler it replaced; a SIGINT that lands in
// that instant has bash send the signal to itself for ever, a loop that no script can end
// (README). A tool that signalled at its very start landed there now and then on a busy
// machine, and its test then never ended.
constexpr const char* kOnceRunShWaits =
    "while [ -e /proc/$PPID/stat ] && [ \"$(cut -d' ' -f3 /proc/$PPID/stat)\" != S ]; do :; done";

} // namespace

// SIGTERM, SIGINT or SIGHUP that reaches run.sh in the moment after it has started the
// program (here sent by a readlink found first on PATH, as run.sh asks where the program it
// has just started lies) ends the program too, passed on as it came, and nothing of the run
// is left. Before, run.sh
// ended at once and stopped the servers, and the program ran on against nothing,
// holding the home.
TEST(ProgramTest, RunShPassesOnASignalThatComesAsItStartsTheProgram) {
    fwtest::TempDir dir;
    fwtest::writeFile(dir.file("long.txt"), "advance 1e12\n");
    std::vector<std::unique_ptr<BackgroundRun>> runs;
    for (const char* signal : { "TERM", "INT", "HUP" }) {
        const std::string bin = dir.file(std::string(signal) + "-bin");
        std::filesystem::create_directory(bin);
        // The run's process group is run.sh's own pid (field 5 of /proc/PID/stat).
        fwtest::writeFile(bin + "/readlink", std::string("#!/bin/sh\n"
                                                         "case \"$1 $2\" in\n"
                                                         "\"-f \"*/app/flowwallet) ") +
                                                 kOnceRunShWaits + "; kill -" + signal +
                                                 " \"$(awk '{ print $5 }' /proc/$$/stat)\" ;;\n"
                                                 "esac\n"
                                                 "exec /usr/bin/readlink \"$@\"\n");
        std::filesystem::permissions(bin + "/readlink", std::filesystem::perms::owner_all);
        runs.push_back(
            std::make_unique<BackgroundRun>(dir.file(std::string(signal) + "-home"), "--script " + dir.file("long.txt"),
                                            dir.file(std::string(signal) + "-output"), "PATH=" + bin + ":$PATH"));
    }
    for (auto& run : runs) {
        EXPECT_TRUE(waitWhileTheRunMoves(dir.path(), [&] { return run->ended() && !run->anyLeft(); }))
            << (run->ended() ? "a process of the run outlived it: " : "run.sh did not end: ") << run->output();
        const std::string output = run->output();
        EXPECT_NE(output.find("run: running "), std::string::npos) << "it never started the program: " << output;
        ASSERT_TRUE(run->ended());
        EXPECT_TRUE(WIFEXITED(*run->ended()) && WEXITSTATUS(*run->ended()) != 0) << output;
    }
}

namespace {

// Makes a stand-in for `tool` in a folder of its own under `dir` (to be put first on
// PATH) and answers the folder. The first time the stand-in's arguments ("$*") match the
// case pattern `when`, it does `first`, waits until run.sh waits (kOnceRunShWaits), writes
// its pid to the folder's "sent" and sends SIG`signal` to its parent, run.sh; every time, it
// then does `then`.
std::string signallingTool(const fwtest::TempDir& dir, const std::string& tool, const std::string& when,
                           const std::string& first, const std::string& signal, const std::string& then) {
    const std::string bin = dir.file(tool + "-bin");
    std::filesystem::create_directory(bin);
    fwtest::writeFile(bin + "/" + tool, "#!/bin/sh\ncase \"$*\" in\n" + when + ") [ -e " + bin + "/sent ] || { " +
                                            first + "; " + kOnceRunShWaits + "; echo $$ >" + bin + "/sent; kill -" +
                                            signal + " $PPID; } ;;\n" + "esac\n" + then + "\n");
    std::filesystem::permissions(bin + "/" + tool, std::filesystem::perms::owner_all);
    return bin;
}

} // namespace

// A SIGTERM that reaches scripts/run.sh as the program ends or after ends the run with
// status 1, saying so, and nothing of it is left: sent by a readlink found first on PATH
// (as run.sh asks where the program it has just started lies) once the program has ended
// by itself, before run.sh has seen it end, or by an ls (as run.sh lists the run's folder).
// Before, run.sh took either for the program's to pass on: the run ended 0, saying nothing.
TEST(ProgramTest, RunShEndsOnASignalThatComesAsTheProgramEndsOrAfter) {
    fwtest::TempDir dir;
    const struct {
        const char* tool;
        const char* when;  // the arguments of the call that sends it
        const char* first; // what the tool does before it sends it
    } cases[] = {
        // The program is waited for until it has ended. Once its script has begun (the file
        // its first step writes is there), it is the child of run.sh (the tool's parent) that
        // runs the program's file, as the kernel lists run.sh's children; none of them: it
        // has ended. Before, the tool looked for the program among all processes, and a
        // program that ended between two looks (one took 20 s on a busy machine) kept it
        // looking for ever; then it took the holder of the home's lock from /proc/locks,
        // whose reads can skip an entry when other processes' locks come and go between them
        // (a busy machine with many databases open), and signalled while the program ran.
        { "readlink", "\"-f \"*/app/flowwallet",
          "until [ -e \"$FLOWWALLET_HOME/begun\" ]; do sleep 0.05; done; "
          "want=$(/usr/bin/readlink -f \"$2\"); program=; "
          "for p in $(cat /proc/$PPID/task/*/children); do "
          "[ \"$(/usr/bin/readlink /proc/$p/exe 2>/dev/null)\" = \"$want\" ] && program=$p; done; "
          "while [ -n \"$program\" ] && [ -e /proc/$program ] && ! grep -q ') Z ' /proc/$program/stat 2>/dev/null; do "
          "sleep 0.05; done" },
        { "ls", "\"-A \"*", ":" },
    };
    std::vector<std::unique_ptr<BackgroundRun>> runs;
    for (const auto& c : cases) {
        const std::string tool = c.tool;
        fwtest::writeFile(dir.file(tool + ".txt"), "dump " + dir.file(tool + "-home/begun") + "\nadvance 1\n");
        const std::string bin = signallingTool(dir, tool, c.when, c.first, "TERM", "exec /usr/bin/" + tool + " \"$@\"");
        runs.push_back(std::make_unique<BackgroundRun>(dir.file(tool + "-home"), "--script " + dir.file(tool + ".txt"),
                                                       dir.file(tool + "-output"), "PATH=" + bin + ":$PATH"));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].tool);
        auto& run = *runs[i];
        ASSERT_TRUE(waitWhileTheRunMoves(dir.path(), [&] { return run.ended() && !run.anyLeft(); }))
            << (run.ended() ? "a process of the run outlived it: " : "run.sh did not end: ") << run.output();
        const std::string output = run.output();
        ASSERT_TRUE(std::filesystem::exists(dir.file(std::string(cases[i].tool) + "-bin/sent"))) << output;
        EXPECT_NE(output.find("run: running "), std::string::npos) << output;
        EXPECT_TRUE(WIFEXITED(*run.ended()) && WEXITSTATUS(*run.ended()) == 1) << output;
        EXPECT_NE(output.find("run: interrupted by SIGTERM"), std::string::npos) << output;
    }
}

// An interrupt sent to scripts/run.sh alone while it builds (here a build that would go
// on for ever, started by a cmake found first on PATH), while it waits for a server's
// ready line (sent by a grep found first on PATH) or while it waits for a command whose
// output it takes to end (an nproc that has closed its output) ends it at once with status
// 1, saying so: the build ends with it, the servers it started are stopped, and no run
// folder is made. Before, one that came during the build was dropped once the build ended,
// and one that came while a server started ended the run with no word, or went on to make
// a run folder and start the program first; one that came as an output was taken was
// dropped, and the run went on.
TEST(ProgramTest, RunShEndsOnAnInterruptAtAnyMoment) {
    // Nor does run.sh parse anything once its traps are set: bash parses the text of a
    // command or process substitution as it expands it, and runs a trap due at that moment
    // in the midst of that parse, which reads the trap's command as part of the text. The
    // run then ended on "interrupt trap: line 2: unexpected EOF while looking for matching
    // `)'" with status 2 (about 1 in 100 runs interrupted right after the build). That
    // moment cannot be aimed at from outside; what opens it can be seen in the script.
    {
        std::istringstream script(fwtest::readFile(FW_RUN_SCRIPT));
        bool trapped = false;
        int number = 0;
        std::string parsed;
        for (std::string line; std::getline(script, line);) {
            ++number;
            const size_t text = line.find_first_not_of(' ');
            trapped = trapped || line.rfind("trap 'on_signal", 0) == 0;
            if (!trapped || text == std::string::npos || line[text] == '#') {
                continue;
            }
            std::string code = line;
            for (size_t at; (at = code.find("$((")) != std::string::npos;) {
                code.erase(at, 3);
            }
            const char* openings[] = { "$(", "<(", ">(", "`" };
            if (std::any_of(std::begin(openings), std::end(openings),
                            [&](const char* opening) { return code.find(opening) != std::string::npos; })) {
                parsed += "\n" + std::to_string(number) + ": " + line;
            }
        }
        EXPECT_TRUE(trapped);
        EXPECT_EQ(parsed, "") << "run.sh lines with text bash parses as it runs";
    }

    fwtest::TempDir dir;
    fwtest::writeFile(dir.file("short.txt"), "advance 1\n");
    const struct {
        const char* tool;
        const char* when;  // the arguments of the call that sends it
        const char* first; // what the tool does before it sends it
        const char* then;  // what the tool does after
    } cases[] = {
        { "cmake", "--build*", ":", "exec sleep 1000" },
        { "grep", "\"-q -e ^listening on \"*", ":", "exec /usr/bin/grep \"$@\"" },
        // Once run.sh waits for it to end: its output is closed and read to the end, which
        // run.sh has done once it no longer holds the pipe's end. Before, the tool waited
        // for run.sh's wait channel to read do_wait, which a kernel that shows none never
        // does, and then for 500 tries taken to be long enough.
        { "nproc", "\"\"",
          "pipe=$(readlink /proc/$$/fd/1); echo 2; exec >&-; "
          "while ls -l /proc/$PPID/fd 2>/dev/null | grep -qF \"$pipe\"; do sleep 0.01; done",
          ":" },
    };
    std::vector<std::unique_ptr<BackgroundRun>> runs;
    for (const auto& c : cases) {
        const std::string bin = signallingTool(dir, c.tool, c.when, c.first, "INT", c.then);
        runs.push_back(std::make_unique<BackgroundRun>(
            dir.file(std::string(c.tool) + "-home"), "--script " + dir.file("short.txt"),
            dir.file(std::string(c.tool) + "-output"), "-u FLOWWALLET_JOBS PATH=" + bin + ":$PATH"));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].tool);
        auto& run = *runs[i];
        const std::string bin = dir.file(std::string(cases[i].tool) + "-bin");
        ASSERT_TRUE(waitWhileTheRunMoves(dir.path(), [&] { return run.ended() && !run.anyLeft(); }))
            << (run.ended() ? "a process of the run outlived it: " : "run.sh did not end: ") << run.output();
        const std::string output = run.output();
        ASSERT_TRUE(std::filesystem::exists(bin + "/sent")) << output;
        ASSERT_TRUE(WIFEXITED(*run.ended())) << "ended by signal " << WTERMSIG(*run.ended()) << ": " << output;
        EXPECT_EQ(WEXITSTATUS(*run.ended()), 1) << output;
        EXPECT_NE(output.find("run: interrupted by SIGINT"), std::string::npos) << output;
        EXPECT_EQ(output.find("run: running"), std::string::npos) << output;
        EXPECT_FALSE(std::filesystem::exists(dir.file(std::string(cases[i].tool) + "-home/screenshots")));
        // The tool that sent it (the build, in its own process group) has ended too.
        const std::string sender =
            "/proc/" + fwtest::readFile(bin + "/sent").substr(0, fwtest::readFile(bin + "/sent").find('\n'));
        EXPECT_TRUE(fwtest::waitUntil([&] {
            return !std::filesystem::exists(sender) ||
                   fwtest::readFile(sender + "/stat").find(") Z ") != std::string::npos;
        })) << "the build goes on";
    }
}

// A SIGINT, SIGTERM or SIGHUP that comes at a moment of scripts/run.sh's start, its
// program's run or its stop, sent to run.sh alone or, as a terminal sends a Ctrl-C, to its
// whole process group, ends the run with status 1 and one line that says so, and leaves
// nothing of the run running; one that comes as bash exits, once the last of run.sh has
// run, ends it by that signal itself. The moments of the start and the stop lie between two
// steps of bash's own, where no command that run.sh starts is under way: a stand-in loaded
// into run.sh's bash (seam/SignalAtSeam.cpp) sends the signal there and notes that it did.
// Before, a signal to run.sh right after it started a server, before it noted the server's
// pid, left that server running, unless run.sh stopped the server it had started last; a
// Ctrl-C right after it started a command whose output it took, which ended that command,
// ended the run with status 130 saying nothing unless its traps ran with set -e off; one as
// bash reaped the program, which cut short the wait for it before bash noted how it had
// ended, ended the run with 255 saying nothing (a Ctrl-C, which stops the servers too) or
// left it waiting for ever (a SIGHUP to run.sh alone); one as bash began to exit, before it
// ran the stop, ended the run leaving the servers running; and one after the stop's last
// look was lost, and the run ended 0 saying nothing.
TEST(ProgramTest, RunShEndsOnASignalAtEachMomentOfItsStartItsProgramAndItsStop) {
    const struct {
        const char* moment;
        const char* seam;    // SignalAtSeam's FW_SEAM; none: the test sends it once the script runs
        const char* program; // the program of the child the seam looks for
        int nth;             // ... of the children that run it
        int signal;
        bool toGroup;                  // to the whole process group; else to run.sh alone
        bool holdUntilEnd;             // bash goes on once the child has ended (by the signal)
        bool byItself = false;         // the signal may end run.sh itself, saying nothing
        const char* standIn = nullptr; // a readlink first on PATH
    } cases[] = {
        { "right after it starts the object store", "fork", "objectstore", 1, SIGTERM, false, false },
        // The readlink asked for the object store's path runs until the signal ends it.
        { "right after it starts a readlink whose output it takes, which the signal ends", "fork", "readlink", 1,
          SIGINT, true, true, false,
          "case \"$*\" in \"-f \"*/objectstore) while :; do sleep 1; done ;; esac\nexec /usr/bin/readlink \"$@\"" },
        { "while the program runs its script", nullptr, "", 0, SIGHUP, true, false },
        { "as it reaps the program", "reap", "flowwallet", 2, SIGINT, true, false },
        { "as it reaps the program", "reap", "flowwallet", 2, SIGHUP, false, false },
        { "as it reaps the object store it stops", "reap", "objectstore", 1, SIGTERM, true, false },
        { "as it begins to exit, before it stops the servers", "exiting", "", 1, SIGTERM, false, false },
        { "as it exits, once all is stopped", "exit", "", 1, SIGTERM, false, false, true },
    };
    const std::map<int, std::string> names = { { SIGINT, "SIGINT" }, { SIGTERM, "SIGTERM" }, { SIGHUP, "SIGHUP" } };
    fwtest::TempDir dir;
    std::vector<std::unique_ptr<BackgroundRun>> runs;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::string folder = dir.file("run" + std::to_string(i));
        std::filesystem::create_directory(folder);
        // The first step tells that the script runs; without a seam it runs until a signal.
        fwtest::writeFile(folder + "/script.txt", "dump " + folder + "/begun\n" + (c.seam ? "" : "advance 1e12\n"));
        std::string seam;
        if (c.standIn) {
            std::filesystem::create_directory(folder + "/bin");
            fwtest::writeFile(folder + "/bin/readlink", std::string("#!/bin/sh\n") + c.standIn + "\n");
            std::filesystem::permissions(folder + "/bin/readlink", std::filesystem::perms::owner_all);
            seam = "PATH=" + folder + "/bin:$PATH ";
        }
        if (c.seam) {
            seam += std::string("LD_PRELOAD=") + FW_SIGNAL_AT_SEAM + " FW_SEAM=" + c.seam +
                    " FW_SEAM_PROGRAM=" + c.program + " FW_SEAM_NTH=" + std::to_string(c.nth) +
                    " FW_SEAM_SIGNAL=" + std::to_string(c.signal) + " FW_SEAM_TO=" + (c.toGroup ? "group" : "self") +
                    " FW_SEAM_HOLD=" + (c.holdUntilEnd ? "end" : "none") + " FW_SEAM_NOTE=" + folder + "/sent";
        }
        runs.push_back(std::make_unique<BackgroundRun>(folder + "/home", "--script " + folder + "/script.txt",
                                                       folder + "/output", seam));
    }
    auto check = [&](size_t i) {
        const auto& c = cases[i];
        const std::string& name = names.at(c.signal);
        SCOPED_TRACE(name + (c.toGroup ? " to the group " : " to run.sh ") + c.moment);
        const std::string folder = dir.file("run" + std::to_string(i));
        auto& run = *runs[i];
        if (!c.seam) {
            ASSERT_TRUE(waitWhileTheRunMoves(folder, [&] {
                return std::filesystem::exists(folder + "/begun") || run.ended();
            })) << run.output();
            ASSERT_FALSE(run.ended()) << "run.sh ended before the script began: " << run.output();
            kill(c.toGroup ? -run.pid() : run.pid(), c.signal);
        }
        ASSERT_TRUE(waitWhileTheRunMoves(folder, [&] { return run.ended() && !run.anyLeft(); }))
            << (run.ended() ? "a process of the run outlived it: " : "run.sh did not end: ") << run.output();
        if (c.seam) {
            EXPECT_TRUE(std::filesystem::exists(folder + "/sent")) << "the moment never came: " << run.output();
        }
        const std::string output = run.output();
        std::vector<std::string> told;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("interrupted by SIG") != std::string::npos) {
                told.push_back(line);
            }
        }
        const int ended = *run.ended();
        if (c.byItself && WIFSIGNALED(ended)) {
            EXPECT_EQ(WTERMSIG(ended), c.signal) << output;
            EXPECT_EQ(told.size(), 0u) << output;
            return;
        }
        ASSERT_TRUE(WIFEXITED(ended)) << "ended by signal " << WTERMSIG(ended) << ": " << output;
        EXPECT_EQ(WEXITSTATUS(ended), 1) << output;
        // Said once, by run.sh or by the program that the signal reached.
        ASSERT_EQ(told.size(), 1u) << output;
        EXPECT_NE(told[0].find("interrupted by " + name), std::string::npos) << output;
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        check(i);
    }
}

// A home whose run.lock is held while it names no run.sh (what a run whose run.sh ended
// before its program left, or anything else) is refused naming the processes that hold
// it, here this test. Before, it was taken for another run.sh, named by no pid.
TEST(ProgramTest, RunShNamesWhatHoldsAHomeThatNoRunShNames) {
    fwtest::TempDir dir;
    const std::string home = dir.file("home");
    std::filesystem::create_directory(home);
    fnd::FileDescriptor lock(open((home + "/run.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(flock(lock.get(), LOCK_EX | LOCK_NB), 0);
    auto result = fwtest::runCommand("env -u DISPLAY -u WAYLAND_DISPLAY FLOWWALLET_HOME=" + home +
                                     " FLOWWALLET_PORT=0 FW_BUILD_DIR=" + FW_BUILD_ROOT + " bash " + FW_RUN_SCRIPT +
                                     " --script /dev/null 2>&1 </dev/null");
    EXPECT_EQ(result.status, 1) << result.output;
    const std::string self = fwtest::readFile("/proc/self/comm");
    EXPECT_NE(result.output.find("run: " + home + " is held by " + self.substr(0, self.find('\n')) + " (pid " +
                                 std::to_string(getpid()) + ")"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("run: running"), std::string::npos) << result.output;
}

// Two runs of scripts/run.sh started together on one home: one runs, and the other is
// refused at once, saying why, without touching the home. Before, the second emptied the
// logs of the first one's servers as they ran, and said nothing when the data that the
// first one's servers held refused its own.
TEST(ProgramTest, RunShTakesOneRunAtATimeInAHome) {
    fwtest::TempDir dir;
    for (const char* name : { "a", "b" }) {
        fwtest::writeFile(dir.file(name + std::string(".txt")),
                          "dump " + dir.file(name + std::string("-begun")) + "\nadvance 1e12\n");
    }
    BackgroundRun a(dir.file("home"), "--script " + dir.file("a.txt"), dir.file("a-output"));
    BackgroundRun b(dir.file("home"), "--script " + dir.file("b.txt"), dir.file("b-output"));
    auto begun = [&](const char* name) { return std::filesystem::exists(dir.file(name + std::string("-begun"))); };
    ASSERT_TRUE(
        waitWhileTheRunMoves(dir.path(), [&] { return (a.ended() || b.ended()) && (begun("a") || begun("b")); }))
        << "a:\n"
        << a.output() << "\nb:\n"
        << b.output();
    BackgroundRun& running = begun("a") ? a : b;
    BackgroundRun& refused = begun("a") ? b : a;
    ASSERT_FALSE(running.ended()) << running.output();
    ASSERT_TRUE(refused.ended());
    const std::string said = refused.output();
    EXPECT_TRUE(WIFEXITED(*refused.ended()) && WEXITSTATUS(*refused.ended()) == 1) << said;
    EXPECT_NE(said.find("run: another run.sh (pid " + std::to_string(running.pid()) + ") is using " + dir.file("home")),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("did not start"), std::string::npos) << said;
    // The running one's servers still have what they said in their logs.
    for (const char* log : { "objectstore/objectstore.log", "appserver.log", "collector.log" }) {
        EXPECT_NE(fwtest::readFile(dir.file("home/") + log).find("listening on"), std::string::npos) << log;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("home/screenshots")), {}), 2)
        << "a run folder and the link to it, not two";
    kill(running.pid(), SIGTERM);
    ASSERT_TRUE(waitWhileTheRunMoves(dir.path(), [&] { return running.ended() && !running.anyLeft(); }))
        << running.output();
}

// A run.sh killed with SIGKILL leaves its servers and program running, holding the home.
// The next run on that home names the program while it runs (and how to end it), and once
// it has ended stops the servers the killed run left, naming them, and runs. Before, every
// later run was told to wait for them to end, which they never did.
TEST(ProgramTest, RunShStopsTheServersAKilledRunLeft) {
    fwtest::TempDir dir;
    fwtest::writeFile(dir.file("long.txt"), "dump " + dir.file("begun") + "\nadvance 1e12\n");
    fwtest::writeFile(dir.file("short.txt"), "advance 1\n");
    BackgroundRun killed(dir.file("home"), "--script " + dir.file("long.txt"), dir.file("killed-output"));
    ASSERT_TRUE(waitWhileTheRunMoves(dir.path(), [&] {
        return std::filesystem::exists(dir.file("begun")) || killed.ended();
    })) << killed.output();
    ASSERT_FALSE(killed.ended()) << killed.output();
    kill(killed.pid(), SIGKILL);
    ASSERT_TRUE(fwtest::waitUntil([&] { return killed.ended().has_value(); }));
    // The servers and the program, built here (not a command of run.sh's caught on its way).
    const auto leftBehind = [&] {
        auto found = liveProcessesOf(killed.pid());
        const std::string built = std::filesystem::weakly_canonical(FW_BUILD_ROOT).string();
        std::erase_if(found, [&](const auto& p) { return p.second.rfind(built, 0) != 0; });
        return found;
    };
    auto left = leftBehind();
    auto program = std::find_if(left.begin(), left.end(), [](const auto& p) {
        return std::filesystem::path(p.second) == std::filesystem::weakly_canonical(kProgram);
    });
    ASSERT_NE(program, left.end());
    const pid_t programPid = program->first;
    left.erase(program);
    ASSERT_EQ(left.size(), 4u) << "the servers";

    auto runOnTheHome = [&](const char* output) {
        BackgroundRun run(dir.file("home"), "--script " + dir.file("short.txt"), dir.file(output));
        EXPECT_TRUE(waitWhileTheRunMoves(dir.path(), [&] { return run.ended() && !run.anyLeft(); })) << run.output();
        EXPECT_TRUE(run.ended() && WIFEXITED(*run.ended())) << run.output();
        return std::make_pair(run.ended() ? WEXITSTATUS(*run.ended()) : -1, run.output());
    };
    auto [status, said] = runOnTheHome("while-the-program-runs");
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(said.find("another flowwallet (pid " + std::to_string(programPid) + ")"), std::string::npos) << said;
    EXPECT_NE(said.find("kill " + std::to_string(programPid)), std::string::npos) << said;
    EXPECT_EQ(leftBehind().size(), 5u) << "it stopped something: " << said;

    // Once it has let its home go: every thread of it has ended. Before, the next run could
    // find the home still held by a thread of the program that was still ending (1 run in 32).
    kill(programPid, SIGTERM);
    ASSERT_TRUE(fwtest::waitUntil(
        [&] { return leftBehind().size() == left.size() && everyThreadEnded(programPid, "flowwallet"); }));
    std::tie(status, said) = runOnTheHome("once-it-has-ended");
    EXPECT_EQ(status, 0) << said;
    for (const auto& [pid, path] : left) {
        EXPECT_NE(said.find(std::filesystem::path(path).filename().string() + " (pid " + std::to_string(pid) + ")"),
                  std::string::npos)
            << said;
    }
    EXPECT_EQ(liveProcessesOf(killed.pid()), (std::map<pid_t, std::string> {}));
}

// A port given with leading zeros is the decimal one (bash would read it as octal): held
// by this test, it is refused as in use.
TEST(ProgramTest, RunShReadsThePortAsDecimal) {
    fwtest::TempDir dir;
    fnd::FileDescriptor listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener.get(), 8), 0);
    ASSERT_EQ(getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    auto result = fwtest::runCommand("cd " + dir.path().string() +
                                     " && env -u DISPLAY -u WAYLAND_DISPLAY FLOWWALLET_HOME=" + dir.file("home") +
                                     " FLOWWALLET_PORT=00" + port + " FW_BUILD_DIR=" + FW_BUILD_ROOT + " bash " +
                                     FW_RUN_SCRIPT + " --script /dev/null 2>&1 </dev/null");
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_NE(result.output.find("run: 127.0.0.1:" + port + ", the appserver's port, is already in use"),
              std::string::npos)
        << result.output;
}

// On a fresh clone nothing is built yet. What run.sh can tell is wrong with the
// arguments without the program (an option neither knows, a value missing or given to
// one that takes none, an option given twice, a setting that is not KEY=VALUE) is
// refused at once, before it configures or builds anything (here a build folder in which
// any build fails at once). Every option the program lists gets past that check.
TEST(ProgramTest, RunShRefusesABadOptionBeforeItBuilds) {
    fwtest::TempDir dir;
    std::filesystem::create_directory(dir.file("build"));
    fwtest::writeFile(dir.file("build/build.ninja"), "a build that any attempt shows\n");
    const std::string run = "cd " + dir.path().string() +
                            " && env -u DISPLAY -u WAYLAND_DISPLAY FLOWWALLET_HOME=" + dir.file("home") +
                            " FW_BUILD_DIR=" + dir.file("build") + " bash " + FW_RUN_SCRIPT + " ";
    const struct {
        const char* arguments;
        const char* says;
    } refused[] = {
        { "--bogus", "run: unknown option --bogus" },
        { "now", "run: unexpected argument \"now\"" },
        { "--headless=yes", "run: --headless takes no value" },
        { "--headless --headless", "run: --headless is given twice" },
        { "--verbose --screen=320x480 --verbose", "run: --verbose is given twice" },
        { "--screen", "run: --screen needs a value" },
        { "--home=", "run: --home needs a value" },
        { "--setting port", "run: --setting port is not KEY=VALUE" },
        { "--help=me", "run: --help takes no value" },
    };
    std::vector<std::string> commands;
    for (const auto& r : refused) {
        commands.push_back(run + r.arguments);
    }
    auto results = runAll(commands);
    for (size_t i = 0; i < std::size(refused); ++i) {
        const auto& [arguments, says] = refused[i];
        const auto& [status, output] = results[i];
        EXPECT_EQ(status, 2) << arguments << ": " << output;
        EXPECT_NE(output.find(says), std::string::npos) << arguments << ": " << output;
        EXPECT_NE(output.find("Try 'scripts/run.sh --help'."), std::string::npos) << output;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("build")), {}), 1) << "it built";
    EXPECT_FALSE(std::filesystem::exists(dir.file("home")));

    // Each option the program's --help lists, with a value of the form it names, is
    // taken: the run goes on to the build, which fails.
    const std::map<std::string, std::string> values {
        { "FILE", "/dev/null" }, { "WxH[@S]", "320x480@1" }, { "DIR", dir.file("home") }, { "KEY=VALUE", "port=9199" }
    };
    const std::string help = program("--help").output;
    std::vector<std::string> listed;
    for (size_t at = help.find("\n  --"); at != std::string::npos; at = help.find("\n  --", at + 1)) {
        std::istringstream line(help.substr(at + 3, help.find('\n', at + 1) - at - 3));
        std::string option, form;
        line >> option >> form;
        if (option == "--help") {
            continue;
        }
        if (!form.empty() && std::isupper(static_cast<unsigned char>(form[0]))) {
            ASSERT_TRUE(values.count(form)) << "a value for " << option << " " << form;
            option += " " + values.at(form);
        }
        listed.push_back(option);
    }
    ASSERT_FALSE(listed.empty()) << "no option found in:\n" << help;
    commands.clear();
    for (const auto& arguments : listed) {
        commands.push_back(run + arguments);
    }
    results = runAll(commands);
    for (size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(results[i].status, 1) << listed[i] << ": " << results[i].output;
        EXPECT_EQ(results[i].output.find("run: "), std::string::npos) << listed[i] << ": " << results[i].output;
    }
}

// The build runs as many jobs at once as FLOWWALLET_JOBS says, else one a core (as nproc
// says), and a value that is no number of jobs the build takes is refused before anything
// is built (here a cmake and an nproc found first on PATH: the cmake notes how it was
// called, and fails). Before, it always ran one a core: on a shared machine there was no
// lowering it; and a number beyond what cmake takes ended the run on cmake's usage.
TEST(ProgramTest, RunShBuildsWithTheJobsAsked) {
    fwtest::TempDir dir;
    std::filesystem::create_directories(dir.file("bin"));
    std::filesystem::create_directories(dir.file("build"));
    fwtest::writeFile(dir.file("build/build.ninja"), "");
    fwtest::writeFile(dir.file("bin/cmake"), "#!/bin/sh\necho \"$*\" >>\"$CALLED\"\nexit 1\n");
    fwtest::writeFile(dir.file("bin/nproc"), "#!/bin/sh\necho 7\n");
    for (const char* tool : { "cmake", "nproc" }) {
        std::filesystem::permissions(dir.file("bin/") + tool, std::filesystem::perms::owner_all);
    }
    const struct {
        const char* environment;
        int status;
        const char* says; // the build's jobs, or the line that refuses them
    } cases[] = {
        { "", 1, "-j 7 " },
        { "FLOWWALLET_JOBS=3", 1, "-j 3 " },
        { "FLOWWALLET_JOBS=2147483647", 1, "-j 2147483647 " },
        { "FLOWWALLET_JOBS=0", 2,
          "run: FLOWWALLET_JOBS=0: give the number of jobs to build with, from 1 to 2147483647" },
        { "FLOWWALLET_JOBS=all", 2, "run: FLOWWALLET_JOBS=all: give the number of jobs" },
        { "FLOWWALLET_JOBS=2147483648", 2, "run: FLOWWALLET_JOBS=2147483648: give the number of jobs" },
        { "FLOWWALLET_JOBS=99999999999999999999", 2, "run: FLOWWALLET_JOBS=99999999999999999999: give the number" },
    };
    std::vector<std::string> commands;
    for (size_t i = 0; i < std::size(cases); ++i) {
        commands.push_back("env -u DISPLAY -u WAYLAND_DISPLAY -u FLOWWALLET_JOBS PATH=" + dir.file("bin") +
                           ":$PATH CALLED=" + dir.file("called-" + std::to_string(i)) +
                           " FLOWWALLET_HOME=" + dir.file("home") + " FW_BUILD_DIR=" + dir.file("build") + " " +
                           cases[i].environment + " bash " + FW_RUN_SCRIPT);
    }
    const auto results = runAll(commands);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& [status, output] = results[i];
        const std::string called = fwtest::readFile(dir.file("called-" + std::to_string(i)));
        EXPECT_EQ(status, cases[i].status) << cases[i].environment << ": " << output;
        EXPECT_NE((cases[i].status == 2 ? output : called).find(cases[i].says), std::string::npos)
            << cases[i].environment << ": " << output << called;
        EXPECT_EQ(called.empty(), cases[i].status == 2) << cases[i].environment << ": " << called;
    }
}

// scripts/run.sh as a newcomer uses it: a script of their own, from where they are, with
// no display, on free ports. What the program would refuse is refused before anything
// starts. The program is pointed at the servers of this run (a first run of a version,
// which resets the server address, included: the server address screen shows this run's
// appserver), and the run's pictures land in a folder of its own. Links in the home to what
// lies outside it (a server's log, a dangling device.json, the object store's folder, a
// home's run.lock) change nothing there: before, run.sh emptied and wrote the log's target,
// made device.json's and narrowed the folder's to 0700.
TEST(ProgramTest, RunShRunsAUsersScriptHeadlessOnFreePorts) {
    fwtest::TempDir dir;
    fwtest::writeFile(dir.file("mine.txt"), "advance 1\nscreenshot first.png\npush KQIpPortViewController\ndump\n");
    // A log an earlier run left readable by all, and that run's pictures.
    std::filesystem::create_directories(dir.file("home/screenshots/earlier"));
    for (const char* folder : { "home", "home/screenshots", "home/screenshots/earlier" }) {
        std::filesystem::permissions(dir.file(folder), std::filesystem::perms::owner_all);
    }
    std::filesystem::create_directory_symlink("earlier", dir.file("home/screenshots/latest"));
    fwtest::writeFile(dir.file("home/appserver.log"), "from an earlier run\n");
    ASSERT_EQ(chmod(dir.file("home/appserver.log").c_str(), 0644), 0);
    namespace fs = std::filesystem;
    fs::create_directories(dir.file("outside/store"));
    fwtest::writeFile(dir.file("outside/log"), "not the run's\n");
    ASSERT_EQ(chmod(dir.file("outside/log").c_str(), 0644), 0);
    ASSERT_EQ(chmod(dir.file("outside/store").c_str(), 0755), 0);
    fs::create_symlink(dir.file("outside/log"), dir.file("home/collector.log"));
    fs::create_symlink(dir.file("outside/device.json"), dir.file("home/device.json"));
    fs::create_directory_symlink(dir.file("outside/store"), dir.file("home/objectstore"));
    fs::create_directories(dir.file("lock-home"));
    fs::create_symlink(dir.file("outside/log"), dir.file("lock-home/run.lock"));
    // Under the usual umask, which lets others read what is made.
    const std::string run = "umask 022 && cd " + dir.path().string() +
                            " && env -u DISPLAY -u WAYLAND_DISPLAY FLOWWALLET_HOME=" + dir.file("home") +
                            " FLOWWALLET_PORT=0 FW_BUILD_DIR=" + FW_BUILD_ROOT + " bash " + FW_RUN_SCRIPT + " ";

    fwtest::writeFile(dir.file("bad.txt"), "advance 1\njump\n");
    fwtest::writeFile(dir.file("a-file"), "");
    // A home with a folder where run.sh replaces a log or the link to the newest run's
    // folder or reads a key, and a file where it or a server keeps a folder; homes whose
    // key files hold no key a server takes. Before, the run stopped halfway on a bare rm,
    // cat or mkdir error (or, for a server's data folder, on that server's own, after the
    // others had started); for a blank secret, it went on with an empty one that the token
    // service refused every request with, and for a key of blanks or of another form the
    // object store refused to start; a folder in the newest run's link's place got a link
    // made in it.
    const std::string misplaced = dir.file("misplaced");
    for (const char* folder :
         { "appserver.log", "collector.log", "objectstore/objectstore.log", "carrierpeer/carrierpeer.log",
           "objectstore/key", "objectstore/avatar-key", "carrierpeer/secret", "screenshots/latest", "Library" }) {
        fs::create_directories(misplaced + "/" + folder);
    }
    for (const char* file : { "Library/Preferences", "appserver", "collector" }) {
        fwtest::writeFile(misplaced + "/" + file, "");
    }
    const struct {
        const char* home;
        const char* key;
        const char* text;
    } keys[] = {
        { "blank-key", "carrierpeer/secret", "\n" },
        { "blanks-key", "objectstore/key", " \t \n" },
        { "formless-key", "objectstore/avatar-key", "avatar\n" },
    };
    for (const auto& key : keys) {
        fs::create_directories(fs::path(dir.file(key.home)) / fs::path(key.key).parent_path());
        fwtest::writeFile(dir.file(key.home) + "/" + key.key, key.text);
    }
    // What the program refuses, and --check-options, which checks as much and ends there;
    // what run.sh refuses in the home.
    const struct {
        const char* arguments;
        int status;
        std::vector<std::string> says;
    } checks[] = {
        { "--screen 10x10", 2, { "flowwallet: --screen 10x10 is not one of the phone's screens" } },
        { "--script bad.txt", 2, { "flowwallet: " + dir.file("bad.txt") + ": line 2: unknown step \"jump\"" } },
        { "--home a-file", 2, { "flowwallet: --home " + dir.file("a-file") + ": not a folder" } },
        { "--check-options --script mine.txt", 0, {} },
        { "--home lock-home --script mine.txt",
          1,
          { "run: " + dir.file("lock-home/run.lock") + " is no regular file" } },
        { "--home misplaced --script mine.txt",
          1,
          { "run: " + misplaced + "/appserver.log is a folder, not appserver's log; move it away, or give another home",
            "run: " + misplaced + "/collector.log is a folder",
            "run: " + misplaced + "/objectstore/objectstore.log is a folder",
            "run: " + misplaced + "/carrierpeer/carrierpeer.log is a folder",
            "run: " + misplaced + "/objectstore/key is a folder, not the object store's key",
            "run: " + misplaced + "/objectstore/avatar-key is a folder",
            "run: " + misplaced + "/carrierpeer/secret is a folder",
            "run: " + misplaced + "/screenshots/latest is a folder",
            "run: " + misplaced + "/Library/Preferences is no folder, where run.sh keeps the phone's settings",
            "run: " + misplaced + "/appserver is no folder, where run.sh keeps appserver's database",
            "run: " + misplaced + "/collector is no folder, where run.sh keeps the collector's database" } },
        { "--home blank-key --script mine.txt",
          1,
          { "run: " + dir.file("blank-key/carrierpeer/secret") + " holds no key that can be read; move it away" } },
        { "--home blanks-key --script mine.txt",
          1,
          { "run: " + dir.file("blanks-key/objectstore/key") + " holds no key that can be read; move it away" } },
        { "--home formless-key --script mine.txt",
          1,
          { "run: " + dir.file("formless-key/objectstore/avatar-key") + " holds no key of the form ID:SECRET" } },
    };
    std::vector<std::string> commands;
    for (const auto& c : checks) {
        commands.push_back(run + c.arguments);
    }
    const auto results = runAll(commands);
    const auto count = [](const std::string& text, const std::string& part) {
        size_t found = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++found;
        }
        return found;
    };
    for (size_t i = 0; i < std::size(checks); ++i) {
        const auto& [status, output] = results[i];
        EXPECT_EQ(status, checks[i].status) << checks[i].arguments << ": " << output;
        size_t told = 0;
        for (const auto& line : checks[i].says) {
            EXPECT_NE(output.find(line), std::string::npos) << checks[i].arguments << ": " << output;
            told += line.rfind("run: ", 0) == 0;
        }
        // Nothing but the lines that refuse it: nothing started.
        EXPECT_EQ(count(output, "run: "), told) << "started: " << output;
    }
    EXPECT_TRUE(fs::is_directory(misplaced + "/carrierpeer/secret"));
    EXPECT_TRUE(fs::is_empty(misplaced + "/screenshots/latest"));
    EXPECT_EQ(fwtest::readFile(dir.file("home/appserver.log")), "from an earlier run\n");
    EXPECT_EQ(std::filesystem::read_symlink(dir.file("home/screenshots/latest")), "earlier");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("home/screenshots")), {}), 2)
        << "a run folder was made";

    auto result = fwtest::runCommand(run + "--script mine.txt 2>&1 </dev/null");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(ui::Image::fromFile(dir.file("home/screenshots/latest/first.png"))) << result.output;
    const std::string told = "run: appserver on 127.0.0.1:";
    const size_t at = result.output.find(told);
    ASSERT_NE(at, std::string::npos) << result.output;
    const std::string port =
        result.output.substr(at + told.size(), result.output.find(' ', at + told.size()) - at - told.size());
    EXPECT_NE(result.output.find("text=\"127.0.0.1\""), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("text=\"" + port + "\""), std::string::npos) << result.output;
    // Everything the program, run.sh and the servers made under the home is the owner's
    // alone (the list cache, the address book, the phone's settings, the folders, the
    // logs, the run's pictures), and so is the log an earlier run left open.
    EXPECT_EQ(openToOthers(dir.file("home")), std::vector<std::string> {});
    EXPECT_TRUE(std::filesystem::exists(dir.file("home/Documents/zuzur.db")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("home/addressbook.json")));
    EXPECT_EQ(result.output.find("on 127.0.0.1:9099"), std::string::npos) << result.output;
    EXPECT_EQ(fwtest::readFile(dir.file("outside/log")), "not the run's\n");
    EXPECT_EQ(fs::status(dir.file("outside/log")).permissions(), fs::perms(0644));
    EXPECT_EQ(fs::status(dir.file("outside/store")).permissions(), fs::perms(0755));
    EXPECT_FALSE(fs::exists(dir.file("outside/device.json")));
    for (const char* made : { "collector.log", "device.json" }) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir.file("home") + "/" + made))) << made;
    }
}

// Screens no other screen opens, opened by class name with the values their openers give,
// do their work against the stand-in server: the first exchange screen exchanges its
// package and the gift form gifts its own (before, one showed nothing and sent nothing,
// the other sent an empty package code). The tour's login logs in from the first start
// and again after a logout.
TEST(ProgramTest, PushedScreensWithTheirOpeningValuesDoTheirWork) {
    fwtest::TempDir dir;
    DemoAppServer server(dir.file("appserver.log"));
    ASSERT_FALSE(server.port().empty()) << server.log();
    const std::string home = dir.file("home");
    ASSERT_NO_FATAL_FAILURE(prepareHome(home, server.port()));
    // The login is the tour's own (scripts/tour.txt, without its picture), which must log
    // the demo account in from any start: here a first one, and at the end the form after
    // a logout, which shows the number and password last used.
    const std::string tour = fwtest::readFile(FW_TOUR_SCRIPT);
    const size_t loginAt = tour.find("\nif text 登录\n");
    const size_t loginEnd = tour.find("\nend\n", loginAt);
    ASSERT_TRUE(loginAt != std::string::npos && loginEnd != std::string::npos) << "the tour has no login:\n" << tour;
    std::string login;
    for (size_t at = loginAt + 1; at <= loginEnd + 1;) {
        const size_t next = tour.find('\n', at) + 1;
        if (tour.compare(at, 11, "screenshot ") != 0) {
            login += tour.substr(at, next - at);
        }
        at = next;
    }
    // 10000076 (500M) and 10000073 (100M) are packages the demo account holds. Neither
    // screen shows the answer, so the program stays on the last one while the test waits
    // for the server to have served both.
    const std::string minute = " " + std::to_string(int(fwtest::kWatchdogSeconds));
    fwtest::writeFile(dir.file("work.txt"), lines({
                                                "advance 2.5",
                                                "wait text 登录" + minute,
                                                login + "wait label 我的" + minute,
                                                "advance 2",
                                                "push KQExchangeViewController flowId=10000076 flowVolumn=500",
                                                "wait text 500M流量包=18岚币" + minute,
                                                "tap text 兑换",
                                                "advance 1",
                                                "back",
                                                "push KQFlowPresentViewController flowId=10000073",
                                                "tap text 请输入转赠的号码",
                                                "type 13012345678",
                                                "tap text 转赠",
                                                "advance 600",
                                            }));
    const std::string console = dir.file("console.txt");
    std::string env = "/usr/bin/env", store = "FLOWWALLET_SECRET_STORE=file", program = kProgram,
                headless = "--headless", homeOption = "--home=" + home,
                scriptOption = "--script=" + dir.file("work.txt");
    std::vector<char*> programArgv { env.data(),        store.data(),        program.data(), headless.data(),
                                     homeOption.data(), scriptOption.data(), nullptr };
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    pid_t programPid = -1;
    ASSERT_EQ(posix_spawn(&programPid, env.c_str(), &files, inItsOwnGroup().get(), programArgv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    Reap reap { programPid };
    CountedGroup counted(programPid);
    bool ended = false;
    std::string served;
    auto servedBoth = [&] {
        served = server.log();
        return served.find("200071 user=138****8000 -> DELIVRD") != std::string::npos &&
               served.find("200021 user=138****8000 -> DELIVRD") != std::string::npos;
    };
    // The run logs in and opens two screens that ask the server: it is waited for while it
    // moves.
    ASSERT_TRUE(waitWhileTheRunMoves(dir.path(),
                                     [&] {
                                         ended = waitpid(programPid, nullptr, WNOHANG) == programPid;
                                         return servedBoth() || ended;
                                     }))
        << "the run stopped moving: " << fwtest::readFile(console);
    if (ended) {
        reap.pid = -1;
    }
    EXPECT_TRUE(servedBoth()) << "the program ended first:\n" << fwtest::readFile(console) << "\nserved:\n" << served;
    if (reap.pid > 0) {
        kill(programPid, SIGKILL);
        waitpid(programPid, nullptr, 0);
        reap.pid = -1;
    }

    // Logged out in one run, the next starts on the login form with the number and
    // password last used, where the tour logs in: the form goes once the server has let
    // the demo account in.
    const std::string run = "FLOWWALLET_SECRET_STORE=file " + kProgram + " --headless --home " + home + " --script ";
    fwtest::writeFile(dir.file("out.txt"),
                      lines({ "advance 2.5", "wait label 我的" + minute, "push KQProfileSetViewController",
                              "tap text 退出账号", "tap text 确定", "wait text 免费注册" + minute }));
    auto out = fwtest::runCommand(run + dir.file("out.txt") + " 2>&1 </dev/null");
    EXPECT_EQ(out.status, 0) << out.output;
    fwtest::writeFile(dir.file("in.txt"), lines({ "advance 2.5", "wait text 免费注册" + minute,
                                                  login + "wait gone text 免费注册" + minute }));
    auto in = fwtest::runCommand(run + dir.file("in.txt") + " 2>&1 </dev/null");
    EXPECT_EQ(in.status, 0) << in.output;
}

// A login tapped at once after 退出账号 and 确定 (the form shows the number and password
// last used) goes through, every time: it is sealed under the session key the logout has
// just ended on the server, and goes out again under the new key.
TEST(ProgramTest, ALoginRightAfterALogoutGoesThroughEachTime) {
    fwtest::TempDir dir;
    DemoAppServer server(dir.file("appserver.log"));
    ASSERT_FALSE(server.port().empty()) << server.log();
    const std::string home = dir.file("home");
    ASSERT_NO_FATAL_FAILURE(prepareHome(home, server.port()));
    const std::string minute = " " + std::to_string(int(fwtest::kWatchdogSeconds));
    std::string steps =
        lines({ "advance 2.5", "wait text 登录" + minute }) + kDemoLogin + lines({ "wait label 我的" + minute });
    for (int round = 0; round < 3; ++round) {
        steps += lines({ "advance 2", "push KQProfileSetViewController", "tap text 退出账号", "tap text 确定",
                         "tap text 登录", "wait gone text 免费注册" + minute });
    }
    fwtest::writeFile(dir.file("again.txt"), steps);
    auto run = fwtest::runCommand("FLOWWALLET_SECRET_STORE=file " + kProgram + " --headless --home " + home +
                                  " --script " + dir.file("again.txt") + " 2>&1 </dev/null");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(server.lines("100071 user=138****8000 -> DELIVRD"), 3u) << server.log() << run.output;
    EXPECT_EQ(server.lines("100021 user=138****8000 -> DELIVRD"), 4u) << server.log() << run.output;
    EXPECT_EQ(server.lines("100021 user="), 4u) << "a login was sent twice: " << server.log();
}

// run.sh's appserver hands everyone who logs in a key that run.sh's object store limits to
// avatars, never the store's own key: the program's avatar upload goes through with it,
// and the key reads the avatar back but deletes, lists and writes nothing else.
TEST(ProgramTest, RunShHandsEveryLoginAKeyTheStoreLimitsToAvatars) {
    fwtest::TempDir dir;
    const std::string home = dir.file("home");
    auto picture = ui::Image::withColor(ui::Color::rgb(0.2, 0.6, 0.9), { 300, 200 })->pngData();
    ASSERT_TRUE(picture);
    ASSERT_FALSE(fnd::FileManager::createDirectory(home + "/Pictures"));
    ASSERT_FALSE(fnd::FileManager::writeAtomically(home + "/Pictures/avatar.png", *picture));
    ASSERT_EQ(chmod(home.c_str(), 0700), 0);
    // From a fresh home: the guide, the login, then a picture of the library as the avatar.
    fwtest::writeFile(
        dir.file("avatar.txt"),
        lines({ "advance 3", "drag 300 300 40 300", "advance 1", "drag 300 300 40 300", "advance 1", "if text 立即体验",
                "tap text 立即体验", "end", "advance 4", "if text 登录" }) +
            kDemoLogin +
            lines({ "end", "wait label 我的 60", "tap label 我的", "advance 2", "push KQProfileSetViewController",
                    "advance 1", "tap text 更改头像", "advance 1", "tap text 从相册中选择", "advance 1",
                    "tap label avatar.png", "advance 1", "tap text 选取", "advance 1e12" }));
    BackgroundRun run(home, "--script " + dir.file("avatar.txt"), dir.file("output"));
    // The avatar's object, once the store holds it.
    std::string avatar;
    auto stored = [&] {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home + "/objectstore/data", ignored)) {
            const std::string text = entry.path().extension() == ".meta" ? fwtest::readFile(entry.path()) : "";
            const size_t at = text.find("\"key\":\"headimg/");
            if (at != std::string::npos) {
                avatar = text.substr(at + 7, text.find('"', at + 7) - at - 7);
            }
        }
        return !avatar.empty();
    };
    ASSERT_TRUE(waitWhileTheRunMoves(dir.path(), [&] { return stored() || run.ended(); })) << run.output();
    ASSERT_FALSE(run.ended()) << "the avatar was not stored: " << run.output();
    const std::string output = run.output();
    auto portAfter = [&](const std::string& told) {
        const size_t at = output.find(told);
        return at == std::string::npos ? 0 : std::atoi(output.c_str() + at + told.size());
    };
    const int appPort = portAfter("run: appserver on 127.0.0.1:");
    const int storePort = portAfter("object store on ");
    ASSERT_TRUE(appPort > 0 && storePort > 0) << output;

    appcli::SealedClient client(appPort);
    const nlohmann::json answer = client.login("13800138000", "demo1234");
    ASSERT_EQ(answer.value("mc", ""), "DELIVRD") << answer.dump();
    const std::string keyId = answer.value("csKey", "");
    const std::string secret = answer.value("csSecretKey", "");
    const std::string own = fwtest::readFile(home + "/objectstore/key");
    EXPECT_EQ(own.find(keyId + ":"), std::string::npos) << "the store's own key was handed out";
    EXPECT_EQ(own.find(secret), std::string::npos) << "the store's own secret was handed out";
    // Requests to the store signed with the login's key, as the storage client signs them.
    auto send = [&](const std::string& method, const std::string& key, const std::string& body) {
        const std::time_t now = std::time(nullptr);
        std::tm parts {};
        gmtime_r(&now, &parts);
        char date[64];
        std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &parts);
        const auto signature = pcrypto::hmacSha1(pcrypto::bytesOf(secret),
                                                 pcrypto::bytesOf(method + "\n\n\n" + date + "\n/avatars/" + key));
        fwtest::RawClient store(storePort);
        store.send(fwtest::httpRequest(method, "/" + key, body,
                                       "Date: " + std::string(date) + "\r\nAuthorization: CS " + keyId + ":" +
                                           fnd::base64Encode(fnd::Data(signature.begin(), signature.end())) + "\r\n"));
        return store.readResponse().status;
    };
    EXPECT_EQ(send("GET", avatar, ""), 200) << avatar;
    EXPECT_EQ(send("DELETE", avatar, ""), 403);
    EXPECT_EQ(send("GET", "", ""), 403) << "a listing";
    EXPECT_EQ(send("PUT", "elsewhere.png", "other bytes"), 403);
    EXPECT_EQ(send("PUT", avatar, "other bytes"), 403);
    EXPECT_EQ(send("GET", avatar, ""), 200) << "the avatar is still there";
    kill(run.pid(), SIGTERM);
    ASSERT_TRUE(waitWhileTheRunMoves(dir.path(), [&] { return run.ended() && !run.anyLeft(); })) << run.output();
}

// The device cookie a login is given outlives the program: the next launch's login sends it
// back, so the server renews that device rather than meeting a stranger (the address it
// shares with others is then no longer what it is known by).
TEST(ProgramTest, TheNextLaunchLogsInWithTheDeviceCookieItWasGiven) {
    fwtest::TempDir dir;
    DemoAppServer server(dir.file("appserver.log"));
    ASSERT_FALSE(server.port().empty()) << server.log();
    const std::string home = dir.file("home");
    ASSERT_NO_FATAL_FAILURE(prepareHome(home, server.port()));
    const std::string minute = " " + std::to_string(int(fwtest::kWatchdogSeconds));
    // The first launch logs in on the login screen; the next one may find it filled in.
    fwtest::writeFile(dir.file("login.txt"), lines({ "advance 2.5", "if text 登录" }) + kDemoLogin +
                                                 lines({ "end", "wait label 我的" + minute, "tap 我的", "advance 3" }));
    const std::string jar = home + "/Library/Cookies/cookies.json";
    auto deviceOf = [&]() -> std::string {
        auto cookies = nlohmann::json::parse(fwtest::readFile(jar), nullptr, false);
        for (const auto& cookie :
             cookies.is_object() ? cookies.value("cookies", nlohmann::json::array()) : nlohmann::json::array()) {
            if (cookie.value("name", "") == "appdevice") {
                return cookie.value("value", "");
            }
        }
        return "";
    };
    std::vector<std::string> devices;
    for (int launch = 0; launch < 2; ++launch) {
        auto run = fwtest::runCommand("FLOWWALLET_SECRET_STORE=file " + kProgram + " --headless --home " + home +
                                      " --script " + dir.file("login.txt") + " 2>&1 </dev/null");
        ASSERT_EQ(run.status, 0) << "launch " << launch << ": " << run.output;
        devices.push_back(deviceOf());
        ASSERT_EQ(devices.back().size(), 32u) << "launch " << launch << ": " << fwtest::readFile(jar);
    }
    EXPECT_EQ(server.lines("100021 user=138****8000 -> DELIVRD"), 2u) << server.log();
    EXPECT_EQ(devices[0], devices[1]) << "the second login was given a new device";
    EXPECT_TRUE(openToOthers(home + "/Library").empty());
}

// A hard link in the place of a file the program keeps its values in (the secrets, the cookie
// jar, the analytics journal), to a file outside the home that others may read: that file keeps
// its bytes and its mode, and the program logs in and keeps the password in a file of its own,
// the owner's alone. Before, the program narrowed the file outside to 0600 through the link.
TEST(ProgramTest, AHardLinkInAFilesPlaceChangesNothingOutsideTheHome) {
    namespace fs = std::filesystem;
    fwtest::TempDir dir;
    DemoAppServer server(dir.file("appserver.log"));
    ASSERT_FALSE(server.port().empty()) << server.log();
    const std::string minute = " " + std::to_string(int(fwtest::kWatchdogSeconds));
    fwtest::writeFile(dir.file("login.txt"), lines({ "advance 2.5", "if text 登录" }) + kDemoLogin +
                                                 lines({ "end", "wait label 我的" + minute, "tap 我的", "advance 3" }));
    const std::string linked[] = { "Library/secrets.json", "Library/Cookies/cookies.json",
                                   "Library/Caches/.org.flowwallet.app_tallyCache.plist" };
    const std::string decoyBytes = "not the program's\n";
    std::vector<std::string> commands;
    for (size_t i = 0; i < std::size(linked); ++i) {
        const std::string home = dir.file("home-" + std::to_string(i));
        ASSERT_NO_FATAL_FAILURE(prepareHome(home, server.port()));
        const std::string decoy = dir.file("decoy-" + std::to_string(i));
        fwtest::writeFile(decoy, decoyBytes);
        ASSERT_EQ(chmod(decoy.c_str(), 0644), 0);
        ASSERT_FALSE(fnd::FileManager::createDirectory(fs::path(home + "/" + linked[i]).parent_path().string()));
        fs::create_hard_link(decoy, home + "/" + linked[i]);
        commands.push_back("FLOWWALLET_SECRET_STORE=file " + kProgram + " --headless --home " + home + " --script " +
                           dir.file("login.txt"));
    }
    const auto results = runAll(commands);
    for (size_t i = 0; i < std::size(linked); ++i) {
        SCOPED_TRACE(linked[i]);
        EXPECT_EQ(results[i].status, 0) << results[i].output;
        const std::string decoy = dir.file("decoy-" + std::to_string(i));
        EXPECT_EQ(fwtest::readFile(decoy), decoyBytes);
        EXPECT_EQ(fnd::FileManager::attributes(decoy)->permissions, 0644u);
        const std::string secrets = dir.file("home-" + std::to_string(i)) + "/Library/secrets.json";
        struct stat info {};
        ASSERT_EQ(lstat(secrets.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode) && info.st_nlink == 1 && (info.st_mode & 0777) == 0600) << info.st_mode;
        EXPECT_NE(fwtest::readFile(secrets).find("\"demo1234\""), std::string::npos);
    }
}
