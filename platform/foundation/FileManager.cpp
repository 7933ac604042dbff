#include "platform/foundation/FileManager.h"

#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/Paths.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fnd {

namespace fs = std::filesystem;

namespace {

Error pathError(int errnoValue, const std::string& what, const std::string& path) {
    return posixError(errnoValue, what + " " + path).withInfo(kFilePathKey, path);
}

Error pathError(const std::error_code& ec, const std::string& what, const std::string& path) {
    return pathError(ec.value() ? ec.value() : EIO, what, path);
}

int writeAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t written = ::write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return 0;
}

double toSeconds(const statx_timestamp& stamp) {
    return static_cast<double>(stamp.tv_sec) + stamp.tv_nsec / 1e9;
}

// The atomic writes under way in this process, and whether the process is ending: a write
// that would start then waits for the end instead, so none is cut off half done.
struct WriteGate {
    std::mutex mutex;
    std::condition_variable changed;
    int running { 0 };     // guarded by mutex
    bool ending { false }; // guarded by mutex

    static WriteGate& shared() {
        static auto* gate = new WriteGate(); // used by writers until the process ends
        return *gate;
    }
};

class WriteUnderWay {
public:
    WriteUnderWay() : m_gate(WriteGate::shared()) {
        std::unique_lock lock(m_gate.mutex);
        m_gate.changed.wait(lock, [this] { return !m_gate.ending; });
        ++m_gate.running;
    }
    ~WriteUnderWay() {
        std::lock_guard lock(m_gate.mutex);
        --m_gate.running;
        m_gate.changed.notify_all();
    }
    WriteUnderWay(const WriteUnderWay&) = delete;
    WriteUnderWay& operator=(const WriteUnderWay&) = delete;

private:
    WriteGate& m_gate;
};

// The temporary name of an atomic write of `target`: "." + its name + "." + six
// characters from mkostemp.
std::string temporaryPrefix(const fs::path& target) {
    return "." + target.filename().string() + ".";
}

} // namespace

bool FileManager::fileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool FileManager::isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::optional<Error> FileManager::createDirectory(const std::string& path) {
    if (fileExists(path) && !isDirectory(path)) {
        return pathError(EEXIST, "cannot create directory", path);
    }
    // Each missing folder from the top down, owner-only whatever the umask.
    fs::path made;
    for (const fs::path& part : fs::path(path)) {
        made /= part;
        if (part.empty() || isDirectory(made.string())) {
            continue;
        }
        if (::mkdir(made.c_str(), 0700) != 0 && !(errno == EEXIST && isDirectory(made.string()))) {
            // A file where a folder above the one asked for should be: the folder cannot
            // be made because that is not a folder, as mkdir says of a path through a file.
            return pathError(errno == EEXIST ? ENOTDIR : errno, "cannot create directory", path);
        }
    }
    if (!isDirectory(path)) {
        return pathError(ENOTDIR, "cannot create directory", path);
    }
    return std::nullopt;
}

std::optional<Error> FileManager::removeItem(const std::string& path) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) {
        return pathError(ENOENT, "cannot remove", path);
    }
    fs::remove_all(path, ec);
    if (ec) {
        return pathError(ec, "cannot remove", path);
    }
    return std::nullopt;
}

std::optional<Error> FileManager::moveItem(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return std::nullopt;
    }
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // The file system cannot refuse to replace; check first (racy, but only there).
        if (fileExists(to)) {
            return pathError(EEXIST, "cannot move to", to);
        }
        if (::rename(from.c_str(), to.c_str()) == 0) {
            return std::nullopt;
        }
        error = errno;
    }
    if (error != EXDEV) {
        return pathError(error, "cannot move " + from + " to", to);
    }
    if (auto copyError = copyItem(from, to)) {
        return copyError;
    }
    return removeItem(from);
}

namespace {

// The path made absolute and lexically normal, with no separator at its end.
fs::path normalPath(const std::string& path) {
    std::error_code ec;
    fs::path normal = fs::absolute(path, ec).lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

// True when `path` is `folder` or lies in it (both normal).
bool liesIn(const fs::path& path, const fs::path& folder) {
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

// What stands at the end of a way taken with no link followed.
struct EndOfTheWay {
    int fd { -1 };    // it, opened with the last step's flags, the caller's to close; -1 when not reached
    std::string link; // the first symbolic link met, where the way stopped
    int error { 0 };  // else the errno of the step that failed
};

// Opens `target` (normal, lying in `root`) one name at a time from `root`, which is taken as
// it is named, a link included (the user may have put the home anywhere). Every folder after
// it is opened as O_PATH and looked at before the next step; the last name with `lastFlags`.
// Each name is opened with O_NOFOLLOW, so a link on the way stops it: at the last step, an
// O_PATH open gives the link itself and any other gives ELOOP.
EndOfTheWay walkBeneath(const fs::path& root, const fs::path& target, int lastFlags) {
    EndOfTheWay end;
    int folder = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        end.error = errno;
        return end;
    }
    const fs::path names = target.lexically_relative(root);
    fs::path walked = root;
    for (auto name = names.begin(); name != names.end(); ++name) {
        walked /= *name;
        const bool last = std::next(name) == names.end();
        const int next = ::openat(folder, name->c_str(), (last ? lastFlags : O_PATH) | O_NOFOLLOW | O_CLOEXEC);
        const int openError = errno;
        ::close(folder);
        struct stat info {};
        if (next < 0 || ::fstat(next, &info) != 0) {
            if (next < 0 && openError == ELOOP) {
                end.link = walked.string();
            } else {
                end.error = next < 0 ? openError : errno;
            }
            if (next >= 0) {
                ::close(next);
            }
            return end;
        }
        if (S_ISLNK(info.st_mode)) {
            ::close(next);
            end.link = walked.string();
            return end;
        }
        if (!last && !S_ISDIR(info.st_mode)) {
            ::close(next);
            end.error = ENOTDIR;
            return end;
        }
        folder = next;
    }
    end.fd = folder;
    return end;
}

// Opens what stands at `path` as O_PATH (nothing is opened through it), reached with no link
// followed from the folder where the way starts: the application's home for a path in the
// home (unless `within` lies above it), else `within`, else the path's own folder.
EndOfTheWay openOnTheWay(const std::string& path, const std::string& within, std::optional<Error>& error) {
    const fs::path target = normalPath(path);
    fs::path root = within.empty() ? target.parent_path() : normalPath(within);
    if (const std::string home = Paths::homePath(); !home.empty()) {
        const fs::path homeFolder = normalPath(home);
        if (target != homeFolder && liesIn(target, homeFolder) && liesIn(root, homeFolder)) {
            root = homeFolder;
        }
    }
    if (target == root || !liesIn(target, root)) {
        error = Error::make(kPosixErrorDomain, EINVAL,
                            "cannot narrow the permissions of " + path + ": it does not lie in " + root.string())
                    .withInfo(kFilePathKey, path);
        return {};
    }
    EndOfTheWay end = walkBeneath(root, target, O_PATH);
    if (end.error != 0) {
        error = pathError(end.error, "cannot narrow the permissions of", path);
    }
    return end;
}

} // namespace

Result<bool> FileManager::narrowPermissions(const std::string& path, unsigned allowed, const std::string& within) {
    std::optional<Error> error;
    EndOfTheWay end = openOnTheWay(path, within, error);
    if (error) {
        return *error;
    }
    if (end.fd < 0) {
        return false; // a link: what it leads to is not the program's to change
    }
    FileDescriptor fd(end.fd);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return pathError(errno, "cannot narrow the permissions of", path);
    }
    const mode_t mode = info.st_mode & 07777;
    const mode_t narrowed = mode & static_cast<mode_t>(allowed);
    // A file with another name (a hard link) is shared with wherever that name lies, outside
    // the home it may be: it is left as it is, as what a symbolic link leads to is.
    if (!(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) || (S_ISREG(info.st_mode) && info.st_nlink > 1) ||
        narrowed == mode) {
        return false;
    }
    // NOTE: fchmod does not take an O_PATH descriptor; its name under /proc is the very file
    // it holds, wherever the path leads meanwhile.
    const std::string opened = "/proc/self/fd/" + std::to_string(fd.get());
    if (::chmod(opened.c_str(), narrowed) != 0) {
        return pathError(errno, "cannot narrow the permissions of", path);
    }
    return true;
}

std::optional<std::string> FileManager::symbolicLinkOnTheWay(const std::string& path, const std::string& within) {
    std::optional<Error> error;
    EndOfTheWay end = openOnTheWay(path, within, error);
    if (end.fd >= 0) {
        ::close(end.fd);
    }
    if (end.link.empty()) {
        return std::nullopt;
    }
    return end.link;
}

Result<std::string> FileManager::setAside(const std::string& path) {
    std::string aside = path + ".corrupt";
    for (int n = 2; fileExists(aside); ++n) {
        aside = path + ".corrupt-" + std::to_string(n);
    }
    if (auto error = moveItem(path, aside)) {
        return *error;
    }
    return aside;
}

std::optional<Error> FileManager::copyItem(const std::string& from, const std::string& to) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(to, ec))) {
        return pathError(EEXIST, "cannot copy to", to);
    }
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        return pathError(ec, "cannot copy " + from + " to", to);
    }
    return std::nullopt;
}

std::optional<Error> FileManager::writeAtomically(const std::string& path, std::string_view bytes, unsigned mode,
                                                  Durability durability) {
    bool flush = durability == Durability::Flushed;
    fs::path target(path);
    fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string temporary = (directory / (temporaryPrefix(target) + "XXXXXX")).string();
    WriteUnderWay underWay;
    // mkstemp creates the file with mode 0600, so it is never readable by others while
    // being written, whatever the final mode.
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        return pathError(errno, "cannot create a temporary file for", path);
    }
    // Locked until it is renamed (through a second descriptor, which outlives the close
    // below): a process cleaning up after an ended one leaves a live write's file alone.
    FileDescriptor held(::dup(fd.get()));
    if (held.get() >= 0) {
        ::flock(held.get(), LOCK_EX | LOCK_NB);
    }
    int error = writeAll(fd.get(), bytes.data(), bytes.size());
    if (!error && ::fchmod(fd.get(), static_cast<mode_t>(mode & 07777)) != 0) {
        error = errno;
    }
    if (!error && flush && ::fsync(fd.get()) != 0) {
        error = errno;
    }
    if (int closeError = fd.close(); !error && closeError) {
        error = closeError;
    }
    if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    if (error) {
        ::unlink(temporary.c_str());
        return pathError(error, "cannot write", path);
    }
    // Make the rename itself durable. A failure here leaves the new contents in place,
    // so it is not reported.
    if (flush) {
        FileDescriptor directoryFd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (directoryFd.get() >= 0) {
            ::fsync(directoryFd.get());
        }
    }
    return std::nullopt;
}

std::optional<Error> FileManager::writeAtomically(const std::string& path, const Data& bytes, unsigned mode,
                                                  Durability durability) {
    return writeAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), mode,
                           durability);
}

void FileManager::finishWritesForExit() {
    WriteGate& gate = WriteGate::shared();
    std::unique_lock lock(gate.mutex);
    gate.ending = true;
    gate.changed.wait(lock, [&gate] { return gate.running == 0; });
}

void FileManager::removeLeftoversOfAtomicWrites(const std::string& path) {
    fs::path target(path);
    fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string prefix = temporaryPrefix(target);
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        FileDescriptor fd(::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info {};
        if (fd.get() >= 0 && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            ::unlink(it->path().c_str());
        }
    }
}

namespace {

// The bytes of the open file, at most maxBytes of them (EFBIG past that).
Result<Data> readOpenFile(int fd, const struct stat& info, const std::string& path, size_t maxBytes) {
    if (static_cast<uintmax_t>(info.st_size) > maxBytes) {
        return pathError(EFBIG, "cannot read", path);
    }
    Data contents;
    contents.reserve(static_cast<size_t>(info.st_size));
    uint8_t buffer[65536];
    while (true) {
        if (contents.size() > maxBytes) {
            return pathError(EFBIG, "cannot read", path);
        }
        // One byte past the bound tells a file that has more.
        const size_t room = maxBytes - contents.size() < sizeof buffer ? maxBytes - contents.size() + 1 : sizeof buffer;
        ssize_t got = ::read(fd, buffer, room);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return pathError(errno, "cannot read", path);
        }
        if (got == 0) {
            break;
        }
        contents.insert(contents.end(), buffer, buffer + got);
    }
    return contents;
}

const char* kindOfFile(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFIFO:
        return "a FIFO";
    case S_IFCHR:
        return "a character device";
    case S_IFBLK:
        return "a block device";
    case S_IFSOCK:
        return "a socket";
    case S_IFLNK:
        return "a symbolic link";
    case S_IFDIR:
        return "a directory";
    default:
        return "not a file";
    }
}

enum class Kinds { AnyButADirectory, RegularOnly };

// O_NONBLOCK: the open of a FIFO returns at once instead of waiting for a writer; it changes
// nothing for a regular file, whose reads never wait.
constexpr int kRegularOnlyFlags = O_NONBLOCK | O_NOCTTY;

Result<Data> readOpenedPath(int fd, const std::string& path, size_t maxBytes, Kinds kinds) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return pathError(errno, "cannot read", path);
    }
    if (S_ISDIR(info.st_mode)) {
        return pathError(EISDIR, "cannot read", path);
    }
    if (kinds == Kinds::RegularOnly && !S_ISREG(info.st_mode)) {
        return Error::make(kPosixErrorDomain, EINVAL,
                           "cannot read " + path + ": " + kindOfFile(info.st_mode) + ", not a regular file")
            .withInfo(kFilePathKey, path);
    }
    return readOpenFile(fd, info, path, maxBytes);
}

Result<Data> readPath(const std::string& path, size_t maxBytes, Kinds kinds) {
    const int flags = kinds == Kinds::RegularOnly ? kRegularOnlyFlags : 0;
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags));
    if (fd.get() < 0) {
        return pathError(errno, "cannot open", path);
    }
    return readOpenedPath(fd.get(), path, maxBytes, kinds);
}

} // namespace

Result<Data> FileManager::readFile(const std::string& path, size_t maxBytes) {
    return readPath(path, maxBytes, Kinds::AnyButADirectory);
}

Result<Data> FileManager::readRegularFile(const std::string& path, size_t maxBytes) {
    return readPath(path, maxBytes, Kinds::RegularOnly);
}

Result<Data> FileManager::readRegularFileBeneath(const std::string& base, const std::string& path, size_t maxBytes) {
    const fs::path from = normalPath(base);
    const fs::path target = normalPath(path);
    if (target == from || !liesIn(target, from)) {
        return Error::make(kPosixErrorDomain, EINVAL, "cannot read " + path + ": it does not lie in " + base)
            .withInfo(kFilePathKey, path);
    }
    EndOfTheWay end = walkBeneath(from, target, O_RDONLY | kRegularOnlyFlags);
    if (!end.link.empty()) {
        const bool last = end.link == target.string();
        const std::string what = last ? "a symbolic link, not a regular file" : end.link + " is a symbolic link";
        return Error::make(kPosixErrorDomain, ELOOP, "cannot read " + path + ": " + what)
            .withInfo(kFilePathKey, last ? path : end.link);
    }
    if (end.fd < 0) {
        return pathError(end.error, "cannot open", path);
    }
    FileDescriptor opened(end.fd);
    return readOpenedPath(opened.get(), path, maxBytes, Kinds::RegularOnly);
}

Result<Data> FileManager::readRegularFileItself(const std::string& path, size_t maxBytes) {
    return readRegularFileBeneath(normalPath(path).parent_path().string(), path, maxBytes);
}

Result<std::string> FileManager::readRegularTextFileItself(const std::string& path, size_t maxBytes) {
    auto contents = readRegularFileItself(path, maxBytes);
    if (!contents) {
        return *contents.error();
    }
    return stringFromData(*contents);
}

Result<std::string> FileManager::readRegularTextFile(const std::string& path, size_t maxBytes) {
    auto contents = readRegularFile(path, maxBytes);
    if (!contents) {
        return *contents.error();
    }
    return stringFromData(*contents);
}

Result<std::string> FileManager::readTextFile(const std::string& path, size_t maxBytes) {
    auto contents = readFile(path, maxBytes);
    if (!contents) {
        return *contents.error();
    }
    return stringFromData(*contents);
}

std::optional<Error> FileManager::checkRegularFileOrNothing(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    const int code = S_ISLNK(info.st_mode) ? ELOOP : S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return Error::make(kPosixErrorDomain, code,
                       "cannot use " + path + ": " + kindOfFile(info.st_mode) + ", not a regular file")
        .withInfo(kFilePathKey, path);
}

Result<FileAttributes> FileManager::attributes(const std::string& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
        return pathError(errno, "cannot read the attributes of", path);
    }
    FileAttributes attributes;
    attributes.size = info.stx_size;
    attributes.modificationDate = toSeconds(info.stx_mtime);
    attributes.creationDate = (info.stx_mask & STATX_BTIME) ? toSeconds(info.stx_btime) : attributes.modificationDate;
    attributes.isDirectory = S_ISDIR(info.stx_mode);
    attributes.permissions = info.stx_mode & 07777;
    return attributes;
}

Result<std::uint64_t> FileManager::fileSize(const std::string& path) {
    auto info = attributes(path);
    if (!info) {
        return *info.error();
    }
    return info->size;
}

Result<std::vector<std::string>> FileManager::contentsOfDirectory(const std::string& path) {
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) {
        return pathError(ec, "cannot list", path);
    }
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    if (ec) {
        return pathError(ec, "cannot list", path);
    }
    std::sort(names.begin(), names.end());
    return names;
}

Result<std::string> FileManager::makeTemporaryFile(const std::string& directory, const std::string& prefix) {
    std::string pattern = (fs::path(directory) / (prefix + ".XXXXXX")).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        return pathError(errno, "cannot create a temporary file in", directory);
    }
    ::close(fd);
    return pattern;
}

} // namespace fnd
