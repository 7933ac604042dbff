#include "analytics/TallyCacheFile.h"

#include "analytics/TallyUtility.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"

#include <algorithm>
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
// Every body opens with its kind and then a keyed archive, whose first bytes are its magic.
constexpr uint8_t kArchiveMagic[] = { 'F', 'W', 'K', 'A' };
constexpr size_t kMinBodyBytes = 1 + sizeof kArchiveMagic;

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

// Adds a frame of the kind with the archive as its body; false (logged) when it is too long
// for its length field.
bool putFrame(fnd::Data& out, uint8_t kind, const fnd::Data& archive) {
    if (archive.size() >= UINT32_MAX) {
        logNotWritten("a frame past 4 GiB");
        return false;
    }
    const size_t at = out.size();
    putUint32(out, static_cast<uint32_t>(archive.size() + 1));
    putUint32(out, 0); // the CRC, once the body is in place
    out.push_back(kind);
    out.insert(out.end(), archive.begin(), archive.end());
    const uint32_t crc = crcOf(out.data() + at + kFrameHeaderBytes, archive.size() + 1);
    for (int i = 0; i < 4; ++i) {
        out[at + 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    }
    return true;
}

// The bytes given, then the frames of the records, a frame for each kind that has any, and
// one of the handed-over files when there are any; none when one cannot be archived (logged).
std::optional<fnd::Data> framesOf(const TallyCacheFile::Records& records, const TallyCacheFile::HandOver& handedOver,
                                  fnd::Data out = {}) {
    for (size_t kind = 0; kind < records.size(); ++kind) {
        if (records[kind].empty()) {
            continue;
        }
        auto archive = archiveRecords(records[kind]);
        if (!archive) {
            logNotWritten(archive.error()->debugDescription());
            return std::nullopt;
        }
        if (!putFrame(out, static_cast<uint8_t>(kind), *archive)) {
            return std::nullopt;
        }
    }
    if (!handedOver.empty()) {
        fnd::ArchiveValue::Dictionary names;
        names["staged"] = fnd::ArchiveValue::Array(handedOver.staged.begin(), handedOver.staged.end());
        names["replaced"] = fnd::ArchiveValue::Array(handedOver.replaced.begin(), handedOver.replaced.end());
        if (!handedOver.crashes.empty()) {
            names["crashes"] = fnd::ArchiveValue::Array(handedOver.crashes.begin(), handedOver.crashes.end());
        }
        auto archive = fnd::archivedData(fnd::ArchiveValue(std::move(names)));
        if (!archive) {
            logNotWritten(archive.error()->debugDescription());
            return std::nullopt;
        }
        if (!putFrame(out, TallyCacheFile::kHandOverKind, *archive)) {
            return std::nullopt;
        }
    }
    return out;
}

// The length of the body of the whole frame at `at`: its length fits the bytes, its body
// opens with a kind and an archive's magic, and its CRC holds. None for anything else.
std::optional<uint32_t> wholeFrameAt(const fnd::Data& bytes, size_t at) {
    if (at > bytes.size() || bytes.size() - at < kFrameHeaderBytes + kMinBodyBytes) {
        return std::nullopt;
    }
    const uint32_t length = getUint32(bytes.data() + at);
    const uint8_t* body = bytes.data() + at + kFrameHeaderBytes;
    if (length < kMinBodyBytes || length > bytes.size() - at - kFrameHeaderBytes ||
        std::memcmp(body + 1, kArchiveMagic, sizeof kArchiveMagic) != 0 ||
        crcOf(body, length) != getUint32(bytes.data() + at + 4)) {
        return std::nullopt;
    }
    return length;
}

// Where the first whole frame at or after `from` starts; the end of the bytes when there is
// none. Only the places where an archive's magic stands are tried, so damage costs a search,
// not a checksum at every byte.
size_t nextWholeFrame(const fnd::Data& bytes, size_t from) {
    constexpr size_t kMagicAt = kFrameHeaderBytes + 1;
    size_t searchFrom = from + kMagicAt;
    while (searchFrom < bytes.size()) {
        const auto found = std::search(bytes.begin() + static_cast<long>(searchFrom), bytes.end(),
                                       std::begin(kArchiveMagic), std::end(kArchiveMagic));
        if (found == bytes.end()) {
            break;
        }
        const size_t at = static_cast<size_t>(found - bytes.begin()) - kMagicAt;
        if (wholeFrameAt(bytes, at)) {
            return at;
        }
        searchFrom = at + kMagicAt + 1;
    }
    return bytes.size();
}

// Adds the names of a hand-over frame's archive; false when it is not one.
bool readHandOver(const fnd::Data& archive, TallyCacheFile::HandOver& handOver) {
    auto names = fnd::unarchiveValue(archive);
    if (!names || !names->dictionary()) {
        return false;
    }
    for (auto [key, list] : { std::pair("staged", &handOver.staged), std::pair("replaced", &handOver.replaced),
                              std::pair("crashes", &handOver.crashes) }) {
        const auto entry = names->dictionary()->find(key);
        if (entry == names->dictionary()->end() || !entry->second.array()) {
            continue;
        }
        for (const auto& name : *entry->second.array()) {
            if (name.text()) {
                list->push_back(*name.text());
            }
        }
    }
    return true;
}

// Whether the bytes from `at` to the end are what an append left that a kill or a power cut
// ended in its middle: the opening of a frame of records (appends write no other kind), which
// runs past the end of the file or ends in zeros from a block's start on (where a file system
// left the bytes it had not written). Its records were never kept, so it is no damage: the
// next append writes over it.
bool isCutShortAppend(const fnd::Data& bytes, size_t at) {
    constexpr size_t kBlockBytes = 512; // the smallest unit a file system writes
    const size_t left = bytes.size() - at;
    for (size_t i = kFrameHeaderBytes; i < std::min(left, kFrameHeaderBytes + kMinBodyBytes); ++i) {
        const uint8_t byte = bytes[at + i];
        const bool fits = i == kFrameHeaderBytes ? byte < TallyCacheFile::kKinds
                                                 : byte == kArchiveMagic[i - kFrameHeaderBytes - 1] || byte == 0;
        if (!fits) {
            return false;
        }
    }
    if (left < 4 || uint64_t { getUint32(bytes.data() + at) } + kFrameHeaderBytes > left) {
        return true;
    }
    size_t zerosFrom = bytes.size();
    while (zerosFrom > at && bytes[zerosFrom - 1] == 0) {
        --zerosFrom;
    }
    const size_t block = (zerosFrom + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
    return zerosFrom > at && block < bytes.size();
}

// Reads the frames after the mark (whether or not the mark itself is whole): `end` stays
// at the mark's end when no whole frame is found.
TallyCacheFile::Contents readJournal(const fnd::Data& bytes, std::vector<std::string>& notes) {
    TallyCacheFile::Contents contents;
    contents.appendable = true;
    size_t at = kMagicBytes;
    contents.end = at;
    while (at < bytes.size()) {
        const auto length = wholeFrameAt(bytes, at);
        if (!length) {
            const size_t next = nextWholeFrame(bytes, at + 1);
            if (next == bytes.size() && isCutShortAppend(bytes, at)) {
                notes.push_back("ANLOG: the cache file's last save was cut short at byte " + std::to_string(at) +
                                "; the records before it are read");
                break;
            }
            if (std::any_of(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(next),
                            [](uint8_t byte) { return byte != 0; })) {
                notes.push_back("ANLOG: the cache file's bytes " + std::to_string(at) + " to " + std::to_string(next) +
                                " are cut short or damaged; the records after them are read");
                contents.damaged = true;
            }
            at = next;
            continue;
        }
        const uint8_t* body = bytes.data() + at + kFrameHeaderBytes;
        const fnd::Data archive(body + 1, body + *length);
        if (body[0] < TallyCacheFile::kKinds) {
            auto records = unarchiveRecords(archive);
            auto& list = contents.records[body[0]];
            list.insert(list.end(), records.begin(), records.end());
        } else if (body[0] == TallyCacheFile::kHandOverKind) {
            contents.damaged |= !readHandOver(archive, contents.handedOver);
        } else {
            contents.damaged = true; // a kind this version does not know: kept for a look
        }
        at += kFrameHeaderBytes + *length;
        contents.end = at;
    }
    if (contents.damaged) {
        contents.appendable = false;
    }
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

// Keeps the file at the path as it is now (the bytes given) under the first free damaged
// file's name: a second name for it, so that nothing is copied and a full disk does not stop
// it, or, on a file system without them, a copy. A name that is already this very file (a
// start before that read it too and saved nothing) is kept as it is.
void keepCopyAside(const std::string& path, const fnd::Data& bytes) {
    // A link is not narrowed, nor what it leads to: its bytes are copied instead.
    struct stat file {};
    const bool linkable =
        fnd::FileManager::narrowPermissions(path, 0600) && ::lstat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode);
    for (int n = 1;; ++n) {
        const std::string aside = TallyCacheFile::damagedPath(path, n);
        struct stat kept {};
        if (::lstat(aside.c_str(), &kept) == 0) {
            if (linkable && kept.st_dev == file.st_dev && kept.st_ino == file.st_ino) {
                return; // kept already
            }
            continue;
        }
        if (linkable && ::link(path.c_str(), aside.c_str()) == 0) {
            fnd::log("ANLOG: the damaged cache file is kept as " + aside);
            return;
        }
        if (errno == EEXIST) {
            continue; // taken meanwhile
        }
        if (auto failure = fnd::FileManager::writeAtomically(aside, bytes, 0600)) {
            fnd::log("ANLOG: the damaged cache file could not be kept: " + failure->debugDescription());
            return;
        }
        fnd::log("ANLOG: the damaged cache file is kept as " + aside);
        return;
    }
}

} // namespace

std::optional<TallyCacheFile::Contents> TallyCacheFile::parse(const fnd::Data& bytes) {
    // What the reading found is said once it is known to be a journal at all.
    std::vector<std::string> notes;
    auto say = [&notes] {
        for (const auto& note : notes) {
            fnd::log(note);
        }
    };
    if (bytes.size() >= kMagicBytes && std::memcmp(bytes.data(), kMagic, kMagicBytes) == 0) {
        auto contents = readJournal(bytes, notes);
        say();
        return contents;
    }
    if (auto earlier = readEarlierFormat(bytes)) {
        return earlier;
    }
    // A changed byte in the mark costs nothing of what follows it: the frames carry their
    // own lengths and checksums. The file is written anew, with its mark, at the next save.
    if (bytes.size() > kMagicBytes) {
        auto contents = readJournal(bytes, notes);
        if (contents.end > kMagicBytes) { // a whole frame was found
            fnd::log("ANLOG: the cache file's mark is damaged; its records are read from its frames");
            say();
            contents.damaged = true;
            contents.appendable = false;
            return contents;
        }
    }
    return std::nullopt;
}

fnd::Result<TallyCacheFile::Contents> TallyCacheFile::read(const std::string& path) {
    auto bytes = TallyUtility::readOwnFile(path, kMaxBytes);
    if (!bytes) {
        return *bytes.error();
    }
    auto contents = parse(*bytes);
    if (!contents) {
        return fnd::Error::make(fnd::kPosixErrorDomain, EBADMSG, "it holds no record that can be read");
    }
    if (contents->damaged) {
        keepCopyAside(path, *bytes);
    }
    return std::move(*contents);
}

void TallyCacheFile::keepAside(const std::string& path, const fnd::Error& why) {
    // The owner's alone before it moves, as the cache file was meant to be (a link moves as it
    // is, and what it leads to is left alone).
    if (auto narrowed = fnd::FileManager::narrowPermissions(path, 0600); !narrowed) {
        fnd::log("ANLOG: the unreadable cache file " + path + " is removed: " + narrowed.error()->localizedDescription);
        (void)::unlink(path.c_str());
        return;
    }
    auto aside = fnd::FileManager::setAside(path); // the names damagedPath() gives
    if (!aside) {
        fnd::log("ANLOG: the unreadable cache file " + path + " is removed: " + aside.error()->localizedDescription);
        (void)::unlink(path.c_str());
        return;
    }
    fnd::log("ANLOG: the cache file cannot be read (" + why.localizedDescription + "); it is kept as " + *aside);
}

std::optional<uint64_t> TallyCacheFile::append(const std::string& path, uint64_t end, const Records& records) {
    auto frames = framesOf(records, {});
    if (!frames) {
        return std::nullopt;
    }
    // Only the file this process wrote: whatever came in its place (a link, a FIFO, a file
    // with another name, which may lie outside the home) is written over whole instead.
    fnd::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
        logNotWritten(path + ": " + std::strerror(errno));
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        logNotWritten(path + " is no regular file");
        return std::nullopt;
    }
    if (info.st_nlink > 1) {
        logNotWritten(path + " has another name");
        return std::nullopt;
    }
    if (static_cast<uint64_t>(info.st_size) < end) {
        logNotWritten(path + " is shorter than its records");
        return std::nullopt;
    }
    // Past the whole frames there are only zeros (a file with anything else that could not be
    // read is written anew, not added to) or what an append of this process failed to finish.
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

std::optional<fnd::Data> TallyCacheFile::journalOf(const Records& records, const HandOver& handedOver) {
    return framesOf(records, handedOver, fnd::Data(kMagic, kMagic + kMagicBytes));
}

std::optional<uint64_t> TallyCacheFile::write(const std::string& path, const Records& records,
                                              const HandOver& handedOver) {
    auto bytes = journalOf(records, handedOver);
    if (!bytes) {
        return std::nullopt;
    }
    if (auto failure = fnd::FileManager::writeAtomically(path, *bytes, 0600)) {
        logNotWritten(failure->debugDescription());
        return std::nullopt;
    }
    return bytes->size();
}
