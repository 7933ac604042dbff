#include "tools/objectstore/ObjectFiles.h"

#include "platform/crypto/Crypto.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

// Design notes
// ------------
// 1. Layout: <root>/buckets/<bucket>/bucket.json; the bucket's objects in
//    <bucket>/objects/ as "<name>.meta" (JSON: the key, the data file's name, the ETag,
//    size, times, content type and kept headers) beside "<name>.<serial>" (the bytes), the
//    name being the SHA-1 of the key in hexadecimal, so keys of any length and any bytes
//    make short, safe file names; multipart uploads in <root>/uploads/<id>/ (upload.json,
//    part-<n>.json and part-<n>.<serial>); bodies arrive in <root>/tmp/.
// 2. A data file is never rewritten: a new version of an object gets a new file, then its
//    metadata is replaced by a rename (the moment the object changes), then the old file
//    goes. A crash before the rename leaves the old object; after it, the new one; files a
//    crash left without metadata are removed when the store opens. An append writes past
//    the length the metadata states and only then records the new length, so a reader or
//    a crash sees the old length or the new one.
// 3. One mutex guards the renames and removals of metadata files, the reads that must not
//    race them (an object's metadata and the opening of its data) and the claims of appends
//    and completions in progress. It is held only for those short steps: bodies are
//    received, parts assembled, files and directories flushed, listings read and many files
//    removed without it, so a slow disk or a large bucket holds up no other request.
// 4. Writes are flushed to the disk (file, then directory) before the metadata that names
//    them, unless syncing was switched off. New metadata is written and flushed beside its
//    place first, then renamed into it under the lock; what it replaced goes after.
// 5. Each bucket's keys are kept in order in memory (read from the metadata files when the
//    store opens, then changed under the lock with each metadata file made or removed), so
//    a listing page takes the lock only to find its keys and reads only their metadata, a
//    page costing what it holds however large the bucket. The files are read without the
//    lock: each is replaced whole by a rename, so each one read is an object as it was or
//    as it became; a key whose metadata went meanwhile leaves its place to the next.
// 6. An upload exists while its upload.json does. Completing or aborting one removes that
//    file first; an upload folder without it is removed whole when the store opens.
// 7. A version's date (its Last-Modified, to the second) is strong only when no other
//    version of its key had it. A new version is stamped after the state of its key is read
//    (the version it replaces, or the key's last removal, kept in memory until the date has
//    moved on), and that state must be the same when the new one takes its place, else it is
//    stamped and staged again: so the versions of a key are stamped in the order they become
//    it, and a new version shares its date with an earlier one exactly when it shares it with
//    the one it follows. Of a key without a version, what was removed before the store
//    opened is not known: its new version's date is weak if it is the date the store opened
//    on. (A clock set back across the turn of a second, by however little, breaks that
//    order; so does a store restarted with its clock offset set back.)

namespace fs = std::filesystem;
using nlohmann::json;

namespace objstore {

namespace {

// Stampings of a version before the last, which is staged under the lock.
constexpr int kStampTries = 8;

// A folder of the store is narrowed to its owner as it lies in the folder the data folder is
// in (in the application's home, when the data is kept there), never through a link in its
// place or on the way (to a folder outside, which is not the store's to change): a link and
// what it leads to stay as they are.
void narrowOwnFolder(const fs::path& folder, const fs::path& root) {
    // NOTE: "root/.." is taken lexically (the folder the path names root in), never as the
    // parent of where a link at root leads.
    (void)fnd::FileManager::narrowPermissions(folder.string(), 0700, (root / "..").string());
}

// A folder of the store is made owner-only and narrowed as above. 0, or why not (errno).
int makeOwnFolder(const fs::path& folder, const fs::path& root) {
    if (auto error = fnd::FileManager::createDirectory(folder.string())) {
        return error->code;
    }
    narrowOwnFolder(folder, root);
    return 0;
}

// The text under the name, or empty.
std::string textOf(const json& meta, const char* name) {
    auto found = meta.find(name);
    return found != meta.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string nameOf(const std::string& key) {
    auto digest = pcrypto::sha1(pcrypto::bytesOf(key));
    return fnd::hexString(digest.data(), digest.size());
}

bool isLowerHex(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string unhex(const std::string& text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out += static_cast<char>(fnd::hexDigitValue(text[i]) * 16 + fnd::hexDigitValue(text[i + 1]));
    }
    return out;
}

// The least text after every text that starts with `prefix`; empty when there is none.
std::string pastPrefix(std::string prefix) {
    while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xff) {
        prefix.pop_back();
    }
    if (!prefix.empty()) {
        prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
    }
    return prefix;
}

// A part's file name from its metadata, refused unless it is one of ours.
std::optional<std::string> partDataName(const json& part) {
    std::string name = part.is_object() ? part.value("data", "") : "";
    if (name.rfind("part-", 0) != 0 || name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
        return std::nullopt;
    }
    return name;
}

// What a failure to read a file is: its absence only where the file (or a folder on its
// path) is not there.
FileError readErrorOf(int error) {
    return error == ENOTDIR ? FileError::NotFound : fileErrorOf(error);
}

// Whether a file is there: None, NotFound, or why that cannot be told.
FileError presenceOf(const fs::path& path) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (!ec) {
        return FileError::None;
    }
    return status.type() == fs::file_type::not_found ? FileError::NotFound : fileErrorOf(ec.value());
}

// What the opening could not read, and why.
std::string unreadable(const fs::path& path, int cause) {
    return path.string() + ": " + std::strerror(cause);
}

// Tells of a record file the opening found there but holding no record, and what follows.
void tellDamaged(const fs::path& path, const std::string& then) {
    fnd::log("objectstore: " + path.string() + " holds no record (not a JSON object in a regular file): " + then);
}

// Whether a file may be one that a record whose name (less its extension) is among `stems`
// names: a data file is named after its record, and has a suffix of its own or none.
bool mayBeNamedBy(const std::string& name, const std::vector<std::string>& stems) {
    return std::any_of(stems.begin(), stems.end(),
                       [&](const std::string& stem) { return name == stem || name.rfind(stem + ".", 0) == 0; });
}

// A JSON object, or null.
json objectOf(const std::string& text) {
    json value = json::parse(text, nullptr, false);
    return value.is_discarded() || !value.is_object() ? json() : value;
}

} // namespace

FileError fileErrorOf(int error) {
    switch (error) {
    case 0:
        return FileError::None;
    case ENOENT:
        return FileError::NotFound;
    case ENOSPC:
    case EDQUOT:
        return FileError::NoSpace;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case ENOBUFS:
    case EAGAIN:
        return FileError::Overloaded;
    default:
        return FileError::Failed;
    }
}

FileHandle::~FileHandle() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

std::optional<bool> sameBytes(int fd, const fs::path& path, int64_t size, FileError* error) {
    constexpr size_t kPiece = 256 * 1024;
    FileHandle other(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    *error = FileError::Failed;
    if (other.fd() < 0 || ::fstat(other.fd(), &info) != 0) {
        *error = fileErrorOf(errno);
        return std::nullopt;
    }
    if (info.st_size != size) {
        return false;
    }
    std::vector<char> mine(kPiece);
    std::vector<char> theirs(kPiece);
    for (off_t offset = 0; offset < size;) {
        const auto want = static_cast<size_t>(std::min<int64_t>(size - offset, kPiece));
        ssize_t a = ::pread(fd, mine.data(), want, offset);
        ssize_t b = a > 0 ? ::pread(other.fd(), theirs.data(), want, offset) : 0;
        if (a <= 0 || b <= 0) {
            *error = a < 0 || b < 0 ? fileErrorOf(errno) : FileError::Failed; // else a file shorter than its record
            return std::nullopt;
        }
        const auto count = static_cast<size_t>(std::min(a, b));
        if (std::memcmp(mine.data(), theirs.data(), count) != 0) {
            return false;
        }
        offset += static_cast<off_t>(count);
    }
    *error = FileError::None;
    return true;
}

Incoming::~Incoming() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
    if (!m_committed) {
        ::unlink(m_path.c_str());
    }
}

bool Incoming::write(const char* data, size_t length) {
    if (int refused = step("write")) {
        m_error = fileErrorOf(refused);
    }
    while (length > 0 && m_error == FileError::None) {
        ssize_t written = ::write(m_fd, data, length);
        if (written < 0) {
            if (errno != EINTR) {
                m_error = fileErrorOf(errno);
            }
            continue;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return m_error == FileError::None;
}

bool Incoming::finish(bool sync) {
    if (int refused = m_error == FileError::None ? step("sync") : 0) {
        m_error = fileErrorOf(refused);
    }
    if (m_error == FileError::None && sync && ::fsync(m_fd) != 0) {
        m_error = fileErrorOf(errno);
    }
    if (::close(m_fd) != 0 && m_error == FileError::None) {
        m_error = fileErrorOf(errno);
    }
    m_fd = -1;
    return m_error == FileError::None;
}

ObjectFiles::ObjectFiles(fs::path root, bool syncWrites, StepHook hook, Stamp stamp)
    : m_root(std::move(root)), m_sync(syncWrites), m_hook(std::move(hook)), m_stamp(std::move(stamp)) {
    m_serialBase = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
}

ObjectFiles::~ObjectFiles() {
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
    }
}

fs::path ObjectFiles::bucketDir(const std::string& bucket) const {
    return m_root / "buckets" / bucket;
}

fs::path ObjectFiles::objectsDir(const std::string& bucket) const {
    return bucketDir(bucket) / "objects";
}

fs::path ObjectFiles::metaPath(const std::string& bucket, const std::string& key) const {
    return objectsDir(bucket) / (nameOf(key) + ".meta");
}

fs::path ObjectFiles::uploadDir(const std::string& id) const {
    return m_root / "uploads" / id;
}

std::string ObjectFiles::newSerial() {
    return fnd::stringFormat("%016llx-%llu", static_cast<unsigned long long>(m_serialBase),
                             static_cast<unsigned long long>(++m_serialCount));
}

std::unique_ptr<Incoming> ObjectFiles::temporaryFile(const char* prefix, FileError* error) {
    fs::path path = m_root / "tmp" / (prefix + newSerial());
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = fileErrorOf(errno);
        return nullptr;
    }
    *error = FileError::None;
    return std::make_unique<Incoming>(path, fd, &m_hook);
}

void ObjectFiles::syncDirectory(const fs::path& path) const {
    if (!m_sync || step("sync") != 0) {
        return;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

std::unique_ptr<Incoming> ObjectFiles::stageJson(const json& value, FileError* error) {
    std::string text;
    try {
        text = value.dump();
    } catch (const json::exception&) {
        // Text that is not UTF-8 has no JSON form; the caller checks what it is given, so
        // this is a refusal before anything is written, not a crash half way.
        *error = FileError::Failed;
        return nullptr;
    }
    auto file = temporaryFile("json-", error);
    if (file && (!file->write(text.data(), text.size()) || !file->finish(m_sync))) {
        *error = file->error();
        return nullptr;
    }
    return file;
}

FileError ObjectFiles::placeJsonLocked(Incoming& staged, const fs::path& path) {
    if (int refused = step("json")) {
        return fileErrorOf(refused);
    }
    if (::rename(staged.path().c_str(), path.c_str()) != 0) {
        return fileErrorOf(errno);
    }
    staged.committed();
    return FileError::None;
}

FileError ObjectFiles::writeJson(const fs::path& path, const json& value) {
    FileError error = FileError::None;
    auto staged = stageJson(value, &error);
    if (staged && (error = placeJsonLocked(*staged, path)) == FileError::None) {
        syncDirectory(path.parent_path());
    }
    return error;
}

std::optional<json> ObjectFiles::readJsonOnOpening(const fs::path& path, FileError* error, int* cause) const {
    int failure = 0;
    auto text = readText(path, error, &failure);
    std::error_code ec;
    // No regular file, or a link that leads round or nowhere: something is there, but no record.
    const bool noRecord = !text && (failure == EINVAL || failure == ELOOP ||
                                    (*error == FileError::NotFound && fs::is_symlink(fs::symlink_status(path, ec))));
    if (!text && !noRecord) {
        if (cause) {
            *cause = failure;
        }
        return std::nullopt;
    }
    *error = FileError::None;
    return text ? objectOf(*text) : json();
}

int ObjectFiles::openToRead(const fs::path& path, int flags) const {
    if (int refused = step("read")) {
        errno = refused;
        return -1;
    }
    // Without waiting: a FIFO in the place of a file would hold the open (and the lock held
    // around it, and so the whole store) until a writer came, which may be never.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags);
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        const int failure = S_ISREG(info.st_mode) ? errno : EINVAL;
        ::close(fd);
        errno = failure;
        return -1;
    }
    return fd;
}

std::optional<std::vector<fs::path>> ObjectFiles::entriesOf(const fs::path& folder, FileError* error,
                                                            int* cause) const {
    std::vector<fs::path> entries;
    std::error_code ec;
    if (int refused = step("folder")) {
        ec.assign(refused, std::generic_category());
    } else {
        for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            entries.push_back(it->path());
        }
    }
    if (ec) {
        *error = readErrorOf(ec.value());
        if (cause) {
            *cause = ec.value();
        }
        return std::nullopt;
    }
    *error = FileError::None;
    return entries;
}

std::optional<std::string> ObjectFiles::readText(const fs::path& path, FileError* error, int* cause) const {
    FileHandle file(openToRead(path));
    if (file.fd() < 0) {
        *error = readErrorOf(errno);
        if (cause) {
            *cause = errno;
        }
        return std::nullopt;
    }
    std::string text;
    char buffer[16 * 1024];
    for (ssize_t count = 0; (count = ::read(file.fd(), buffer, sizeof(buffer))) != 0;) {
        if (count < 0 && errno != EINTR) {
            *error = fileErrorOf(errno);
            if (cause) {
                *cause = errno;
            }
            return std::nullopt;
        }
        text.append(buffer, static_cast<size_t>(std::max<ssize_t>(count, 0)));
    }
    *error = FileError::None;
    return text;
}

std::optional<json> ObjectFiles::readJson(const fs::path& path, FileError* error) const {
    auto text = readText(path, error);
    if (!text) {
        return std::nullopt;
    }
    // Each is written whole and renamed into place: one that holds anything else is not an
    // absence either.
    json value = objectOf(*text);
    if (value.is_null()) {
        *error = FileError::Failed;
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> ObjectFiles::open() {
    std::error_code ec;
    if (int refused = step("open")) {
        return "cannot use the data directory " + m_root.string() + ": " + std::strerror(refused);
    }
    for (const fs::path& dir : { m_root, m_root / "buckets", m_root / "uploads", m_root / "tmp" }) {
        if (int failure = makeOwnFolder(dir, m_root)) {
            return "cannot use the data directory " + m_root.string() + ": " + std::strerror(failure);
        }
    }
    if (auto link = fnd::FileManager::symbolicLinkOnTheWay(m_root.string(), (m_root / "..").string())) {
        fnd::log("objectstore: " + *link + " is a symbolic link; it is used as it is, and nothing in it is narrowed");
    }
    fs::path lock = m_root / "lock";
    m_lockFd = ::open(lock.c_str(), O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_lockFd < 0) {
        return "cannot use the data directory " + m_root.string() + ": " + std::strerror(errno);
    }
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        return "another object store uses the data directory " + m_root.string();
    }
    std::lock_guard guard(m_mutex);
    m_openedDate = currentDate();
    for (const auto& entry : fs::directory_iterator(m_root / "tmp", ec)) {
        fs::remove_all(entry.path(), ec);
    }
    // What cannot be read is never taken for what is not there: the store does not open
    // rather than remove what it could not see to be left over.
    auto refusal = [&](const std::string& problem) {
        return "cannot use the data directory " + m_root.string() + ": cannot read " + problem;
    };
    FileError error = FileError::None;
    int cause = 0;
    auto buckets = entriesOf(m_root / "buckets", &error, &cause);
    if (!buckets) {
        return refusal(unreadable(m_root / "buckets", cause));
    }
    for (const fs::path& bucket : *buckets) {
        // Beside its description and its objects a bucket holds nothing but what the
        // older layout's interrupted uploads left.
        auto entries = entriesOf(bucket, &error, &cause);
        if (!entries && error != FileError::NotFound) {
            return refusal(unreadable(bucket, cause));
        }
        for (const fs::path& entry : entries.value_or(std::vector<fs::path>())) {
            std::string name = entry.filename().string();
            if (name != "bucket.json" && name != "objects") {
                fs::remove_all(entry, ec);
            }
        }
        // The description is read only to tell of its damage: nothing here depends on it.
        if (auto info = readJsonOnOpening(bucket / "bucket.json", &error); info && info->is_null()) {
            tellDamaged(bucket / "bucket.json", "kept; the bucket's settings fail to be read until it is mended");
        }
        if (auto problem = migrateOldLayout(bucket / "objects")) {
            return refusal(*problem);
        }
        if (auto problem = removeOrphans(bucket.filename().string())) {
            return refusal(*problem);
        }
    }
    // An upload folder without its description is what a completion or an abort left
    // half removed (or a start that never got that far): all of it goes.
    auto uploads = entriesOf(m_root / "uploads", &error, &cause);
    if (!uploads) {
        return refusal(unreadable(m_root / "uploads", cause));
    }
    for (const fs::path& upload : *uploads) {
        auto info = readJsonOnOpening(upload / "upload.json", &error, &cause);
        if (!info && error == FileError::NotFound) {
            fs::remove_all(upload, ec);
            continue;
        }
        if (!info) {
            return refusal(unreadable(upload / "upload.json", cause));
        }
        if (info->is_null()) {
            tellDamaged(upload / "upload.json", "kept with its parts; the upload fails until it is mended");
        }
        if (auto problem = removeOrphanParts(upload)) {
            return refusal(*problem);
        }
    }
    return std::nullopt;
}

std::optional<std::string> ObjectFiles::migrateOldLayout(const fs::path& objects) {
    // Objects of the older layout: the key in hexadecimal as the data file's name, its
    // metadata beside it in "<hex>.meta" without the key.
    std::error_code ec;
    FileError error = FileError::None;
    int cause = 0;
    auto entries = entriesOf(objects, &error, &cause);
    if (!entries) {
        return error == FileError::NotFound ? std::nullopt : std::optional(unreadable(objects, cause));
    }
    std::vector<fs::path> oldData;
    for (const fs::path& entry : *entries) {
        std::string name = entry.filename().string();
        if (name.size() > 9 && name.compare(name.size() - 9, 9, ".meta.tmp") == 0) {
            fs::remove(entry, ec);
        } else if (isLowerHex(name) && name.size() % 2 == 0) {
            oldData.push_back(entry);
        }
    }
    for (const fs::path& path : oldData) {
        std::string key = unhex(path.filename().string());
        fs::path oldMeta = path;
        oldMeta += ".meta";
        auto found = readJsonOnOpening(oldMeta, &error, &cause);
        if (!found && error != FileError::NotFound) {
            return unreadable(oldMeta, cause);
        }
        if (found && found->is_null()) {
            continue; // damaged: left as it is, and told of as the orphans are looked for
        }
        json meta = found.value_or(json::object()); // the older layout kept no metadata for some
        if (meta.contains("key")) {
            continue; // a file of the new layout after all
        }
        uintmax_t size = fs::file_size(path, ec);
        if (ec) {
            return unreadable(path, ec.value());
        }
        if (!meta.contains("size")) {
            meta["size"] = static_cast<int64_t>(size);
        }
        std::string dataName = nameOf(key) + "." + newSerial();
        if (::rename(path.c_str(), (objects / dataName).c_str()) != 0) {
            fnd::log("objectstore: cannot take over an object of the older layout: " + std::string(strerror(errno)));
            continue;
        }
        meta["key"] = key;
        meta["data"] = dataName;
        if (writeJson(objects / (nameOf(key) + ".meta"), meta) != FileError::None) {
            ::rename((objects / dataName).c_str(), path.c_str());
            continue;
        }
        if (oldMeta != objects / (nameOf(key) + ".meta")) {
            fs::remove(oldMeta, ec);
        }
    }
    return std::nullopt;
}

std::optional<std::string> ObjectFiles::removeOrphans(const std::string& bucket) {
    const fs::path objects = objectsDir(bucket);
    std::set<std::string>& keys = m_keys[bucket];
    std::error_code ec;
    FileError error = FileError::None;
    int cause = 0;
    auto entries = entriesOf(objects, &error, &cause);
    if (!entries) {
        return error == FileError::NotFound ? std::nullopt : std::optional(unreadable(objects, cause));
    }
    std::set<std::string> referenced;
    std::vector<std::string> damaged; // the names, but ".meta", of metadata that holds none
    std::vector<fs::path> others;
    for (const fs::path& path : *entries) {
        if (path.extension() == ".meta") {
            auto meta = readJsonOnOpening(path, &error, &cause);
            if (!meta && error != FileError::NotFound) {
                return unreadable(path, cause);
            }
            // Not there as it is read (a link that leads nowhere) or holding nothing of ours:
            // not what a crash leaves, and its key cannot be known.
            if (!meta || meta->is_null()) {
                damaged.push_back(path.stem().string());
                tellDamaged(path, "kept with the files it may name; its object, and the listings of the bucket " +
                                      bucket + ", fail until it is mended (or moved away with them) and the store " +
                                      "started again");
                continue;
            }
            if ((*meta)["key"].is_string() && (*meta)["data"].is_string()) {
                referenced.insert((*meta)["data"].get<std::string>());
                keys.insert((*meta)["key"].get<std::string>());
                continue;
            }
        }
        others.push_back(path);
    }
    for (const fs::path& path : others) {
        const std::string name = path.filename().string();
        if (!referenced.count(name) && !mayBeNamedBy(name, damaged)) {
            fs::remove_all(path, ec);
        }
    }
    if (!damaged.empty()) {
        m_unlistable.insert(bucket);
    }
    return std::nullopt;
}

std::optional<std::string> ObjectFiles::removeOrphanParts(const fs::path& upload) {
    std::error_code ec;
    FileError error = FileError::None;
    int cause = 0;
    auto entries = entriesOf(upload, &error, &cause);
    if (!entries) {
        return error == FileError::NotFound ? std::nullopt : std::optional(unreadable(upload, cause));
    }
    std::set<std::string> referenced { "upload.json" };
    std::vector<std::string> damaged; // the names, but ".json", of parts' records that hold none
    std::vector<fs::path> others;
    for (const fs::path& entry : *entries) {
        std::string name = entry.filename().string();
        if (name.rfind("part-", 0) == 0 && entry.extension() == ".json") {
            referenced.insert(name);
            auto found = readJsonOnOpening(entry, &error, &cause);
            if (!found && error != FileError::NotFound) {
                return unreadable(entry, cause);
            }
            if (!found || found->is_null()) {
                damaged.push_back(entry.stem().string());
                tellDamaged(entry, "kept with the files it may name; the upload's parts fail until it is mended");
                continue;
            }
            json part = std::move(*found);
            if (!part.contains("data")) {
                // The older layout kept a part's bytes in "part-<n>".
                part["data"] = name.substr(0, name.size() - 5);
                writeJson(entry, part);
            }
            if (auto data = partDataName(part)) {
                referenced.insert(*data);
            }
        } else {
            others.push_back(entry);
        }
    }
    for (const fs::path& path : others) {
        const std::string name = path.filename().string();
        if (!referenced.count(name) && !mayBeNamedBy(name, damaged)) {
            fs::remove_all(path, ec);
        }
    }
    return std::nullopt;
}

// ---- Buckets

FileError ObjectFiles::findBucket(const std::string& bucket) const {
    return presenceOf(bucketDir(bucket) / "bucket.json");
}

std::optional<json> ObjectFiles::bucketInfo(const std::string& bucket, FileError* error) const {
    return readJson(bucketDir(bucket) / "bucket.json", error);
}

FileError ObjectFiles::writeBucket(const std::string& bucket, const json& info) {
    FileError error = FileError::None;
    auto staged = stageJson(info, &error);
    if (!staged) {
        return error;
    }
    {
        std::lock_guard lock(m_mutex);
        // One folder at a time, each failure as it is: the library's making of a path takes a
        // folder on the way that cannot be looked at (EIO) for a missing one and answers
        // ENOENT, which is no missing key. The store's own folders are there, so no folder
        // missing on the way is one either.
        for (const fs::path& folder : { bucketDir(bucket), objectsDir(bucket) }) {
            if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
                return errno == ENOENT ? FileError::Failed : fileErrorOf(errno);
            }
            narrowOwnFolder(folder, m_root);
        }
        if ((error = placeJsonLocked(*staged, bucketDir(bucket) / "bucket.json")) != FileError::None) {
            return error;
        }
        m_keys[bucket];
    }
    syncDirectory(bucketDir(bucket));
    return FileError::None;
}

FileError ObjectFiles::deleteBucket(const std::string& bucket) {
    std::lock_guard lock(m_mutex);
    std::error_code ec;
    if (FileError state = findBucket(bucket); state != FileError::None) {
        return state;
    }
    // A bucket whose objects cannot be listed is not taken for an empty one.
    FileError error = FileError::None;
    auto entries = entriesOf(objectsDir(bucket), &error);
    if (!entries && error != FileError::NotFound) {
        return error;
    }
    for (const fs::path& entry : entries.value_or(std::vector<fs::path>())) {
        if (entry.extension() == ".meta") {
            return FileError::Busy;
        }
    }
    for (const auto& [appendBucket, key] : m_appending) {
        if (appendBucket == bucket) {
            return FileError::Busy;
        }
    }
    // The bucket's description goes first: what is left of a failed removal is no bucket.
    if (::unlink((bucketDir(bucket) / "bucket.json").c_str()) != 0) {
        return fileErrorOf(errno);
    }
    fs::remove_all(bucketDir(bucket), ec);
    m_keys.erase(bucket);
    return FileError::None;
}

std::vector<std::string> ObjectFiles::bucketNames(FileError* error) const {
    std::vector<std::string> names;
    auto entries = entriesOf(m_root / "buckets", error);
    for (const fs::path& entry : entries.value_or(std::vector<fs::path>())) {
        if (FileError state = presenceOf(entry / "bucket.json"); state == FileError::None) {
            names.push_back(entry.filename().string());
        } else if (state != FileError::NotFound) {
            *error = state;
            return {};
        }
    }
    return names;
}

// ---- Objects

std::unique_ptr<Incoming> ObjectFiles::incoming(FileError* error) {
    return temporaryFile("body-", error);
}

FileError ObjectFiles::commitObject(const std::string& bucket, const std::string& key, Incoming& body, json meta,
                                    Replace replace, json* written, const Condition& condition) {
    return replaceObject(bucket, key, body, std::move(meta), {}, replace, written, condition);
}

ObjectFiles::Before ObjectFiles::beforeLocked(const std::string& bucket, const std::string& key,
                                              const std::optional<json>& current) const {
    if (current && current->value("key", "") == key) {
        std::string date = textOf(*current, "modified");
        return { "version " + current->dump(), date, !date.empty() };
    }
    Before before { "none " + std::to_string(m_removalCount), m_openedDate, true };
    if (auto removed = m_removals.find({ bucket, key }); removed != m_removals.end()) {
        before.date = removed->second;
        before.known = !before.date.empty();
    }
    return before;
}

std::string ObjectFiles::currentDate() const {
    json now;
    if (m_stamp) {
        m_stamp(now);
    }
    return textOf(now, "modified");
}

void ObjectFiles::stampVersion(json& meta, const Before& before) const {
    if (m_stamp) {
        m_stamp(meta);
    }
    std::string date = textOf(meta, "modified");
    meta["strongDate"] = before.known && !date.empty() && date != before.date;
}

FileError ObjectFiles::replaceObject(const std::string& bucket, const std::string& key, Incoming& body, json meta,
                                     const std::string& upload, Replace replace, json* written,
                                     const Condition& condition) {
    fs::path objects = objectsDir(bucket);
    fs::path metaFile = metaPath(bucket, key);
    std::string dataName = nameOf(key) + "." + newSerial();
    meta["key"] = key;
    meta["data"] = dataName;
    FileError error = FileError::None;
    std::optional<json> old;
    bool uploadGone = false;
    // Stamped after the key's state is read, and placed only while that state holds (see the
    // notes); the last try stages under the lock, so that a key written without pause still
    // takes each write.
    for (int attempt = 1;; ++attempt) {
        const bool last = attempt >= kStampTries;
        std::unique_lock lock(m_mutex);
        FileError readError = FileError::None;
        auto current = readJson(metaFile, &readError);
        // Whatever cannot be read is no absence: a write that depends on what is there waits.
        if (!current && readError != FileError::NotFound) {
            if (!upload.empty()) {
                m_completing.erase(upload);
            }
            return readError;
        }
        const Before before = beforeLocked(bucket, key, current);
        if (!last) {
            lock.unlock();
        }
        stampVersion(meta, before);
        auto staged = stageJson(meta, &error);
        if (!last) {
            lock.lock();
        }
        old = readJson(metaFile, &readError);
        if (!old && readError != FileError::NotFound) {
            if (!upload.empty()) {
                m_completing.erase(upload);
            }
            return readError;
        }
        bool collides = old && old->value("key", "") != key;
        if (staged && !collides && beforeLocked(bucket, key, old).state != before.state) {
            continue; // another write came between: stamped again after it
        }
        if (!upload.empty()) {
            m_completing.erase(upload);
        }
        if (!staged) {
            return error;
        }
        if (collides) {
            return FileError::Collision;
        }
        if (condition && !condition(old ? &*old : nullptr)) {
            return FileError::Condition;
        }
        if (m_appending.count({ bucket, key })) {
            return FileError::Busy;
        }
        if (old && replace == Replace::Never) {
            return FileError::Exists;
        }
        if (int refused = step("data")) {
            return fileErrorOf(refused);
        }
        if (::rename(body.path().c_str(), (objects / dataName).c_str()) != 0) {
            return fileErrorOf(errno);
        }
        body.committed();
        if ((error = placeJsonLocked(*staged, metaFile)) != FileError::None) {
            ::unlink((objects / dataName).c_str());
            return error;
        }
        m_keys[bucket].insert(key);
        m_removals.erase({ bucket, key });
        // The upload ends with the object's change; what is left of it goes below, or when
        // the store next opens.
        uploadGone =
            !upload.empty() && step("unlink") == 0 && ::unlink((uploadDir(upload) / "upload.json").c_str()) == 0;
        break;
    }
    // The object is the new one from here on; a former file left behind goes at the next open.
    if (uploadGone && step("unlink") == 0) {
        std::error_code ec;
        fs::remove_all(uploadDir(upload), ec);
    }
    if (old && (*old)["data"].is_string() && (*old)["data"] != dataName && step("unlink") == 0) {
        ::unlink((objects / (*old)["data"].get<std::string>()).c_str());
    }
    syncDirectory(objects);
    if (written) {
        *written = std::move(meta);
    }
    return FileError::None;
}

std::optional<OpenObject> ObjectFiles::openObject(const std::string& bucket, const std::string& key,
                                                  FileError* error) const {
    std::lock_guard lock(m_mutex);
    auto meta = readJson(metaPath(bucket, key), error);
    if (!meta) {
        return std::nullopt;
    }
    if (meta->value("key", "") != key || !(*meta)["data"].is_string()) {
        *error = FileError::NotFound;
        return std::nullopt;
    }
    // Opened under the lock: a replacement that follows cannot take these bytes away.
    int fd = openToRead(objectsDir(bucket) / (*meta)["data"].get<std::string>());
    if (fd < 0) {
        *error = readErrorOf(errno);
        return std::nullopt;
    }
    *error = FileError::None;
    return OpenObject { std::move(*meta), std::make_shared<FileHandle>(fd) };
}

FileError ObjectFiles::deleteObject(const std::string& bucket, const std::string& key, const Condition& condition) {
    std::optional<json> meta;
    {
        std::lock_guard lock(m_mutex);
        fs::path metaFile = metaPath(bucket, key);
        FileError readError = FileError::None;
        meta = readJson(metaFile, &readError);
        if (!meta && readError != FileError::NotFound) {
            return readError; // not known to be gone: nothing is acknowledged
        }
        bool present = meta && meta->value("key", "") == key;
        if (condition && !condition(present ? &*meta : nullptr)) {
            return FileError::Condition;
        }
        if (!present) {
            return FileError::None; // nothing to delete is no failure
        }
        if (m_appending.count({ bucket, key })) {
            return FileError::Busy;
        }
        if (int refused = step("unlink")) {
            return fileErrorOf(refused);
        }
        int failure = ::unlink(metaFile.c_str()) == 0 ? 0 : errno;
        if (failure != 0 && failure != ENOENT) {
            return fileErrorOf(failure);
        }
        if (auto keys = m_keys.find(bucket); keys != m_keys.end()) {
            keys->second.erase(key);
        }
        // The next version of the key must not take this one's date for its own; one stamped
        // once the date has moved on cannot.
        if (double now = fnd::monotonicNow(); now - m_lastPrune >= 1) {
            std::string today = currentDate();
            std::erase_if(m_removals, [&](const auto& removal) { return removal.second != today; });
            m_lastPrune = now;
        }
        m_removals[{ bucket, key }] = textOf(*meta, "modified");
        ++m_removalCount;
        if (failure == ENOENT) {
            return FileError::None;
        }
    }
    if ((*meta)["data"].is_string()) {
        ::unlink((objectsDir(bucket) / (*meta)["data"].get<std::string>()).c_str());
    }
    syncDirectory(objectsDir(bucket));
    return FileError::None;
}

ObjectPage ObjectFiles::listObjects(const std::string& bucket, const ListQuery& query, FileError* error) const {
    ObjectPage page;
    *error = FileError::None;
    // The least key the page has not yet looked at: the one right after the marker.
    std::string next = query.marker + '\0';
    if (next < query.prefix) {
        next = query.prefix;
    }
    // A marker that rolls up into a common prefix (the prefix itself, as the page before
    // ended on it, or a key under it) is past that prefix: the prefix is not after the
    // marker, so none of the keys under it is listed again.
    if (!query.delimiter.empty() && query.marker.rfind(query.prefix, 0) == 0) {
        if (size_t at = query.marker.find(query.delimiter, query.prefix.size()); at != std::string::npos) {
            next = pastPrefix(query.marker.substr(0, at + query.delimiter.size()));
            if (next.empty()) {
                return page; // nothing sorts after it
            }
        }
    }
    auto entries = [&] { return page.objects.size() + page.prefixes.size(); };
    {
        std::lock_guard lock(m_mutex);
        if (m_unlistable.count(bucket)) {
            *error = FileError::Failed; // no page can be known to be whole
            return page;
        }
    }
    // Keys are taken under the lock, their metadata read without it; a key whose metadata
    // is gone by then is skipped and the page takes more keys after the last one looked at.
    for (bool atEnd = false; !atEnd && entries() < query.maxKeys;) {
        std::vector<std::string> keys;
        {
            std::lock_guard lock(m_mutex);
            auto found = m_keys.find(bucket);
            if (found == m_keys.end()) {
                break;
            }
            const std::set<std::string>& all = found->second;
            auto it = all.lower_bound(next);
            for (; it != all.end() && it->compare(0, query.prefix.size(), query.prefix) == 0;
                 it = all.lower_bound(next)) {
                if (entries() + keys.size() == query.maxKeys) {
                    break;
                }
                size_t at =
                    query.delimiter.empty() ? std::string::npos : it->find(query.delimiter, query.prefix.size());
                if (at == std::string::npos) {
                    keys.push_back(*it);
                    next = *it + '\0';
                    continue;
                }
                // The run of keys under one common prefix is one entry.
                page.prefixes.push_back(it->substr(0, at + query.delimiter.size()));
                next = pastPrefix(page.prefixes.back());
                if (next.empty()) {
                    it = all.end();
                    break;
                }
            }
            atEnd = it == all.end() || it->compare(0, query.prefix.size(), query.prefix) != 0;
        }
        for (std::string& key : keys) {
            (void)step("list");
            auto meta = readJson(metaPath(bucket, key), error);
            if (meta && meta->value("key", "") == key) {
                page.objects.emplace_back(std::move(key), std::move(*meta));
            } else if (!meta && *error != FileError::NotFound) {
                return page; // not whole: the caller answers the error
            }
        }
        *error = FileError::None;
        page.truncated = !atEnd;
    }
    // The entries are in order, so the last of either kind is the page's last.
    if (page.truncated && !page.objects.empty()) {
        page.nextMarker = page.objects.back().first;
    }
    if (page.truncated && !page.prefixes.empty() && page.prefixes.back() > page.nextMarker) {
        page.nextMarker = page.prefixes.back();
    }
    return page;
}

std::optional<AppendClaim> ObjectFiles::beginAppend(const std::string& bucket, const std::string& key,
                                                    const std::function<FileError(const json& meta)>& check,
                                                    FileError* error) {
    std::lock_guard lock(m_mutex);
    if (m_appending.count({ bucket, key })) {
        *error = FileError::Busy;
        return std::nullopt;
    }
    auto meta = readJson(metaPath(bucket, key), error);
    if (!meta && *error != FileError::NotFound) {
        return std::nullopt; // an object that cannot be read is not taken for a new one
    }
    if (meta && meta->value("key", "") != key) {
        *error = FileError::Collision;
        return std::nullopt;
    }
    if ((*error = check(meta.value_or(json::object()))) != FileError::None) {
        return std::nullopt;
    }
    AppendClaim claim { bucket, key, nullptr, 0, meta.value_or(json::object()), {} };
    int fd = -1;
    if (meta && (*meta)["data"].is_string()) {
        claim.dataName = (*meta)["data"].get<std::string>();
        claim.offset = meta->value("size", int64_t { 0 });
        // Not waiting on a FIFO in its place (under the lock); that and any other file but a
        // regular one is refused by the truncation.
        fd = ::open((objectsDir(bucket) / claim.dataName).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // Bytes beyond the stated length are what an interrupted append left.
        if (fd >= 0 && ::ftruncate(fd, claim.offset) != 0) {
            ::close(fd);
            fd = -1;
        }
    } else {
        claim.dataName = nameOf(key) + "." + newSerial();
        fd = ::open((objectsDir(bucket) / claim.dataName).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        *error = fileErrorOf(errno);
        return std::nullopt;
    }
    claim.data = std::make_shared<FileHandle>(fd);
    if (int refused = step("append")) {
        if (claim.meta.empty()) {
            ::unlink((objectsDir(bucket) / claim.dataName).c_str());
        }
        *error = fileErrorOf(refused);
        return std::nullopt;
    }
    m_appending.insert({ bucket, key });
    *error = FileError::None;
    return claim;
}

FileError ObjectFiles::endAppend(AppendClaim& claim, int64_t written, std::optional<json> meta) {
    fs::path dataPath = objectsDir(claim.bucket) / claim.dataName;
    bool created = claim.meta.empty();
    // The claim keeps every other writer off the object, so the bytes and the new metadata
    // are flushed before the lock is taken.
    FileError error = FileError::None;
    std::unique_ptr<Incoming> staged;
    if (meta) {
        int refused = step("sync");
        if (refused || (m_sync && ::fsync(claim.data->fd()) != 0)) {
            error = fileErrorOf(refused ? refused : errno);
        } else {
            (*meta)["key"] = claim.key;
            (*meta)["data"] = claim.dataName;
            (*meta)["size"] = claim.offset + written;
            // The claim keeps the key as it was until the new version takes its place.
            Before before;
            {
                std::lock_guard lock(m_mutex);
                before =
                    beforeLocked(claim.bucket, claim.key, created ? std::nullopt : std::optional<json>(claim.meta));
            }
            stampVersion(*meta, before);
            staged = stageJson(*meta, &error);
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_appending.erase({ claim.bucket, claim.key });
        fs::path metaFile = metaPath(claim.bucket, claim.key);
        if (staged) {
            FileError readError = FileError::None;
            auto current = readJson(metaFile, &readError);
            bool unchanged = created ? !current
                                     : current && current->value("data", "") == claim.dataName &&
                                           current->value("size", int64_t { -1 }) == claim.offset;
            if (!current && readError != FileError::NotFound) {
                error = readError;
            } else {
                error = unchanged ? placeJsonLocked(*staged, metaFile) : FileError::Busy;
            }
            if (error == FileError::None) {
                m_keys[claim.bucket].insert(claim.key);
                m_removals.erase({ claim.bucket, claim.key });
            }
        }
        if (!staged || error != FileError::None) {
            if (created) {
                ::unlink(dataPath.c_str());
            } else {
                (void)!::ftruncate(claim.data->fd(), claim.offset);
            }
            return error;
        }
    }
    syncDirectory(objectsDir(claim.bucket));
    return FileError::None;
}

// ---- Multipart uploads

FileError ObjectFiles::createUpload(const std::string& id, const json& info) {
    FileError error = FileError::None;
    auto staged = stageJson(info, &error);
    if (!staged) {
        return error;
    }
    {
        std::lock_guard lock(m_mutex);
        if (::mkdir(uploadDir(id).c_str(), 0700) != 0) {
            return fileErrorOf(errno);
        }
        if ((error = placeJsonLocked(*staged, uploadDir(id) / "upload.json")) != FileError::None) {
            ::rmdir(uploadDir(id).c_str());
            return error;
        }
    }
    syncDirectory(uploadDir(id));
    return FileError::None;
}

std::optional<json> ObjectFiles::uploadInfo(const std::string& id, FileError* error) const {
    return readJson(uploadDir(id) / "upload.json", error);
}

std::map<int, json> ObjectFiles::parts(const std::string& id, FileError* error) const {
    std::map<int, json> found;
    auto entries = entriesOf(uploadDir(id), error);
    if (!entries) {
        if (*error == FileError::NotFound) {
            *error = FileError::None; // the upload has gone: no parts
        }
        return found;
    }
    for (const fs::path& entry : *entries) {
        std::string name = entry.filename().string();
        if (name.rfind("part-", 0) != 0 || entry.extension() != ".json") {
            continue;
        }
        std::string digits = name.substr(5, name.size() - 10);
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        FileError partError = FileError::None;
        if (auto part = readJson(entry, &partError); part && partDataName(*part)) {
            found[std::stoi(digits)] = std::move(*part);
        } else if (!part && partError != FileError::NotFound) {
            *error = partError;
            return {};
        }
    }
    return found;
}

FileError ObjectFiles::uploadFreeLocked(const std::string& id) const {
    if (m_completing.count(id)) {
        return FileError::Busy;
    }
    return presenceOf(uploadDir(id) / "upload.json");
}

FileError ObjectFiles::commitPart(const std::string& id, int number, Incoming& body, json part) {
    std::string prefix = "part-" + std::to_string(number);
    std::string dataName = prefix + "." + newSerial();
    part["data"] = dataName;
    FileError error = FileError::None;
    auto staged = stageJson(part, &error);
    if (!staged) {
        return error;
    }
    std::optional<json> old;
    {
        std::lock_guard lock(m_mutex);
        if (FileError state = uploadFreeLocked(id); state != FileError::None) {
            return state;
        }
        FileError readError = FileError::None;
        old = readJson(uploadDir(id) / (prefix + ".json"), &readError);
        if (!old && readError != FileError::NotFound) {
            return readError;
        }
        if (::rename(body.path().c_str(), (uploadDir(id) / dataName).c_str()) != 0) {
            return fileErrorOf(errno);
        }
        body.committed();
        if ((error = placeJsonLocked(*staged, uploadDir(id) / (prefix + ".json"))) != FileError::None) {
            ::unlink((uploadDir(id) / dataName).c_str());
            return error;
        }
    }
    // The part is the new one from here on; a former file left behind goes at the next open.
    if (auto oldData = old ? partDataName(*old) : std::nullopt;
        oldData && *oldData != dataName && step("unlink") == 0) {
        ::unlink((uploadDir(id) / *oldData).c_str());
    }
    syncDirectory(uploadDir(id));
    return FileError::None;
}

FileError ObjectFiles::deleteUpload(const std::string& id) {
    {
        std::lock_guard lock(m_mutex);
        if (FileError state = uploadFreeLocked(id); state != FileError::None) {
            return state;
        }
        if (int refused = step("unlink")) {
            return fileErrorOf(refused);
        }
        if (::unlink((uploadDir(id) / "upload.json").c_str()) != 0) {
            return fileErrorOf(errno);
        }
    }
    std::error_code ec;
    fs::remove_all(uploadDir(id), ec);
    return FileError::None;
}

FileError ObjectFiles::claimUpload(const std::string& id) {
    std::lock_guard lock(m_mutex);
    FileError state = uploadFreeLocked(id);
    if (state == FileError::None) {
        m_completing.insert(id);
    }
    return state;
}

std::shared_ptr<FileHandle> ObjectFiles::openPart(const std::string& id, const json& part, FileError* error) const {
    auto name = partDataName(part);
    if (!name) {
        *error = FileError::NotFound; // a record that names no part's file of ours
        return nullptr;
    }
    int fd = openToRead(uploadDir(id) / *name);
    *error = fd >= 0 ? FileError::None : readErrorOf(errno);
    return fd >= 0 ? std::make_shared<FileHandle>(fd) : nullptr;
}

FileError ObjectFiles::finishUpload(const std::string& id, const std::string& bucket, const std::string& key,
                                    Incoming& body, json meta) {
    return replaceObject(bucket, key, body, std::move(meta), id, Replace::Always, nullptr, nullptr);
}

void ObjectFiles::releaseUpload(const std::string& id) {
    std::lock_guard lock(m_mutex);
    m_completing.erase(id);
}

} // namespace objstore
