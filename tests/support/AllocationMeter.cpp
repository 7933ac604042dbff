/*
 * Measures a thread's peak heap use by wrapping malloc, calloc, realloc and free around glibc's
 * __libc_ functions. Each wrapper adjusts thread-local counts, which a meter's constructor zeroes
 * and switches on and its destructor switches off. One meter at a time fits a thread, as a second
 * would restart the counts.
 */
#include "tests/support/AllocationMeter.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>

// The meter replaces the C allocator's entry points of this program with ones that count
// and hand over to the C library's own. Only the thread that runs a meter counts.

#if defined(__SANITIZE_ADDRESS__)
#define FW_ALLOCATION_METER 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define FW_ALLOCATION_METER 0
#endif
#endif
#ifndef FW_ALLOCATION_METER
#define FW_ALLOCATION_METER 1
#endif

namespace {

thread_local bool t_counting = false;
// Signed, because freeing a block made before the meter started subtracts bytes that were never
// added.
thread_local int64_t t_liveBytes = 0;
thread_local int64_t t_peakBytes = 0;

} // namespace

#if FW_ALLOCATION_METER

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void __libc_free(void* pointer);
}

namespace {

void gained(void* pointer) {
    if (t_counting && pointer) {
        t_liveBytes += int64_t(malloc_usable_size(pointer));
        t_peakBytes = std::max(t_peakBytes, t_liveBytes);
    }
}

void lost(void* pointer) {
    if (t_counting && pointer) {
        t_liveBytes -= int64_t(malloc_usable_size(pointer));
    }
}

} // namespace

extern "C" void* malloc(size_t size) noexcept {
    void* pointer = __libc_malloc(size);
    gained(pointer);
    return pointer;
}

extern "C" void* calloc(size_t count, size_t size) noexcept {
    void* pointer = __libc_calloc(count, size);
    gained(pointer);
    return pointer;
}

extern "C" void* realloc(void* pointer, size_t size) noexcept {
    size_t before = pointer ? malloc_usable_size(pointer) : 0;
    void* moved = __libc_realloc(pointer, size);
    // A failed call with a nonzero size leaves the old block in place, so nothing changes. Growing
    // from 100 to 300 usable bytes subtracts 100 before adding 300, so the peak sees the net 200
    // more.
    if (moved || size == 0) {
        if (t_counting) {
            t_liveBytes -= int64_t(before);
        }
        gained(moved);
    }
    return moved;
}

extern "C" void free(void* pointer) noexcept {
    // Must come before the release: the block's size can be asked only while it is still
    // allocated.
    lost(pointer);
    __libc_free(pointer);
}

#endif

namespace fwtest {

bool AllocationMeter::available() {
    return FW_ALLOCATION_METER != 0;
}

AllocationMeter::AllocationMeter() {
    t_liveBytes = 0;
    t_peakBytes = 0;
    t_counting = true;
}

AllocationMeter::~AllocationMeter() {
    t_counting = false;
}

size_t AllocationMeter::peakBytes() const {
    return size_t(std::max<int64_t>(t_peakBytes, 0));
}

} // namespace fwtest
