#pragma once

#include <cstddef>

namespace fwtest {

// The most heap memory the calling thread held at once while the meter was in scope,
// counted at the C allocator, which operator new and the codec libraries both use. The
// sanitizer builds own the allocator themselves, so there the meter is unavailable.
class AllocationMeter {
public:
    static bool available();
    AllocationMeter();
    ~AllocationMeter();
    AllocationMeter(const AllocationMeter&) = delete;
    AllocationMeter& operator=(const AllocationMeter&) = delete;

    size_t peakBytes() const;
};

} // namespace fwtest
