#pragma once

#include <memory>
#include <utility>

namespace fnd {

// Lets `object` go on the main thread: at once there, else in a task on the main loop.
// Once the main loop has closed (the process is exiting) the reference is kept for good
// instead: no thread is left where a view may die, and a leak at exit costs nothing.
void releaseOnMainThread(std::shared_ptr<const void> object);

// A strong reference for work that runs on another thread and keeps alive an object of
// the main thread (a view, a view controller, a delegate that may be one): a task on a
// worker queue, or a closure a worker may be the last to drop. Views die on the main
// thread only (platform/ui/View.h), and the main thread may let go of its own references
// while the work is still under way, so this reference, let go on any other thread, is
// handed to the main loop and let go there.
template <class T>
class MainThreadRef {
public:
    MainThreadRef() = default;
    MainThreadRef(std::shared_ptr<T> object) : m_object(std::move(object)) {} // NOLINT: a drop-in for the pointer
    MainThreadRef(const MainThreadRef&) = default;
    MainThreadRef(MainThreadRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    MainThreadRef& operator=(MainThreadRef other) noexcept {
        std::swap(m_object, other.m_object); // the old reference leaves with `other`
        return *this;
    }
    ~MainThreadRef() { releaseOnMainThread(std::move(m_object)); }

    T* operator->() const { return m_object.get(); }
    T& operator*() const { return *m_object; }
    const std::shared_ptr<T>& get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    std::shared_ptr<T> m_object;
};

} // namespace fnd
