/*
 * Supplies identity-based defaults for objects, the throwing helper and printf-style string
 * building.
 */
#include "platform/foundation/Object.h"

#include <cstdarg>
#include <cstdio>

namespace fnd {

uint64_t Object::hash() const {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)) >> 4;
}

std::string Object::description() const {
    return format("<%s: %p>", className(), static_cast<const void*>(this));
}

void raise(const char* name, std::string reason) {
    throw Exception(name, std::move(reason));
}

std::string format(const char* pattern, ...) {
    char small[256];
    va_list args;
    va_start(args, pattern);
    // The first vsnprintf uses up `args`, so a second pass needs its own copy.
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(small, sizeof small, pattern, args);
    va_end(args);
    std::string text;
    if (length < 0) {
        va_end(again);
        return text;
    }
    // vsnprintf returns the length without the terminator: 255 fits in `small`, 256 takes the
    // second pass.
    if (static_cast<size_t>(length) < sizeof small) {
        text.assign(small, static_cast<size_t>(length));
    } else {
        text.resize(static_cast<size_t>(length));
        // The extra byte is the string's own terminator.
        std::vsnprintf(text.data(), text.size() + 1, pattern, again);
    }
    va_end(again);
    return text;
}

} // namespace fnd
