#pragma once

#include "platform/foundation/Error.h"

#include <optional>
#include <utility>
#include <variant>

namespace fnd {

// The outcome of an operation that yields a value or fails: either a T or an Error.
// Reading value() of a failed result is a programming error.
template <typename T>
class Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_state); }
    const T& value() const& { return std::get<0>(m_state); }
    T&& value() && { return std::get<0>(std::move(m_state)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // The value, or `fallback` when the operation failed.
    T valueOr(T fallback) const& { return ok() ? value() : std::move(fallback); }

    // The error of a failed result; nothing for a successful one.
    std::optional<Error> error() const {
        if (ok()) {
            return std::nullopt;
        }
        return std::get<1>(m_state);
    }

private:
    std::variant<T, Error> m_state;
};

} // namespace fnd
