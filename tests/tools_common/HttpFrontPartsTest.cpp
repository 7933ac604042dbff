#include "tools/common/HttpFrontInternal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>

namespace {

// A count taken from as std::atomic<size_t> is, whose first load lets another taker in
// before it answers: two loops taking room at once, in the order that shows whether the
// room found is the room taken.
class Contended {
public:
    explicit Contended(std::function<void()> between) : m_between(std::move(between)) {}

    size_t load() {
        size_t value = m_value.load();
        if (!m_interleaved) {
            m_interleaved = true;
            m_between();
        }
        return value;
    }
    void store(size_t value) { m_value.store(value); }
    bool compare_exchange_weak(size_t& expected, size_t desired) {
        return m_value.compare_exchange_weak(expected, desired);
    }
    bool compare_exchange_strong(size_t& expected, size_t desired) {
        return m_value.compare_exchange_strong(expected, desired);
    }
    size_t fetch_add(size_t amount) { return m_value.fetch_add(amount); }
    size_t fetch_sub(size_t amount) { return m_value.fetch_sub(amount); }
    size_t operator+=(size_t amount) { return m_value += amount; }
    size_t operator-=(size_t amount) { return m_value -= amount; }

private:
    std::atomic<size_t> m_value { 0 };
    std::function<void()> m_between;
    bool m_interleaved { false };
};

} // namespace

// The room under a limit that the loops take at once (the memory of the bodies they fill) is
// taken in the step that finds it: a taker that found room another took meanwhile takes
// what is left, so that together they never hold more than the limit.
TEST(HttpFrontPartsTest, RoomFoundByTwoTakersAtOnceIsTakenOnce) {
    constexpr size_t kLimit = 1000;
    size_t second = 0;
    Contended held([&] { second = tools::httpfront::takeWithin(held, kLimit, 600); });
    size_t first = tools::httpfront::takeWithin(held, kLimit, 600);
    EXPECT_EQ(second, 600u);
    EXPECT_EQ(first, 400u);
    EXPECT_EQ(held.load(), kLimit);
}
