// The file calls a cut is counted at stand in for the C library's in this test program: each
// calls the library's own (the next definition) and then counts the step if a cut is armed.
// Unarmed they only pass the call on.

#include "FileCuts.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Cut {
    std::atomic<bool> armed { false };
    std::mutex mutex; // one step at a time, so that the n-th is one
    int steps { 0 };
    int step { 0 };
    std::vector<std::string> directory; // as given and canonical, each with a trailing slash
    std::string killed;
    std::string keep;
    int kept { 0 };
    // Each directory's names as it was last flushed, each a hard link under `keep` to the
    // file it named.
    std::map<std::string, std::map<std::string, std::string>> durable;
};

Cut& cut() {
    static Cut* state = new Cut(); // never destroyed: a call may come during exit
    return *state;
}

template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

int realLink(const char* from, const char* to) {
    static const auto function = real<int (*)(const char*, const char*)>("link");
    return function(from, to);
}

int realUnlink(const char* path) {
    static const auto function = real<int (*)(const char*)>("unlink");
    return function(path);
}

// Made when the program loads rather than at the first call: the crash writer's unlink (of a
// link in its file's place) runs in a signal handler, where neither the state's allocation
// nor dlsym may.
[[maybe_unused]] const bool s_readyForSignalHandlers = [] {
    cut();
    realUnlink(""); // names no file: the library's unlink is only looked up
    return true;
}();

std::string pathOfDescriptor(int fd) {
    std::error_code ec;
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

std::string absolute(int directoryFd, const char* path) {
    if (!path) {
        return {};
    }
    if (path[0] == '/') {
        return path;
    }
    if (directoryFd == AT_FDCWD) {
        std::error_code ec;
        return (fs::current_path(ec) / path).string();
    }
    return pathOfDescriptor(directoryFd) + "/" + path;
}

bool isUnder(const Cut& state, const std::string& path) {
    for (const auto& directory : state.directory) {
        if (path.compare(0, directory.size(), directory) == 0 || path + "/" == directory) {
            return true;
        }
    }
    return false;
}

// The directory's regular files as its names now stand, under `keep`.
std::map<std::string, std::string> keepNames(Cut& state, const std::string& directory) {
    std::map<std::string, std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) {
            continue;
        }
        const std::string link = state.keep + "/" + std::to_string(++state.kept);
        if (realLink(it->path().c_str(), link.c_str()) == 0) {
            names[it->path().filename().string()] = link;
        }
    }
    return names;
}

ino_t inodeOf(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Puts back the names each directory had when it was last flushed.
void loseUnflushedNames(Cut& state) {
    for (const auto& [directory, names] : state.durable) {
        std::error_code ec;
        for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
            const auto kept = names.find(it->path().filename().string());
            if (it->is_regular_file(ec) &&
                (kept == names.end() || inodeOf(kept->second) != inodeOf(it->path().string()))) {
                realUnlink(it->path().c_str());
            }
        }
        for (const auto& [name, link] : names) {
            const std::string path = directory + "/" + name;
            if (inodeOf(path) != inodeOf(link)) {
                realUnlink(path.c_str());
                realLink(link.c_str(), path.c_str());
            }
        }
    }
}

// After a call on the paths (or on the descriptor's, for a flush) that succeeded.
void stepped(std::initializer_list<std::string> paths, bool flush) {
    Cut& state = cut();
    if (!state.armed.load() ||
        std::none_of(paths.begin(), paths.end(), [&](const std::string& path) { return isUnder(state, path); })) {
        return;
    }
    const std::string& path = *paths.begin();
    std::lock_guard lock(state.mutex);
    std::error_code ec;
    if (flush && fs::is_directory(path, ec)) {
        state.durable[path] = keepNames(state, path);
    }
    if (++state.steps == state.step) {
        fs::copy(state.directory.front(), state.killed, fs::copy_options::recursive, ec);
        loseUnflushedNames(state);
        ::kill(::getpid(), SIGKILL);
        ::pause(); // the lock is held until the end: no other thread takes a step
    }
}

int afterPath(int result, int directoryFd, const char* path) {
    if (result == 0 && cut().armed.load()) {
        stepped({ absolute(directoryFd, path) }, false);
    }
    return result;
}

int afterMove(int result, int fromFd, const char* from, int toFd, const char* to) {
    if (result == 0 && cut().armed.load()) {
        stepped({ absolute(toFd, to), absolute(fromFd, from) }, false);
    }
    return result;
}

int afterFlush(int result, int fd) {
    if (result == 0 && cut().armed.load()) {
        stepped({ pathOfDescriptor(fd) }, true);
    }
    return result;
}

} // namespace

namespace antest {

void cutAtStep(const std::string& directory, int step, const std::string& killed, const std::string& keep) {
    Cut& state = cut();
    std::lock_guard lock(state.mutex);
    state.directory = { fs::absolute(directory).string() + "/", fs::canonical(directory).string() + "/" };
    state.step = step;
    state.killed = killed;
    state.keep = keep;
    state.durable[fs::canonical(directory).string()] = keepNames(state, directory);
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        if (entry.is_directory() && !entry.is_symlink()) {
            state.durable[fs::canonical(entry.path()).string()] = keepNames(state, entry.path().string());
        }
    }
    state.armed.store(true);
}

} // namespace antest

extern "C" {

int rename(const char* from, const char* to) noexcept {
    static const auto function = real<int (*)(const char*, const char*)>("rename");
    return afterMove(function(from, to), AT_FDCWD, from, AT_FDCWD, to);
}

int renameat(int fromFd, const char* from, int toFd, const char* to) noexcept {
    static const auto function = real<int (*)(int, const char*, int, const char*)>("renameat");
    return afterMove(function(fromFd, from, toFd, to), fromFd, from, toFd, to);
}

int renameat2(int fromFd, const char* from, int toFd, const char* to, unsigned flags) noexcept {
    static const auto function = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return afterMove(function(fromFd, from, toFd, to, flags), fromFd, from, toFd, to);
}

int link(const char* from, const char* to) noexcept {
    return afterPath(realLink(from, to), AT_FDCWD, to);
}

int linkat(int fromFd, const char* from, int toFd, const char* to, int flags) noexcept {
    static const auto function = real<int (*)(int, const char*, int, const char*, int)>("linkat");
    return afterPath(function(fromFd, from, toFd, to, flags), toFd, to);
}

int unlink(const char* path) noexcept {
    return afterPath(realUnlink(path), AT_FDCWD, path);
}

int unlinkat(int directoryFd, const char* path, int flags) noexcept {
    static const auto function = real<int (*)(int, const char*, int)>("unlinkat");
    return afterPath(function(directoryFd, path, flags), directoryFd, path);
}

int remove(const char* path) noexcept {
    static const auto function = real<int (*)(const char*)>("remove");
    return afterPath(function(path), AT_FDCWD, path);
}

int fsync(int fd) {
    static const auto function = real<int (*)(int)>("fsync");
    return afterFlush(function(fd), fd);
}

int fdatasync(int fd) {
    static const auto function = real<int (*)(int)>("fdatasync");
    return afterFlush(function(fd), fd);
}

} // extern "C"
