// The opening of the data directory: the lock, the take-over of the older layout's objects,
// and the accounting for every file of the buckets and uploads (see the design notes in
// ObjectFiles.cpp).
#include "tools/objectstore/ObjectFilesInternal.h"

#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace objstore {

namespace {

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

} // namespace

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
        // Settings gone from a bucket that holds records are told of as the start finds them
        // (the bucket is found still).
        (void)findBucket(name);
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
        // The older layout kept only keys the store takes: a name of any other (no UTF-8 text,
        // a control character) is no object of it, and is accounted for as any other file.
        if (!fnd::isValidUtf8(key) || !fitsXml(key)) {
            continue;
        }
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

} // namespace objstore
