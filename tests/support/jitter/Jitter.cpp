// The jitter: a library preloaded (LD_PRELOAD) into a test program, and so into every
// program it starts, that holds the calling thread at the entry and at the return of the
// calls through which a program waits, learns of an event or wakes another thread (polls,
// reads and writes of pipes and sockets, accepts, connects, waits for children, sleeps,
// condition waits and signals). A test whose verdict depends
// on when a thread or a process runs then fails on a quiet machine, where it would pass
// all but once in hundreds of runs.
//
// Design notes
//  1. Settings come from the environment, read once as the library loads:
//       FW_JITTER_SEED=N       holds chosen at random from N (nothing is held without it)
//       FW_JITTER_HOLD=CALL:MS[,CALL:MS...]
//                              every call of that name held MS at its entry, whatever the
//                              seed (to widen one known window every time)
//       FW_JITTER_LOG=FILE     a line appended for each hold: pid, thread, call, where,
//                              length in microseconds, and its start and end on the
//                              monotonic clock in nanoseconds
//       FW_JITTER_SHORT=ODDS:MAXMS, FW_JITTER_LONG=ODDS:MINMS:MAXMS
//                              the odds and lengths of the holds (below)
//     An empty setting counts as none.
//  2. The holds: at each entry and each return, a short hold (up to 4 ms) one time in 8;
//     one time in 4,000 a long one (0.2 to 2 s), taken only while no other thread of the
//     process holds long, so that a program stays alive while one of its threads is late.
//     A mutex is held at its lock's entry and a condition at its signal's entry and return,
//     one time in 8 too, but only up to 0.5 ms and never long: they come far more often
//     than waits, and what they race with is a few microseconds away.
//  3. The same seed gives the same holds: each place a thread calls from draws from a
//     stream of its own, seeded from the seed, the program (its command line), the fork
//     that made the process (counted in the parent), the order in which the process's
//     other threads first came to a call, and the place (its address: with address
//     randomisation off, as scripts/stress-tests.sh runs the jitter, the same from run to
//     run). A loop that waits and goes round more or fewer times moves no other place's
//     holds; the first thread's replay exactly, and other threads that race to their first
//     call may swap theirs.
//  4. The mutexes of the system's libraries (SQLite takes one at each call) are left
//     alone: they are many, and their races are those libraries' own.
//  5. Reads and writes of regular files are not held: they are not waits, and holding
//     them only slows a program down.
//  6. Nothing here may allocate, lock or call a function it interposes: a call may come
//     from a signal handler, from a child between fork and exec, or from a sanitizer's
//     runtime before this library's constructor has run (then nothing is held). The holds
//     sleep through the system call itself, and errno is kept across them.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum Call : int {
    kPoll,
    kPpoll,
    kEpollWait,
    kEpollPwait,
    kSelect,
    kPselect,
    kRead,
    kReadv,
    kWrite,
    kWritev,
    kRecv,
    kRecvfrom,
    kRecvmsg,
    kSend,
    kSendto,
    kSendmsg,
    kAccept,
    kAccept4,
    kConnect,
    kWait,
    kWaitpid,
    kWait4,
    kWaitid,
    kNanosleep,
    kClockNanosleep,
    kCondWait,
    kCondTimedwait,
    kCondClockwait,
    kCondSignal,
    kCondBroadcast,
    kMutexLock,
    kCallCount
};

const char* const kCallNames[kCallCount] = {
    "poll",
    "ppoll",
    "epoll_wait",
    "epoll_pwait",
    "select",
    "pselect",
    "read",
    "readv",
    "write",
    "writev",
    "recv",
    "recvfrom",
    "recvmsg",
    "send",
    "sendto",
    "sendmsg",
    "accept",
    "accept4",
    "connect",
    "wait",
    "waitpid",
    "wait4",
    "waitid",
    "nanosleep",
    "clock_nanosleep",
    "pthread_cond_wait",
    "pthread_cond_timedwait",
    "pthread_cond_clockwait",
    "pthread_cond_signal",
    "pthread_cond_broadcast",
    "pthread_mutex_lock",
};

enum class At { Entry, Return };

// The longest hold of a lock's or a wake's (kCondSignal on).
constexpr uint64_t kQuickMaxUs = 500;

struct Settings {
    bool random { false }; // FW_JITTER_SEED was given
    uint64_t shortOdds { 8 };
    uint64_t shortMaxUs { 4000 };
    uint64_t longOdds { 4000 };
    uint64_t longMinUs { 200000 };
    uint64_t longMaxUs { 2000000 };
    uint64_t seed { 0 };            // the seed, mixed with the program's command line
    uint32_t heldMs[kCallCount] {}; // FW_JITTER_HOLD: each call's fixed hold at its entry
    bool anyHeld { false };
    int logFd { -1 }; // FW_JITTER_LOG
};

Settings settings;
std::atomic<bool> ready { false };             // settled by the constructor
std::atomic<uint64_t> threadsSeen { 0 };       // threads that came to a call, in order
std::atomic<uint64_t> forks { 0 };             // forks this process made
std::atomic<bool> longHoldTaken { false };     // a thread of this process holds long
std::atomic<uint64_t> processGeneration { 0 }; // bumped in a forked child

// How many calls a thread made from one place: the draws of each place are a stream of
// their own, so that a loop that goes round more or fewer times (waiting for something)
// moves no other place's holds.
struct SiteCount {
    uintptr_t site;
    uint64_t count;
};
constexpr int kSites = 512;

struct ThreadState {
    uint64_t base;       // the thread's seed
    uint64_t generation; // the process generation the seed was drawn in (plus one)
    bool holding;        // inside a hold: its own sleep is never held
    SiteCount sites[kSites];
};
__thread ThreadState thread __attribute__((tls_model("initial-exec")));

uint64_t mix(uint64_t value) {
    value += 0x9e3779b97f4a7c15ULL;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

uint64_t nextRandom(const void* site) {
    const uint64_t generation = processGeneration.load(std::memory_order_relaxed) + 1;
    if (thread.generation != generation) {
        thread.generation = generation;
        // The process's first thread draws first whatever the others do; the others in the
        // order they first came to a call.
        const bool first = syscall(SYS_gettid) == syscall(SYS_getpid);
        const uint64_t order = first ? 0 : 1 + threadsSeen.fetch_add(1);
        thread.base = mix(settings.seed ^ mix(generation) ^ mix(order + 0x51ed27));
        memset(thread.sites, 0, sizeof(thread.sites));
    }
    // The place's count, in a table of the thread's; a place that finds no room shares the
    // last slot's count.
    const auto at = reinterpret_cast<uintptr_t>(site);
    SiteCount* slot = &thread.sites[kSites - 1];
    for (uint64_t probe = 0, start = mix(at) % (kSites - 1); probe < kSites - 1; ++probe) {
        SiteCount& candidate = thread.sites[(start + probe) % (kSites - 1)];
        if (candidate.site == at || candidate.site == 0) {
            candidate.site = at;
            slot = &candidate;
            break;
        }
    }
    return mix(thread.base ^ mix(at) ^ mix(++slot->count + 0x2545f4914f6cdd1dULL));
}

uint64_t monotonicNs() {
    timespec now {};
    syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

// Writes the decimal digits of value at out; returns the end.
char* putNumber(char* out, uint64_t value) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        *out++ = digits[--count];
    }
    return out;
}

char* putText(char* out, const char* text) {
    while (*text != '\0') {
        *out++ = *text++;
    }
    return out;
}

void logHold(Call call, At at, uint64_t micros, uint64_t startNs, uint64_t endNs) {
    char line[256];
    char* out = line;
    out = putNumber(out, static_cast<uint64_t>(syscall(SYS_getpid)));
    *out++ = ' ';
    out = putNumber(out, static_cast<uint64_t>(syscall(SYS_gettid)));
    *out++ = ' ';
    out = putText(out, kCallNames[call]);
    out = putText(out, at == At::Entry ? " entry " : " return ");
    out = putNumber(out, micros);
    *out++ = ' ';
    out = putNumber(out, startNs);
    *out++ = ' ';
    out = putNumber(out, endNs);
    *out++ = '\n';
    syscall(SYS_write, settings.logFd, line, static_cast<size_t>(out - line));
}

void sleepFor(uint64_t micros) {
    timespec length { static_cast<time_t>(micros / 1000000), static_cast<long>(micros % 1000000) * 1000 };
    syscall(SYS_clock_nanosleep, CLOCK_MONOTONIC, 0, &length, nullptr);
}

void hold(Call call, At at, uint64_t micros) {
    const int saved = errno;
    thread.holding = true;
    const uint64_t start = settings.logFd >= 0 ? monotonicNs() : 0;
    sleepFor(micros);
    if (settings.logFd >= 0) {
        logHold(call, at, micros, start, monotonicNs());
    }
    thread.holding = false;
    errno = saved;
}

void point(Call call, At at, const void* site) {
    if (!ready.load(std::memory_order_acquire) || thread.holding) {
        return;
    }
    if (at == At::Entry && settings.heldMs[call] != 0) {
        hold(call, at, settings.heldMs[call] * 1000ULL);
    }
    if (!settings.random) {
        return;
    }
    const uint64_t draw = nextRandom(site);
    // A lock taken or a thread woken comes far more often than a wait, and what it races
    // with is a few microseconds away: short holds only, and shorter.
    const bool quick = call >= kCondSignal;
    if (!quick && draw % settings.longOdds == 0) {
        bool expected = false;
        if (longHoldTaken.compare_exchange_strong(expected, true)) {
            hold(call, at, settings.longMinUs + (draw >> 20) % (settings.longMaxUs - settings.longMinUs + 1));
            longHoldTaken.store(false);
            return;
        }
    }
    if ((draw >> 12) % settings.shortOdds == 0) {
        hold(call, at, (draw >> 32) % ((quick ? std::min(settings.shortMaxUs, kQuickMaxUs) : settings.shortMaxUs) + 1));
    }
}

// Reads and writes are held only where they wait: not on regular files.
bool waits(int fd) {
    struct stat about {};
    return syscall(SYS_fstat, fd, &about) != 0 || !S_ISREG(about.st_mode);
}

// The next definition of name after this library's: the C library's, or a sanitizer's.
// Looked up at the first call, as a call may come before the constructor has run.
template <typename Function>
Function real(std::atomic<void*>& slot, const char* name) {
    void* found = slot.load(std::memory_order_acquire);
    if (found == nullptr) {
        found = dlsym(RTLD_NEXT, name);
        slot.store(found, std::memory_order_release);
    }
    return reinterpret_cast<Function>(found);
}

uint64_t parseNumber(const char* text, bool& ok) {
    uint64_t value = 0;
    ok = text != nullptr && *text != '\0';
    for (const char* c = text; ok && *c != '\0'; ++c) {
        ok = *c >= '0' && *c <= '9' && value <= (UINT64_MAX - 9) / 10;
        value = value * 10 + static_cast<uint64_t>(*c - '0');
    }
    return value;
}

void tell(const char* text) {
    syscall(SYS_write, 2, text, strlen(text));
}

// FW_JITTER_HOLD: "CALL:MS[,CALL:MS...]"; an entry not understood is told and skipped.
void parseHolds(const char* text) {
    while (text != nullptr && *text != '\0') {
        const char* end = strchr(text, ',');
        const size_t length = end != nullptr ? static_cast<size_t>(end - text) : strlen(text);
        char entry[64] {};
        bool ok = length < sizeof(entry);
        if (ok) {
            memcpy(entry, text, length);
            char* colon = strchr(entry, ':');
            ok = colon != nullptr;
            if (ok) {
                *colon = '\0';
                const uint64_t ms = parseNumber(colon + 1, ok);
                ok = ok && ms > 0 && ms <= 600000;
                int found = -1;
                for (int call = 0; ok && call < kCallCount && found < 0; ++call) {
                    found = strcmp(kCallNames[call], entry) == 0 ? call : -1;
                }
                ok = ok && found >= 0;
                if (ok) {
                    settings.heldMs[found] = static_cast<uint32_t>(ms);
                    settings.anyHeld = true;
                }
            }
        }
        if (!ok) {
            tell("jitter: FW_JITTER_HOLD takes CALL:MS[,CALL:MS...]; an entry is skipped\n");
        }
        text = end != nullptr ? end + 1 : nullptr;
    }
}

// "A:B[:C]" into up to three numbers; how many there were, or 0 when it is no such list.
int parseNumbers(const char* text, uint64_t* numbers, int most) {
    char copy[64] {};
    if (text == nullptr || strlen(text) >= sizeof(copy)) {
        return 0;
    }
    strcpy(copy, text);
    int count = 0;
    for (char* part = copy; part != nullptr && count <= most;) {
        char* next = strchr(part, ':');
        if (next != nullptr) {
            *next++ = '\0';
        }
        bool ok = false;
        if (count == most || (numbers[count] = parseNumber(part, ok), !ok)) {
            return 0;
        }
        ++count;
        part = next;
    }
    return count;
}

const char* setting(const char* name) {
    const char* value = getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

void parseRates() {
    uint64_t numbers[3] {};
    if (const char* text = setting("FW_JITTER_SHORT")) {
        if (parseNumbers(text, numbers, 2) == 2 && numbers[0] > 0 && numbers[1] <= 600000) {
            settings.shortOdds = numbers[0];
            settings.shortMaxUs = numbers[1] * 1000;
        } else {
            tell("jitter: FW_JITTER_SHORT takes ODDS:MAXMS; the defaults are kept\n");
        }
    }
    if (const char* text = setting("FW_JITTER_LONG")) {
        if (parseNumbers(text, numbers, 3) == 3 && numbers[0] > 0 && numbers[1] <= numbers[2] && numbers[2] <= 600000) {
            settings.longOdds = numbers[0];
            settings.longMinUs = numbers[1] * 1000;
            settings.longMaxUs = numbers[2] * 1000;
        } else {
            tell("jitter: FW_JITTER_LONG takes ODDS:MINMS:MAXMS; the defaults are kept\n");
        }
    }
}

// The code of the system's libraries loaded with the program (not those loaded later).
struct Range {
    uintptr_t begin;
    uintptr_t end;
};
Range systemCode[128];
int systemCodeCount = 0;

int noteSystemCode(dl_phdr_info* object, size_t, void*) {
    const char* name = object->dlpi_name;
    if (name == nullptr ||
        (strncmp(name, "/lib/", 5) != 0 && strncmp(name, "/usr/lib/", 9) != 0 && strncmp(name, "/lib64/", 7) != 0)) {
        return 0;
    }
    for (int i = 0; i < object->dlpi_phnum && systemCodeCount < 128; ++i) {
        const ElfW(Phdr)& segment = object->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
            const uintptr_t begin = object->dlpi_addr + segment.p_vaddr;
            systemCode[systemCodeCount++] = { begin, begin + segment.p_memsz };
        }
    }
    return 0;
}

bool fromSystemLibrary(const void* caller) {
    const auto at = reinterpret_cast<uintptr_t>(caller);
    for (int i = 0; i < systemCodeCount; ++i) {
        if (at >= systemCode[i].begin && at < systemCode[i].end) {
            return true;
        }
    }
    return false;
}

// The program's command line, hashed: two programs under one seed hold apart.
uint64_t commandLineHash() {
    uint64_t hash = 1469598103934665603ULL;
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, "/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
    if (fd < 0) {
        return hash;
    }
    char buffer[4096];
    long count = 0;
    while ((count = syscall(SYS_read, fd, buffer, sizeof(buffer))) > 0) {
        for (long i = 0; i < count; ++i) {
            hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ULL;
        }
    }
    syscall(SYS_close, fd);
    return hash;
}

void beforeFork() {
    forks.fetch_add(1);
}

// A forked child draws apart from its parent: its streams are seeded anew from the number
// of the fork, and no thread of it holds long (the parent's may have).
void inForkedChild() {
    settings.seed = mix(settings.seed ^ mix(forks.load()));
    forks.store(0);
    threadsSeen.store(0);
    longHoldTaken.store(false);
    processGeneration.fetch_add(1);
}

__attribute__((constructor)) void settle() {
    bool ok = false;
    const uint64_t seed = parseNumber(setting("FW_JITTER_SEED"), ok);
    if (setting("FW_JITTER_SEED") != nullptr && !ok) {
        tell("jitter: FW_JITTER_SEED is not a number; nothing is held at random\n");
    }
    settings.random = ok;
    settings.seed = mix(seed) ^ commandLineHash();
    parseRates();
    parseHolds(setting("FW_JITTER_HOLD"));
    if (const char* log = setting("FW_JITTER_LOG")) {
        settings.logFd =
            static_cast<int>(syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    }
    if (settings.random || settings.anyHeld) {
        dl_iterate_phdr(noteSystemCode, nullptr);
        pthread_atfork(beforeFork, nullptr, inForkedChild);
        ready.store(true, std::memory_order_release);
    }
}

// Holds at the entry, makes the call, holds at the return; the call's result and errno are
// what the caller gets.
template <typename Result, typename Make>
Result around(Call call, const void* site, Make make) {
    point(call, At::Entry, site);
    Result result = make();
    point(call, At::Return, site);
    return result;
}

template <typename Result, typename Make>
Result aroundIfWaiting(Call call, const void* site, int fd, Make make) {
    if (!ready.load(std::memory_order_acquire) || !waits(fd)) {
        return make();
    }
    return around<Result>(call, site, make);
}

#define FW_REAL(name, type) real<type>(slot_##name, #name)
// Where the interposed call was made from.
#define FW_SITE __builtin_return_address(0)
#define FW_SLOT(name)                                                                                                  \
    std::atomic<void*> slot_##name {                                                                                   \
        nullptr                                                                                                        \
    }

FW_SLOT(poll);
FW_SLOT(ppoll);
FW_SLOT(__poll_chk);
FW_SLOT(epoll_wait);
FW_SLOT(epoll_pwait);
FW_SLOT(select);
FW_SLOT(pselect);
FW_SLOT(read);
FW_SLOT(__read_chk);
FW_SLOT(readv);
FW_SLOT(write);
FW_SLOT(writev);
FW_SLOT(recv);
FW_SLOT(__recv_chk);
FW_SLOT(recvfrom);
FW_SLOT(__recvfrom_chk);
FW_SLOT(recvmsg);
FW_SLOT(send);
FW_SLOT(sendto);
FW_SLOT(sendmsg);
FW_SLOT(accept);
FW_SLOT(accept4);
FW_SLOT(connect);
FW_SLOT(wait);
FW_SLOT(waitpid);
FW_SLOT(wait4);
FW_SLOT(waitid);
FW_SLOT(nanosleep);
FW_SLOT(clock_nanosleep);
FW_SLOT(pthread_cond_wait);
FW_SLOT(pthread_cond_timedwait);
FW_SLOT(pthread_cond_clockwait);
FW_SLOT(pthread_cond_signal);
FW_SLOT(pthread_cond_broadcast);
FW_SLOT(pthread_mutex_lock);

} // namespace

extern "C" {

int poll(pollfd* fds, nfds_t count, int timeout) {
    return around<int>(kPoll, FW_SITE,
                       [&] { return FW_REAL(poll, int (*)(pollfd*, nfds_t, int))(fds, count, timeout); });
}

int __poll_chk(pollfd* fds, nfds_t count, int timeout, size_t length) {
    return around<int>(kPoll, FW_SITE, [&] {
        return FW_REAL(__poll_chk, int (*)(pollfd*, nfds_t, int, size_t))(fds, count, timeout, length);
    });
}

int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
    return around<int>(kPpoll, FW_SITE, [&] {
        return FW_REAL(ppoll, int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*))(fds, count, timeout, mask);
    });
}

int epoll_wait(int epfd, epoll_event* events, int count, int timeout) {
    return around<int>(kEpollWait, FW_SITE, [&] {
        return FW_REAL(epoll_wait, int (*)(int, epoll_event*, int, int))(epfd, events, count, timeout);
    });
}

int epoll_pwait(int epfd, epoll_event* events, int count, int timeout, const sigset_t* mask) {
    return around<int>(kEpollPwait, FW_SITE, [&] {
        return FW_REAL(epoll_pwait, int (*)(int, epoll_event*, int, int, const sigset_t*))(epfd, events, count, timeout,
                                                                                           mask);
    });
}

int select(int count, fd_set* readable, fd_set* writable, fd_set* exceptional, timeval* timeout) {
    return around<int>(kSelect, FW_SITE, [&] {
        return FW_REAL(select, int (*)(int, fd_set*, fd_set*, fd_set*, timeval*))(count, readable, writable,
                                                                                  exceptional, timeout);
    });
}

int pselect(int count, fd_set* readable, fd_set* writable, fd_set* exceptional, const timespec* timeout,
            const sigset_t* mask) {
    return around<int>(kPselect, FW_SITE, [&] {
        return FW_REAL(pselect, int (*)(int, fd_set*, fd_set*, fd_set*, const timespec*, const sigset_t*))(
            count, readable, writable, exceptional, timeout, mask);
    });
}

ssize_t read(int fd, void* buffer, size_t size) {
    return aroundIfWaiting<ssize_t>(kRead, FW_SITE, fd,
                                    [&] { return FW_REAL(read, ssize_t(*)(int, void*, size_t))(fd, buffer, size); });
}

ssize_t __read_chk(int fd, void* buffer, size_t size, size_t length) {
    return aroundIfWaiting<ssize_t>(kRead, FW_SITE, fd, [&] {
        return FW_REAL(__read_chk, ssize_t(*)(int, void*, size_t, size_t))(fd, buffer, size, length);
    });
}

ssize_t readv(int fd, const iovec* parts, int count) {
    return aroundIfWaiting<ssize_t>(
        kReadv, FW_SITE, fd, [&] { return FW_REAL(readv, ssize_t(*)(int, const iovec*, int))(fd, parts, count); });
}

ssize_t write(int fd, const void* buffer, size_t size) {
    return aroundIfWaiting<ssize_t>(
        kWrite, FW_SITE, fd, [&] { return FW_REAL(write, ssize_t(*)(int, const void*, size_t))(fd, buffer, size); });
}

ssize_t writev(int fd, const iovec* parts, int count) {
    return aroundIfWaiting<ssize_t>(
        kWritev, FW_SITE, fd, [&] { return FW_REAL(writev, ssize_t(*)(int, const iovec*, int))(fd, parts, count); });
}

ssize_t recv(int fd, void* buffer, size_t size, int flags) {
    return around<ssize_t>(kRecv, FW_SITE,
                           [&] { return FW_REAL(recv, ssize_t(*)(int, void*, size_t, int))(fd, buffer, size, flags); });
}

ssize_t __recv_chk(int fd, void* buffer, size_t size, size_t length, int flags) {
    return around<ssize_t>(kRecv, FW_SITE, [&] {
        return FW_REAL(__recv_chk, ssize_t(*)(int, void*, size_t, size_t, int))(fd, buffer, size, length, flags);
    });
}

ssize_t recvfrom(int fd, void* buffer, size_t size, int flags, sockaddr* from, socklen_t* fromLength) {
    return around<ssize_t>(kRecvfrom, FW_SITE, [&] {
        return FW_REAL(recvfrom, ssize_t(*)(int, void*, size_t, int, sockaddr*, socklen_t*))(fd, buffer, size, flags,
                                                                                             from, fromLength);
    });
}

ssize_t __recvfrom_chk(int fd, void* buffer, size_t size, size_t length, int flags, sockaddr* from,
                       socklen_t* fromLength) {
    return around<ssize_t>(kRecvfrom, FW_SITE, [&] {
        return FW_REAL(__recvfrom_chk, ssize_t(*)(int, void*, size_t, size_t, int, sockaddr*, socklen_t*))(
            fd, buffer, size, length, flags, from, fromLength);
    });
}

ssize_t recvmsg(int fd, msghdr* message, int flags) {
    return around<ssize_t>(kRecvmsg, FW_SITE,
                           [&] { return FW_REAL(recvmsg, ssize_t(*)(int, msghdr*, int))(fd, message, flags); });
}

ssize_t send(int fd, const void* buffer, size_t size, int flags) {
    return around<ssize_t>(kSend, FW_SITE, [&] {
        return FW_REAL(send, ssize_t(*)(int, const void*, size_t, int))(fd, buffer, size, flags);
    });
}

ssize_t sendto(int fd, const void* buffer, size_t size, int flags, const sockaddr* to, socklen_t toLength) {
    return around<ssize_t>(kSendto, FW_SITE, [&] {
        return FW_REAL(sendto, ssize_t(*)(int, const void*, size_t, int, const sockaddr*, socklen_t))(
            fd, buffer, size, flags, to, toLength);
    });
}

ssize_t sendmsg(int fd, const msghdr* message, int flags) {
    return around<ssize_t>(kSendmsg, FW_SITE,
                           [&] { return FW_REAL(sendmsg, ssize_t(*)(int, const msghdr*, int))(fd, message, flags); });
}

int accept(int fd, sockaddr* address, socklen_t* length) {
    return around<int>(kAccept, FW_SITE,
                       [&] { return FW_REAL(accept, int (*)(int, sockaddr*, socklen_t*))(fd, address, length); });
}

int accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
    return around<int>(kAccept4, FW_SITE, [&] {
        return FW_REAL(accept4, int (*)(int, sockaddr*, socklen_t*, int))(fd, address, length, flags);
    });
}

int connect(int fd, const sockaddr* address, socklen_t length) {
    return around<int>(kConnect, FW_SITE,
                       [&] { return FW_REAL(connect, int (*)(int, const sockaddr*, socklen_t))(fd, address, length); });
}

pid_t wait(int* status) {
    return around<pid_t>(kWait, FW_SITE, [&] { return FW_REAL(wait, pid_t(*)(int*))(status); });
}

pid_t waitpid(pid_t pid, int* status, int options) {
    return around<pid_t>(kWaitpid, FW_SITE,
                         [&] { return FW_REAL(waitpid, pid_t(*)(pid_t, int*, int))(pid, status, options); });
}

pid_t wait4(pid_t pid, int* status, int options, struct rusage* usage) {
    return around<pid_t>(kWait4, FW_SITE, [&] {
        return FW_REAL(wait4, pid_t(*)(pid_t, int*, int, struct rusage*))(pid, status, options, usage);
    });
}

int waitid(idtype_t type, id_t id, siginfo_t* info, int options) {
    return around<int>(kWaitid, FW_SITE, [&] {
        return FW_REAL(waitid, int (*)(idtype_t, id_t, siginfo_t*, int))(type, id, info, options);
    });
}

int nanosleep(const timespec* length, timespec* left) {
    return around<int>(kNanosleep, FW_SITE,
                       [&] { return FW_REAL(nanosleep, int (*)(const timespec*, timespec*))(length, left); });
}

int clock_nanosleep(clockid_t clock, int flags, const timespec* length, timespec* left) {
    return around<int>(kClockNanosleep, FW_SITE, [&] {
        return FW_REAL(clock_nanosleep, int (*)(clockid_t, int, const timespec*, timespec*))(clock, flags, length,
                                                                                             left);
    });
}

int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
    return around<int>(kCondWait, FW_SITE, [&] {
        return FW_REAL(pthread_cond_wait, int (*)(pthread_cond_t*, pthread_mutex_t*))(condition, mutex);
    });
}

int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* until) {
    return around<int>(kCondTimedwait, FW_SITE, [&] {
        return FW_REAL(pthread_cond_timedwait,
                       int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*))(condition, mutex, until);
    });
}

int pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock, const timespec* until) {
    return around<int>(kCondClockwait, FW_SITE, [&] {
        return FW_REAL(pthread_cond_clockwait, int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*))(
            condition, mutex, clock, until);
    });
}

// A thread that wakes another is held too: the woken thread may then run before the rest of
// what its waker does.
int pthread_cond_signal(pthread_cond_t* condition) {
    return around<int>(kCondSignal, FW_SITE,
                       [&] { return FW_REAL(pthread_cond_signal, int (*)(pthread_cond_t*))(condition); });
}

int pthread_cond_broadcast(pthread_cond_t* condition) {
    return around<int>(kCondBroadcast, FW_SITE,
                       [&] { return FW_REAL(pthread_cond_broadcast, int (*)(pthread_cond_t*))(condition); });
}

// A lock is held at its entry only: a thread held while it holds the lock would hold up
// every thread that waits for it, where the point is that another may take it first.
int pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (!fromSystemLibrary(__builtin_return_address(0))) {
        point(kMutexLock, At::Entry, FW_SITE);
    }
    return FW_REAL(pthread_mutex_lock, int (*)(pthread_mutex_t*))(mutex);
}

} // extern "C"
