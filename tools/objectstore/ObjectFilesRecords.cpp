// The records: each kind read from its file in one place and checked whole there (see the
// design notes in ObjectFiles.cpp), and the form each is written in.
#include "tools/objectstore/ObjectFilesInternal.h"

#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"

#include <sys/stat.h>

namespace objstore {

namespace {

// A JSON object, or null. Read by the platform's reader, which refuses nesting deeper than
// any record holds: a value nested a million deep would end the process on the first copy
// or walk of it, each level a call deeper.
json objectOf(const std::string& text) {
    // A text that does not parse and one that parses to an array, a string or a number all come
    // back as null, so a caller has one test to make. An empty object is not null and goes on to
    // the checks of its fields.
    auto value = fnd::parseJson(text);
    return value && value->is_object() ? std::move(*value) : json();
}

// An object's record from its JSON and its file's name (less ".meta"), checked but for its
// data (ObjectFiles::checkData); nothing, and why, when it is not whole.
std::optional<ObjectRecord> objectRecordOf(const json& value, const std::string& stem, std::string* why) {
    // Fields counts the fields it finds, and whole() compares that count with the size of the
    // object. Each field jsonOf writes must therefore be read exactly once before whole() is
    // asked: one left out makes sound records damaged.
    Fields fields(value);
    ObjectRecord record;
    fields.text("key", record.key, true);
    fields.text("data", record.data, true);
    fields.length("size", record.size, true);
    readDescription(fields, record);
    if (!fields.whole(why)) {
        return std::nullopt;
    }
    // The first problem found is the one told. The name checks tie key, record file and data file
    // together: with the stem S, the key must hash to S and the data file must be named
    // S.<serial>, so a record copied under another name, or one naming another object's data, is
    // not whole.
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

} // namespace

// None of these is required, so a field missing from the record leaves the member as the caller
// had it. The opening reads older descriptions through here too, and a field made required here
// would turn those lacking it into damaged ones.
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

// What is written here must match what objectRecordOf and readDescription read, by name and by
// type. A field added on this side alone makes each record written with it fail as holding a field
// the store does not write.
json jsonOf(const ObjectRecord& record) {
    // Key, data and size are written even when empty or zero, since the reader requires them: an
    // empty object still needs its "size" of 0.
    json value = { { "key", record.key },
                   { "data", record.data },
                   { "size", record.size },
                   { "objectType", record.objectType },
                   { "strongDate", record.strongDate } };
    // The pairs hold pointers to the record's texts, so the loop copies none of them until one is
    // stored in the JSON.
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

// The part's number is not written: readPartRecord takes it from its caller, and would refuse it
// here as a field it never reads.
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

// Three outcomes leave here: the object, Damaged with the reason in why, or readText's own error
// with its errno in cause. The last two must stay apart, as the opening keeps a damaged record in
// place and goes on, but stops at one it cannot read.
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
        // No damage was recognised, so the error stays as readText set it: the file is not there,
        // or could not be read.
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

// Compares the length a record states with its data file's, without reading the data. For a record
// of 100 bytes, a file of 100 is whole and one of 80 is damaged; one of 140 is whole only for an
// appendable object whose mark bears it out.
FileError ObjectFiles::checkData(const fs::path& path, int64_t size, bool appendable, std::string* why,
                                 int* cause) const {
    struct stat info {};
    std::string damage;
    // A step that returns an errno value stands in for the failed stat and takes the same path
    // below.
    int failure = step("length");
    if (failure == 0 && ::stat(path.c_str(), &info) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        // These three say that the name leads to no file, which is damage to the object. Another
        // errno, such as EACCES or EIO, says nothing about the data, and is returned as a failure
        // to read.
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
    } else if (info.st_size == size) {
        return FileError::None;
    } else {
        // Longer data is an append's (under way, or cut short by a crash) only at the length
        // its mark states, which the record held as that append began: a record raised into
        // the append's bytes, or lowered, would serve bytes nobody stored, or too few.
        int64_t marked = -1;
        // The mark is looked for only when the data is longer than the record states, so a shorter
        // file is damaged whatever lies beside it.
        const FileError mark =
            appendable && info.st_size > size ? markedLength(path, &marked, &failure) : FileError::NotFound;
        // The mark itself could not be read, so whether the extra bytes are an append's is not
        // known: the failure is passed on rather than called damage.
        if (mark != FileError::None && mark != FileError::NotFound && mark != FileError::Damaged) {
            if (cause) {
                *cause = failure;
            }
            return mark;
        }
        // With a record of 100 and data of 140, a mark of 100 passes and a mark of 120 is damage.
        // A mark that was read but left the length at -1 passes as well.
        if (mark == FileError::None && (marked == size || marked < 0)) {
            return FileError::None;
        }
        damage = "its data file holds " + std::to_string(info.st_size) + " bytes, not the " + std::to_string(size) +
                 " it states" +
                 (mark == FileError::None ? " (the append marked beside it began at " + std::to_string(marked) + ")"
                  : mark == FileError::Damaged ? " (the append's mark beside it is no mark the store writes)"
                                               : "");
    }
    if (why) {
        *why = damage;
    }
    return FileError::Damaged;
}

// The record is checked before its data, because the data file's path is built from the record's
// own field. A record that is whole but whose data is not gives Damaged too, and no record is
// returned.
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
    // For number 3 the owner is "part-3", and the data file may be "part-3" itself or
    // "part-3.<serial>".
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
    // When whole() fails it has already filled in the problem, so the name is judged only in a
    // record whose fields are sound.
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

// No field is required: an empty JSON object is a whole bucket record, while a field of another
// name or type makes it damaged.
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
    // The opening noted these keys when their older files proved damaged. They have no record
    // under the new name, and without this test the key would look as if it had never been stored.
    if (!record && *error == FileError::NotFound && m_damagedKeys.count({ bucket, key })) {
        *error = FileError::Damaged;
    } else if (!record && *error == FileError::Damaged) {
        tellDamaged(metaPath(bucket, key), why);
    }
    // The record has already been found to match its file's name, so another key here means that
    // both keys have the same SHA-1. The caller gets Collision, not the other key's object.
    if (record && record->key != key) {
        *error = FileError::Collision;
        return std::nullopt;
    }
    return record;
}

void ObjectFiles::tellDamaged(const fs::path& path, const std::string& why, const std::string& then) const {
    {
        std::lock_guard lock(m_toldMutex);
        // The path alone decides what counts as told: later damage to the same file, even for
        // another reason, is not logged again while this object lives. The lock covers only the
        // set, and is released before the line is logged.
        if (!m_told.insert(path.string()).second) {
            return;
        }
    }
    fnd::log("objectstore: " + path.string() + " holds no whole record (" + why + "): " +
             (then.empty() ? "what it records fails until it is mended, or moved away with the files it may name "
                             "and the store started again"
                           : then));
}

} // namespace objstore
