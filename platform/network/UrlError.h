#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/network/HttpStream.h"

namespace pnet {

// Failures of URL loads; the codes are the platform's URL error codes, so callers that
// compare codes (whatever the domain) see the numbers they expect.
inline constexpr const char* kUrlErrorDomain = "pnet.UrlError";
// User info: the URL that failed, as text.
inline constexpr const char* kUrlErrorFailingUrlKey = "FailingUrl";

enum class UrlErrorCode : int {
    Unknown = -1,
    Cancelled = -999,
    BadUrl = -1000,
    TimedOut = -1001,
    UnsupportedUrl = -1002,
    CannotFindHost = -1003,
    CannotConnectToHost = -1004,
    NetworkConnectionLost = -1005,
    HttpTooManyRedirects = -1007,
    ResourceUnavailable = -1008,
    NotConnectedToInternet = -1009,
    BadServerResponse = -1011,
    UserCancelledAuthentication = -1012,
    CannotDecodeContentData = -1016,
    InternationalRoamingOff = -1018,
    DataNotAllowed = -1020,
    FileDoesNotExist = -1100,
    FileIsDirectory = -1101,
    NoPermissionsToReadFile = -1102,
    DataLengthExceedsMaximum = -1103,
    SecureConnectionFailed = -1200,
    ServerCertificateUntrusted = -1202,
    RequestBodyStreamExhausted = -1021,
};

// An error of kUrlErrorDomain with the failing URL in its user info (when given).
fnd::Error makeUrlError(UrlErrorCode code, const std::string& failingUrl = {},
                        std::optional<fnd::Error> underlying = std::nullopt);

// The URL error for a failed HTTP stream, the stream's error kept as the cause.
fnd::Error urlErrorForStream(const StreamError& error, const std::string& failingUrl);

} // namespace pnet
