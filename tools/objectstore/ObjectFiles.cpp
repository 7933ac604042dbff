#include "tools/objectstore/ObjectFiles.h"

#include "platform/crypto/Crypto.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

// Design notes
// ------------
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
//    data while it may be longer than its record states tells that from damage.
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

std::string nameOf(const std::string& key) {
    auto digest = pcrypto::sha1(pcrypto::bytesOf(key));
    return fnd::hexString(digest.data(), digest.size());
}

bool isLowerHex(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Whether the name could be an object's record's (less ".meta"): the SHA-1 of some key.
bool isRecordName(const std::string& stem) {
    return stem.size() == 40 && isLowerHex(stem);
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

// Whether the name is "<owner>.<serial>", a data file the store named for the owner (an
// object's name, or "part-<n>"): the serial as newSerial() makes it.
bool isDataNameOf(const std::string& name, const std::string& owner) {
    if (name.size() <= owner.size() + 1 || name.compare(0, owner.size(), owner) != 0 || name[owner.size()] != '.') {
        return false;
    }
    const std::string serial = name.substr(owner.size() + 1);
    const size_t dash = serial.find('-');
    return dash == 16 && isLowerHex(serial.substr(0, 16)) && serial.size() > 17 &&
           serial.find_first_not_of("0123456789", 17) == std::string::npos;
}

// The mark beside an appendable object's data file while an append may write past the
// length its record states (see beginAppend).
std::string appendMarkOf(const std::string& dataName) {
    return dataName + ".appending";
}

// The number of a part's record file, "part-<n>.json" as the store names it; nothing for
// another name.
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

// Whether the two paths name one file (a link of the other).
bool sameFile(const fs::path& a, const fs::path& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// What the opening could not read, and why.
std::string unreadable(const fs::path& path, int cause) {
    return path.string() + ": " + std::strerror(cause);
}

// A failure of the files in words, for a line that names no errno value.
std::string textOf(FileError error) {
    switch (error) {
    case FileError::NoSpace:
        return "no space left on the device";
    case FileError::Overloaded:
        return "too many files open, or no memory";
    default:
        return "the file system refused it";
    }
}

// Whether a file may be one that a record whose name (less its extension) is among `stems`
// names: a data file is named after its record, and has a suffix of its own or none.
bool mayBeNamedBy(const std::string& name, const std::vector<std::string>& stems) {
    return std::any_of(stems.begin(), stems.end(),
                       [&](const std::string& stem) { return name == stem || name.rfind(stem + ".", 0) == 0; });
}

// The most of a file that is read as a record: far more than any record the store writes
// (its longest fields come from a request head, capped at 16 KiB), so that a larger file (a
// sparse one of any length, say) is never held in memory to learn that it is none.
constexpr size_t kMaxRecordBytes = 16 << 20;

// A JSON object, or null. Read by the platform's reader, which refuses nesting deeper than
// any record holds: a value nested a million deep would end the process on the first copy
// or walk of it, each level a call deeper.
json objectOf(const std::string& text) {
    auto value = fnd::parseJson(text);
    return value && value->is_object() ? std::move(*value) : json();
}

// Reads the fields of a record by their types. The first field that is missing where it
// must be there, or of another type, makes the record damaged; so does a field that was
// never read (one the store does not write).
class Fields {
public:
    explicit Fields(const json& object) : m_object(object) {}

    void text(const char* name, std::string& into, bool required = false) {
        if (const json* value = find(name, required); value && value->is_string()) {
            into = value->get<std::string>();
        } else if (value) {
            wrong(name, "text");
        }
    }
    // A length: a whole number, not negative.
    void length(const char* name, int64_t& into, bool required = false) {
        const json* value = find(name, required);
        if (!value) {
            return;
        }
        if (value->is_number_unsigned() && value->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
            into = static_cast<int64_t>(value->get<uint64_t>());
        } else if (value->is_number_integer() && !value->is_number_unsigned() && value->get<int64_t>() >= 0) {
            into = value->get<int64_t>();
        } else {
            wrong(name, "a whole number of bytes");
        }
    }
    void flag(const char* name, bool& into) {
        if (const json* value = find(name, false); value && value->is_boolean()) {
            into = value->get<bool>();
        } else if (value) {
            wrong(name, "true or false");
        }
    }
    void texts(const char* name, std::map<std::string, std::string>& into) {
        const json* value = find(name, false);
        if (!value) {
            return;
        }
        if (!value->is_object()) {
            wrong(name, "an object of texts");
            return;
        }
        for (auto it = value->begin(); it != value->end(); ++it) {
            if (!it->is_string()) {
                wrong(name, "an object of texts");
                return;
            }
            into[it.key()] = it->get<std::string>();
        }
    }
    // Whether the record is whole: nothing was wrong, and no field was left unread.
    bool whole(std::string* why) {
        if (m_problem.empty() && m_read != m_object.size()) {
            m_problem = "a field the store does not write";
        }
        if (why && !m_problem.empty()) {
            *why = m_problem;
        }
        return m_problem.empty();
    }

private:
    const json* find(const char* name, bool required) {
        auto found = m_object.find(name);
        if (found == m_object.end()) {
            if (required && m_problem.empty()) {
                m_problem = std::string("no \"") + name + "\"";
            }
            return nullptr;
        }
        ++m_read;
        return &*found;
    }
    void wrong(const char* name, const char* type) {
        if (m_problem.empty()) {
            m_problem = std::string("\"") + name + "\" is not " + type;
        }
    }

    const json& m_object;
    size_t m_read { 0 };
    std::string m_problem;
};

// The fields that describe an object's version, which a record of the older layout held
// alone; the length is read by the caller.
void readDescription(Fields& fields, ObjectRecord& record) {
    fields.text("etag", record.etag);
    fields.text("contentType", record.contentType);
    fields.text("objectType", record.objectType);
    fields.text("modified", record.modified);
    fields.text("isoModified", record.isoModified);
    fields.flag("strongDate", record.strongDate);
    fields.texts("headers", record.headers);
}

bool knownObjectType(const std::string& type) {
    return type == "Normal" || type == "Appendable" || type == "Multipart";
}

// An object's record from its JSON and its file's name (less ".meta"), checked but for its
// data (ObjectFiles::checkData); nothing, and why, when it is not whole.
std::optional<ObjectRecord> objectRecordOf(const json& value, const std::string& stem, std::string* why) {
    Fields fields(value);
    ObjectRecord record;
    fields.text("key", record.key, true);
    fields.text("data", record.data, true);
    fields.length("size", record.size, true);
    readDescription(fields, record);
    if (!fields.whole(why)) {
        return std::nullopt;
    }
    const char* problem = !knownObjectType(record.objectType) ? "an object type the store does not know"
                          : nameOf(record.key) != stem        ? "its key's SHA-1 is not the file's name"
                          : !isDataNameOf(record.data, stem)  ? "its data file's name is not its object's"
                                                              : nullptr;
    if (problem) {
        *why = problem;
        return std::nullopt;
    }
    return record;
}

// A record as written: the fields that say something (a text left empty is none).
json jsonOf(const ObjectRecord& record) {
    json value = { { "key", record.key },
                   { "data", record.data },
                   { "size", record.size },
                   { "objectType", record.objectType },
                   { "strongDate", record.strongDate } };
    for (const auto& [name, text] :
         { std::pair("etag", &record.etag), std::pair("contentType", &record.contentType),
           std::pair("modified", &record.modified), std::pair("isoModified", &record.isoModified) }) {
        if (!text->empty()) {
            value[name] = *text;
        }
    }
    if (!record.headers.empty()) {
        value["headers"] = record.headers;
    }
    return value;
}

json jsonOf(const PartRecord& part) {
    return { { "data", part.data }, { "etag", part.etag }, { "size", part.size }, { "modified", part.modified } };
}

json jsonOf(const UploadRecord& upload) {
    return { { "bucket", upload.bucket },
             { "key", upload.key },
             { "contentType", upload.contentType },
             { "headers", upload.headers } };
}

json jsonOf(const BucketRecord& bucket) {
    return { { "created", bucket.created }, { "acl", bucket.acl }, { "location", bucket.location } };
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

// ---- The records

std::optional<json> ObjectFiles::readRecordJson(const fs::path& path, FileError* error, std::string* why,
                                                int* cause) const {
    int failure = 0;
    auto text = readText(path, error, &failure);
    const char* damage = nullptr;
    if (!text) {
        std::error_code ec;
        // Something is there but no record's file: a FIFO, a folder, one past any record's
        // length, a link that leads round or nowhere.
        damage = failure == EINVAL  ? "no regular file"
                 : failure == EFBIG ? "larger than any record"
                 : failure == ELOOP ? "a link that leads round"
                 : *error == FileError::NotFound && fs::is_symlink(fs::symlink_status(path, ec))
                     ? "a link that leads nowhere"
                     : nullptr;
        if (!damage) {
            if (cause) {
                *cause = failure;
            }
            return std::nullopt;
        }
    } else if (json value = objectOf(*text); !value.is_null()) {
        return value;
    } else {
        damage = "no JSON object";
    }
    *error = FileError::Damaged;
    if (why) {
        *why = damage;
    }
    return std::nullopt;
}

FileError ObjectFiles::checkData(const fs::path& path, int64_t size, bool appendable, std::string* why,
                                 int* cause) const {
    struct stat info {};
    std::string damage;
    int failure = step("length");
    if (failure == 0 && ::stat(path.c_str(), &info) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        if (failure != ENOENT && failure != ENOTDIR && failure != ELOOP) {
            if (cause) {
                *cause = failure;
            }
            return fileErrorOf(failure);
        }
        damage = "its data file " + path.filename().string() +
                 (failure == ELOOP ? " is a link that leads round" : " is not there");
    } else if (!S_ISREG(info.st_mode)) {
        damage = "its data file " + path.filename().string() + " is no regular file";
    } else if (info.st_size != size && !(appendable && info.st_size > size && appendMarked(path))) {
        damage = "its data file holds " + std::to_string(info.st_size) + " bytes, not the " + std::to_string(size) +
                 " it states";
    } else {
        return FileError::None;
    }
    if (why) {
        *why = damage;
    }
    return FileError::Damaged;
}

std::optional<ObjectRecord> ObjectFiles::readObjectRecord(const fs::path& metaFile, FileError* error, std::string* why,
                                                          int* cause) const {
    auto value = readRecordJson(metaFile, error, why, cause);
    if (!value) {
        return std::nullopt;
    }
    std::string problem;
    auto record = objectRecordOf(*value, metaFile.stem().string(), &problem);
    if (!record) {
        *error = FileError::Damaged;
        if (why) {
            *why = problem;
        }
        return std::nullopt;
    }
    *error =
        checkData(metaFile.parent_path() / record->data, record->size, record->objectType == "Appendable", why, cause);
    return *error == FileError::None ? record : std::nullopt;
}

std::optional<PartRecord> ObjectFiles::readPartRecord(const fs::path& partFile, int number, FileError* error,
                                                      std::string* why, int* cause) const {
    auto value = readRecordJson(partFile, error, why, cause);
    if (!value) {
        return std::nullopt;
    }
    const std::string owner = "part-" + std::to_string(number);
    PartRecord part;
    part.number = number;
    Fields fields(*value);
    // The older layout's records name no file: theirs is "part-<n>".
    part.data = owner;
    fields.text("data", part.data);
    fields.text("etag", part.etag, true);
    fields.length("size", part.size, true);
    fields.text("modified", part.modified);
    std::string problem;
    if (fields.whole(&problem) && part.data != owner && !isDataNameOf(part.data, owner)) {
        problem = "its data file's name is not its part's";
    }
    if (!problem.empty()) {
        *error = FileError::Damaged;
        if (why) {
            *why = problem;
        }
        return std::nullopt;
    }
    *error = checkData(partFile.parent_path() / part.data, part.size, false, why, cause);
    return *error == FileError::None ? std::optional(part) : std::nullopt;
}

std::optional<UploadRecord> ObjectFiles::readUploadRecord(const std::string& id, FileError* error, std::string* why,
                                                          int* cause) const {
    auto value = readRecordJson(uploadDir(id) / "upload.json", error, why, cause);
    if (!value) {
        return std::nullopt;
    }
    UploadRecord upload;
    Fields fields(*value);
    fields.text("bucket", upload.bucket, true);
    fields.text("key", upload.key, true);
    fields.text("contentType", upload.contentType);
    fields.texts("headers", upload.headers);
    if (!fields.whole(why)) {
        *error = FileError::Damaged;
        return std::nullopt;
    }
    return upload;
}

std::optional<BucketRecord> ObjectFiles::readBucketRecord(const fs::path& bucketFolder, FileError* error,
                                                          std::string* why, int* cause) const {
    auto value = readRecordJson(bucketFolder / "bucket.json", error, why, cause);
    if (!value) {
        return std::nullopt;
    }
    BucketRecord bucket;
    Fields fields(*value);
    fields.text("created", bucket.created);
    fields.text("acl", bucket.acl);
    fields.text("location", bucket.location);
    if (!fields.whole(why)) {
        *error = FileError::Damaged;
        return std::nullopt;
    }
    return bucket;
}

std::optional<ObjectRecord> ObjectFiles::keyRecordLocked(const std::string& bucket, const std::string& key,
                                                         FileError* error) const {
    std::string why;
    auto record = readObjectRecord(metaPath(bucket, key), error, &why);
    if (!record && *error == FileError::NotFound && m_damagedKeys.count({ bucket, key })) {
        *error = FileError::Damaged;
    } else if (!record && *error == FileError::Damaged) {
        tellDamaged(metaPath(bucket, key), why);
    }
    if (record && record->key != key) {
        *error = FileError::Collision;
        return std::nullopt;
    }
    return record;
}

// ---- Opening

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
    // The temporary folder holds the store's own staging alone: bodies being received and
    // records being written, which nothing names yet.
    for (const auto& entry : fs::directory_iterator(m_root / "tmp", ec)) {
        fs::remove_all(entry.path(), ec);
    }
    // What cannot be read is never taken for what is not there: the store does not open
    // rather than remove or move what it could not see to be left over.
    auto refusal = [&](const std::string& problem) {
        return "cannot use the data directory " + m_root.string() + ": " + problem;
    };
    auto cannotRead = [&](const fs::path& path, int cause) {
        return refusal("cannot read " + unreadable(path, cause));
    };
    // Whether anything is there (a file, a link that leads nowhere), where a folder was looked for.
    auto there = [](const fs::path& path) {
        std::error_code linkError;
        return fs::symlink_status(path, linkError).type() != fs::file_type::not_found;
    };
    FileError error = FileError::None;
    int cause = 0;
    auto buckets = entriesOf(m_root / "buckets", &error, &cause);
    if (!buckets) {
        return cannotRead(m_root / "buckets", cause);
    }
    for (const fs::path& bucket : *buckets) {
        auto entries = entriesOf(bucket, &error, &cause);
        if (!entries && error != FileError::NotFound) {
            return cannotRead(bucket, cause);
        }
        if (!entries) {
            if (there(bucket)) {
                if (auto problem = setAside(bucket, "is no bucket's folder")) {
                    return refusal(*problem);
                }
            }
            continue;
        }
        // Beside its settings and its objects a bucket holds nothing of the store's (but
        // what the older layout's interrupted uploads left, which cannot be told apart).
        for (const fs::path& entry : *entries) {
            std::string name = entry.filename().string();
            if (name == "bucket.json" || name == "objects") {
                continue;
            }
            if (auto problem = setAside(entry, "is no file of a bucket's")) {
                return refusal(*problem);
            }
        }
        // The settings are read only to tell of their damage: nothing here depends on them.
        std::string why;
        if (!readBucketRecord(bucket, &error, &why) && error == FileError::Damaged) {
            tellDamaged(bucket / "bucket.json", why, "kept; the bucket's settings fail to be read until it is mended");
        }
        std::set<std::string> kept;
        const std::string name = bucket.filename().string();
        if (auto problem = takeOverOldLayout(name, kept)) {
            return refusal(*problem);
        }
        if (auto problem = accountForObjects(name, kept)) {
            return refusal(*problem);
        }
    }
    auto uploads = entriesOf(m_root / "uploads", &error, &cause);
    if (!uploads) {
        return cannotRead(m_root / "uploads", cause);
    }
    for (const fs::path& upload : *uploads) {
        std::string why;
        auto info = readUploadRecord(upload.filename().string(), &error, &why, &cause);
        if (!info && error == FileError::NotFound) {
            // A folder without its description: what a completion or an abort left half
            // removed, a start that never got further (empty), or an upload whose
            // description went.
            if (::rmdir(upload.c_str()) != 0 && there(upload)) {
                if (auto problem = setAside(upload, "is no upload's folder (it has no upload.json)")) {
                    return refusal(*problem);
                }
            }
            continue;
        }
        if (!info && error != FileError::Damaged) {
            return cannotRead(upload / "upload.json", cause);
        }
        if (!info) {
            tellDamaged(upload / "upload.json", why, "kept with its parts; the upload fails until it is mended");
        }
        if (auto problem = accountForParts(upload)) {
            return refusal(*problem);
        }
    }
    return std::nullopt;
}

void ObjectFiles::tellDamaged(const fs::path& path, const std::string& why, const std::string& then) const {
    {
        std::lock_guard lock(m_toldMutex);
        if (!m_told.insert(path.string()).second) {
            return;
        }
    }
    fnd::log("objectstore: " + path.string() + " holds no whole record (" + why + "): " +
             (then.empty() ? "what it records fails until it is mended, or moved away with the files it may name "
                             "and the store started again"
                           : then));
}

std::optional<std::string> ObjectFiles::setAside(const fs::path& path, const std::string& why) {
    const fs::path relative = path.lexically_relative(m_root);
    fs::path target = m_root / kSetAsideFolder / relative;
    if (int failure = makeOwnFolder(target.parent_path(), m_root)) {
        return "cannot move " + path.string() + " aside: " + std::strerror(failure);
    }
    // What an earlier opening moved there stays as it is.
    for (int n = 1;; ++n) {
        std::error_code ec;
        if (fs::symlink_status(target, ec).type() == fs::file_type::not_found) {
            break;
        }
        if (ec) {
            return "cannot move " + path.string() + " aside into " + target.string() + ": " + ec.message();
        }
        target = m_root / kSetAsideFolder / relative;
        target += "." + std::to_string(n);
    }
    int failure = step("aside");
    if (failure == 0 && ::rename(path.c_str(), target.c_str()) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        return "cannot move " + path.string() + " aside into " + target.string() + ": " + std::strerror(failure);
    }
    syncDirectory(target.parent_path());
    syncDirectory(path.parent_path());
    fnd::log("objectstore: " + path.string() + " " + why + ": moved to " + target.string() +
             " (the store removes nothing there)");
    return std::nullopt;
}

std::optional<std::string> ObjectFiles::takeOverOldLayout(const std::string& bucket, std::set<std::string>& kept) {
    // Objects of the older layout: the key in hexadecimal as the data file's name, a
    // description beside it in "<hex>.meta" (without the key), or none for some.
    const fs::path objects = objectsDir(bucket);
    FileError error = FileError::None;
    int cause = 0;
    auto entries = entriesOf(objects, &error, &cause);
    if (!entries) {
        return error == FileError::NotFound ? std::nullopt : std::optional("cannot read " + unreadable(objects, cause));
    }
    for (const fs::path& path : *entries) {
        const std::string hex = path.filename().string();
        std::error_code ec;
        if (!isLowerHex(hex) || hex.size() % 2 != 0 || !fs::is_regular_file(fs::symlink_status(path, ec))) {
            continue;
        }
        const std::string key = unhex(hex);
        const std::string name = nameOf(key);
        fs::path oldMeta = path;
        oldMeta += ".meta";
        std::string why;
        auto found = readRecordJson(oldMeta, &error, &why, &cause);
        if (!found && error != FileError::NotFound && error != FileError::Damaged) {
            return "cannot read " + unreadable(oldMeta, cause);
        }
        if (found && found->contains("key") && isRecordName(hex)) {
            continue; // a record of the new layout in its place: see accountForObjects
        }
        ObjectRecord record;
        record.key = key;
        record.size = -1;
        if (found) {
            Fields fields(*found);
            fields.length("size", record.size);
            readDescription(fields, record);
            if (fields.whole(&why) && !knownObjectType(record.objectType)) {
                why = "an object type the store does not know";
            }
            error = why.empty() ? FileError::None : FileError::Damaged;
        }
        struct stat data {};
        if (error != FileError::Damaged && ::stat(path.c_str(), &data) != 0) {
            return "cannot read " + unreadable(path, errno);
        }
        if (error != FileError::Damaged && record.size >= 0 && record.size != data.st_size) {
            error = FileError::Damaged;
            why = "its data file holds " + std::to_string(data.st_size) + " bytes, not the " +
                  std::to_string(record.size) + " it states";
        }
        if (error == FileError::Damaged) {
            // Its key is known, what it holds is not: it fails until it is mended. (A name of
            // a record's length is told of as a record of the new layout may be.)
            m_damagedKeys.insert({ bucket, key });
            m_unlistable.insert(bucket);
            if (!isRecordName(hex)) {
                kept.insert({ hex, oldMeta.filename().string() });
                tellDamaged(oldMeta, why,
                            "kept with " + hex + "; the key, and the listings of the bucket " + bucket +
                                ", fail until it is mended (or moved away with it) and the store started again");
            }
            continue;
        }
        record.size = data.st_size;
        auto current = readObjectRecord(objects / (name + ".meta"), &error, &why, &cause);
        if (!current && error != FileError::NotFound && error != FileError::Damaged) {
            return "cannot read " + unreadable(objects / (name + ".meta"), cause);
        }
        if (error == FileError::Damaged) {
            // The key's record is damaged, and may name these: they stay.
            kept.insert({ hex, oldMeta.filename().string() });
            continue;
        }
        if (current && (current->key != key || !sameFile(path, objects / current->data))) {
            continue; // the key's object is of the new layout (or another key's is in its place)
        }
        if (!current) {
            // The data first gets its new name beside the old, then the record that names it:
            // until that is in place the object is whole in the older layout.
            record.data = name + "." + newSerial();
            int failure = step("link");
            if (failure == 0 && ::link(path.c_str(), (objects / record.data).c_str()) != 0) {
                failure = errno;
            }
            if (failure != 0) {
                return "cannot take over " + path.string() + " of the older layout: " + std::strerror(failure);
            }
            syncDirectory(objects);
            if (FileError written = writeJson(objects / (name + ".meta"), jsonOf(record)); written != FileError::None) {
                ::unlink((objects / record.data).c_str());
                return "cannot take over " + path.string() + " of the older layout: " + textOf(written);
            }
        }
        // The object is whole in the new layout: its old names go, the description first
        // (what a stop leaves of them, or a crash undoes, the next opening removes).
        if (found && step("unlink") == 0) {
            ::unlink(oldMeta.c_str());
        }
        if (step("unlink") == 0) {
            ::unlink(path.c_str());
        }
    }
    return std::nullopt;
}

std::optional<std::string> ObjectFiles::accountForObjects(const std::string& bucket,
                                                          const std::set<std::string>& kept) {
    const fs::path objects = objectsDir(bucket);
    std::set<std::string>& keys = m_keys[bucket];
    FileError error = FileError::None;
    int cause = 0;
    auto entries = entriesOf(objects, &error, &cause);
    if (!entries) {
        return error == FileError::NotFound ? std::nullopt : std::optional("cannot read " + unreadable(objects, cause));
    }
    std::map<std::string, ObjectRecord> whole; // by its file's name, less ".meta"
    std::vector<std::string> damaged;          // the names, less ".meta", of records that are not whole
    std::vector<fs::path> others;
    for (const fs::path& path : *entries) {
        const std::string stem = path.stem().string();
        if (kept.count(path.filename().string())) {
            continue;
        }
        if (path.extension() == ".meta") {
            std::string why;
            if (auto record = readObjectRecord(path, &error, &why, &cause)) {
                keys.insert(record->key);
                whole[stem] = std::move(*record);
                continue;
            }
            if (error != FileError::Damaged && error != FileError::NotFound) {
                return "cannot read " + unreadable(path, cause);
            }
            // Not whole, and its key cannot be known. (A file of another name is no record
            // of the store's, and goes aside with the rest.)
            if (error == FileError::Damaged && isRecordName(stem)) {
                damaged.push_back(stem);
                m_unlistable.insert(bucket);
                tellDamaged(path, why,
                            "kept with the files it may name; its object, and the listings of the bucket " + bucket +
                                ", fail until it is mended (or moved away with them) and the store started again");
                continue;
            }
        }
        others.push_back(path);
    }
    for (const fs::path& path : others) {
        const std::string name = path.filename().string();
        // An append's mark goes with the data file it marks.
        const bool mark = name.size() > 10 && name.compare(name.size() - 10, 10, ".appending") == 0;
        const std::string data = mark ? name.substr(0, name.size() - 10) : name;
        const std::string owner = data.substr(0, data.find('.'));
        bool former = false;
        if (auto record = whole.find(owner); record != whole.end()) {
            // The mark of an append that ended (its data as long as its record states) shows
            // nothing; one that a crash cut short stays, with the bytes it wrote, until the
            // object's next append cuts them.
            struct stat info {};
            const bool ended =
                mark && ::stat((objects / data).c_str(), &info) == 0 && info.st_size == record->second.size;
            if (record->second.data == data && !ended) {
                continue;
            }
            // A former data file of the key (or one a replacement never got to name), or its mark.
            former = isDataNameOf(data, owner);
        }
        if (auto problem = settle(path, former, damaged, "is named by no whole record")) {
            return problem;
        }
    }
    return std::nullopt;
}

std::optional<std::string> ObjectFiles::settle(const fs::path& path, bool former,
                                               const std::vector<std::string>& damaged, const std::string& why) {
    std::error_code ec;
    if (former && fs::is_regular_file(fs::symlink_status(path, ec))) {
        if (step("unlink") == 0) {
            ::unlink(path.c_str());
        }
        return std::nullopt;
    }
    return mayBeNamedBy(path.filename().string(), damaged) ? std::nullopt : setAside(path, why);
}

std::optional<std::string> ObjectFiles::accountForParts(const fs::path& upload) {
    FileError error = FileError::None;
    int cause = 0;
    auto entries = entriesOf(upload, &error, &cause);
    if (!entries) {
        return error == FileError::NotFound ? std::nullopt : std::optional("cannot read " + unreadable(upload, cause));
    }
    std::map<std::string, std::string> whole; // "part-<n>" -> the data file its whole record names
    std::vector<std::string> damaged;         // "part-<n>" of records that are not whole
    std::vector<fs::path> others;
    for (const fs::path& entry : *entries) {
        const std::string name = entry.filename().string();
        if (name == "upload.json") {
            continue;
        }
        if (auto number = partNumberOf(name)) {
            std::string why;
            if (auto part = readPartRecord(entry, *number, &error, &why, &cause)) {
                whole["part-" + std::to_string(*number)] = part->data;
                continue;
            }
            if (error != FileError::Damaged && error != FileError::NotFound) {
                return "cannot read " + unreadable(entry, cause);
            }
            if (error == FileError::Damaged) {
                damaged.push_back(entry.stem().string());
                tellDamaged(entry, why, "kept with the files it may name; the upload's parts fail until it is mended");
            }
            continue;
        }
        others.push_back(entry);
    }
    for (const fs::path& path : others) {
        const std::string name = path.filename().string();
        const std::string owner = name.substr(0, name.find('.'));
        auto part = whole.find(owner);
        if (part != whole.end() && part->second == name) {
            continue;
        }
        const bool former = part != whole.end() && (name == owner || isDataNameOf(name, owner));
        if (auto problem = settle(path, former, damaged, "is named by no whole record of its upload")) {
            return problem;
        }
    }
    return std::nullopt;
}

// ---- Buckets

FileError ObjectFiles::findBucket(const std::string& bucket) const {
    // Settings that cannot be read are the bucket's still: they fail when they are read.
    FileError state = presenceOf(bucketDir(bucket) / "bucket.json");
    return state == FileError::Damaged ? FileError::None : state;
}

std::optional<BucketRecord> ObjectFiles::bucketInfo(const std::string& bucket, FileError* error) const {
    std::string why;
    auto info = readBucketRecord(bucketDir(bucket), error, &why);
    if (*error == FileError::Damaged) {
        tellDamaged(bucketDir(bucket) / "bucket.json", why);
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
        if (FileError state = presenceOf(entry / "bucket.json");
            state == FileError::None || state == FileError::Damaged) {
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
    // states is an append's only where this mark is, else damage.
    const fs::path mark = objectsDir(claim.bucket) / appendMarkOf(claim.dataName);
    FileHandle made(::open(mark.c_str(), O_CREAT | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (made.fd() < 0) {
        return fileErrorOf(errno);
    }
    syncDirectory(objectsDir(claim.bucket));
    return FileError::None;
}

bool ObjectFiles::appendMarked(const fs::path& dataPath) const {
    struct stat info {};
    return ::lstat((dataPath.parent_path() / appendMarkOf(dataPath.filename().string())).c_str(), &info) == 0;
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
