#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace fnd {

// An error as a value: which component reported it (domain), its code within that
// domain, a sentence for people, free-form facts, and the error that caused it.
struct Error {
    std::string domain;
    int64_t code { 0 };
    std::string localizedDescription;
    std::map<std::string, std::string> userInfo;
    std::shared_ptr<const Error> underlying;

    static Error make(std::string domain, int64_t code, std::string description);
    Error withUnderlying(Error cause) const;
    Error withInfo(const std::string& key, std::string value) const;

    // "Domain 12: description (caused by: ...)", for logs and test failures.
    std::string debugDescription() const;

    bool operator==(const Error& other) const { return domain == other.domain && code == other.code; }
};

// Keys commonly found in Error::userInfo.
inline constexpr const char* kLocalizedFailureReasonKey = "LocalizedFailureReason";
inline constexpr const char* kFilePathKey = "FilePath";

// Errors of the operating system carry this domain and the errno value as code.
inline constexpr const char* kPosixErrorDomain = "PosixErrorDomain";
Error posixError(int errnoValue, const std::string& context = {});

} // namespace fnd
