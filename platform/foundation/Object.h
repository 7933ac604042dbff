#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace fnd {

// The platform's dynamic object model, for components that hand out loosely typed trees of
// values (strings, numbers, null, arrays and dictionaries) and accept objects of classes
// they do not know. Objects are reference counted in place: an object starts with one
// reference, owned by whoever created it; retain() and release() are thread-safe, so a
// built tree may be read and shared by several threads. Ref<T> holds one reference.
class Object {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    void retain() const noexcept { m_references.fetch_add(1, std::memory_order_relaxed); }
    void release() const noexcept {
        if (m_references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
    }
    uint32_t retainCount() const noexcept { return m_references.load(std::memory_order_relaxed); }

    // The class name that messages and descriptions show ("NSString", "JcArray").
    virtual const char* className() const { return "NSObject"; }
    // Equal objects have equal hashes. The default is identity.
    virtual uint64_t hash() const;
    virtual bool isEqual(const Object& other) const { return this == &other; }
    virtual std::string description() const;

protected:
    Object() = default;
    virtual ~Object() = default;

private:
    mutable std::atomic<uint32_t> m_references { 1 };
};

// One owned reference to an object, or none (the platform's nil).
template <typename T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(const Ref& other) : m_object(other.m_object) { retainIfAny(); }
    Ref(Ref&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    template <typename U>
    Ref(const Ref<U>& other) : m_object(other.get()) {
        retainIfAny();
    }
    template <typename U>
    Ref(Ref<U>&& other) noexcept : m_object(other.leak()) {}
    ~Ref() {
        if (m_object) {
            m_object->release();
        }
    }
    Ref& operator=(Ref other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }

    // Takes over a reference the caller owns (a fresh object, or one retained earlier).
    static Ref adopt(T* object) {
        Ref ref;
        ref.m_object = object;
        return ref;
    }
    // Adds a reference of its own.
    static Ref retain(T* object) {
        Ref ref;
        ref.m_object = object;
        ref.retainIfAny();
        return ref;
    }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // Gives the reference up to the caller without releasing it.
    T* leak() { return std::exchange(m_object, nullptr); }

private:
    void retainIfAny() {
        if (m_object) {
            m_object->retain();
        }
    }

    T* m_object { nullptr };
};

template <typename T, typename U>
bool operator==(const Ref<T>& a, const Ref<U>& b) {
    return a.get() == b.get();
}
template <typename T>
bool operator==(const Ref<T>& a, std::nullptr_t) {
    return a.get() == nullptr;
}

// A programming error raised by the object model and by components built on it: a name
// ("NSInvalidArgumentException") and a reason sentence.
class Exception : public std::exception {
public:
    Exception(std::string name, std::string reason) : m_name(std::move(name)), m_reason(std::move(reason)) {}
    const std::string& name() const { return m_name; }
    const std::string& reason() const { return m_reason; }
    const char* what() const noexcept override { return m_reason.c_str(); }

private:
    std::string m_name;
    std::string m_reason;
};

inline constexpr const char* kInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* kRangeException = "NSRangeException";
inline constexpr const char* kInternalInconsistencyException = "NSInternalInconsistencyException";
inline constexpr const char* kMallocException = "NSMallocException";
inline constexpr const char* kGenericException = "NSGenericException";

[[noreturn]] void raise(const char* name, std::string reason);
// printf-style formatting into a string, for exception reasons and error messages.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

} // namespace fnd
