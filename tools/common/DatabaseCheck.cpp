#include "tools/common/DatabaseCheck.h"

#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/FileManager.h"

#include <sqlite3.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

// Design notes.
//  1. A server's database is checked whole as it starts, and a damaged one is refused in
//     one line naming the file. Unchecked, damage showed only later and as something else:
//     a zeroed page of a table answered every login "busy" for good, and a bit flipped in
//     the accounts' index made the store look empty, so the demo was seeded over the
//     accounts it still held and failed half-way on a duplicate product.
//  2. The check is SQLite's "PRAGMA integrity_check", not its "quick_check". The quick one
//     reads every page and record but never looks an index's entries up in their table, so
//     it passes a database whose index finds no row or the wrong one; every single-bit flip
//     in the cells of the demo store's indexes (96,568 of them) failed the full check. The full
//     check costs up to three times as much (the servers' READMEs give the figures).
//  3. SQLite reads copies, never the files themselves: the database, its -wal and its
//     -journal copied into a private folder of the system's temporary one (TMPDIR), removed
//     once read. Any connection to the files would change them, a read-only one too: it
//     makes a -wal and a -shm beside a database in WAL mode, rewrites a -shm a crash left,
//     and removes a -wal beside a file in which it finds no page (one that may write, a
//     -journal too). A refused database so keeps every byte of its files and gets none made
//     beside it, and once the check has passed, the server's own connection does with the
//     files what the check's did with the copies: a -wal a crash (kill -9) left is part of
//     the database, and its last transactions stay. A -shm holds no data (a first connection
//     builds it anew from the -wal) and is not copied. The copies cost a read and a write of
//     the files, and room for them in the temporary folder while the check runs.
//  4. A database that is missing, or holds less than a page, beside a -wal or -journal is
//     refused before anything is copied. SQLite takes a file of no page (0 bytes, and 1 byte,
//     which its Unix layer takes for 0) for a new database and removes the -wal or -journal
//     beside it as it first reads it, with every row they held: an emptied file once had the
//     demo seeded over a -wal of 7,152 records. A few bytes of a first page are no state a
//     crash leaves either: SQLite writes that page whole before it makes a -wal.
//  5. A file that holds bytes but no page SQLite can read (one cut to a single byte) is
//     damaged, not empty: SQLite would take it for a new database, and the demo would be
//     seeded over it.
//  6. A file that opens read-only (no permission to write it, or a header that lets SQLite
//     read it but not write it) is refused too: the server would start and then fail every
//     write.
//  7. A check that is killed on its way (kill -9, a crash) leaves its folder in the
//     temporary one, with a copy as large as the database; the next check removes it, and
//     only what an ended check left: a folder of the check's name that this user owns,
//     taken as itself (never through a link), whose lock nobody holds, and which holds
//     nothing but regular files named as a check names what it makes (its lock, the copy,
//     and the copy's -wal, -journal and -shm). Anything else in it (a file of another name,
//     a folder, a link, a FIFO) is somebody's who gave a folder that name, and the folder
//     is left whole: its "lock" and "copy.db" are then theirs too. A check holds its
//     folder's lock (flock, which the kernel lets go as the process ends, however it ends)
//     from before the lock takes its name until the folder is gone, so the folder of a
//     check under way, another server's starting at the same moment or another thread's, is
//     never taken: a folder whose lock has no name yet is left alone, and one that a check
//     killed in the moment between making it and naming its lock leaves stays, empty. flock
//     and not fcntl's locks, which belong to the process: with those, a check would take
//     the folder of another thread's for an ended one. Folders with no lock at all (made
//     before the checks had one) are left too: nothing tells them from a check starting.

namespace tools {

namespace {

constexpr const char* kDomain = "Database";
constexpr int kMostFindings = 10; // the check stops after as many
constexpr uint64_t kSmallestPage = 512;

// The first finding as one line, without the database's name that SQLite puts before it.
std::string firstFinding(const std::vector<std::string>& findings) {
    std::string text = findings.front();
    const std::string prefix = "*** in database main ***\n";
    if (text.compare(0, prefix.size(), prefix) == 0) {
        text.erase(0, prefix.size());
    }
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    if (findings.size() >= kMostFindings) {
        text += ", and more";
    } else if (findings.size() > 1) {
        text += ", and " + std::to_string(findings.size() - 1) + " more";
    }
    return text;
}

// The pages SQLite finds in the database, or -1 when it cannot tell.
int64_t pageCount(sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    int64_t pages = -1;
    if (sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        pages = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return pages;
}

std::string bytesText(uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

fnd::Error damaged(const std::string& path, const std::string& reason, const char* what = "damaged",
                   int code = SQLITE_CORRUPT) {
    return fnd::Error::make(kDomain, code, path + " is " + what + " (" + reason + "); it is left as it is")
        .withInfo(fnd::kFilePathKey, path);
}

fnd::Error cannot(const char* verb, const std::string& path, const std::string& reason, int code) {
    return fnd::Error::make(kDomain, code, std::string("cannot ") + verb + " " + path + ": " + reason)
        .withInfo(fnd::kFilePathKey, path);
}

// The size of the file at the path; none when nothing is there.
std::optional<uint64_t> sizeOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(info.st_size);
}

// The page size the database's header gives; where it gives none, the smallest SQLite has.
uint64_t pageSizeOf(const std::string& path) {
    unsigned char header[18] {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const bool read = fd >= 0 && ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    if (fd >= 0) {
        ::close(fd);
    }
    if (!read || std::memcmp(header, "SQLite format 3", 16) != 0) {
        return kSmallestPage;
    }
    const uint64_t size = header[16] << 8 | header[17];
    return size == 1 ? 65536 : std::max(size, kSmallestPage);
}

// Copies the regular file at `from` to the new file `to`, the owner's alone. The errno of the
// failure, or 0.
int copyFile(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) {
        return errno;
    }
    struct stat info {};
    int error = ::fstat(in, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : EINVAL;
    const int out = error ? -1 : ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (!error && out < 0) {
        error = errno;
    }
    while (!error) {
        const ssize_t sent = ::sendfile(out, in, nullptr, size_t { 1 } << 30);
        if (sent == 0) {
            break;
        }
        if (sent < 0 && errno != EINTR) {
            error = errno;
        }
    }
    if (out >= 0 && ::close(out) != 0 && !error) {
        error = errno;
    }
    ::close(in);
    return error;
}

constexpr const char* kFolderPrefix = "fw-database-check-";
constexpr const char* kLockName = "lock";
constexpr const char* kLockBeingMade = "lock.new";
constexpr const char* kCopyName = "copy.db";

// Whether the file open as `fd` is the one `name` names in the folder open as `folder`.
bool sameFile(int fd, int folder, const char* name) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The names in the folder open as `folder`, but "." and "..".
std::vector<std::string> namesIn(int folder) {
    std::vector<std::string> names;
    const int listed = ::dup(folder);
    DIR* listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (!listing) {
        if (listed >= 0) {
            ::close(listed);
        }
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(listing);
    return names;
}

// Removes the files `files` of the folder open as `folder` (one of the check's: they are
// regular files), then the folder, which is `name` in the folder open as `parent`. Every
// path is taken from the descriptors, so no link is followed.
void removeFolder(int parent, const std::string& name, int folder, const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        ::unlinkat(folder, file.c_str(), 0);
    }
    ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// Whether a check's folder, once its lock has that name, may hold a file of the name: the
// lock, the copy, or what is copied or made beside the copy (SQLite makes a -wal and a -shm
// beside a copy in WAL mode). The lock under the name it is made with never stands beside
// its own name: it takes that name before anything else is made.
bool madeByACheck(const std::string& name) {
    if (name == kLockName) {
        return true;
    }
    for (const char* suffix : { "", "-wal", "-journal", "-shm" }) {
        if (name == std::string(kCopyName) + suffix) {
            return true;
        }
    }
    return false;
}

// Whether the names `files` in the folder open as `folder` are all regular files that a
// check makes.
bool onlyWhatACheckMakes(int folder, const std::vector<std::string>& files) {
    return std::all_of(files.begin(), files.end(), [&](const std::string& file) {
        struct stat info {};
        return madeByACheck(file) && ::fstatat(folder, file.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISREG(info.st_mode);
    });
}

// Removes the folders that checks which have ended left in the temporary folder open as
// `parent` (design note 7): this user's folders of the check's name whose lock nobody holds
// and that hold nothing but what a check makes.
void removeLeftovers(int parent) {
    for (const std::string& name : namesIn(parent)) {
        if (name.compare(0, std::strlen(kFolderPrefix), kFolderPrefix) != 0) {
            continue;
        }
        fnd::FileDescriptor folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (folder.get() < 0 || ::fstat(folder.get(), &info) != 0 || info.st_uid != ::geteuid()) {
            continue;
        }
        fnd::FileDescriptor lock(::openat(folder.get(), kLockName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        // The lock is still the folder's once held: a start that removed the folder meanwhile
        // let go of a lock no longer in it.
        if (lock.get() >= 0 && ::fstat(lock.get(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0 && sameFile(lock.get(), folder.get(), kLockName)) {
            // Judged once the lock is held: no check adds to the folder meanwhile. Only the
            // names judged are removed.
            const std::vector<std::string> files = namesIn(folder.get());
            if (onlyWhatACheckMakes(folder.get(), files)) {
                removeFolder(parent, name, folder.get(), files);
            }
        }
    }
}

// A folder of the system's temporary one that only this user can enter, held (its lock) and
// removed with what it holds as it ends. Making one first removes what checks that have ended
// left.
class PrivateFolder {
public:
    PrivateFolder() {
        std::error_code ec;
        const std::filesystem::path temporary = std::filesystem::temp_directory_path(ec);
        if (ec) {
            m_error = ec.value();
            return;
        }
        m_parent = ::open(temporary.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_parent < 0) {
            m_error = errno;
            return;
        }
        removeLeftovers(m_parent);
        std::string pattern = (temporary / (std::string(kFolderPrefix) + "XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) {
            m_error = errno;
            return;
        }
        m_name = std::filesystem::path(pattern).filename().string();
        m_folder = ::openat(m_parent, m_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_folder >= 0) {
            // Held before it takes its name: a lock found under that name is held for as long
            // as this check lives.
            m_lock = ::openat(m_folder, kLockBeingMade, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        }
        if (m_folder < 0 || m_lock < 0 || ::flock(m_lock, LOCK_EX | LOCK_NB) != 0 ||
            ::renameat(m_folder, kLockBeingMade, m_folder, kLockName) != 0) {
            m_error = errno;
            if (m_folder >= 0) {
                removeFolder(m_parent, m_name, m_folder, namesIn(m_folder));
            } else {
                ::unlinkat(m_parent, m_name.c_str(), AT_REMOVEDIR);
            }
            return;
        }
        m_path = pattern;
    }
    ~PrivateFolder() {
        if (!m_path.empty()) {
            removeFolder(m_parent, m_name, m_folder, namesIn(m_folder)); // the lock held until the folder is gone
        }
        for (const int fd : { m_lock, m_folder, m_parent }) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::string& path() const { return m_path; } // empty when it could not be made
    int error() const { return m_error; }

private:
    std::string m_path;
    std::string m_name;  // in the temporary folder
    int m_parent { -1 }; // the temporary folder
    int m_folder { -1 };
    int m_lock { -1 }; // held for the folder's whole life
    int m_error { 0 };
};

// The checks of the copy SQLite opened as `db`, each refusal naming the database at `path`.
std::optional<fnd::Error> checkCopy(sqlite3* db, const std::string& path, uint64_t size) {
    std::vector<std::string> findings;
    sqlite3_stmt* statement = nullptr;
    const std::string sql = "PRAGMA integrity_check(" + std::to_string(kMostFindings) + ")";
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            findings.emplace_back(text ? text : "");
        }
        rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    const std::string failure = rc == SQLITE_OK ? std::string() : sqlite3_errmsg(db);
    sqlite3_finalize(statement);

    if ((rc & 0xff) == SQLITE_CORRUPT) {
        return damaged(path, "SQLite's integrity check: " + failure);
    }
    if ((rc & 0xff) == SQLITE_NOTADB) {
        return damaged(path, "SQLite: " + failure, "damaged, or no SQLite database", SQLITE_NOTADB);
    }
    if (rc != SQLITE_OK) {
        return cannot("check", path, failure, rc);
    }
    if (findings.empty() || findings.front() != "ok") {
        return damaged(path, "SQLite's integrity check: " + (findings.empty() ? "no answer" : firstFinding(findings)));
    }
    if (pageCount(db) == 0 && size > 0) {
        return damaged(path, "it holds " + bytesText(size) + " but no page SQLite can read");
    }
    if (sqlite3_db_readonly(db, "main") == 1) { // the copy is this user's: its header says so
        return damaged(path, "its header lets SQLite read it but not write it");
    }
    return std::nullopt;
}

} // namespace

std::optional<fnd::Error> checkDatabase(const std::string& path) {
    for (const char* suffix : { "", "-journal", "-wal", "-shm" }) {
        if (auto refused = fnd::FileManager::checkRegularFileOrNothing(path + suffix)) {
            return fnd::Error::make(kDomain, SQLITE_CANTOPEN, refused->localizedDescription)
                .withInfo(fnd::kFilePathKey, path + suffix);
        }
    }
    const std::optional<uint64_t> size = sizeOf(path);
    for (const char* suffix : { "-wal", "-journal" }) {
        const std::optional<uint64_t> besides = sizeOf(path + suffix);
        if (!besides || (size && *size >= pageSizeOf(path))) {
            continue;
        }
        const std::string companion = std::string("a ") + suffix + " of " + bytesText(*besides);
        if (!size) {
            return fnd::Error::make(kDomain, SQLITE_CANTOPEN,
                                    path + " is missing beside " + companion + ", which is left as it is")
                .withInfo(fnd::kFilePathKey, path);
        }
        return damaged(path, "it holds " + bytesText(*size) + ", less than a page, beside " + companion);
    }
    if (size.value_or(0) == 0) {
        return std::nullopt; // a new database
    }

    PrivateFolder folder;
    if (folder.path().empty()) {
        return cannot("check", path, std::string("cannot make a temporary folder: ") + std::strerror(folder.error()),
                      SQLITE_CANTOPEN);
    }
    const std::string copy = folder.path() + "/" + kCopyName;
    for (const char* suffix : { "", "-wal", "-journal" }) {
        if (!sizeOf(path + suffix)) {
            continue;
        }
        if (const int error = copyFile(path + suffix, copy + suffix)) {
            return cannot("check", path,
                          "cannot copy " + path + suffix + " into " + folder.path() + ": " + std::strerror(error),
                          SQLITE_IOERR);
        }
    }
    sqlite3* db = nullptr;
    std::optional<fnd::Error> refusal;
    if (const int rc = sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr); rc != SQLITE_OK) {
        refusal = cannot("check", path, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), rc);
    } else {
        refusal = checkCopy(db, path, *size);
    }
    sqlite3_close(db);
    if (!refusal && ::access(path.c_str(), W_OK) != 0) {
        refusal = cannot("write", path, std::strerror(errno), SQLITE_READONLY);
    }
    return refusal;
}

} // namespace tools
