#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The object store's files: buckets, objects and multipart uploads in a directory, written
// so that a crash at any moment leaves every object either as it was or as it became.
//
//     ObjectFiles files(dir);
//     if (auto problem = files.open()) { ... }   // locks the directory, recovers it
//     auto incoming = files.incoming();          // a body is written here first
//     ... write, then files.commitObject(bucket, key, *incoming, record)
namespace objstore {

// What a failed operation tells its caller; the HTTP side turns it into a status.
enum class FileError {
    None,
    NotFound,  // no such object, bucket or upload
    Busy,      // another request is completing the upload or appending to the object
    Collision, // another key shares the object's file name
    NoSpace,   // the disk (or the quota) is full
    // The system is short of what a file takes for now (descriptors, memory): the same request
    // may pass later.
    Overloaded,
    Failed,    // any other failure of the file system (read-only, permissions, ...)
    Exists,    // an object is under the key, and the commit may not take its place
    Condition, // the write's condition on the object under the key does not hold
    // A record is there but is not whole (see ObjectRecord): what it names is not known, so
    // nothing is served, changed or taken for absent under it.
    Damaged,
};

// The records, each read from its file in one place and checked whole there: nothing else
// in the store reads a record file, and a record that does not check is damaged
// (FileError::Damaged), as text that is no JSON is. A record holds only the fields below,
// each of its type; one that holds another field is not one the store wrote.

// An object's record, "<name>.meta" beside its data: whole when `key` and `data` are text,
// the SHA-1 of the key (in hexadecimal) is the file's name, `data` names a file of the
// object's own ("<name>.<serial>") that is there, `size` is a whole number, the data file's
// length (an appendable object's data may be longer while the mark of an append beside it
// states `size`: what that append wrote, or what a crash cut short of it, which its next
// append cuts), and
// the other fields, which may be missing, are of their types.
struct ObjectRecord {
    std::string key;
    std::string data; // the data file's name
    int64_t size { 0 };
    std::string etag;                           // as the ETag header gives it (quoted); empty: none
    std::string contentType;                    // empty: none stated
    std::string objectType { "Normal" };        // "Normal", "Appendable" or "Multipart"
    std::string modified;                       // the version's Last-Modified (empty: none)
    std::string isoModified;                    // the same moment, as listings give it
    bool strongDate { false };                  // no other version of the key had `modified`
    std::map<std::string, std::string> headers; // the kept headers, by their names as sent
};

// A part of a multipart upload, "part-<n>.json": whole when `data` names a file of the
// part's own ("part-<n>.<serial>"; the older layout's records name none, and mean
// "part-<n>") that is there, `size` is its length, and `etag` and `modified` are text.
struct PartRecord {
    int number { 0 };
    std::string data;
    std::string etag;
    int64_t size { 0 };
    std::string modified;
};

// A multipart upload, its "upload.json": the object it will be. Whole when the bucket and
// the key are text, and the kept headers and type are of their types.
struct UploadRecord {
    std::string bucket;
    std::string key;
    std::string contentType;
    std::map<std::string, std::string> headers;
};

// A bucket's settings, "bucket.json": text fields, each of which may be missing.
struct BucketRecord {
    std::string created; // ISO date
    std::string acl;
    std::string location;
};

// Whether a commit may take the place of an object already under its key.
enum class Replace { Always, Never };

// A write's condition on the object under its key (its record; null when there is none),
// weighed in the step that makes the write: false leaves the object as it is.
using Condition = std::function<bool(const ObjectRecord* current)>;

// FileError from an errno value.
FileError fileErrorOf(int error);

// Whether every character of the key is one an XML 1.0 document can carry, as every
// listing that reaches the key must: no control character (not even a tab or a line
// break, which a listing would not give back as sent), and neither U+FFFE nor U+FFFF.
// Surrogates and bytes that are no UTF-8 are refused with the rest of what is not text.
bool fitsXml(std::string_view key);

// Sets a version's times in its record as it is written: `modified`, the date (to the
// second) that its Last-Modified shows, and `isoModified`. Called just before the version's
// record is written, and again should another write of its key come between.
using Stamp = std::function<void(ObjectRecord& record)>;

// For tests: called before each step that changes the disk ("write", "sync", "json",
// "data", "unlink", "open", "append" when an append takes its object, "link" as the
// opening gives an object of the older layout its new name, "aside" as it moves a file it
// cannot account for aside), as a file is opened to be read ("read": a record, an object's
// data, a part's), as the data a record names is looked at ("length") and as a folder is
// listed ("folder"); an errno value makes the step fail as if the system had refused it, 0
// lets it happen. A test may also end the process
// there, as a crash would, or hold the step there. "list" is called as a listing reads an
// object's record (its answer is ignored).
using StepHook = std::function<int(std::string_view step)>;

// An open file descriptor, closed with its last owner.
class FileHandle {
public:
    explicit FileHandle(int fd) : m_fd(fd) {}
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Whether the first `size` bytes of the open file are the whole file at `path`; nothing
// (and why) when either cannot be read.
std::optional<bool> sameBytes(int fd, const std::filesystem::path& path, int64_t size, FileError* error);

// A body being received into the store's temporary directory; removed when dropped
// unless it was committed.
class Incoming {
public:
    Incoming(std::filesystem::path path, int fd, const StepHook* hook = nullptr)
        : m_path(std::move(path)), m_fd(fd), m_hook(hook) {}
    ~Incoming();
    Incoming(const Incoming&) = delete;
    Incoming& operator=(const Incoming&) = delete;

    // Appends the bytes; false (with the error kept) when the disk refuses them.
    bool write(const char* data, size_t length);
    // Flushes the bytes to the disk and closes the file; false on failure.
    bool finish(bool sync);
    FileError error() const { return m_error; }
    const std::filesystem::path& path() const { return m_path; }
    void committed() { m_committed = true; }

private:
    int step(std::string_view name) const { return m_hook && *m_hook ? (*m_hook)(name) : 0; }

    std::filesystem::path m_path;
    int m_fd;
    const StepHook* m_hook;
    FileError m_error { FileError::None };
    bool m_committed { false };
};

// An object opened for reading: its record and its data, which no later write changes
// (a replacement gets a new file; an append only adds bytes beyond `record.size`).
struct OpenObject {
    ObjectRecord record;
    std::shared_ptr<FileHandle> data;
};

// An append in progress: the data file it writes into, from `offset` on.
struct AppendClaim {
    std::string bucket;
    std::string key;
    std::shared_ptr<FileHandle> data;
    int64_t offset { 0 };
    std::optional<ObjectRecord> record; // the object's when the append began (none: a new object)
    std::string dataName;               // the data file's name
};

// Which of a bucket's objects a listing page holds: the keys that start with `prefix`,
// after `marker`, in order, at most `maxKeys` entries. With a delimiter, the keys that hold
// it after the prefix are one entry each run: their common prefix, up to the delimiter,
// listed only when it is after the marker too.
struct ListQuery {
    std::string prefix;
    std::string marker;
    std::string delimiter;
    size_t maxKeys { 1000 };
};

struct ObjectPage {
    std::vector<ObjectRecord> objects; // in key order
    std::vector<std::string> prefixes; // common prefixes, in order
    bool truncated { false };          // more entries follow the page
    std::string nextMarker;            // when truncated: the page's last entry, the marker of the next page
};

// Every version an object gets (by a put, an append, a copy or a completion) is stamped as
// it is written, and marked "strongDate": true when no other version of its key had its
// "modified" date, as far as the files know: the version it follows (the one it replaces,
// or the last one removed) was of another second. A client that holds part of a version
// and names it by its date alone may then be given the rest of it; without the mark the
// date is weak (another version of the same second may have had it).
class ObjectFiles {
public:
    // The folder of the data directory where the opening moves what it cannot account for.
    static constexpr const char* kSetAsideFolder = "unaccounted";

    explicit ObjectFiles(std::filesystem::path root, bool syncWrites = true, StepHook hook = nullptr,
                         Stamp stamp = nullptr);
    ~ObjectFiles();
    ObjectFiles(const ObjectFiles&) = delete;
    ObjectFiles& operator=(const ObjectFiles&) = delete;

    // Makes the directories (owner-only), locks the directory against a second store,
    // empties the temporary directory, takes over objects of the older layout and accounts
    // for every file of the buckets and uploads. The reason it cannot (naming the file it
    // could not read, take over or move), or nothing. It removes only what it can show to
    // be left over: the temporary directory's files, and the former data files of a key or
    // part whose record is whole and names another (and the older layout's names of what
    // it took over). A record file that is there but is not whole, which no crash leaves,
    // is kept with every file it may name and told of in a line of the log; what reads it
    // then fails as it would had it been damaged after the opening, and its bucket's
    // listings are refused. Anything else it cannot account for is moved into
    // kSetAsideFolder, each in a line of the log, and never deleted.
    std::optional<std::string> open();

    // ---- Buckets (names already checked by the caller). Whatever cannot be read for another
    // reason than that it is not there is an error, never taken for its absence. A bucket's
    // folder that holds records is the bucket, its settings there or not: settings gone from
    // it are damage (told of once), never the bucket's absence.
    // None when the bucket exists, NotFound when it does not, else why that cannot be told.
    FileError findBucket(const std::string& bucket) const;
    // The bucket's settings. Damaged, too, for settings gone from a bucket that holds records:
    // `lost` (if given) is set then, and a bucket PUT may write them anew.
    std::optional<BucketRecord> bucketInfo(const std::string& bucket, FileError* error, bool* lost = nullptr) const;
    FileError writeBucket(const std::string& bucket, const BucketRecord& info);
    FileError deleteBucket(const std::string& bucket); // NotFound, Busy when not empty
    std::vector<std::string> bucketNames(FileError* error) const;

    // ---- Objects
    // A new file in the temporary directory for a body; nothing when it cannot be made.
    std::unique_ptr<Incoming> incoming(FileError* error);
    // Makes the received body the object's data with this record (the key, the data file's
    // name, its length, its stamp and its mark are set; `written`, if given, gets it as it
    // was written); the object's former data goes. With Replace::Never an object already
    // under the key stays, and the answer is Exists; where the condition does not hold,
    // Condition.
    FileError commitObject(const std::string& bucket, const std::string& key, Incoming& body, ObjectRecord record,
                           Replace replace = Replace::Always, ObjectRecord* written = nullptr,
                           const Condition& condition = nullptr);
    std::optional<OpenObject> openObject(const std::string& bucket, const std::string& key, FileError* error) const;
    // Removes the object (none is no failure), unless the condition does not hold: Condition.
    FileError deleteObject(const std::string& bucket, const std::string& key, const Condition& condition = nullptr);
    // One page of the bucket's objects; it reads the records of the objects it holds and no
    // other. `error`: why the page could not be read whole, or None.
    ObjectPage listObjects(const std::string& bucket, const ListQuery& query, FileError* error) const;

    // Appends: begin checks the object (kind and length by `check`, given its record or null
    // for a new object, which answers the refusal or nothing) and claims it; end records what
    // was written (with `record`'s description) or drops it.
    std::optional<AppendClaim> beginAppend(const std::string& bucket, const std::string& key,
                                           const std::function<FileError(const ObjectRecord* current)>& check,
                                           FileError* error);
    FileError endAppend(AppendClaim& claim, int64_t written, std::optional<ObjectRecord> record);

    // ---- Multipart uploads (ids already checked: hexadecimal)
    FileError createUpload(const std::string& id, const UploadRecord& info);
    std::optional<UploadRecord> uploadInfo(const std::string& id, FileError* error) const;
    // The parts by number; `error` tells why they could not all be read, or None.
    std::map<int, PartRecord> parts(const std::string& id, FileError* error) const;
    // Makes the body the part (its number, data file and length are set in `part`).
    FileError commitPart(const std::string& id, int number, Incoming& body, PartRecord part);
    FileError deleteUpload(const std::string& id);
    // Completion: claim the upload, read its parts' data, then finish (commit the object
    // and remove the upload) or release.
    FileError claimUpload(const std::string& id);
    std::shared_ptr<FileHandle> openPart(const std::string& id, const PartRecord& part, FileError* error) const;
    FileError finishUpload(const std::string& id, const std::string& bucket, const std::string& key, Incoming& body,
                           ObjectRecord record);
    void releaseUpload(const std::string& id);

    bool syncWrites() const { return m_sync; }

private:
    int step(std::string_view name) const { return m_hook ? m_hook(name) : 0; }
    std::filesystem::path bucketDir(const std::string& bucket) const;
    std::filesystem::path objectsDir(const std::string& bucket) const;
    std::filesystem::path metaPath(const std::string& bucket, const std::string& key) const;
    std::filesystem::path uploadDir(const std::string& id) const;
    std::string newSerial();
    std::unique_ptr<Incoming> temporaryFile(const char* prefix, FileError* error);
    // None when the upload exists and no completion holds it; else NotFound or Busy.
    FileError uploadFreeLocked(const std::string& id) const;
    // A record written and flushed in the temporary directory, without the lock; nothing
    // (and the error) when the value holds text that is not UTF-8 or the disk refuses it.
    // placeJsonLocked renames it into place.
    std::unique_ptr<Incoming> stageJson(const nlohmann::json& value, FileError* error);
    FileError placeJsonLocked(Incoming& staged, const std::filesystem::path& path);
    // Stages, places and flushes JSON where nothing else can run (opening the directory).
    FileError writeJson(const std::filesystem::path& path, const nlohmann::json& value);
    // A regular file opened to be read ("read" step first); -1 with errno when it cannot be,
    // EINVAL when it is no regular file (a FIFO is refused, not waited on).
    int openToRead(const std::filesystem::path& path, int flags = 0) const;
    // The entries of a folder ("folder" step first); nothing (and why; `cause`, if given, the
    // errno value) when it cannot be listed whole, NotFound when it is not there.
    std::optional<std::vector<std::filesystem::path>> entriesOf(const std::filesystem::path& folder, FileError* error,
                                                                int* cause = nullptr) const;
    // The whole text of a file; nothing and NotFound when it is not there, else why it
    // cannot be read (`cause`, if given, the errno value: EFBIG for one larger than any record).
    std::optional<std::string> readText(const std::filesystem::path& path, FileError* error,
                                        int* cause = nullptr) const;

    // Whether the bucket's objects folder holds a record (a ".meta" file, whole or not): None
    // when it does, NotFound when it holds none, else why that cannot be told.
    FileError holdsRecords(const std::string& bucket) const;
    // Tells, once, that the bucket's settings are gone while it holds records.
    void tellSettingsLost(const std::string& bucket) const;

    // The one reader of each record file. Each answers the record, checked whole, or nothing
    // and why: NotFound when no file is there, Damaged (`why`, if given, says how) when one
    // is there that holds no whole record (not a JSON object of the record's fields and
    // types, nested deeper or larger than any record, no regular file, a link that leads
    // round or nowhere, or one whose data is not there whole), or a failure to read it
    // (`cause`, if given, the errno value), which is neither.
    std::optional<nlohmann::json> readRecordJson(const std::filesystem::path& path, FileError* error, std::string* why,
                                                 int* cause) const;
    std::optional<ObjectRecord> readObjectRecord(const std::filesystem::path& metaFile, FileError* error,
                                                 std::string* why = nullptr, int* cause = nullptr) const;
    std::optional<PartRecord> readPartRecord(const std::filesystem::path& partFile, int number, FileError* error,
                                             std::string* why = nullptr, int* cause = nullptr) const;
    std::optional<UploadRecord> readUploadRecord(const std::string& id, FileError* error, std::string* why = nullptr,
                                                 int* cause = nullptr) const;
    std::optional<BucketRecord> readBucketRecord(const std::filesystem::path& bucketFolder, FileError* error,
                                                 std::string* why = nullptr, int* cause = nullptr) const;
    // None when the data file beside a record is there, a regular file of `size` bytes (or
    // more, for an appendable object's that an append has marked); Damaged (`why` says how)
    // when it is not; else why it cannot be told.
    FileError checkData(const std::filesystem::path& path, int64_t size, bool appendable, std::string* why,
                        int* cause) const;
    // beginAppend's steps: the claim, under the lock, then the mark beside the data of an
    // object that has one (flushed), which states the data's length as the append begins and
    // tells its data longer than its record states from damage until endAppend removes it.
    std::optional<AppendClaim> claimAppend(const std::string& bucket, const std::string& key,
                                           const std::function<FileError(const ObjectRecord* current)>& check,
                                           FileError* error);
    FileError markAppend(const AppendClaim& claim);
    // The length an append's mark beside the data states (the data's as that append began):
    // None and the length, -1 for an empty mark (a store's before marks stated one); NotFound
    // when no mark is there; Damaged when one is there that is no mark; else why it cannot be
    // read (`cause`, if given, the errno value).
    FileError markedLength(const std::filesystem::path& dataPath, int64_t* length, int* cause) const;
    // The record of the key's object, read under the lock: Collision when a whole record of
    // another key is in its place, Damaged for a key the opening found damaged in the older
    // layout.
    std::optional<ObjectRecord> keyRecordLocked(const std::string& bucket, const std::string& key,
                                                FileError* error) const;

    // Makes the body the object (commitObject); with an upload id, also ends that upload.
    FileError replaceObject(const std::string& bucket, const std::string& key, Incoming& body, ObjectRecord record,
                            const std::string& upload, Replace replace, ObjectRecord* written,
                            const Condition& condition);
    // What a new version of a key follows, read under the lock. `state` tells the key's state
    // apart from any later one: when it differs by the time the version takes its place,
    // another write came between. A new version's date is strong when it differs from `date`
    // and `known` (the key's history within the last seconds is known).
    struct Before {
        std::string state;
        std::string date;
        bool known { true };
    };
    Before beforeLocked(const std::string& bucket, const std::string& key,
                        const std::optional<ObjectRecord>& current) const;
    // Stamps a new version that follows `before`, and marks whether its date is strong.
    void stampVersion(ObjectRecord& record, const Before& before) const;
    // The date a version stamped now would get (empty without a stamp).
    std::string currentDate() const;
    void syncDirectory(const std::filesystem::path& path) const;

    // The opening's steps. Each answers why the directory cannot be opened (a file it could
    // not read, take over or move aside, and why; nothing is removed then), or nothing.
    // Takes over the objects of the older layout in the folder; `kept` gets the names it
    // leaves as they are (damaged records of that layout and their data).
    std::optional<std::string> takeOverOldLayout(const std::string& bucket, std::set<std::string>& kept);
    // Accounts for every file of the bucket's objects folder (see open()), and records the
    // keys found.
    std::optional<std::string> accountForObjects(const std::string& bucket, const std::set<std::string>& kept);
    std::optional<std::string> accountForParts(const std::filesystem::path& upload);
    // A file of an objects' or an upload's folder that no whole record names as its data:
    // removed when it is a former data file of a whole record's (`former`), kept when a
    // record that is not whole (its name among `damaged`) may name it, else set aside.
    std::optional<std::string> settle(const std::filesystem::path& path, bool former,
                                      const std::vector<std::string>& damaged, const std::string& why);
    // Moves what the opening cannot account for into the set-aside folder, under the path it
    // had in the data directory (and a number when that is taken), and says so.
    std::optional<std::string> setAside(const std::filesystem::path& path, const std::string& why);
    // Tells of a record file found damaged, and what follows (empty: what follows at run
    // time), in one line the first time it is found so.
    void tellDamaged(const std::filesystem::path& path, const std::string& why, const std::string& then = {}) const;

    std::filesystem::path m_root;
    bool m_sync;
    StepHook m_hook;
    Stamp m_stamp;
    int m_lockFd { -1 };
    // Guards the renames and removals of record files, the keys and the claims below; held
    // for no flush to the disk, no file a listing reads and no removal of many files.
    mutable std::mutex m_mutex;
    // Each bucket's keys in order, changed with the record files that hold them, so that a
    // listing page finds its keys without reading the bucket's other records.
    std::map<std::string, std::set<std::string>> m_keys;
    // Buckets whose opening found a record it could not read whole: a listing may miss that
    // object's key, so none is answered.
    std::set<std::string> m_unlistable;
    // Keys (bucket, key) whose record the opening found damaged in the older layout, where
    // the key's own record file is not: they fail as a damaged record does.
    std::set<std::pair<std::string, std::string>> m_damagedKeys;
    std::set<std::pair<std::string, std::string>> m_appending;
    // The dates of removed versions, by bucket and key, for the version that comes next
    // under the key, kept until the date has moved on (a version stamped then has another).
    // Counted, so that a write to a key without a version sees whether a removal came between.
    std::map<std::pair<std::string, std::string>, std::string> m_removals;
    uint64_t m_removalCount { 0 };
    double m_lastPrune { 0 }; // monotonic seconds
    std::string m_openedDate; // of the moment the directory was opened: what was removed before is not known
    std::set<std::string> m_completing;
    uint64_t m_serialBase { 0 };
    std::atomic<uint64_t> m_serialCount { 0 };
    mutable std::mutex m_toldMutex;       // guards m_told
    mutable std::set<std::string> m_told; // the damaged record files told of
};

} // namespace objstore
