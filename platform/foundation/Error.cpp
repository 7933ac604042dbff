/*
 * Builds error values and turns them into text; withUnderlying() and withInfo() change a copy, so
 * calls can be chained and the original stays as it was.
 */
#include "platform/foundation/Error.h"

#include <cstring>

namespace fnd {

Error Error::make(std::string domain, int64_t code, std::string description) {
    Error e;
    e.domain = std::move(domain);
    e.code = code;
    e.localizedDescription = std::move(description);
    return e;
}

Error Error::withUnderlying(Error cause) const {
    Error e = *this;
    e.underlying = std::make_shared<const Error>(std::move(cause));
    return e;
}

Error Error::withInfo(const std::string& key, std::string value) const {
    Error e = *this;
    e.userInfo[key] = std::move(value);
    return e;
}

std::string Error::debugDescription() const {
    std::string text = domain + " " + std::to_string(code) + ": " + localizedDescription;
    // Recurses down the chain of causes, nesting one bracket per level.
    if (underlying) {
        text += " (caused by: " + underlying->debugDescription() + ")";
    }
    return text;
}

Error posixError(int errnoValue, const std::string& context) {
    std::string text = std::strerror(errnoValue);
    // Context "cannot open a" with ENOENT gives "cannot open a: No such file or directory".
    if (!context.empty()) {
        text = context + ": " + text;
    }
    return Error::make(kPosixErrorDomain, errnoValue, text);
}

} // namespace fnd
