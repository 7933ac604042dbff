#include "analytics/TallyUncaughtExceptionHandler.h"

#include "analytics/TallyUtility.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

// Design notes.
//  1. A crash is written from the handler itself, with async-signal-safe calls only
//     (open, fstat, lseek, read, write, close, clock_gettime, backtrace after a warm-up
//     call, sigaction, raise): no allocation, no lock, no exception, no run loop.
//     Everything the record needs besides the stack (file path, image facts, session) is
//     prepared beforehand in fixed buffers.
//  2. The record is raw: reason, session and the symbol lines. The next start reads it on
//     the main thread and formats the report there.
//  3. Earlier handlers are chained: after writing, a signal handler puts the earlier
//     action back and raises the signal again, so the earlier handler (or the default
//     action) runs; the terminate handler calls the earlier terminate handler.
//  4. One crash is written once: the abort that follows an uncaught exception finds the
//     record written and only chains.
//  5. Records are appended: the file holds every crash since the last start that took it.
//     A start takes the file (moves it to a name of its own) before it reads it; the write
//     of the cache file that keeps the records (in itself or in envelopes) names the taken
//     file, which is removed after it. A kill or a power cut anywhere leaves the records in
//     the taken file or in what the cache file hands them to, never in both: a start
//     removes the taken files the cache file names and reads the others.
//  6. Nothing of a taken file is lost unsaid: one that also holds what is no record (a
//     record cut short or damaged) is kept aside as .corrupt, in one line, where a whole one
//     is removed; one of which nothing can be read is kept aside instead of being read.
//  7. Each record starts on a line of its own, also after one that a crash while writing
//     cut short in the middle of a line; in a file an earlier version wrote, a record whose
//     first line follows such a cut on the same line is still read.
//  8. Only what the program wrote is read: a taken file is read with no link followed
//     (TallyUtility::readOwnFile); a link in its place is kept aside as no record, and files
//     in a folder that a link leads to are neither taken, read nor moved.

namespace {

constexpr int kSignals[] = { SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS };
constexpr size_t kMaxFrames = 64;
// A crash loop without a network cannot fill the disk: past this size further crashes are
// not written.
constexpr off_t kMaxRecordFileBytes = 256 * 1024;
// The most of a taken file that is read: the record that starts just under the bound above
// and a stack of 64 long symbol lines after it fit well within it.
constexpr size_t kMaxTakenFileBytes = 4 * kMaxRecordFileBytes;
constexpr const char* kRecordMagic = "TALLYCRASH 1";
// A taken crash file is named this and 16 random hex digits: never the name of one taken
// before, so that an old cache file naming a taken file cannot remove a new one.
constexpr const char* kTakenPrefix = "crash.record-";
constexpr size_t kTakenTokenDigits = 16;

struct CrashState {
    char recordPath[1024] {};
    char imageFacts[2048] {};
    char sessionId[96] {};
    double sessionStart { 0 };
    std::atomic<bool> recording { false };
    std::atomic<bool> crashing { false };
    bool installed { false };
    struct sigaction previous[NSIG] {};
    std::terminate_handler previousTerminate { nullptr };
    void* frames[kMaxFrames] {};
    char reason[512] {};
};

CrashState g_state;
std::mutex g_setupMutex; // setup only, never taken by a handler
alignas(16) char g_altStack[64 * 1024];

// Copies as much of the text as fits, never cutting a UTF-8 character: a cut one would
// make the report unwritable.
void copyText(char* destination, size_t size, const std::string& text) {
    size_t n = std::min(size - 1, text.size());
    if (n < text.size()) {
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
            --n; // back to the first byte of the character that did not fit
        }
    }
    std::memcpy(destination, text.data(), n);
    destination[n] = '\0';
}

// ---- async-signal-safe helpers ----

void safeWrite(int fd, const char* text) {
    size_t length = std::strlen(text);
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written <= 0) {
            return;
        }
        text += written;
        length -= static_cast<size_t>(written);
    }
}

void safeWriteNumber(int fd, long long value) {
    char buffer[24];
    char* p = buffer + sizeof buffer - 1;
    *p = '\0';
    const bool negative = value < 0;
    unsigned long long v =
        negative ? 0ull - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative) {
        *--p = '-';
    }
    safeWrite(fd, p);
}

const char* signalName(int sig) {
    switch (sig) {
    case SIGABRT:
        return "SIGABRT";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGSEGV:
        return "SIGSEGV";
    case SIGTRAP:
        return "SIGTRAP";
    default:
        return "signal";
    }
}

// Record layout, one item per line: "TALLYCRASH 1", time (ms), session start (ms), session
// id, the reason (one line), "---", then the symbol lines of the stack; "---" and the image
// facts at the end. The next record, if any, follows with its own first line, after a line
// end of its own when the file does not end in one (a record cut short).
void writeRecord(const char* reasonPrefix, const char* reason) {
    if (g_state.recordPath[0] == '\0') {
        return;
    }
    // Never through a link (out of the home), nor into a FIFO that would hold the crash: a
    // link in its place is replaced by a file of its own. Read as well as written: its last
    // byte is looked at (the writes still go to its end).
    constexpr int kFlags = O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(g_state.recordPath, kFlags, 0600);
    if (fd < 0 && errno == ELOOP && ::unlink(g_state.recordPath) == 0) {
        fd = ::open(g_state.recordPath, kFlags | O_EXCL, 0600);
    }
    if (fd < 0) {
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxRecordFileBytes) {
        ::close(fd);
        return;
    }
    char last = '\n';
    if (info.st_size > 0 && (::lseek(fd, info.st_size - 1, SEEK_SET) < 0 || ::read(fd, &last, 1) != 1)) {
        last = '\0'; // unknown: an empty line before the record costs nothing
    }
    if (last != '\n') {
        safeWrite(fd, "\n");
    }
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    safeWrite(fd, kRecordMagic);
    safeWrite(fd, "\n");
    safeWriteNumber(fd, static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
    safeWrite(fd, "\n");
    safeWriteNumber(fd, static_cast<long long>(g_state.sessionStart * 1000));
    safeWrite(fd, "\n");
    safeWrite(fd, g_state.sessionId);
    safeWrite(fd, "\n");
    safeWrite(fd, reasonPrefix);
    safeWrite(fd, reason);
    safeWrite(fd, "\n---\n");
    const int frames = ::backtrace(g_state.frames, static_cast<int>(kMaxFrames));
    ::backtrace_symbols_fd(g_state.frames, frames, fd);
    safeWrite(fd, "---\n");
    safeWrite(fd, g_state.imageFacts);
    ::close(fd);
}

void onSignal(int sig, siginfo_t*, void*) {
    if (!g_state.crashing.exchange(true) && g_state.recording.load()) {
        writeRecord("Application received signal ", signalName(sig));
    }
    // The earlier action runs when the signal comes again after this handler returns.
    sigaction(sig, &g_state.previous[sig], nullptr);
    raise(sig);
}

void onTerminate() {
    if (!g_state.crashing.exchange(true)) {
        const char* what = "unknown exception";
        try {
            if (auto current = std::current_exception()) {
                std::rethrow_exception(current);
            }
            what = "terminate called without an active exception";
        } catch (const std::exception& e) {
            copyText(g_state.reason, sizeof g_state.reason, e.what());
            what = g_state.reason;
        } catch (...) {
        }
        if (g_state.recording.load()) {
            writeRecord("Uncaught exception: ", what);
        }
    }
    if (g_state.previousTerminate) {
        g_state.previousTerminate();
    }
    std::abort();
}

std::string formatFacts(const std::map<std::string, std::string>& facts) {
    auto get = [&](const char* key) {
        auto it = facts.find(key);
        return it == facts.end() ? std::string("(null)") : it->second;
    };
    return "\n\ndSYM UUID: " + get("binary_uuid") + "\nCPU Type: " + get("cpu_arch") +
           "\nSlide Address: " + get("slide_address") + "\nBinary Image: " + get("image_name") +
           "\nBase Address: " + get("image_base_address") + "\n";
}

struct ImageSearch {
    std::optional<std::map<std::string, std::string>> facts;
};

int visitImage(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<ImageSearch*>(data);
    // The main program comes first, with an empty name.
    if (info->dlpi_name && info->dlpi_name[0] != '\0') {
        return 0;
    }
    std::map<std::string, std::string> facts;
    char exe[1024];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        fnd::log("ANLOG: dladdr(main, ...) failed");
        return 1;
    }
    exe[n] = '\0';
    const std::string path(exe);
    facts["image_name"] = path.substr(path.rfind('/') + 1);
    const ElfW(Phdr)* header = nullptr;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && ph.p_offset == 0 && !header) {
            header = &ph;
            facts["image_base_address"] =
                fnd::stringFormat("0x%016llx", static_cast<unsigned long long>(info->dlpi_addr + ph.p_vaddr));
        }
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X)) {
            facts["slide_address"] = fnd::stringFormat("0x%016llx", static_cast<unsigned long long>(ph.p_vaddr));
        }
        if (ph.p_type == PT_NOTE) {
            const auto* p = reinterpret_cast<const uint8_t*>(info->dlpi_addr + ph.p_vaddr);
            const uint8_t* end = p + ph.p_memsz;
            while (p + sizeof(ElfW(Nhdr)) <= end) {
                const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
                const uint8_t* name = p + sizeof(ElfW(Nhdr));
                const uint8_t* desc = name + ((note->n_namesz + 3) & ~3u);
                if (note->n_type == NT_GNU_BUILD_ID && note->n_descsz > 0 && desc + note->n_descsz <= end) {
                    facts["binary_uuid"] = TallyUncaughtExceptionHandler::buildIdText(desc, note->n_descsz);
                }
                p = desc + ((note->n_descsz + 3) & ~3u);
            }
        }
    }
    if (!header) {
        return 1;
    }
    const auto* elf = reinterpret_cast<const ElfW(Ehdr)*>(info->dlpi_addr + header->p_vaddr);
    if (std::memcmp(elf->e_ident, ELFMAG, SELFMAG) != 0) {
        fnd::log(fnd::stringFormat("ANLOG: Invalid ELF header magic value: %x", elf->e_ident[0]));
        return 1;
    }
    switch (elf->e_machine) {
    case EM_X86_64:
        facts["cpu_arch"] = "x86_64";
        break;
    case EM_AARCH64:
        facts["cpu_arch"] = "arm64";
        break;
    case EM_386:
        facts["cpu_arch"] = "i386";
        break;
    case EM_ARM:
        facts["cpu_arch"] = "armv7";
        break;
    case EM_PPC:
        facts["cpu_arch"] = "powerpc";
        break;
    default:
        facts["cpu_arch"] = "???";
    }
    search->facts = std::move(facts);
    return 1;
}

} // namespace

std::string TallyUncaughtExceptionHandler::buildIdText(const uint8_t* bytes, size_t length) {
    const std::string hex = fnd::hexString(bytes, length, true);
    if (length != 16) {
        return hex;
    }
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

const std::map<int, std::string>& TallyUncaughtExceptionHandler::signals() {
    static const std::map<int, std::string> names { { SIGABRT, "SIGABRT" }, { SIGBUS, "SIGBUS" },
                                                    { SIGFPE, "SIGFPE" },   { SIGILL, "SIGILL" },
                                                    { SIGSEGV, "SIGSEGV" }, { SIGTRAP, "SIGTRAP" } };
    return names;
}

std::vector<std::string> TallyUncaughtExceptionHandler::backtrace() {
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, static_cast<int>(kMaxFrames));
    std::vector<std::string> lines;
    char** symbols = ::backtrace_symbols(frames, count);
    for (int i = 0; i < count; ++i) {
        lines.emplace_back(symbols ? symbols[i] : fnd::stringFormat("%p", frames[i]));
    }
    std::free(symbols);
    return lines;
}

std::optional<std::map<std::string, std::string>> TallyUncaughtExceptionHandler::mainImageFacts() {
    ImageSearch search;
    dl_iterate_phdr(visitImage, &search);
    return search.facts;
}

std::string TallyUncaughtExceptionHandler::crashRecordPath() {
    return TallyUtility::tallyDirectory() + "/crash.record";
}

void TallyUncaughtExceptionHandler::setRecording(bool recording) {
    g_state.recording.store(recording);
}

void TallyUncaughtExceptionHandler::setSessionFacts(const std::string& sessionId, double sessionStart) {
    std::lock_guard lock(g_setupMutex);
    copyText(g_state.sessionId, sizeof g_state.sessionId, sessionId);
    g_state.sessionStart = sessionStart;
}

void TallyUncaughtExceptionHandler::install() {
    std::lock_guard lock(g_setupMutex);
    copyText(g_state.recordPath, sizeof g_state.recordPath, crashRecordPath());
    auto facts = mainImageFacts();
    copyText(g_state.imageFacts, sizeof g_state.imageFacts, facts ? formatFacts(*facts) : std::string());
    if (g_state.installed) {
        return;
    }
    g_state.installed = true;
    // backtrace() loads its unwinder on first use, which is not safe in a handler.
    void* warmUp[2];
    ::backtrace(warmUp, 2);

    stack_t alt {};
    alt.ss_sp = g_altStack;
    alt.ss_size = sizeof g_altStack;
    sigaltstack(&alt, nullptr);

    struct sigaction action {};
    action.sa_sigaction = onSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : kSignals) {
        sigaction(sig, &action, &g_state.previous[sig]);
    }
    g_state.previousTerminate = std::set_terminate(onTerminate);
}

namespace {

// The lines of the image facts that close a record, each after the one before: two empty
// lines, then one line for each of these.
constexpr const char* kFactKeys[] = { "dSYM UUID: ", "CPU Type: ", "Slide Address: ", "Binary Image: ",
                                      "Base Address: " };

bool isNumber(const std::string& text) {
    const size_t digits = !text.empty() && text[0] == '-' ? 1 : 0;
    return text.size() > digits && std::all_of(text.begin() + static_cast<long>(digits), text.end(),
                                               [](char c) { return c >= '0' && c <= '9'; });
}

// What a power cut leaves where a write did not reach the disk: nothing to read, nothing lost.
bool isBlank(const std::string& line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == '\0'; });
}

// The record that the lines after a first line begin with, in its exact layout; `used` is
// then the number of its lines. None when they begin with no whole record.
std::optional<TallyUncaughtExceptionHandler::CrashRecord> parseRecord(const std::vector<std::string>& lines,
                                                                      size_t& used) {
    if (lines.size() < 5 || !isNumber(lines[0]) || !isNumber(lines[1]) || lines[4] != "---") {
        return std::nullopt;
    }
    size_t i = 5;
    std::string stack = "(";
    for (; i < lines.size() && lines[i] != "---"; ++i) {
        stack += "\n\t" + lines[i];
    }
    stack += "\n)";
    if (i == lines.size()) {
        return std::nullopt; // cut short before its closing line
    }
    ++i;
    // The image facts, when the record has them (they may be unknown).
    std::string facts;
    const size_t factLines = 2 + std::size(kFactKeys);
    bool withFacts = lines.size() - i >= factLines && lines[i].empty() && lines[i + 1].empty();
    for (size_t k = 0; withFacts && k < std::size(kFactKeys); ++k) {
        withFacts = lines[i + 2 + k].rfind(kFactKeys[k], 0) == 0;
    }
    if (withFacts) {
        for (size_t k = 0; k < factLines; ++k) {
            facts += lines[i + k] + "\n";
        }
        i += factLines;
    }
    used = i;
    TallyUncaughtExceptionHandler::CrashRecord record;
    record.ts = std::strtod(lines[0].c_str(), nullptr) / 1000;
    record.sessionStart = std::strtod(lines[1].c_str(), nullptr) / 1000;
    record.sessionId = lines[2];
    record.context = lines[3] + "\n(null)\n(" + stack + facts;
    return record;
}

} // namespace

fnd::Result<TallyUncaughtExceptionHandler::CrashFile>
TallyUncaughtExceptionHandler::crashRecords(const std::string& name) {
    CrashFile file;
    auto bytes = TallyUtility::readOwnFile(TallyUtility::tallyDirectory() + "/" + name, kMaxTakenFileBytes);
    if (!bytes) {
        if (bytes.error()->code == ENOENT) {
            return file;
        }
        return *bytes.error();
    }
    // Each record starts at a first line of its own and keeps to its layout. Whatever else
    // there is (a record a crash while writing left unfinished, a damaged first line, whose
    // record's lines then follow the record before) is no record, and makes the file
    // unreadable in part.
    std::vector<std::string> all;
    {
        std::istringstream in(fnd::stringFromData(*bytes));
        for (std::string line; std::getline(in, line);) {
            all.push_back(std::move(line));
        }
    }
    std::vector<std::string> lines;
    bool inRecord = false;
    auto close = [&] {
        size_t used = 0;
        if (inRecord) {
            if (auto record = parseRecord(lines, used)) {
                file.records.push_back(std::move(*record));
            }
        }
        file.unreadable =
            file.unreadable || !std::all_of(lines.begin() + static_cast<long>(used), lines.end(), isBlank);
        lines.clear();
    };
    const std::string_view magic(kRecordMagic);
    for (size_t n = 0; n < all.size(); ++n) {
        const std::string& line = all[n];
        if (line == magic) {
            close();
            inRecord = true;
            continue;
        }
        // An earlier version wrote a record right after the last byte of one cut short: its
        // first line then ends the cut one, and its two numbers follow. (A reason that ends
        // so is followed by the stack's "---".)
        if (line.ends_with(magic) && n + 2 < all.size() && isNumber(all[n + 1]) && isNumber(all[n + 2])) {
            lines.push_back(line.substr(0, line.size() - magic.size()));
            close();
            inRecord = true;
            continue;
        }
        lines.push_back(line);
    }
    close();
    if (file.records.empty() && file.unreadable) {
        return fnd::Error::make(fnd::kPosixErrorDomain, EBADMSG, "it holds no record that can be read");
    }
    return file;
}

namespace {

// Why a crash file is not the program's to take, read or move: a folder above it is a link,
// which may lead anywhere. None when it is not so.
std::optional<fnd::Error> linkedFolderRefusal(const std::string& path) {
    auto probe = TallyUtility::readOwnFile(path, 0); // reads no byte of a file
    if (!probe && TallyUtility::inLinkedFolder(*probe.error(), path)) {
        return *probe.error();
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> TallyUncaughtExceptionHandler::takeCrashRecords() {
    const std::string path = crashRecordPath();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return std::nullopt; // a link that leads nowhere, or round in a loop, is taken too
    }
    if (auto refusal = linkedFolderRefusal(path)) {
        static fnd::LogOnce told;
        told.log("ANLOG: the crash file is not taken (" + refusal->localizedDescription + ")");
        return std::nullopt;
    }
    const auto token = pcrypto::randomBytes(kTakenTokenDigits / 2);
    if (!token) {
        return std::nullopt;
    }
    const std::string name = kTakenPrefix + fnd::hexString(*token);
    if (::rename(path.c_str(), (TallyUtility::tallyDirectory() + "/" + name).c_str()) != 0) {
        fnd::log("ANLOG: the crash file could not be taken: " + std::string(std::strerror(errno)));
        return std::nullopt;
    }
    // Before any cache file names it: a power cut must not bring the crash file back then.
    TallyUtility::syncTallyDirectory();
    return name;
}

bool TallyUncaughtExceptionHandler::isTakenCrashFile(const std::string& name) {
    const size_t prefix = std::strlen(kTakenPrefix);
    return name.size() == prefix + kTakenTokenDigits && name.compare(0, prefix, kTakenPrefix) == 0 &&
           std::all_of(name.begin() + static_cast<long>(prefix), name.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::vector<std::string> TallyUncaughtExceptionHandler::takenCrashFiles() {
    std::vector<std::string> taken;
    if (auto names = fnd::FileManager::contentsOfDirectory(TallyUtility::tallyDirectory())) {
        std::copy_if(names->begin(), names->end(), std::back_inserter(taken), isTakenCrashFile);
    }
    return taken;
}

void TallyUncaughtExceptionHandler::retireTakenCrashFiles(const std::vector<std::string>& names) {
    bool removed = false;
    for (const auto& name : names) {
        if (!isTakenCrashFile(name)) {
            continue;
        }
        // Read again rather than remembered: a start that ended before it got here leaves
        // the file to the next, which knows only its name.
        auto file = crashRecords(name);
        if (!file) {
            keepTakenCrashFileAside(name, "a crash file whose records were stored cannot be read again: " +
                                              file.error()->localizedDescription);
        } else if (file->unreadable) {
            keepTakenCrashFileAside(name, "part of a crash file cannot be read (its readable records are stored)");
        } else {
            removed |= ::unlink((TallyUtility::tallyDirectory() + "/" + name).c_str()) == 0;
        }
    }
    if (removed) {
        TallyUtility::syncTallyDirectory();
    }
}

void TallyUncaughtExceptionHandler::keepTakenCrashFileAside(const std::string& name, const std::string& why) {
    const std::string path = TallyUtility::tallyDirectory() + "/" + name;
    if (linkedFolderRefusal(path)) {
        static fnd::LogOnce told;
        told.log("ANLOG: " + why + "; the crash file stays where it is");
        return;
    }
    if (::rename(path.c_str(), (path + ".corrupt").c_str()) == 0) {
        fnd::log("ANLOG: " + why + "; the crash file is kept as " + path + ".corrupt");
        TallyUtility::syncTallyDirectory();
    }
}
