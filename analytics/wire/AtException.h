#pragma once

#include "platform/foundation/Error.h"

#include <exception>
#include <optional>
#include <string>

// Failures of the binary field encoding: a name, a reason and, optionally, the error behind
// them (the user info's "error" entry). They stay inside the analytics component: every
// caller wraps one whole structure read or write in a single handler.
class AtException : public std::exception {
public:
    AtException(std::string name, std::string reason, std::optional<fnd::Error> error = std::nullopt);

    static AtException exceptionWithName(std::string name) { return AtException(std::move(name), "unknown"); }
    static AtException exceptionWithName(std::string name, std::string reason) {
        return AtException(std::move(name), std::move(reason));
    }
    static AtException exceptionWithName(std::string name, std::string reason, fnd::Error error) {
        return AtException(std::move(name), std::move(reason), std::move(error));
    }

    const std::string& name() const { return m_name; }
    const std::string& reason() const { return m_reason; }
    // The user info holds exactly this one entry when present.
    const std::optional<fnd::Error>& error() const { return m_error; }
    bool hasUserInfo() const { return m_error.has_value(); }
    std::string userInfoDescription() const;

    // "Name: reason", followed by "\n  userInfo = ..." when there is user info.
    const std::string& description() const { return m_description; }
    const char* what() const noexcept override { return m_description.c_str(); }

private:
    std::string m_name;
    std::string m_reason;
    std::optional<fnd::Error> m_error;
    std::string m_description;
};

inline constexpr const char* kAtProtocolExceptionName = "TProtocolException";
inline constexpr const char* kAtTransportExceptionName = "TTransportException";

// Malformed or unexpected values; always named "TProtocolException".
class AtProtocolException : public AtException {
public:
    explicit AtProtocolException(std::string reason, std::optional<fnd::Error> error = std::nullopt)
        : AtException(kAtProtocolExceptionName, std::move(reason), std::move(error)) {}

    // Callers pass kAtProtocolExceptionName; the name is kept as given.
    static AtProtocolException exceptionWithName(std::string name, std::string reason) {
        return AtProtocolException(std::move(name), std::move(reason));
    }

private:
    AtProtocolException(std::string name, std::string reason) : AtException(std::move(name), std::move(reason)) {}
};

// The transport could not give or take the bytes; always named "TTransportException".
class AtTransportException : public AtException {
public:
    explicit AtTransportException(std::string reason, std::optional<fnd::Error> error = std::nullopt)
        : AtException(kAtTransportExceptionName, std::move(reason), std::move(error)) {}

    static AtTransportException exceptionWithReason(std::string reason) {
        return AtTransportException(std::move(reason));
    }
    static AtTransportException exceptionWithReason(std::string reason, fnd::Error error) {
        return AtTransportException(std::move(reason), std::move(error));
    }
};
