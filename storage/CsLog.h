#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/foundation/Error.h"

// The storage vendor's reverse-domain label and the two error domains built on it.
inline constexpr const char* kCsVendorLabel = "cn.flowcloud";
inline constexpr const char* kCsClientErrorDomain = "cn.flowcloud.cs.clientError";
inline constexpr const char* kCsServerErrorDomain = "cn.flowcloud.cs.serverError";
// User-info key of every client error's text.
inline constexpr const char* kCsErrorMessageKey = "ErrorMessage";

// Client-error codes.
enum class CsClientErrorCode : int64_t {
    NetworkingFailWithResponseCode0 = 0,
    SignFailed = 1,
    FileCantWrite = 2,
    InvalidArgument = 3,
    TaskCancelled = 5,
    NetworkError = 6,
    CannotResumeUpload = 7,
    ExcpetionCatched = 8,
};

// A client-domain error with its text under "ErrorMessage".
fnd::Error csClientError(CsClientErrorCode code, const std::string& message);

// The process-wide switch of the storage client's log, off at start.
class CsLog {
public:
    static void enableLog();
    static void disableLog();
    static bool isLogEnable();
};

enum class CsLogColour { Error, Info, Debug };

// Writes one line wrapped in the log's colour escapes, only while the switch is on. Lines
// never carry secrets: callers pass texts with keys, tokens and signatures masked.
void csLog(CsLogColour colour, const std::string& text);
void csLogf(CsLogColour colour, const char* format, ...) __attribute__((format(printf, 2, 3)));
