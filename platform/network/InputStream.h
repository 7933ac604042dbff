#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

namespace pnet {

// A source of bytes read front to back: the body of an HTTP request. Reads may happen on
// any one thread at a time (HttpStream reads on its transfer thread).
class InputStream {
public:
    virtual ~InputStream() = default;

    virtual bool open() = 0;
    // Up to maxLength bytes into buffer: the count read, 0 at the end, -1 on failure.
    virtual ssize_t read(uint8_t* buffer, size_t maxLength) = 0;
    virtual void close() {}
    // Back to the first byte, so a transfer can be sent again; false when impossible.
    virtual bool rewind() = 0;
    virtual std::optional<fnd::Error> streamError() const { return std::nullopt; }

    static std::shared_ptr<InputStream> withData(std::shared_ptr<const fnd::Data> data);
    static std::shared_ptr<InputStream> withFile(std::string path);
};

} // namespace pnet
