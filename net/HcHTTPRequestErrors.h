#pragma once

// The error domain of the HTTP client and its codes; the gzip codec reports in it too.
inline constexpr const char* HcHTTPRequestErrorDomain = "HcHTTPRequestErrorDomain";

namespace hcerror {
inline constexpr int kConnectionFailure = 1;
inline constexpr int kTimedOut = 2;
inline constexpr int kAuthenticationNeeded = 3;
inline constexpr int kCancelled = 4;
inline constexpr int kCannotCreateRequest = 5;
inline constexpr int kInternal = 6;
inline constexpr int kCredentialsNotApplicable = 7;
inline constexpr int kFileHandling = 8;
inline constexpr int kTooManyRedirects = 9;
inline constexpr int kUnhandledException = 10;
inline constexpr int kCompression = 11;
} // namespace hcerror
