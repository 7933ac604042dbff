#include "analytics/TallyHandOver.h"

#include "analytics/TallyUtility.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

// Design notes.
//  1. A staged file is named ".handover-" + 16 random hex digits + "-" + its time in
//     milliseconds: hidden from the upload, never the name of one an earlier packing staged,
//     so that an old cache file naming it cannot move a new one into place.
//  2. A staged file is whole and on disk before its name goes into the cache file.
//  3. The moves are made durable before the cache file that named them may be removed.
//  4. A name read back from the cache file is used only when it is a plain name of the
//     kind it stands for (a staged name, or an envelope file's): damage cannot make it
//     reach outside the envelope directory.
//  5. A staged file is removed only when the cache file, read whole, does not name it: its
//     records are then in the cache file or were never kept. When the cache file was
//     damaged (a frame that could not be read may have been the one naming it), or it names
//     the file but the file could not be moved into place, it is kept aside instead.

namespace {

constexpr const char* kPrefix = ".handover-";
constexpr size_t kTokenDigits = 16;
// Added to the name of a staged file whose records may be nowhere else: kept for a look, and
// neither moved into place nor removed by a later start.
constexpr const char* kAsideSuffix = ".corrupt";

std::string pathOf(const std::string& name) {
    return TallyUtility::tallyDirectory() + "/" + name;
}

// The time a staged name carries; none for a name of another form.
std::optional<int64_t> millisecondsOf(const std::string& name) {
    const size_t prefix = std::strlen(kPrefix);
    if (name.size() <= prefix + kTokenDigits + 1 || name.compare(0, prefix, kPrefix) != 0 ||
        name[prefix + kTokenDigits] != '-') {
        return std::nullopt;
    }
    const std::string digits = name.substr(prefix + kTokenDigits + 1);
    if (digits.empty() || digits.size() > 18 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoll(digits);
}

bool isEnvelopeName(const std::string& name) {
    const std::string suffix = "_envelope.log";
    return name.size() > suffix.size() && name.find('/') == std::string::npos && name[0] != '.' &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Moves the staged file to the first free envelope name from its time on.
bool moveIntoPlace(const std::string& name) {
    const auto milliseconds = millisecondsOf(name);
    if (!milliseconds) {
        return false;
    }
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto error = fnd::FileManager::moveItem(
            pathOf(name), TallyUtility::generateEnvelopeFileNameWithTS(std::to_string(*milliseconds + attempt)));
        if (!error) {
            return true;
        }
        if (error->code != EEXIST) {
            fnd::log("ANLOG: an envelope file could not be moved into place: " + error->debugDescription());
            return false;
        }
    }
    return false;
}

} // namespace

TallyHandOver::~TallyHandOver() {
    abandon();
}

bool TallyHandOver::stage(const fnd::Data& envelope, int64_t milliseconds) {
    const auto token = pcrypto::randomBytes(kTokenDigits / 2);
    if (!token || envelope.empty()) {
        return false;
    }
    const std::string name = kPrefix + fnd::hexString(*token) + "-" + std::to_string(milliseconds);
    const std::string path = pathOf(name);
    fnd::FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    size_t written = 0;
    int failure = fd.get() < 0 ? errno : 0;
    while (!failure && written < envelope.size()) {
        const ssize_t n = ::write(fd.get(), envelope.data() + written, envelope.size() - written);
        if (n < 0 && errno != EINTR) {
            failure = errno;
        } else if (n > 0) {
            written += static_cast<size_t>(n);
        }
    }
    if (!failure && ::fsync(fd.get()) != 0) {
        failure = errno;
    }
    if (failure) {
        fnd::log("ANLOG: envelope not written: " + path + ": " + std::strerror(failure));
        if (fd.get() >= 0) {
            (void)::unlink(path.c_str());
        }
        return false;
    }
    m_names.staged.push_back(name);
    return true;
}

void TallyHandOver::settleStaged() const {
    if (!m_names.staged.empty()) {
        TallyUtility::syncTallyDirectory();
    }
}

void TallyHandOver::replaces(const std::string& path) {
    m_names.replaced.push_back(std::filesystem::path(path).filename().string());
}

void TallyHandOver::complete() {
    for (const auto& name : m_names.replaced) {
        (void)::unlink(pathOf(name).c_str());
    }
    for (const auto& name : m_names.staged) {
        moveIntoPlace(name);
    }
    if (!m_names.empty()) {
        TallyUtility::syncTallyDirectory();
    }
    m_names = {};
}

void TallyHandOver::abandon() {
    for (const auto& name : m_names.staged) {
        (void)::unlink(pathOf(name).c_str());
    }
    m_names = {};
}

void TallyHandOver::recover(const TallyCacheFile::HandOver& handedOver, bool journalDamaged) {
    bool changed = false;
    for (const auto& name : handedOver.replaced) {
        if (isEnvelopeName(name)) {
            changed |= ::unlink(pathOf(name).c_str()) == 0;
        }
    }
    auto names = fnd::FileManager::contentsOfDirectory(TallyUtility::tallyDirectory());
    if (!names) {
        return;
    }
    const auto& staged = handedOver.staged;
    for (const auto& name : *names) {
        if (name.rfind(kPrefix, 0) != 0 || name.ends_with(kAsideSuffix)) {
            continue;
        }
        const bool named = std::find(staged.begin(), staged.end(), name) != staged.end();
        if (named && moveIntoPlace(name)) {
            changed = true;
        } else if (named || journalDamaged) {
            // Its records may be nowhere else: a damaged cache file may have named it.
            fnd::log("ANLOG: an envelope file the cache file cannot account for is kept as " + name + kAsideSuffix);
            changed |= ::rename(pathOf(name).c_str(), (pathOf(name) + kAsideSuffix).c_str()) == 0;
        } else {
            fnd::log("ANLOG: an envelope file whose records were not handed over is removed: " + name);
            (void)::unlink(pathOf(name).c_str());
        }
    }
    if (changed) {
        TallyUtility::syncTallyDirectory();
    }
}
