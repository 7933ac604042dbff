#include "platform/device/Pasteboard.h"

#include "platform/foundation/DefaultsValue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

#include <cerrno>

namespace dev {

namespace {

// Pasteboard names come from programs; only a safe set of characters reaches the file
// name, everything else is written as %XX.
std::string fileNameFor(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            (c == '.' && !out.empty())) {
            out.push_back(static_cast<char>(c));
        } else {
            static const char* hex = "0123456789ABCDEF";
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out + ".pasteboard";
}

std::string directory() {
    const std::string dir = fnd::Paths::libraryDirectory() + "/Pasteboards";
    if (!fnd::FileManager::fileExists(dir)) {
        fnd::FileManager::createDirectory(dir);
    }
    return dir;
}

// What keeps a pasteboard's file from being read (anything but its absence), told once: the
// file is read afresh at every call.
fnd::LogOnce s_toldUnreadable;

void tellUnreadable(const fnd::Error& error) {
    s_toldUnreadable.log("pasteboard: " + error.localizedDescription + "; taken as empty");
}

fnd::DefaultsValue::Dictionary readTypes(const std::string& path) {
    fnd::ArchiveLimits limits;
    limits.maxBytes = Pasteboard::kMaxFileBytes;
    // A link in its place is not followed: what is read (and sent on) is what was written here.
    auto bytes = fnd::FileManager::readRegularFileItself(path, limits.maxBytes);
    auto root = bytes ? fnd::propertyListFromData(*bytes, limits) : fnd::Result<fnd::DefaultsValue>(*bytes.error());
    if (!root && root.error()->code != ENOENT) {
        tellUnreadable(*root.error());
    } else if (root) {
        s_toldUnreadable.forget();
    }
    if (!root || !root->dictionary()) {
        return {};
    }
    return *root->dictionary();
}

} // namespace

std::string Pasteboard::pathForName(const std::string& name) {
    return directory() + "/" + fileNameFor(name);
}

Pasteboard::Pasteboard(std::string name) : m_name(std::move(name)), m_path(pathForName(m_name)) {}

Pasteboard::~Pasteboard() {
    if (!m_persistent) {
        fnd::FileManager::removeItem(m_path);
    }
}

std::shared_ptr<Pasteboard> Pasteboard::withName(const std::string& name, bool create) {
    const std::string path = pathForName(name);
    auto found = fnd::FileManager::attributes(path);
    const bool exists = found.ok();
    if (!exists && found.error()->code != ENOENT) {
        tellUnreadable(*found.error()); // a link that leads round in a loop, say
    }
    if (!exists && !create) {
        return nullptr;
    }
    std::shared_ptr<Pasteboard> board(new Pasteboard(name));
    if (exists) {
        board->m_persistent = true; // only persistent pasteboards outlive their maker
    } else {
        fnd::writePropertyListFile(fnd::DefaultsValue(fnd::DefaultsValue::Dictionary {}), path, 0600);
    }
    return board;
}

void Pasteboard::remove(const std::string& name) {
    fnd::FileManager::removeItem(pathForName(name));
}

void Pasteboard::setPersistent(bool persistent) {
    std::lock_guard lock(m_mutex);
    m_persistent = persistent;
}

std::optional<fnd::Data> Pasteboard::dataForType(const std::string& type) const {
    std::lock_guard lock(m_mutex);
    const auto types = readTypes(m_path);
    auto it = types.find(type);
    if (it == types.end() || !it->second.data()) {
        return std::nullopt;
    }
    return *it->second.data();
}

bool Pasteboard::setData(const fnd::Data& data, const std::string& type) {
    std::lock_guard lock(m_mutex);
    auto types = readTypes(m_path);
    types.insert_or_assign(type, fnd::DefaultsValue(data));
    return !fnd::writePropertyListFile(fnd::DefaultsValue(std::move(types)), m_path, 0600);
}

} // namespace dev
