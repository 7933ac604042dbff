/*
 * Implements the storage client's log switch and its helper for client-domain errors. One atomic
 * flag, shared by the whole process, gates both log functions; csLogf formats its arguments and
 * passes the finished text to csLog, which adds the colour escapes.
 */
#include "storage/CsLog.h"

#include <cstdarg>
#include <vector>

#include "platform/foundation/Log.h"

namespace {
std::atomic<bool> s_logEnabled { false };
} // namespace

fnd::Error csClientError(CsClientErrorCode code, const std::string& message) {
    fnd::Error error = fnd::Error::make(kCsClientErrorDomain, static_cast<int64_t>(code), message);
    error.userInfo[kCsErrorMessageKey] = message;
    return error;
}

void CsLog::enableLog() {
    s_logEnabled = true;
}

void CsLog::disableLog() {
    s_logEnabled = false;
}

bool CsLog::isLogEnable() {
    return s_logEnabled.load();
}

void csLog(CsLogColour colour, const std::string& text) {
    if (!CsLog::isLogEnable()) {
        return;
    }
    const char* triple = colour == CsLogColour::Error ? "255,0,0" : colour == CsLogColour::Info ? "0,0,255" : "0,255,0";
    fnd::log("\x1b[fg" + std::string(triple) + ";" + text + "\x1b[;");
}

void csLogf(CsLogColour colour, const char* format, ...) {
    if (!CsLog::isLogEnable()) {
        return;
    }
    va_list args;
    va_start(args, format);
    va_list copy;
    // Measuring uses up an argument list, so it works on a copy and the original stays fresh for
    // the second vsnprintf. The extra byte in the buffer holds the terminating zero.
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        std::vector<char> buffer(static_cast<size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), static_cast<size_t>(length));
    }
    va_end(args);
    csLog(colour, text);
}
