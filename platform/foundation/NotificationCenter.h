#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fnd {

using UserInfo = std::map<std::string, std::any>;

struct Notification {
    std::string name;
    std::any object;                // what the poster attached (often the sender)
    const void* sender { nullptr }; // identity used by sender filters
    UserInfo userInfo;

    // The object as T, or nullptr when it holds something else.
    template <class T>
    const T* objectAs() const {
        return std::any_cast<T>(&object);
    }
    template <class T>
    const T* info(const std::string& key) const {
        auto it = userInfo.find(key);
        return it == userInfo.end() ? nullptr : std::any_cast<T>(&it->second);
    }
};

// Named notifications delivered synchronously on the posting thread, to observers in
// the order they were added.
//
// Design notes:
//  1. An observer registered with an owner is called only while the owner is alive; a
//     gone owner's entries are dropped at the next post. removeObserver(owner) removes
//     every entry of that owner.
//  2. Posting copies the matching entries first, so observers may add or remove
//     observers (themselves included) while being called; an entry removed during a
//     post is not called afterwards.
class NotificationCenter {
public:
    using Token = uint64_t;
    using Callback = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // name empty: every name. sender null: any sender.
    Token addObserver(const std::string& name, const void* sender, Callback callback);
    Token addObserver(std::weak_ptr<void> owner, const std::string& name, const void* sender, Callback callback);

    void removeObserver(Token token);
    void removeObserver(const void* owner);
    void removeObserver(const void* owner, const std::string& name);

    void post(const Notification& notification);
    void post(const std::string& name, std::any object = {}, UserInfo userInfo = {}, const void* sender = nullptr);
    // Posts with the object's pointer as sender identity.
    template <class T>
    void postFrom(const std::string& name, const std::shared_ptr<T>& object, UserInfo userInfo = {}) {
        post(name, std::any(object), std::move(userInfo), object.get());
    }

    size_t observerCount(const std::string& name) const;

private:
    struct Entry {
        Token token;
        std::string name;
        const void* sender;
        const void* ownerKey; // null when registered without an owner
        std::weak_ptr<void> owner;
        std::shared_ptr<Callback> callback;
        std::shared_ptr<std::atomic<bool>> alive; // cleared on removal, checked before each call
    };

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
    Token m_nextToken { 1 };
};

} // namespace fnd
