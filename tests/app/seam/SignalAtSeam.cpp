// A stand-in at the seams inside bash itself, for the tests of how scripts/run.sh takes a
// signal: loaded into run.sh's bash (LD_PRELOAD), it sends one signal at one chosen moment
// that no command run.sh starts can reach, because it lies between two steps of bash's own:
//
//   fork  right after bash has forked a child that comes to run FW_SEAM_PROGRAM (its name,
//         as the kernel keeps it: a script's name for a script), once the child has run it
//         (a child that is to be signalled as it runs must not end first); with
//         FW_SEAM_HOLD=end bash is held until the child has ended, so that a signal that
//         ends the child too has done so before bash goes on;
//   reap  as bash reaps a child that ran FW_SEAM_PROGRAM: the child has been reaped, and bash
//         has not yet seen how it ended;
//   exiting  as bash begins to exit, before its EXIT trap runs: at the flush of its output
//            that the exit builtin leads to;
//   exit  as bash exits, once the last of run.sh, its EXIT trap too, has run.
//
// Of the children that run the program, the FW_SEAM_NTH (1 when unset) is taken.
// FW_SEAM_SIGNAL (a number) goes to run.sh alone (FW_SEAM_TO=self) or to its whole process
// group (group), as a Ctrl-C does. Once it has been sent, the file FW_SEAM_NOTE is written,
// so that a test knows the moment was met. Only run.sh's own bash, the leader of its process
// group, acts, once; the variables are taken out of its environment, so nothing it starts
// carries them (its subshells, forked from it, lead no group and do nothing).
//
// Built without the sanitizers' instrumentation: it is loaded into the system's bash.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

// NOTE: plain data only. The plan is read by a constructor that may run before the C++
// objects of this library are made, and bash runs on after they are gone.
namespace {

enum class Seam { None, Fork, Reap, Exiting, Exit };

struct Plan {
    Seam seam;
    char program[256]; // the file name of the program the child runs
    int nth;           // the child of those that run it, counted from 1
    int signal;
    bool toGroup;
    bool holdUntilEnd;
    char note[4096];
    pid_t bash; // run.sh's bash; a subshell forked from it has another pid
    bool done;
};

Plan plan {};

const char* fileName(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The target of the link at PATH in BUFFER (empty when there is none).
void readLink(const char* path, char (&buffer)[4096]) {
    const ssize_t length = readlink(path, buffer, sizeof buffer - 1);
    buffer[length > 0 ? length : 0] = '\0';
}

void exeOf(pid_t pid, char (&buffer)[4096]) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/exe", int(pid));
    readLink(path, buffer);
}

// Whether the name the kernel keeps for a process, its zombie's too (/proc/PID/exe is gone
// by then), is NAME (cut to the kernel's 15 characters).
bool commandIs(pid_t pid, const char* name) {
    char path[64], command[64] = {};
    snprintf(path, sizeof path, "/proc/%d/comm", int(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const ssize_t length = read(fd, command, sizeof command - 1);
    close(fd);
    if (length <= 0) {
        return false;
    }
    command[strcspn(command, "\n")] = '\0';
    return strncmp(command, name, 15) == 0 && (strlen(name) <= 15 || strlen(command) == 15);
}

bool armed(Seam seam) {
    return plan.seam == seam && !plan.done && getpid() == plan.bash;
}

void fire() {
    plan.done = true;
    const int fd = open(plan.note, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        close(fd);
    }
    kill(plan.toGroup ? 0 : getpid(), plan.signal);
}

void copy(char* into, size_t size, const char* text) {
    snprintf(into, size, "%s", text ? text : "");
}

__attribute__((constructor)) void readPlan() {
    char self[4096];
    readLink("/proc/self/exe", self);
    if (getpid() != getpgrp() || strcmp(fileName(self), "bash") != 0) {
        return;
    }
    const char* seam = getenv("FW_SEAM");
    if (seam) {
        plan.seam = strcmp(seam, "fork") == 0      ? Seam::Fork
                    : strcmp(seam, "reap") == 0    ? Seam::Reap
                    : strcmp(seam, "exiting") == 0 ? Seam::Exiting
                    : strcmp(seam, "exit") == 0    ? Seam::Exit
                                                   : Seam::None;
        copy(plan.program, sizeof plan.program, getenv("FW_SEAM_PROGRAM"));
        const char* nth = getenv("FW_SEAM_NTH");
        plan.nth = nth ? atoi(nth) : 1;
        const char* signal = getenv("FW_SEAM_SIGNAL");
        const char* to = getenv("FW_SEAM_TO");
        const char* hold = getenv("FW_SEAM_HOLD");
        plan.signal = signal ? atoi(signal) : 0;
        plan.toGroup = to && strcmp(to, "group") == 0;
        plan.holdUntilEnd = hold && strcmp(hold, "end") == 0;
        copy(plan.note, sizeof plan.note, getenv("FW_SEAM_NOTE"));
        plan.bash = getpid();
        if (plan.signal <= 0 || !plan.note[0]) {
            plan.seam = Seam::None;
        }
    }
    // NOTE: bash has a getenv and an unsetenv of its own, which work on its shell variables,
    // not made yet: the entries are taken out of the environment it makes them from here.
    size_t kept = 0;
    for (size_t i = 0; environ[i]; ++i) {
        if (strncmp(environ[i], "LD_PRELOAD=", 11) != 0 && strncmp(environ[i], "FW_SEAM", 7) != 0) {
            environ[kept++] = environ[i];
        }
    }
    environ[kept] = nullptr;
}

// Whether the child has ended (a zombie not yet reaped), without reaping it.
bool hasEnded(pid_t child) {
    siginfo_t info {};
    return waitid(P_PID, id_t(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
}

void afterFork(pid_t child) {
    // Until the child runs a program of its own or ends, it is still bash. Its name says what
    // it runs then, until it has been reaped (not before bash goes on).
    char bash[4096], runs[4096];
    readLink("/proc/self/exe", bash);
    for (exeOf(child, runs); strcmp(runs, bash) == 0 && !hasEnded(child); exeOf(child, runs)) {
        const timespec pause { 0, 1000000 };
        nanosleep(&pause, nullptr);
    }
    if (!commandIs(child, plan.program) || --plan.nth > 0) {
        return;
    }
    fire();
    if (plan.holdUntilEnd) {
        siginfo_t info {};
        waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT);
    }
}

} // namespace

extern "C" pid_t fork() {
    static const auto realFork = reinterpret_cast<pid_t (*)()>(dlsym(RTLD_NEXT, "fork"));
    const pid_t child = realFork();
    if (child > 0 && armed(Seam::Fork)) {
        afterFork(child);
    }
    return child;
}

extern "C" pid_t waitpid(pid_t pid, int* status, int options) {
    static const auto realWaitpid = reinterpret_cast<pid_t (*)(pid_t, int*, int)>(dlsym(RTLD_NEXT, "waitpid"));
    if (pid != -1 || !armed(Seam::Reap)) {
        return realWaitpid(pid, status, options);
    }
    // The child to be reaped, looked at before it is, and then reaped itself.
    siginfo_t info {};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOWAIT | (options & WNOHANG)) != 0) {
        return -1;
    }
    if (info.si_pid == 0) {
        return 0;
    }
    const bool taken = commandIs(info.si_pid, plan.program);
    const pid_t reaped = realWaitpid(info.si_pid, status, options);
    if (taken && reaped == info.si_pid && --plan.nth == 0) {
        fire();
    }
    return reaped;
}

// Whether bash runs its exit builtin: its own this_shell_builtin, which names the builtin
// under way, is exit_builtin.
bool exiting() {
    static const auto current = reinterpret_cast<void* const*>(dlsym(RTLD_DEFAULT, "this_shell_builtin"));
    static void* const exitBuiltin = dlsym(RTLD_DEFAULT, "exit_builtin");
    return current && exitBuiltin && *current == exitBuiltin;
}

extern "C" int fflush(FILE* stream) {
    static const auto realFflush = reinterpret_cast<int (*)(FILE*)>(dlsym(RTLD_NEXT, "fflush"));
    if (stream == stdout && armed(Seam::Exiting) && exiting()) {
        fire();
    }
    return realFflush(stream);
}

// Declared noreturn by the C library already, which this definition keeps.
extern "C" void exit(int status) {
    static const auto realExit = reinterpret_cast<void (*)(int)>(dlsym(RTLD_NEXT, "exit"));
    if (armed(Seam::Exit)) {
        fire();
    }
    realExit(status);
    __builtin_unreachable();
}
