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
//     ... write, then files.commitObject(bucket, key, *incoming, meta)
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
};

// Whether a commit may take the place of an object already under its key.
enum class Replace { Always, Never };

// A write's condition on the object under its key (its metadata; null when there is none),
// weighed in the step that makes the write: false leaves the object as it is.
using Condition = std::function<bool(const nlohmann::json* current)>;

// FileError from an errno value.
FileError fileErrorOf(int error);

// Sets a version's times in its metadata as it is written: "modified", the date (to the
// second) that its Last-Modified shows, and whatever goes with it. Called just before the
// version's metadata is written, and again should another write of its key come between.
using Stamp = std::function<void(nlohmann::json& meta)>;

// For tests: called before each step that changes the disk ("write", "sync", "json",
// "data", "unlink", "open", "append" when an append takes its object), as a file is opened
// to be read ("read": metadata, an object's data, a part's) and as a folder is listed
// ("folder"); an errno value makes the step fail as if the system had refused it, 0 lets it
// happen. A test may also end the process there, as a crash would, or hold the step there.
// "list" is called as a listing reads an object's metadata (its answer is ignored).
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

// An object opened for reading: its metadata and its data, which no later write changes
// (a replacement gets a new file; an append only adds bytes beyond `meta["size"]`).
struct OpenObject {
    nlohmann::json meta;
    std::shared_ptr<FileHandle> data;
};

// An append in progress: the data file it writes into, from `offset` on.
struct AppendClaim {
    std::string bucket;
    std::string key;
    std::shared_ptr<FileHandle> data;
    int64_t offset { 0 };
    nlohmann::json meta;  // the object's metadata when the append began (empty: a new object)
    std::string dataName; // the data file's name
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
    std::vector<std::pair<std::string, nlohmann::json>> objects; // key and metadata, in key order
    std::vector<std::string> prefixes;                           // common prefixes, in order
    bool truncated { false };                                    // more entries follow the page
    std::string nextMarker; // when truncated: the page's last entry, the marker of the next page
};

// Every version an object gets (by a put, an append, a copy or a completion) is stamped as
// it is written, and marked "strongDate": true when no other version of its key had its
// "modified" date, as far as the files know: the version it follows (the one it replaces,
// or the last one removed) was of another second. A client that holds part of a version
// and names it by its date alone may then be given the rest of it; without the mark the
// date is weak (another version of the same second may have had it).
class ObjectFiles {
public:
    explicit ObjectFiles(std::filesystem::path root, bool syncWrites = true, StepHook hook = nullptr,
                         Stamp stamp = nullptr);
    ~ObjectFiles();
    ObjectFiles(const ObjectFiles&) = delete;
    ObjectFiles& operator=(const ObjectFiles&) = delete;

    // Makes the directories (owner-only), locks the directory against a second store,
    // empties the temporary directory, takes over objects of the older layout and removes
    // files a crash left behind. The reason it cannot (naming the file it could not read),
    // or nothing. A record file (a bucket's settings, an object's metadata, an upload's
    // description or part) that is there but holds no record, which no crash leaves, is
    // kept with every file it may name and told of in a line of the log; what reads it
    // then fails as it would had it been damaged after the opening, and a bucket holding
    // such metadata (of a key that cannot be known) has its listings refused.
    std::optional<std::string> open();

    // ---- Buckets (names already checked by the caller). Whatever cannot be read for another
    // reason than that it is not there is an error, never taken for its absence.
    // None when the bucket exists, NotFound when it does not, else why that cannot be told.
    FileError findBucket(const std::string& bucket) const;
    std::optional<nlohmann::json> bucketInfo(const std::string& bucket, FileError* error) const;
    FileError writeBucket(const std::string& bucket, const nlohmann::json& info);
    FileError deleteBucket(const std::string& bucket); // NotFound, Busy when not empty
    std::vector<std::string> bucketNames(FileError* error) const;

    // ---- Objects
    // A new file in the temporary directory for a body; nothing when it cannot be made.
    std::unique_ptr<Incoming> incoming(FileError* error);
    // Makes the received body the object's data with this metadata (the key, the data
    // file's name, its stamp and its mark are added; `written`, if given, gets it as it was
    // written); the object's former data goes. With Replace::Never an object already under
    // the key stays, and the answer is Exists; where the condition does not hold, Condition.
    FileError commitObject(const std::string& bucket, const std::string& key, Incoming& body, nlohmann::json meta,
                           Replace replace = Replace::Always, nlohmann::json* written = nullptr,
                           const Condition& condition = nullptr);
    std::optional<OpenObject> openObject(const std::string& bucket, const std::string& key, FileError* error) const;
    // Removes the object (none is no failure), unless the condition does not hold: Condition.
    FileError deleteObject(const std::string& bucket, const std::string& key, const Condition& condition = nullptr);
    // One page of the bucket's objects; it reads the metadata of the objects it holds and
    // no other. `error`: why the page could not be read whole, or None.
    ObjectPage listObjects(const std::string& bucket, const ListQuery& query, FileError* error) const;

    // Appends: begin checks the object (kind and length by `check`, which answers the
    // refusal or nothing) and claims it; end records what was written or drops it.
    std::optional<AppendClaim> beginAppend(const std::string& bucket, const std::string& key,
                                           const std::function<FileError(const nlohmann::json& meta)>& check,
                                           FileError* error);
    FileError endAppend(AppendClaim& claim, int64_t written, std::optional<nlohmann::json> meta);

    // ---- Multipart uploads (ids already checked: hexadecimal)
    FileError createUpload(const std::string& id, const nlohmann::json& info);
    std::optional<nlohmann::json> uploadInfo(const std::string& id, FileError* error) const;
    // The parts by number: {"etag", "size", "modified", "data"}; `error` tells why they could
    // not all be read, or None.
    std::map<int, nlohmann::json> parts(const std::string& id, FileError* error) const;
    FileError commitPart(const std::string& id, int number, Incoming& body, nlohmann::json part);
    FileError deleteUpload(const std::string& id);
    // Completion: claim the upload, read its parts' data, then finish (commit the object
    // and remove the upload) or release.
    FileError claimUpload(const std::string& id);
    std::shared_ptr<FileHandle> openPart(const std::string& id, const nlohmann::json& part, FileError* error) const;
    FileError finishUpload(const std::string& id, const std::string& bucket, const std::string& key, Incoming& body,
                           nlohmann::json meta);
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
    // A metadata file written and flushed in the temporary directory, without the lock;
    // nothing (and the error) when the value holds text that is not UTF-8 or the disk
    // refuses it. placeJsonLocked renames it into place.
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
    // cannot be read (`cause`, if given, the errno value).
    std::optional<std::string> readText(const std::filesystem::path& path, FileError* error,
                                        int* cause = nullptr) const;
    // A JSON object from a file; nothing and why: NotFound, a failure to read it, or Failed
    // for a file that holds no such object.
    std::optional<nlohmann::json> readJson(const std::filesystem::path& path, FileError* error) const;
    // A record file as the store's opening reads it: the JSON object it holds; null when it
    // is there but holds none (damaged, since each is written whole and renamed into place:
    // not a JSON object, or no regular file); nothing, and why, when it is not there
    // (NotFound) or cannot be read (`cause`, if given, the errno value).
    std::optional<nlohmann::json> readJsonOnOpening(const std::filesystem::path& path, FileError* error,
                                                    int* cause = nullptr) const;
    // Makes the body the object (commitObject); with an upload id, also ends that upload.
    FileError replaceObject(const std::string& bucket, const std::string& key, Incoming& body, nlohmann::json meta,
                            const std::string& upload, Replace replace, nlohmann::json* written,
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
                        const std::optional<nlohmann::json>& current) const;
    // Stamps a new version that follows `before`, and marks whether its date is strong.
    void stampVersion(nlohmann::json& meta, const Before& before) const;
    // The date a version stamped now would get (empty without a stamp).
    std::string currentDate() const;
    void syncDirectory(const std::filesystem::path& path) const;
    // These, on opening, answer the file that could not be read and why (nothing is removed
    // then), or nothing.
    std::optional<std::string> migrateOldLayout(const std::filesystem::path& objects);
    // Removes the files of the bucket's objects folder that no metadata names and none
    // that cannot be read may name, and records the keys found.
    std::optional<std::string> removeOrphans(const std::string& bucket);
    std::optional<std::string> removeOrphanParts(const std::filesystem::path& upload);

    std::filesystem::path m_root;
    bool m_sync;
    StepHook m_hook;
    Stamp m_stamp;
    int m_lockFd { -1 };
    // Guards the renames and removals of metadata files, the keys and the claims below; held
    // for no flush to the disk, no file a listing reads and no removal of many files.
    mutable std::mutex m_mutex;
    // Each bucket's keys in order, changed with the metadata files that hold them, so that a
    // listing page finds its keys without reading the bucket's other metadata.
    std::map<std::string, std::set<std::string>> m_keys;
    // Buckets whose opening found metadata it could not read: a listing may miss that
    // object's key, so none is answered.
    std::set<std::string> m_unlistable;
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
};

} // namespace objstore
