#pragma once

// A value or an error, returned by functions whose failure the caller must handle.
// Errors do not cross module boundaries as exceptions; they travel in this type.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace velnor {

// What kind of failure an error is, for callers that act on it rather than show it: a name
// already taken is passed over, a file too large is told apart from one that cannot be read.
enum class ErrorKind {
    NotFound,
    Exists,
    TooLarge,
    Permission,
    Invalid,
    Other,
};

struct Error {
    std::string message;
    ErrorKind kind = ErrorKind::Other;

    // The operating system's text for `number` (see os_error_text), with its kind.
    static Error from_errno(int number);
};

template <typename T> class [[nodiscard]] Result {
public:
    Result(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : m_state(std::in_place_index<1>, std::move(error))
    {
    }

    bool ok() const { return m_state.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() &
    {
        assert(ok());
        return std::get<0>(m_state);
    }
    const T& value() const&
    {
        assert(ok());
        return std::get<0>(m_state);
    }
    T&& value() &&
    {
        assert(ok());
        return std::get<0>(std::move(m_state));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const
    {
        assert(!ok());
        return std::get<1>(m_state);
    }

    T value_or(T fallback) const& { return ok() ? std::get<0>(m_state) : std::move(fallback); }

private:
    std::variant<T, Error> m_state;
};

// Success without a value.
struct Ok { };

template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Ok) { }
    Result(Error error)
        : m_error(std::move(error))
        , m_failed(true)
    {
    }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const Error& error() const
    {
        assert(m_failed);
        return m_error;
    }

private:
    Error m_error;
    bool m_failed = false;
};

// The operating system's message followed by " (os error N)", the form page commands answer.
std::string os_error_text(int number);

// The kind of an operating system error number; Other for those no caller tells apart.
ErrorKind error_kind(int number);

} // namespace velnor
