/*
 * Turns hex text into bytes and back, and runs a structure's write or read over an in-memory
 * buffer, for the wire tests. serialized goes through written, and parsed does the reverse; each
 * call makes its own buffer and protocol, so no state passes from one check to the next. The macro
 * at the end checks both the class and the exact reason of an exception.
 */
#pragma once

#include "analytics/wire/AtBinaryProtocol.h"
#include "analytics/wire/AtException.h"
#include "analytics/wire/AtMemoryBuffer.h"
#include "platform/foundation/Log.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace wiretest {

// "0B 00 01" -> the bytes; blanks are ignored.
inline fnd::Data bytes(std::string_view hex) {
    fnd::Data out;
    // Holds the first digit of a pair until the second arrives; -1 means none is waiting.
    int high = -1;
    for (char c : hex) {
        int v = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                         : -1;
        // Any character that is no hex digit is passed over, even between the two digits of a
        // byte.
        if (v < 0) {
            continue;
        }
        if (high < 0) {
            high = v;
        } else {
            // For "6F" this gives 6 * 16 + 15 = 111. A digit left without a partner at the end
            // adds no byte.
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

inline std::string hex(const fnd::Data& data) {
    std::string out;
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The blank goes before every byte but the first, so the text has none at its end.
        out += fnd::stringFormat(i ? " %02X" : "%02X", data[i]);
    }
    return out;
}

// The bytes one write makes through a fresh protocol over an empty buffer.
inline fnd::Data written(const std::function<void(AtProtocol&)>& write) {
    auto buffer = std::make_shared<AtMemoryBuffer>();
    AtBinaryProtocol protocol(buffer);
    write(protocol);
    return buffer->getBuffer();
}

template <typename T>
fnd::Data serialized(const T& object) {
    return written([&](AtProtocol& protocol) { object.write(protocol); });
}

// Reads a T from the bytes; exceptions pass through.
template <typename T>
T parsed(const fnd::Data& data) {
    auto buffer = std::make_shared<AtMemoryBuffer>(data);
    AtBinaryProtocol protocol(buffer);
    // A new object keeps the defaults of its construction wherever the bytes say nothing.
    T object;
    object.read(protocol);
    return object;
}

} // namespace wiretest

// EXPECT_AT_THROW(statement, ExceptionClass, "reason"): the statement raises that class of
// exception with exactly that reason.
#define EXPECT_AT_THROW(statement, ExceptionClass, expectedReason)                                                     \
    do {                                                                                                               \
        try {                                                                                                          \
            statement;                                                                                                 \
            ADD_FAILURE() << "no exception from " #statement;                                                          \
        } catch (const ExceptionClass& e) {                                                                            \
            EXPECT_EQ(e.reason(), std::string(expectedReason)) << #statement;                                          \
        }                                                                                                              \
    } while (0)
