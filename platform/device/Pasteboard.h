#pragma once

#include "platform/foundation/Data.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace dev {

// Named pasteboards that several programs of the same user share: each one is a file of
// its own under the home directory (Library/Pasteboards/), holding data by type. A
// persistent pasteboard outlives the program that made it; one that is not persistent is
// removed when the last handle to it in this process goes away.
class Pasteboard {
public:
    // The pasteboard of that name; none when it does not exist and `create` is false.
    static std::shared_ptr<Pasteboard> withName(const std::string& name, bool create);
    // Removes a pasteboard's file (tests, and programs that give a slot up).
    static void remove(const std::string& name);

    ~Pasteboard();
    Pasteboard(const Pasteboard&) = delete;
    Pasteboard& operator=(const Pasteboard&) = delete;

    const std::string& name() const { return m_name; }
    bool isPersistent() const { return m_persistent; }
    void setPersistent(bool persistent);

    // Read afresh from the file on each call, so other programs' writes are seen.
    std::optional<fnd::Data> dataForType(const std::string& type) const;
    // Replaces the data of that type; true when the file was written.
    bool setData(const fnd::Data& data, const std::string& type);

    static constexpr size_t kMaxFileBytes = 1 << 20;

private:
    explicit Pasteboard(std::string name);
    static std::string pathForName(const std::string& name);

    const std::string m_name;
    const std::string m_path;
    bool m_persistent { false };
    mutable std::mutex m_mutex;
};

} // namespace dev
