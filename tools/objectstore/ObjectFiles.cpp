#include "tools/objectstore/ObjectFilesInternal.h"

#include "platform/crypto/Crypto.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

// Design notes
// ------------
// (This file holds the files, buckets, objects, appends and uploads as the store runs; the
// records are read and checked in ObjectFilesRecords.cpp, and the directory is opened in
// ObjectFilesOpening.cpp.)
// 1. Layout: <root>/buckets/<bucket>/bucket.json; the bucket's objects in
//    <bucket>/objects/ as "<name>.meta" (its record, JSON: the key, the data file's name,
//    the ETag, size, times, content type and kept headers) beside "<name>.<serial>" (the
//    bytes), the name being the SHA-1 of the key in hexadecimal, so keys of any length and
//    any bytes make short, safe file names; multipart uploads in <root>/uploads/<id>/
//    (upload.json, part-<n>.json and part-<n>.<serial>); bodies and records being written
//    arrive in <root>/tmp/; what the opening cannot account for goes to <root>/unaccounted/.
// 2. A data file is never rewritten: a new version of an object gets a new file, then its
//    record is replaced by a rename (the moment the object changes), then the old file
//    goes. A crash before the rename leaves the old object; after it, the new one. An
//    append writes past the length the record states and only then records the new
//    length, so a reader or a crash sees the old length or the new one; a mark beside the
//    data while it may be longer than its record states, stating the old length, tells that
//    from damage (a record that states another length below the data's is damaged).
// 3. Each kind of record is read in one place (readObjectRecord, readPartRecord,
//    readUploadRecord, readBucketRecord) into its type, checked whole there: the fields
//    and their types, the record's own file name, and the data it names, there at its
//    length. Nothing else reads a record file. One that does not check is damaged, which
//    no crash leaves (each is written whole and renamed into place): never taken for an
//    absent one, never served with other bytes. What reads it fails, the opening keeps it
//    with every file it may name, and its bucket's listings are refused.
// 4. The opening removes only what it can show to be left over: the temporary folder's
//    files (nothing names them yet), and the former data files of a key or part whose
//    record is whole and names another (what a crash between a replacement's rename and
//    its removal of the old file left). Whatever else it cannot account for, it moves into
//    the set-aside folder, says so, and never deletes. An object of the older layout is
//    taken over so that it is whole at every instant: its data linked under the new name,
//    the new record written, and only then the old names removed; an opening cut at any
//    of those steps finds the object whole in one layout or the other and goes on.
// 5. One mutex guards the renames and removals of record files, the reads that must not
//    race them (an object's record and the opening of its data) and the claims of appends
//    and completions in progress. It is held only for those short steps: bodies are
//    received, parts assembled, files and directories flushed, listings read and many files
//    removed without it, so a slow disk or a large bucket holds up no other request.
// 6. Writes are flushed to the disk (file, then directory) before the record that names
//    them, unless syncing was switched off. A new record is written and flushed beside its
//    place first, then renamed into it under the lock; what it replaced goes after.
// 7. Each bucket's keys are kept in order in memory (read from the records when the store
//    opens, then changed under the lock with each record made or removed), so a listing
//    page takes the lock only to find its keys and reads only their records, a page costing
//    what it holds however large the bucket. The files are read without the lock: each is
//    replaced whole by a rename, so each one read is an object as it was or as it became; a
//    key whose record went meanwhile leaves its place to the next, and a record whose data
//    is gone by the time it is looked at is read again under the lock before it counts as
//    damaged.
// 8. An upload exists while its upload.json does. Completing or aborting one removes that
//    file first.
// 9. A version's date (its Last-Modified, to the second) is strong only when no other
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

// The most of a file that is read as a record: far more than any record the store writes
// (its longest fields come from a request head, capped at 16 KiB), so that a larger file (a
// sparse one of any length, say) is never held in memory to learn that it is none.
constexpr size_t kMaxRecordBytes = 16 << 20;

// Stampings of a version before the last, which is staged under the lock.
constexpr int kStampTries = 8;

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

// The mark beside an appendable object's data file while an append may write past the
// length its record states (see beginAppend).
std::string appendMarkOf(const std::string& dataName) {
    return dataName + ".appending";
}

// What a failure to read a file is: its absence only where the file (or a folder on its
// path) is not there.
FileError readErrorOf(int error) {
    return error == ENOTDIR ? FileError::NotFound : fileErrorOf(error);
}

// Whether a file is there: None, NotFound, Damaged for a link that leads round or nowhere in
// its place (something is there, but no file), or why that cannot be told.
FileError presenceOf(const fs::path& path) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (!ec) {
        return FileError::None;
    }
    if (ec.value() == ELOOP) {
        return FileError::Damaged;
    }
    if (status.type() != fs::file_type::not_found) {
        return fileErrorOf(ec.value());
    }
    std::error_code linkError;
    return fs::is_symlink(fs::symlink_status(path, linkError)) ? FileError::Damaged : FileError::NotFound;
}

} // namespace

void narrowOwnFolder(const fs::path& folder, const fs::path& root) {
    // NOTE: "root/.." is taken lexically (the folder the path names root in), never as the
    // parent of where a link at root leads.
    (void)fnd::FileManager::narrowPermissions(folder.string(), 0700, (root / "..").string());
}

int makeOwnFolder(const fs::path& folder, const fs::path& root) {
    if (auto error = fnd::FileManager::createDirectory(folder.string())) {
        return error->code;
    }
    narrowOwnFolder(folder, root);
    return 0;
}

std::string nameOf(const std::string& key) {
    auto digest = pcrypto::sha1(pcrypto::bytesOf(key));
    return fnd::hexString(digest.data(), digest.size());
}

bool isLowerHex(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool isDataNameOf(const std::string& name, const std::string& owner) {
    if (name.size() <= owner.size() + 1 || name.compare(0, owner.size(), owner) != 0 || name[owner.size()] != '.') {
        return false;
    }
    const std::string serial = name.substr(owner.size() + 1);
    const size_t dash = serial.find('-');
    return dash == 16 && isLowerHex(serial.substr(0, 16)) && serial.size() > 17 &&
           serial.find_first_not_of("0123456789", 17) == std::string::npos;
}

std::optional<int> partNumberOf(const std::string& name) {
    if (name.size() < 11 || name.rfind("part-", 0) != 0 || name.compare(name.size() - 5, 5, ".json") != 0) {
        return std::nullopt;
    }
    std::string digits = name.substr(5, name.size() - 10);
    if (digits.empty() || digits.size() > 5 || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::stoi(digits);
}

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

bool fitsXml(std::string_view key) {
    if (std::any_of(key.begin(), key.end(), [](char c) {
            auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7f;
        })) {
        return false;
    }
    // In UTF-8 no other character holds the bytes of U+FFFE or of U+FFFF.
    return key.find("\xEF\xBF\xBE") == std::string_view::npos && key.find("\xEF\xBF\xBF") == std::string_view::npos;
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
        if (text.size() > kMaxRecordBytes) {
            *error = FileError::Failed;
            if (cause) {
                *cause = EFBIG;
            }
            return std::nullopt;
        }
    }
    *error = FileError::None;
    return text;
}

// ---- Buckets

FileError ObjectFiles::findBucket(const std::string& bucket) const {
    // Settings that cannot be read are the bucket's still: they fail when they are read.
    FileError state = presenceOf(bucketDir(bucket) / "bucket.json");
    if (state == FileError::NotFound && (state = holdsRecords(bucket)) == FileError::None) {
        tellSettingsLost(bucket);
    }
    return state == FileError::Damaged ? FileError::None : state;
}

FileError ObjectFiles::holdsRecords(const std::string& bucket) const {
    // The first record ends the search: a large bucket is not listed whole for each request.
    std::error_code ec;
    if (int refused = step("folder")) {
        ec.assign(refused, std::generic_category());
    }
    for (fs::directory_iterator it(objectsDir(bucket), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().extension() == ".meta") {
            return FileError::None;
        }
    }
    return ec ? readErrorOf(ec.value()) : FileError::NotFound;
}

void ObjectFiles::tellSettingsLost(const std::string& bucket) const {
    tellDamaged(bucketDir(bucket) / "bucket.json", "it is not there, though the bucket holds objects",
                "the bucket's objects are served as their records say; its settings (access, location, date) fail "
                "to be read until a bucket PUT writes them anew");
}

std::optional<BucketRecord> ObjectFiles::bucketInfo(const std::string& bucket, FileError* error, bool* lost) const {
    std::string why;
    auto info = readBucketRecord(bucketDir(bucket), error, &why);
    if (*error == FileError::Damaged) {
        tellDamaged(bucketDir(bucket) / "bucket.json", why);
    } else if (*error == FileError::NotFound && (*error = holdsRecords(bucket)) == FileError::None) {
        // What they were is not known: they are never taken for the defaults of a new bucket.
        tellSettingsLost(bucket);
        *error = FileError::Damaged;
        if (lost) {
            *lost = true;
        }
    }
    return info;
}

FileError ObjectFiles::writeBucket(const std::string& bucket, const BucketRecord& info) {
    FileError error = FileError::None;
    auto staged = stageJson(jsonOf(info), &error);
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
        if (FileError state = findBucket(entry.filename().string()); state == FileError::None) {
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

FileError ObjectFiles::commitObject(const std::string& bucket, const std::string& key, Incoming& body,
                                    ObjectRecord record, Replace replace, ObjectRecord* written,
                                    const Condition& condition) {
    return replaceObject(bucket, key, body, std::move(record), {}, replace, written, condition);
}

ObjectFiles::Before ObjectFiles::beforeLocked(const std::string& bucket, const std::string& key,
                                              const std::optional<ObjectRecord>& current) const {
    if (current) {
        return { "version " + jsonOf(*current).dump(), current->modified, !current->modified.empty() };
    }
    Before before { "none " + std::to_string(m_removalCount), m_openedDate, true };
    if (auto removed = m_removals.find({ bucket, key }); removed != m_removals.end()) {
        before.date = removed->second;
        before.known = !before.date.empty();
    }
    return before;
}

std::string ObjectFiles::currentDate() const {
    ObjectRecord now;
    if (m_stamp) {
        m_stamp(now);
    }
    return now.modified;
}

void ObjectFiles::stampVersion(ObjectRecord& record, const Before& before) const {
    if (m_stamp) {
        m_stamp(record);
    }
    record.strongDate = before.known && !record.modified.empty() && record.modified != before.date;
}

FileError ObjectFiles::replaceObject(const std::string& bucket, const std::string& key, Incoming& body,
                                     ObjectRecord record, const std::string& upload, Replace replace,
                                     ObjectRecord* written, const Condition& condition) {
    fs::path objects = objectsDir(bucket);
    fs::path metaFile = metaPath(bucket, key);
    record.key = key;
    record.data = nameOf(key) + "." + newSerial();
    // The record states the length the data has, whatever the caller counted.
    struct stat data {};
    if (::stat(body.path().c_str(), &data) != 0) {
        if (!upload.empty()) {
            releaseUpload(upload);
        }
        return fileErrorOf(errno);
    }
    record.size = data.st_size;
    FileError error = FileError::None;
    std::optional<ObjectRecord> old;
    bool uploadGone = false;
    // Stamped after the key's state is read, and placed only while that state holds (see the
    // notes); the last try stages under the lock, so that a key written without pause still
    // takes each write.
    for (int attempt = 1;; ++attempt) {
        const bool last = attempt >= kStampTries;
        std::unique_lock lock(m_mutex);
        FileError readError = FileError::None;
        auto current = keyRecordLocked(bucket, key, &readError);
        // Whatever cannot be read is no absence: a write that depends on what is there waits.
        if (!current && readError != FileError::NotFound && readError != FileError::Collision) {
            if (!upload.empty()) {
                m_completing.erase(upload);
            }
            return readError;
        }
        const Before before = beforeLocked(bucket, key, current);
        if (!last) {
            lock.unlock();
        }
        stampVersion(record, before);
        auto staged = stageJson(jsonOf(record), &error);
        if (!last) {
            lock.lock();
        }
        old = keyRecordLocked(bucket, key, &readError);
        if (!old && readError != FileError::NotFound && readError != FileError::Collision) {
            if (!upload.empty()) {
                m_completing.erase(upload);
            }
            return readError;
        }
        bool collides = readError == FileError::Collision;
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
        if (::rename(body.path().c_str(), (objects / record.data).c_str()) != 0) {
            return fileErrorOf(errno);
        }
        body.committed();
        if ((error = placeJsonLocked(*staged, metaFile)) != FileError::None) {
            ::unlink((objects / record.data).c_str());
            return error;
        }
        m_keys[bucket].insert(key);
        m_removals.erase({ bucket, key });
        // The upload ends with the object's change; what is left of it goes below, or is
        // set aside when the store next opens.
        uploadGone =
            !upload.empty() && step("unlink") == 0 && ::unlink((uploadDir(upload) / "upload.json").c_str()) == 0;
        break;
    }
    // The object is the new one from here on; a former file left behind goes at the next open.
    if (uploadGone && step("unlink") == 0) {
        std::error_code ec;
        fs::remove_all(uploadDir(upload), ec);
    }
    if (old && old->data != record.data && step("unlink") == 0) {
        ::unlink((objects / old->data).c_str());
    }
    syncDirectory(objects);
    if (written) {
        *written = std::move(record);
    }
    return FileError::None;
}

std::optional<OpenObject> ObjectFiles::openObject(const std::string& bucket, const std::string& key,
                                                  FileError* error) const {
    std::lock_guard lock(m_mutex);
    auto record = keyRecordLocked(bucket, key, error);
    if (!record) {
        if (*error == FileError::Collision) {
            *error = FileError::NotFound; // another key's object: this one has none
        }
        return std::nullopt;
    }
    // Opened under the lock: a replacement that follows cannot take these bytes away.
    int fd = openToRead(objectsDir(bucket) / record->data);
    if (fd < 0) {
        // The record names it, and it was there a moment ago: missing now, it is damage.
        *error = errno == ENOENT || errno == ENOTDIR ? FileError::Damaged : fileErrorOf(errno);
        return std::nullopt;
    }
    *error = FileError::None;
    return OpenObject { std::move(*record), std::make_shared<FileHandle>(fd) };
}

FileError ObjectFiles::deleteObject(const std::string& bucket, const std::string& key, const Condition& condition) {
    std::optional<ObjectRecord> record;
    {
        std::lock_guard lock(m_mutex);
        fs::path metaFile = metaPath(bucket, key);
        FileError readError = FileError::None;
        record = keyRecordLocked(bucket, key, &readError);
        if (!record && readError != FileError::NotFound && readError != FileError::Collision) {
            return readError; // not known to be gone: nothing is acknowledged
        }
        if (condition && !condition(record ? &*record : nullptr)) {
            return FileError::Condition;
        }
        if (!record) {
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
        m_removals[{ bucket, key }] = record->modified;
        ++m_removalCount;
        if (failure == ENOENT) {
            return FileError::None;
        }
    }
    ::unlink((objectsDir(bucket) / record->data).c_str());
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
            *error = FileError::Damaged; // no page can be known to be whole
            return page;
        }
    }
    // Keys are taken under the lock, their records read without it; a key whose record is
    // gone by then is skipped and the page takes more keys after the last one looked at.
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
            auto record = readObjectRecord(metaPath(bucket, key), error);
            if (!record && *error == FileError::Damaged) {
                // The data a record named may have gone with a replacement since: read under
                // the lock, a record and its data agree unless it is damaged.
                std::lock_guard lock(m_mutex);
                record = keyRecordLocked(bucket, key, error);
            }
            if (record && record->key == key) {
                page.objects.push_back(std::move(*record));
            } else if (!record && *error != FileError::NotFound && *error != FileError::Collision) {
                return page; // not whole: the caller answers the error
            }
        }
        *error = FileError::None;
        page.truncated = !atEnd;
    }
    // The entries are in order, so the last of either kind is the page's last.
    if (page.truncated && !page.objects.empty()) {
        page.nextMarker = page.objects.back().key;
    }
    if (page.truncated && !page.prefixes.empty() && page.prefixes.back() > page.nextMarker) {
        page.nextMarker = page.prefixes.back();
    }
    return page;
}

std::optional<AppendClaim> ObjectFiles::beginAppend(const std::string& bucket, const std::string& key,
                                                    const std::function<FileError(const ObjectRecord* current)>& check,
                                                    FileError* error) {
    auto claim = claimAppend(bucket, key, check, error);
    // Marked without the lock (a flush): the claim keeps every other writer off the object,
    // and no byte goes past its length before the claim is handed out.
    if (claim && (*error = markAppend(*claim)) != FileError::None) {
        std::lock_guard lock(m_mutex);
        m_appending.erase({ bucket, key });
        return std::nullopt;
    }
    return claim;
}

std::optional<AppendClaim> ObjectFiles::claimAppend(const std::string& bucket, const std::string& key,
                                                    const std::function<FileError(const ObjectRecord* current)>& check,
                                                    FileError* error) {
    std::lock_guard lock(m_mutex);
    if (m_appending.count({ bucket, key })) {
        *error = FileError::Busy;
        return std::nullopt;
    }
    auto record = keyRecordLocked(bucket, key, error);
    if (!record && *error != FileError::NotFound) {
        return std::nullopt; // an object that cannot be read is not taken for a new one
    }
    if ((*error = check(record ? &*record : nullptr)) != FileError::None) {
        return std::nullopt;
    }
    AppendClaim claim { bucket, key, nullptr, 0, record, {} };
    int fd = -1;
    if (record) {
        claim.dataName = record->data;
        claim.offset = record->size;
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
        if (!claim.record) {
            ::unlink((objectsDir(bucket) / claim.dataName).c_str());
        }
        *error = fileErrorOf(refused);
        return std::nullopt;
    }
    m_appending.insert({ bucket, key });
    *error = FileError::None;
    return claim;
}

FileError ObjectFiles::markAppend(const AppendClaim& claim) {
    if (!claim.record) {
        return FileError::None; // a new object's data, which no record names yet
    }
    // On the disk before a byte goes past the stated length: data longer than its record
    // states is an append's only where this mark is, and states the record's length, else
    // damage.
    const fs::path mark = objectsDir(claim.bucket) / appendMarkOf(claim.dataName);
    const std::string length = std::to_string(claim.offset);
    FileHandle made(::open(mark.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (made.fd() < 0) {
        return fileErrorOf(errno);
    }
    if (ssize_t written = ::write(made.fd(), length.data(), length.size());
        written != static_cast<ssize_t>(length.size())) {
        return fileErrorOf(written < 0 ? errno : ENOSPC);
    }
    if (m_sync && ::fsync(made.fd()) != 0) {
        return fileErrorOf(errno);
    }
    syncDirectory(objectsDir(claim.bucket));
    return FileError::None;
}

FileError ObjectFiles::markedLength(const fs::path& dataPath, int64_t* length, int* cause) const {
    FileError error = FileError::None;
    int failure = 0;
    auto text = readText(dataPath.parent_path() / appendMarkOf(dataPath.filename().string()), &error, &failure);
    if (!text && (failure == EINVAL || failure == ELOOP)) {
        return FileError::Damaged; // something is there, but no file of a mark
    }
    if (!text) {
        if (error != FileError::NotFound && cause) {
            *cause = failure;
        }
        return error;
    }
    // Decimal digits alone, as markAppend writes them. A mark left by a store before marks
    // stated a length is empty: it states none (-1), and such a store took the record's length
    // as it stands, which is all that mark can tell.
    if (text->empty()) {
        *length = -1;
        return FileError::None;
    }
    if (text->size() > 18 || text->find_first_not_of("0123456789") != std::string::npos) {
        return FileError::Damaged;
    }
    *length = std::stoll(*text);
    return FileError::None;
}

FileError ObjectFiles::endAppend(AppendClaim& claim, int64_t written, std::optional<ObjectRecord> record) {
    fs::path dataPath = objectsDir(claim.bucket) / claim.dataName;
    const bool created = !claim.record;
    // The claim keeps every other writer off the object, so the bytes and the new record
    // are flushed before the lock is taken.
    FileError error = FileError::None;
    std::unique_ptr<Incoming> staged;
    if (record) {
        int refused = step("sync");
        if (refused || (m_sync && ::fsync(claim.data->fd()) != 0)) {
            error = fileErrorOf(refused ? refused : errno);
        } else {
            record->key = claim.key;
            record->data = claim.dataName;
            record->size = claim.offset + written;
            // The claim keeps the key as it was until the new version takes its place.
            Before before;
            {
                std::lock_guard lock(m_mutex);
                before = beforeLocked(claim.bucket, claim.key, claim.record);
            }
            stampVersion(*record, before);
            staged = stageJson(jsonOf(*record), &error);
        }
    }
    {
        std::lock_guard lock(m_mutex);
        m_appending.erase({ claim.bucket, claim.key });
        fs::path metaFile = metaPath(claim.bucket, claim.key);
        if (staged) {
            FileError readError = FileError::None;
            auto current = keyRecordLocked(claim.bucket, claim.key, &readError);
            bool unchanged = created ? !current && readError == FileError::NotFound
                                     : current && current->data == claim.dataName && current->size == claim.offset;
            if (!current && readError != FileError::NotFound && readError != FileError::Collision) {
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
        }
        // The data is as long as its record states again; removed before another append can
        // mark it.
        if (!created) {
            ::unlink((objectsDir(claim.bucket) / appendMarkOf(claim.dataName)).c_str());
        }
        if (!staged || error != FileError::None) {
            return error;
        }
    }
    syncDirectory(objectsDir(claim.bucket));
    return FileError::None;
}

// ---- Multipart uploads

FileError ObjectFiles::createUpload(const std::string& id, const UploadRecord& info) {
    FileError error = FileError::None;
    auto staged = stageJson(jsonOf(info), &error);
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

std::optional<UploadRecord> ObjectFiles::uploadInfo(const std::string& id, FileError* error) const {
    std::string why;
    auto upload = readUploadRecord(id, error, &why);
    if (*error == FileError::Damaged) {
        tellDamaged(uploadDir(id) / "upload.json", why);
    }
    return upload;
}

std::map<int, PartRecord> ObjectFiles::parts(const std::string& id, FileError* error) const {
    std::map<int, PartRecord> found;
    auto entries = entriesOf(uploadDir(id), error);
    if (!entries) {
        if (*error == FileError::NotFound) {
            *error = FileError::None; // the upload has gone: no parts
        }
        return found;
    }
    for (const fs::path& entry : *entries) {
        auto number = partNumberOf(entry.filename().string());
        if (!number) {
            continue;
        }
        FileError partError = FileError::None;
        std::string why;
        if (auto part = readPartRecord(entry, *number, &partError, &why)) {
            found[*number] = std::move(*part);
        } else if (partError != FileError::NotFound) {
            if (partError == FileError::Damaged) {
                tellDamaged(entry, why);
            }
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

FileError ObjectFiles::commitPart(const std::string& id, int number, Incoming& body, PartRecord part) {
    const std::string prefix = "part-" + std::to_string(number);
    struct stat data {};
    if (::stat(body.path().c_str(), &data) != 0) {
        return fileErrorOf(errno);
    }
    part.number = number;
    part.data = prefix + "." + newSerial();
    part.size = data.st_size;
    FileError error = FileError::None;
    auto staged = stageJson(jsonOf(part), &error);
    if (!staged) {
        return error;
    }
    std::optional<PartRecord> old;
    {
        std::lock_guard lock(m_mutex);
        if (FileError state = uploadFreeLocked(id); state != FileError::None) {
            return state;
        }
        FileError readError = FileError::None;
        old = readPartRecord(uploadDir(id) / (prefix + ".json"), number, &readError);
        if (!old && readError != FileError::NotFound) {
            return readError;
        }
        if (::rename(body.path().c_str(), (uploadDir(id) / part.data).c_str()) != 0) {
            return fileErrorOf(errno);
        }
        body.committed();
        if ((error = placeJsonLocked(*staged, uploadDir(id) / (prefix + ".json"))) != FileError::None) {
            ::unlink((uploadDir(id) / part.data).c_str());
            return error;
        }
    }
    // The part is the new one from here on; a former file left behind goes at the next open.
    if (old && old->data != part.data && step("unlink") == 0) {
        ::unlink((uploadDir(id) / old->data).c_str());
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

std::shared_ptr<FileHandle> ObjectFiles::openPart(const std::string& id, const PartRecord& part,
                                                  FileError* error) const {
    int fd = openToRead(uploadDir(id) / part.data);
    // Its record named it a moment ago: missing now, it is damage.
    *error = fd >= 0 ? FileError::None : errno == ENOENT ? FileError::Damaged : readErrorOf(errno);
    return fd >= 0 ? std::make_shared<FileHandle>(fd) : nullptr;
}

FileError ObjectFiles::finishUpload(const std::string& id, const std::string& bucket, const std::string& key,
                                    Incoming& body, ObjectRecord record) {
    return replaceObject(bucket, key, body, std::move(record), id, Replace::Always, nullptr, nullptr);
}

void ObjectFiles::releaseUpload(const std::string& id) {
    std::lock_guard lock(m_mutex);
    m_completing.erase(id);
}

} // namespace objstore
