#include "analytics/TallyCacheFile.h"

#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr char kMagic[] = "TALLYJ1\n";
constexpr size_t kMagicBytes = sizeof kMagic - 1;
constexpr size_t kFrameHeaderBytes = 8; // length and CRC-32

uint32_t crcOf(const uint8_t* bytes, size_t length) {
    return static_cast<uint32_t>(::crc32(::crc32(0L, Z_NULL, 0), bytes, static_cast<uInt>(length)));
}

void putUint32(fnd::Data& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

uint32_t getUint32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

void logNotWritten(const std::string& why) {
    fnd::log("ANLOG: cache not written: " + why);
}

// The bytes given, then the frames of the records, a frame for each kind that has any; none
// when one cannot be archived (logged).
std::optional<fnd::Data> framesOf(const TallyCacheFile::Records& records, fnd::Data out = {}) {
    for (size_t kind = 0; kind < records.size(); ++kind) {
        if (records[kind].empty()) {
            continue;
        }
        auto archive = archiveRecords(records[kind]);
        if (!archive) {
            logNotWritten(archive.error()->debugDescription());
            return std::nullopt;
        }
        fnd::Data body;
        body.reserve(archive->size() + 1);
        body.push_back(static_cast<uint8_t>(kind));
        body.insert(body.end(), archive->begin(), archive->end());
        if (body.size() > UINT32_MAX) {
            logNotWritten("a frame past 4 GiB");
            return std::nullopt;
        }
        putUint32(out, static_cast<uint32_t>(body.size()));
        putUint32(out, crcOf(body.data(), body.size()));
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

std::optional<TallyCacheFile::Contents> readJournal(const fnd::Data& bytes) {
    TallyCacheFile::Contents contents;
    contents.appendable = true;
    size_t at = kMagicBytes;
    while (bytes.size() - at >= kFrameHeaderBytes) {
        const uint32_t length = getUint32(bytes.data() + at);
        const uint32_t crc = getUint32(bytes.data() + at + 4);
        const uint8_t* body = bytes.data() + at + kFrameHeaderBytes;
        if (length == 0 || length > bytes.size() - at - kFrameHeaderBytes || crcOf(body, length) != crc ||
            body[0] >= TallyCacheFile::kKinds) {
            fnd::log("ANLOG: the cache file's records after byte " + std::to_string(at) + " are cut short or damaged");
            break;
        }
        auto records = unarchiveRecords(fnd::Data(body + 1, body + length));
        auto& list = contents.records[body[0]];
        list.insert(list.end(), records.begin(), records.end());
        at += kFrameHeaderBytes + length;
    }
    contents.end = at;
    return contents;
}

std::optional<TallyCacheFile::Contents> readEarlierFormat(const fnd::Data& bytes) {
    auto root = fnd::propertyListFromData(bytes);
    if (!root || !root->dictionary()) {
        return std::nullopt;
    }
    auto body = root->dictionary()->find("body");
    if (body == root->dictionary()->end() || !body->second.dictionary()) {
        return std::nullopt;
    }
    TallyCacheFile::Contents contents;
    for (size_t kind = 0; kind < TallyCacheFile::kKinds; ++kind) {
        auto entry = body->second.dictionary()->find(TallyCacheFile::kKeys[kind]);
        if (entry == body->second.dictionary()->end() || !entry->second.data() || entry->second.data()->size() < 11) {
            continue; // shorter than any archive of a record
        }
        contents.records[kind] = unarchiveRecords(*entry->second.data());
    }
    return contents;
}

} // namespace

std::optional<TallyCacheFile::Contents> TallyCacheFile::read(const std::string& path) {
    auto bytes = fnd::FileManager::readFile(path);
    if (!bytes) {
        return std::nullopt;
    }
    if (bytes->size() >= kMagicBytes && std::memcmp(bytes->data(), kMagic, kMagicBytes) == 0) {
        return readJournal(*bytes);
    }
    if (auto earlier = readEarlierFormat(*bytes)) {
        return earlier;
    }
    // A changed byte in the mark costs nothing of what follows it: the frames carry their
    // own lengths and checksums. The file is written anew, with its mark, at the next save.
    if (bytes->size() > kMagicBytes) {
        auto contents = readJournal(*bytes);
        if (contents->end > kMagicBytes) {
            fnd::log("ANLOG: the cache file's mark is damaged; its records are read from its frames");
            contents->appendable = false;
            return contents;
        }
    }
    return std::nullopt;
}

void TallyCacheFile::keepAside(const std::string& path) {
    const std::string aside = damagedPath(path);
    // The owner's alone before it moves, as the cache file was meant to be.
    if (::chmod(path.c_str(), 0600) != 0 || ::rename(path.c_str(), aside.c_str()) != 0) {
        fnd::log("ANLOG: the unreadable cache file " + path + " is removed: " + std::strerror(errno));
        (void)::unlink(path.c_str());
        return;
    }
    fnd::log("ANLOG: the cache file cannot be read; it is kept as " + aside);
}

std::optional<uint64_t> TallyCacheFile::append(const std::string& path, uint64_t end, const Records& records) {
    auto frames = framesOf(records);
    if (!frames) {
        return std::nullopt;
    }
    fnd::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
        logNotWritten(path + ": " + std::strerror(errno));
        return std::nullopt;
    }
    if (static_cast<uint64_t>(info.st_size) < end) {
        logNotWritten(path + " is shorter than its records");
        return std::nullopt;
    }
    // A tail past the whole frames is a write cut short: the frames go in its place.
    if (static_cast<uint64_t>(info.st_size) > end && ::ftruncate(fd.get(), static_cast<off_t>(end)) != 0) {
        logNotWritten(path + ": " + std::strerror(errno));
        return std::nullopt;
    }
    size_t written = 0;
    int failure = 0;
    while (written < frames->size()) {
        const ssize_t n =
            ::pwrite(fd.get(), frames->data() + written, frames->size() - written, static_cast<off_t>(end + written));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            failure = errno;
            break;
        }
        written += static_cast<size_t>(n);
    }
    if (!failure && ::fdatasync(fd.get()) != 0) {
        failure = errno;
    }
    if (failure) {
        (void)::ftruncate(fd.get(), static_cast<off_t>(end)); // else the next append does it
        logNotWritten(path + ": " + std::strerror(failure));
        return std::nullopt;
    }
    return end + frames->size();
}

std::optional<uint64_t> TallyCacheFile::write(const std::string& path, const Records& records) {
    auto bytes = framesOf(records, fnd::Data(kMagic, kMagic + kMagicBytes));
    if (!bytes) {
        return std::nullopt;
    }
    if (auto failure = fnd::FileManager::writeAtomically(path, *bytes, 0600)) {
        logNotWritten(failure->debugDescription());
        return std::nullopt;
    }
    return bytes->size();
}
