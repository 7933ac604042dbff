/*
 * Keeps a list of observers and delivers each notification to those whose name and sender filters
 * match it. Registration and removal edit the list under the mutex; posting takes a snapshot under
 * it and makes the calls after letting it go. Entry and snapshot share the callback and an atomic
 * flag, and clearing that flag is how a removal reaches a post already under way.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

namespace fnd {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter(); // outlives every observer
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, const void* sender,
                                                          Callback callback) {
    std::lock_guard lock(m_mutex);
    Token token = m_nextToken++;
    m_entries.push_back({ token,
                          name,
                          sender,
                          nullptr,
                          {},
                          std::make_shared<Callback>(std::move(callback)),
                          std::make_shared<std::atomic<bool>>(true) });
    return token;
}

NotificationCenter::Token NotificationCenter::addObserver(std::weak_ptr<void> owner, const std::string& name,
                                                          const void* sender, Callback callback) {
    std::lock_guard lock(m_mutex);
    Token token = m_nextToken++;
    // Taken before `owner` is moved into the entry. The plain address lets removeObserver() match
    // the entry without locking the weak pointer.
    const void* key = owner.lock().get();
    m_entries.push_back({ token, name, sender, key, std::move(owner), std::make_shared<Callback>(std::move(callback)),
                          std::make_shared<std::atomic<bool>>(true) });
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [&](Entry& e) {
        if (e.token != token) {
            return false;
        }
        *e.alive = false;
        return true;
    });
}

void NotificationCenter::removeObserver(const void* owner) {
    // Entries without an owner carry a null key, so a null argument would otherwise match and
    // remove them all.
    if (!owner) {
        return;
    }
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [&](Entry& e) {
        if (e.ownerKey != owner) {
            return false;
        }
        *e.alive = false;
        return true;
    });
}

void NotificationCenter::removeObserver(const void* owner, const std::string& name) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [&](Entry& e) {
        if (e.ownerKey != owner || e.name != name) {
            return false;
        }
        *e.alive = false;
        return true;
    });
}

void NotificationCenter::post(const std::string& name, std::any object, UserInfo userInfo, const void* sender) {
    post(Notification { name, std::move(object), sender, std::move(userInfo) });
}

void NotificationCenter::post(const Notification& notification) {
    struct Call {
        // Shared with the entry, so a callback that removes its own observer is not destroyed
        // while it runs.
        std::shared_ptr<Callback> callback;
        std::shared_ptr<std::atomic<bool>> alive;
        std::weak_ptr<void> owner;
        // Tells an entry without an owner from one whose owner is gone, since lock() gives null
        // for both.
        bool hasOwner;
    };
    std::vector<Call> calls;
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_entries, [](Entry& e) {
            if (e.ownerKey && e.owner.expired()) {
                *e.alive = false;
                return true;
            }
            return false;
        });
        for (const auto& e : m_entries) {
            if (!e.name.empty() && e.name != notification.name) {
                continue;
            }
            if (e.sender && e.sender != notification.sender) {
                continue;
            }
            calls.push_back({ e.callback, e.alive, e.owner, e.ownerKey != nullptr });
        }
    }
    // Runs with m_mutex free, because it is not recursive and a callback may add, remove or post.
    // With observers 1, 2 and 3, if 1 removes 2 the flag skips 2 and 3 is still called; an
    // observer added by 1 first hears the next post.
    for (auto& call : calls) {
        if (!*call.alive) {
            continue;
        }
        if (call.hasOwner) {
            auto keep = call.owner.lock(); // the owner stays alive for its own call
            if (!keep) {
                continue;
            }
            (*call.callback)(notification);
        } else {
            (*call.callback)(notification);
        }
    }
}

// Observers registered for every name count only when `name` is empty. Expired owners are skipped
// because their entries can stay listed until the next post.
size_t NotificationCenter::observerCount(const std::string& name) const {
    std::lock_guard lock(m_mutex);
    return static_cast<size_t>(std::count_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
        return e.name == name && (!e.ownerKey || !e.owner.expired());
    }));
}

} // namespace fnd
